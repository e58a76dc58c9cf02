/*
 * Turns the text of a git diff into one FileChange per file. normalizeDiff evens out the line
 * ends; normalizeDiffFiles cuts the text into lines and hands each to applyLine, which holds the
 * file being read in an optional OpenFile and moves it to the result when the next header arrives
 * or the text ends. A header gives provisional paths and status, which the lines after it refine.
 * Once a hunk has begun, lines that look like file names or a binary notice count as content.
 */
#include "internal/diff/parse.hpp"

#include <cstring>
#include <limits>
#include <utility>

#include "pkg/files/files.hpp"

namespace kavenor::diff {
namespace {

// A C-quoted string at the start of text, as git writes unusual paths:
// returns the decoded bytes and how many bytes of text it took.
std::optional<std::pair<std::string, size_t>> parseQuotedPrefix(std::string_view text) {
  if (text.empty() || text[0] != '"') return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    // The count includes the closing quote, so a caller can tell whether anything follows the
    // string.
    if (c == '"') return std::make_pair(std::move(out), i + 1);
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'v': out.push_back('\v'); break;
      case 'f': out.push_back('\f'); break;
      case 'r': out.push_back('\r'); break;
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      default: {
        // An escape outside the list must be exactly three octal digits, with i on the first: \303
        // gives 3*64 + 0*8 + 3 = 195, the byte 0xC3.
        if (i + 3 > text.size()) return std::nullopt;
        int value = 0;
        for (size_t k = i; k < i + 3; ++k) {
          if (text[k] < '0' || text[k] > '7') return std::nullopt;
          value = value * 8 + (text[k] - '0');
        }
        if (value > 0xFF) return std::nullopt;
        out.push_back(static_cast<char>(value));
        // The loop's own ++i steps over the third digit.
        i += 2;
      }
    }
  }
  return std::nullopt;
}

// A path on a "---", "+++", "rename from" or "rename to" line. git appends
// a tab to "---"/"+++" names that hold a blank (quoted or not); a tab inside
// a name is always quoted, so a trailing one is never part of the name.
std::string decodeLinePath(std::string_view text) {
  if (text.ends_with('\t')) text.remove_suffix(1);
  // A name that opens with a quote but does not decode is kept as it stands, quote included.
  if (text.starts_with('"')) {
    if (auto unquoted = unquoteCPath(text)) return *std::move(unquoted);
  }
  return std::string(text);
}

