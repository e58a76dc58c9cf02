#include "internal/context/snippet.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "pkg/digest/digest.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::context {
namespace {

// Lines shown when the diff names no line of the file.
constexpr int64_t kDefaultWindow = 20;

std::string_view lineAt(const std::vector<std::string_view>& lines, int64_t number) {
  return lines[static_cast<size_t>(number - 1)];
}

}  // namespace

std::vector<std::string_view> splitLines(std::string_view content) {
  std::vector<std::string_view> lines;
  if (content.empty()) return lines;
  // A carriage return right before a line feed belongs to the line break,
  // including the final one; any other carriage return is text.
  if (content.ends_with('\n')) {
    content.remove_suffix(1);
    if (content.ends_with('\r')) content.remove_suffix(1);
  }
  while (true) {
    size_t end = content.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(content);
      return lines;
    }
    std::string_view line = content.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    content.remove_prefix(end + 1);
  }
}

std::vector<diff::LineSpan> expandAndMergeSpans(const std::vector<diff::LineSpan>& spans, int64_t context_lines,
                                                int64_t line_count) {
  const int64_t context = std::max<int64_t>(context_lines, 0);
  std::vector<diff::LineSpan> merged;
  for (const diff::LineSpan& span : spans) {
    if (span.Start == 0 && span.End == 0) continue;
    // The file on disk can be shorter than the diff's new side: a span that
    // starts past its end names none of its lines.
    if (span.Start > line_count) continue;
    diff::LineSpan widened{std::max<int64_t>(1, span.Start - context),
                           span.End >= line_count - context ? line_count : span.End + context};
    // A range ending before line 1 shows nothing and is rejected downstream;
    // an empty file has no lines to point at whatever the diff says.
    if (widened.End < 1) continue;
    if (merged.empty() || merged.back().End + 1 < widened.Start) {
      merged.push_back(widened);
    } else if (widened.End > merged.back().End) {
      merged.back().End = widened.End;
    }
  }
  return merged;
}

SnippetResult fileSignatureAndSnippet(std::string_view content, const std::vector<diff::LineSpan>& changed,
                                      int64_t context_lines) {
  SnippetResult result;
  result.Signature = digest::Sha1Hex(content);
  const std::vector<std::string_view> lines = splitLines(content);
  const auto line_count = static_cast<int64_t>(lines.size());

  result.Spans = expandAndMergeSpans(changed, context_lines, line_count);
  // A window stands in when the diff names no line; a file whose named lines
  // all lie past its end gets no snippet.
  const bool names_lines =
      std::any_of(changed.begin(), changed.end(), [](const diff::LineSpan& s) { return s.Start != 0 || s.End != 0; });
  if (result.Spans.empty() && line_count > 0 && !names_lines) {
    int64_t window = context_lines <= 0 ? kDefaultWindow : (context_lines > line_count ? line_count : 2 * context_lines);
    result.Spans.push_back({1, std::min(window, line_count)});
  }

  size_t size = 0;
  for (const diff::LineSpan& span : result.Spans) {
    size += 48;
    for (int64_t n = span.Start; n <= std::min(span.End, line_count); ++n) size += lineAt(lines, n).size() + 8;
  }
  std::string& snippet = result.Snippet;
  snippet.reserve(size);
  for (size_t i = 0; i < result.Spans.size(); ++i) {
    const diff::LineSpan& span = result.Spans[i];
    if (i > 0) snippet.push_back('\n');
    fmt::format_to(std::back_inserter(snippet), "@@ lines {}-{} @@\n", span.Start, span.End);
    for (int64_t n = span.Start; n <= std::min(span.End, line_count); ++n) {
      // "%4d | %s\n" without a format call per line: snippets run to
      // hundreds of thousands of lines on large changes.
      fmt::format_int number(n);
      if (number.size() < 4) snippet.append(4 - number.size(), ' ');
      snippet.append(number.data(), number.size());
      snippet.append(" | ");
      snippet.append(lineAt(lines, n));
      snippet.push_back('\n');
    }
  }
  // The agent receives text: each byte that is not UTF-8 reaches it as
  // U+FFFD, and the chunk limits count what it receives.
  if (!text::ValidUTF8(snippet)) snippet = text::SanitizeUTF8(snippet);
  return result;
}

}  // namespace kavenor::context