std::string_view trimPrefix(std::string_view text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

struct HeaderNames {
  std::string old_name;
  std::string new_name;
};

// The two names of a "diff --git " header (rest is what follows it). With
// blanks in unquoted names the split is ambiguous; git writes the same name
// twice unless the file was renamed, and a rename is followed by "rename
// from"/"rename to" lines that settle the names anyway.
std::optional<HeaderNames> parseHeaderNames(std::string_view rest) {
  std::string old_name;
  std::string new_name;
  if (rest.starts_with('"')) {
    auto first = parseQuotedPrefix(rest);
    if (!first) return std::nullopt;
    std::string_view tail = rest.substr(first->second);
    if (!tail.starts_with(' ')) return std::nullopt;
    tail.remove_prefix(1);
    if (tail.starts_with('"')) {
      auto second = unquoteCPath(tail);
      if (!second) return std::nullopt;
      new_name = *std::move(second);
    } else {
      new_name = std::string(tail);
    }
    old_name = std::move(first->first);
  } else if (size_t quote = rest.find(" \""); quote != std::string_view::npos) {
    // Unquoted names never hold a double quote, so the first one opens the
    // quoted new name.
    auto second = unquoteCPath(rest.substr(quote + 1));
    if (!second) return std::nullopt;
    old_name = std::string(rest.substr(0, quote));
    new_name = *std::move(second);
  } else {
    // With the same name n on both sides, rest is "a/" + n + " b/" + n, so its size is 5 + 2 *
    // |n|: "a/x.txt b/x.txt" has 15 bytes and half is 5. The minimum of 7 means a name of at least
    // one byte and keeps the unsigned subtraction from wrapping.
    size_t half = rest.size() >= 7 && (rest.size() - 5) % 2 == 0 ? (rest.size() - 5) / 2 : 0;
    if (half > 0 && rest.starts_with("a/") && rest.substr(2 + half, 3) == " b/" &&
        rest.substr(2, half) == rest.substr(5 + half)) {
      old_name = std::string(rest.substr(0, 2 + half));
      new_name = std::string(rest.substr(3 + half));
    } else {
      // The names differ, so the first " b/" is taken as the border; split + 1 skips only the
      // blank and leaves "b/" for trimPrefix below.
      size_t split = rest.find(" b/");
      if (split == std::string_view::npos) return std::nullopt;
      old_name = std::string(rest.substr(0, split));
      new_name = std::string(rest.substr(split + 1));
    }
  }
  return HeaderNames{std::string(trimPrefix(old_name, "a/")), std::string(trimPrefix(new_name, "b/"))};
}

// Current file of the parser plus whether a hunk header was seen for it.
struct OpenFile {
  FileChange change;
  bool seen_hunk = false;
};

void applyLine(std::string_view line, std::optional<OpenFile>& current, std::vector<FileChange>& files) {
  constexpr std::string_view kHeader = "diff --git ";
  if (line.starts_with("diff --git a/") || line.starts_with("diff --git \"")) {
    if (current) files.push_back(std::move(current->change));
    // Cleared before the header is parsed: after a malformed one, the lines up to the next header
    // are dropped instead of changing the previous file.
    current.reset();
    auto names = parseHeaderNames(line.substr(kHeader.size()));
    if (!names) return;
    OpenFile open;
    FileChange& change = open.change;
    change.FromPath = files::Clean(names->old_name);
    change.ToPath = files::Clean(names->new_name);
    change.RawHeader = std::string(line);
    change.IsRename = names->old_name != names->new_name;
    if (names->old_name == kDevNull) {
      change.Status = kStatusAdded;
    } else if (names->new_name == kDevNull) {
      change.Status = kStatusDeleted;
    } else {
      change.Status = kStatusModified;
    }
    if (change.IsRename) change.Status = kStatusRenamed;
    current = std::move(open);
    return;
  }
  if (!current) return;
  FileChange& change = current->change;
  if (line.starts_with("new file mode ")) {
    change.Status = kStatusAdded;
    change.NewMode = std::string(line.substr(14));
  } else if (line.starts_with("deleted file mode ")) {
    change.Status = kStatusDeleted;
  } else if (line.starts_with("rename from ")) {
    // Rename lines carry no "a/" or "b/" prefix, so the path is only cleaned; normalizePatchPath
    // would cut a real top folder named "a".
    change.FromPath = files::Clean(decodeLinePath(line.substr(12)));
    change.IsRename = true;
    change.Status = kStatusRenamed;
  } else if (line.starts_with("rename to ")) {
    change.ToPath = files::Clean(decodeLinePath(line.substr(10)));
    change.IsRename = true;
    change.Status = kStatusRenamed;
  } else if (line.starts_with("--- ") && !current->seen_hunk) {
    // The seen_hunk test matters because a removed line "-- a/x" appears in a hunk as "--- a/x"
    // and would otherwise replace the path.
    change.FromPath = normalizePatchPath(decodeLinePath(line.substr(4)));
    if (change.FromPath == kDevNull) change.Status = kStatusAdded;
  } else if (line.starts_with("+++ ") && !current->seen_hunk) {
    change.ToPath = normalizePatchPath(decodeLinePath(line.substr(4)));
    if (change.ToPath == kDevNull) change.Status = kStatusDeleted;
  } else if (line.starts_with("@@ ") || line.starts_with("@@-")) {
    // Set even when the header yields no span, since content lines follow it either way.
    current->seen_hunk = true;
    if (auto span = parseAddedSpan(line)) change.ChangedLineSpans.push_back(*span);
  } else if (!current->seen_hunk && (line.starts_with("Binary files ") || line == "GIT binary patch")) {
    change.Binary = true;
  } else if (line.starts_with("new mode ")) {
    change.NewMode = std::string(line.substr(9));
  } else if (line.starts_with("index ") && !current->seen_hunk) {
    // "index <old>..<new> <mode>" names the mode when it did not change.
    std::string_view rest = line.substr(6);
    // "index 1..2 100644" gives "100644". Without a blank, as for a new file, the mode from an
    // earlier "new file mode" line stays.
    if (size_t blank = rest.find(' '); blank != std::string_view::npos) change.NewMode = std::string(rest.substr(blank + 1));
  }
}

}  // namespace

std::optional<std::string> unquoteCPath(std::string_view text) {
  auto parsed = parseQuotedPrefix(text);
  if (!parsed || parsed->second != text.size()) return std::nullopt;
  return std::move(parsed->first);
}

std::string normalizeDiff(std::string text) {
  size_t out = 0;
  const size_t size = text.size();
  // Each round moves the run before the next carriage return down to out. out never passes in, but
  // the two ranges can overlap, hence memmove.
  for (size_t in = 0; in < size;) {
    const void* found = std::memchr(text.data() + in, '\r', size - in);
    size_t cr = found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : size;
    if (out != in) std::memmove(text.data() + out, text.data() + in, cr - in);
    out += cr - in;
    in = cr;
    if (in == size) break;
    // Keep a carriage return unless a line feed follows it.
    if (in + 1 < size && text[in + 1] == '\n') {
      // Only the carriage return is skipped; the line feed is copied as the start of the next run.
      ++in;
    } else {
      text[out++] = text[in++];
    }
  }
  text.resize(out);
  // At most one line feed is taken off before one is added: "a\n\n" stays as it is, and empty text
  // becomes "\n".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  text.push_back('\n');
  return text;
}

std::vector<FileChange> normalizeDiffFiles(std::string_view text) {
  std::vector<FileChange> files;
  std::optional<OpenFile> current;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Lets text that has not been through normalizeDiff parse the same way. A carriage return at
    // the very end, with no line feed after it, stays in the line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    applyLine(line, current, files);
  }
  if (current) files.push_back(std::move(current->change));
  return files;
}

std::optional<LineSpan> parseAddedSpan(std::string_view line) {
  if (!line.starts_with("@@ ") && !line.starts_with("@@-")) return std::nullopt;
  while (true) {
    size_t blank = line.find(' ');
    std::string_view field = line.substr(0, blank);
    // A lone "+" must be refused here: parseSpanToken would read its empty number as 0 and return
    // the span 0..0.
    if (field.size() > 1 && field[0] == '+') {
      if (auto span = parseSpanToken(field)) return *span;
    }
    if (blank == std::string_view::npos) return std::nullopt;
    line.remove_prefix(blank + 1);
  }
}

errors::Result<LineSpan> parseSpanToken(std::string_view token) {
  token = trimPrefix(token, "+");
  if (token.ends_with("@@")) token.remove_suffix(2);
  size_t comma = token.find(',');
  auto start = parsePositiveInt(token.substr(0, comma));
  if (!start) return errors::Fail(start.error());
  int64_t count = 1;
  if (comma != std::string_view::npos) {
    auto parsed = parsePositiveInt(token.substr(comma + 1));
    if (!parsed) return errors::Fail(parsed.error());
    count = *parsed;
  }
  // A hunk that only removes lines has a count of 0, and start + count - 1 would put the end
  // before the start. "+4,0" therefore gives 4..4, and "+0,0" gives 0..0.
  if (count == 0) return LineSpan{*start, *start};
  // Both are non-negative, so only the sum can overflow.
  if (*start > std::numeric_limits<int64_t>::max() - (count - 1)) return errors::Fail(errors::New("invalid int"));
  return LineSpan{*start, *start + (count - 1)};
}

errors::Result<int64_t> parsePositiveInt(std::string_view text) {
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return errors::Fail(errors::New("invalid int"));
    int digit = c - '0';
    // Tested before multiplying, so value never overflows. At 922337203685477580 a final digit 7
    // still fits, giving the int64 maximum, while for 8 the limit drops to 922337203685477579 and
    // the number is refused.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return errors::Fail(errors::New("invalid int"));
    value = value * 10 + digit;
  }
  return value;
}

std::string normalizePatchPath(std::string_view path) {
  if (path == kDevNull) return std::string(path);
  // The prefix goes before cleaning: "a/../../x" becomes "../../x", whereas cleaning first would
  // use up the "a" and give "../x". Only one prefix is cut, so "a/b/x.txt" keeps its folder "b".
  if (path.starts_with("a/")) {
    path.remove_prefix(2);
  } else if (path.starts_with("b/")) {
    path.remove_prefix(2);
  }
  return files::Clean(path);
}

}  // namespace kavenor::diff
