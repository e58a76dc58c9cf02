/*
 * Turns YAML text into a settings tree in three passes. CheckCharacters first refuses bytes the
 * scanner should not see; TreeBuilder then receives yaml-cpp's events and assembles RawNodes,
 * typing scalars and expanding aliases; Normaliser finally walks that tree, lower-casing keys and
 * applying merge keys. The last step waits for the complete tree because key case depends on the
 * path from the root. TreeBuilder and Normaliser throw ParseFailure, which ParseYAML converts into
 * an error Result, so they must run inside its try block.
 */
#include "pkg/runtime/appconfig/yaml_tree.hpp"

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "pkg/text/text.hpp"

namespace kavenor::appconfig {
namespace {

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool AllOf(std::string_view s, bool (*pred)(char)) {
  // Empty input fails, so a sign or a base prefix without digits is not taken for a number.
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

std::optional<int64_t> ParseUnsigned(std::string_view digits, int base) {
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Hexadecimal and octal values above the int64 maximum are refused here, and ResolvePlainScalar
  // then keeps them as text.
  if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

// [-+]?[0-9]+ in base 10; the most negative int64 is accepted too.
std::optional<int64_t> ParseDecimal(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!AllOf(digits, IsDigit)) return std::nullopt;
  int64_t value = 0;
  // from_chars rejects a leading '+', so that sign is dropped. The minus is put back before
  // parsing, because 9223372036854775808 fits in an int64 only when negative.
  std::string buffer = negative ? "-" + std::string(digits) : std::string(digits);
  auto [end, ec] = std::from_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (ec != std::errc() || end != buffer.data() + buffer.size()) return std::nullopt;
  return value;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool MatchesFloatSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++int_digits;
  size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

std::optional<double> ParseFloat(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  std::string_view body = s;
  double sign = 1;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    sign = body[0] == '-' ? -1 : 1;
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") return sign * std::numeric_limits<double>::infinity();
  // from_chars would also accept words such as "inf" and "nan" without the leading dot; this check
  // keeps those as text.
  if (!MatchesFloatSyntax(s)) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // A number too large for a double, such as 1e999, ends here and stays text.
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return sign * value;
}

// A node as the parser delivered it, before keys are normalised; anchors
// and aliases copy these.
struct RawNode {
  enum class Kind { kScalar, kList, kMap };
  Kind kind = Kind::kScalar;
  int line = 0;
  Value scalar;
  std::string text;  // a scalar as written, used when it serves as a key
  bool merge_key = false;  // a plain "<<", which merges maps into its map
  // List items, or map keys and values alternating.
  std::vector<RawNode> items;
  size_t count = 1;  // values in this subtree, for the expansion budget
};

// Thrown to abandon the parse from deep inside callbacks or recursion. A line of 0 means the
// position is unknown.
struct ParseFailure {
  int line;
  std::string message;
};

// yaml-cpp counts lines from zero, messages count from one.
int LineOf(const YAML::Mark& mark) { return mark.is_null() ? 0 : mark.line + 1; }

// Applies an explicit tag on top of plain resolution. An empty optional means the text does not
// fit the tag, as with !!int abc, and OnScalar reports that; a null value is a successful result.
// An integer is widened for !!float, so !!float 3 gives 3.0.
std::optional<Value> ResolveTagged(std::string_view tag, const std::string& text) {
  if (tag == "?") return ResolvePlainScalar(text);
  if (!tag.starts_with(kTagPrefix)) return Value(text);  // "!" (quoted, block) and local tags
  std::string_view name = tag.substr(kTagPrefix.size());
  Value resolved = ResolvePlainScalar(text);
  if (name == "null") {
    if (resolved.is_null()) return Value();
  } else if (name == "bool") {
    if (resolved.kind() == Value::Kind::kBool) return resolved;
  } else if (name == "int") {
    if (resolved.kind() == Value::Kind::kInt) return resolved;
  } else if (name == "float") {
    if (resolved.kind() == Value::Kind::kFloat) return resolved;
    if (resolved.kind() == Value::Kind::kInt) return Value(static_cast<double>(resolved.AsInt()));
  } else {
    return Value(text);  // !!str and tags without a meaning here
  }
  return std::nullopt;
}

// Whether the quoted scalar starting at text[at] is closed: yaml-cpp ends
// one that is not at the end of the text and takes all that follows as its
// value ("'fr" then "max_files: 3" read as "fr max_files: 3").
bool QuoteIsClosed(std::string_view text, size_t at) {
  const char quote = text[at];
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (quote == '"' && text[i] == '\\') {
      // Skips the escaped character, so a \" inside double quotes does not count as the end.
      ++i;
    } else if (quote == '\'' && text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
      ++i;  // '' is a quote inside single quotes
    } else if (text[i] == quote) {
      return true;
    }
  }
  return false;
}

// Where the scalar whose node starts at offset begins: past any anchor
// ("&a") and tag ("!!str") written before it.
size_t SkipProperties(std::string_view text, size_t at) {
  // Loops because an anchor and a tag may both be present, in either order. Each round drops one
  // property and the white space after it.
  while (at < text.size() && (text[at] == '&' || text[at] == '!')) {
    while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\n' && text[at] != '\r') ++at;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  }
  return at;
}

// Builds the tree with a stack: opening a container pushes it, and closing it pops it and adds it
// to the container below, or makes it the root. Each value is charged once against a document-wide
// budget, and an alias is charged for its whole expansion.
class TreeBuilder final : public YAML::EventHandler {
 public:
  // source is the text being parsed, as the parser's marks count it.
  explicit TreeBuilder(std::string_view source) : source_(source) {}
  std::optional<RawNode>& root() { return root_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    RawNode node;
    node.line = LineOf(mark);
    Add(std::move(node), anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    // Containers are registered under their anchor when they close, so an alias to a container
    // still being built ends here and cannot form a cycle.
    if (it == anchors_.end()) throw ParseFailure{LineOf(mark), "unknown alias"};
    // Charged before copying, so repeated expansion is stopped before it uses the memory. A list
    // of ten scalars counts 11; a list of ten aliases to it counts 1 + 10 * 11 = 111.
    Charge(it->second.count, mark);
    RawNode copy = it->second;
    Add(std::move(copy), 0, /*charged=*/true);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    if (!mark.is_null() && mark.pos >= 0) {
      // The tag alone does not show whether the quote was closed, so the source text is inspected
      // at the scalar's own position.
      const size_t start = SkipProperties(source_, static_cast<size_t>(mark.pos));
      if (start < source_.size() && (source_[start] == '\'' || source_[start] == '"') &&
          !QuoteIsClosed(source_, start)) {
        throw ParseFailure{LineOf(mark), "unterminated quoted scalar"};
      }
    }
    std::optional<Value> resolved = ResolveTagged(tag, value);
    if (!resolved) {
      std::string shown = tag.starts_with(kTagPrefix) ? "!!" + tag.substr(kTagPrefix.size()) : tag;
      throw ParseFailure{LineOf(mark), fmt::format("cannot read {} as {}", text::Quote(value), shown)};
    }
    RawNode node;
    node.line = LineOf(mark);
    node.scalar = std::move(*resolved);
    node.text = value;
    // A quoted "<<" carries the tag "!" and therefore remains an ordinary key.
    node.merge_key = value == "<<" && (tag == "?" || tag == std::string(kTagPrefix) + "merge");
    Add(std::move(node), anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(RawNode::Kind::kList, mark, anchor);
  }
  void OnSequenceEnd() override { Close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(RawNode::Kind::kMap, mark, anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Open_ {
    RawNode node;
    YAML::anchor_t anchor;
  };

  void Charge(size_t values, const YAML::Mark& mark) {
    // Written as a subtraction so that a large count cannot overflow a sum; total_ never exceeds
    // the limit, so the difference cannot wrap.
    if (values > kMaxYAMLValues - total_) {
      throw ParseFailure{LineOf(mark), fmt::format("the document holds more than {} values", kMaxYAMLValues)};
    }
    total_ += values;
  }

  // A container is charged when it opens so that a hostile document stops
  // early; its subtree count is only known when it closes.
  void Open(RawNode::Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor) {
    Charge(1, mark);
    // The stack size is the number of containers currently open, which makes it the nesting depth.
    if (open_.size() >= kMaxYAMLNesting) {
      throw ParseFailure{LineOf(mark), fmt::format("nesting deeper than {} levels", kMaxYAMLNesting)};
    }
    RawNode node;
    node.kind = kind;
    node.line = LineOf(mark);
    open_.push_back(Open_{std::move(node), anchor});
  }

  void Close() {
    Open_ done = std::move(open_.back());
    open_.pop_back();
    // The count starts at 1 for the container itself, so a list of three scalars ends at 4. The
    // children were charged as they were added and the container when it opened, hence
    // charged=true below.
    for (const RawNode& item : done.node.items) done.node.count += item.count;
    Add(std::move(done.node), done.anchor, /*charged=*/true);
  }

  void Add(RawNode node, YAML::anchor_t anchor, bool charged = false) {
    if (!charged) {
      YAML::Mark mark;
      // Reverses the +1 of LineOf, which Charge applies again if it has to report the limit.
      mark.line = node.line - 1;
      Charge(1, mark);
    }
    // The copy for later aliases must be taken before node is moved away below.
    if (anchor != 0) anchors_[anchor] = node;
    if (open_.empty()) {
      if (!root_) root_ = std::move(node);
      return;
    }
    open_.back().node.items.push_back(std::move(node));
  }

  std::vector<Open_> open_;
  std::map<YAML::anchor_t, RawNode> anchors_;
  std::string_view source_;
  std::optional<RawNode> root_;
  size_t total_ = 0;
};

// Converts RawNodes to Values. The path argument holds the normalised keys leading to the current
// node; each push is matched by a pop, so siblings see the same prefix.
class Normaliser {
 public:
  Value Convert(const RawNode& node, std::vector<std::string>& path) {
    switch (node.kind) {
      case RawNode::Kind::kScalar:
        return node.scalar;
      case RawNode::Kind::kList: {
        List list;
        list.reserve(node.items.size());
        // A list adds a level of its own, so an env map inside a list sits deeper than
        // KeepsKeyCase expects and gets lower-case keys.
        path.push_back("[]");
        for (const RawNode& item : node.items) list.push_back(Convert(item, path));
        path.pop_back();
        return list;
      }
      case RawNode::Kind::kMap:
        return ConvertMap(node, path);
    }
    return Value();
  }

 private:
  struct SeenKey {
    std::string written;
    int line;
  };

  Value ConvertMap(const RawNode& node, std::vector<std::string>& path) {
    // Decided per map from its own path. A map nested inside an env map has a longer path and is
    // judged afresh.
    const bool keep_case = KeepsKeyCase(path);
    Object object;
    std::map<std::string, SeenKey, std::less<>> seen;
    const RawNode* merge_key = nullptr;
    const RawNode* merge_value = nullptr;
    for (size_t i = 0; i + 1 < node.items.size(); i += 2) {
      const RawNode& key_node = node.items[i];
      if (key_node.kind != RawNode::Kind::kScalar) {
        throw ParseFailure{key_node.line, "a map key must be a scalar"};
      }
      if (key_node.merge_key) {
        if (merge_key != nullptr) {
          throw ParseFailure{key_node.line, fmt::format("map key {} already defined at line {}", text::Quote("<<"),
                                                        merge_key->line)};
        }
        // Held back until the loop ends, so written keys win wherever "<<" stands in the map.
        merge_key = &key_node;
        merge_value = &node.items[i + 1];
        continue;
      }
      const std::string& written = key_node.text;
      std::string key = keep_case ? written : text::ToLower(written);
      // The two failures are told apart by the original spelling: a true repeat, or keys such as
      // Name and name that collide after lower-casing. In a map that keeps case, the latter are
      // distinct and both stay.
      if (auto prior = seen.find(key); prior != seen.end()) {
        if (prior->second.written == written) {
          throw ParseFailure{key_node.line, fmt::format("map key {} already defined at line {}", text::Quote(written),
                                                        prior->second.line)};
        }
        throw ParseFailure{key_node.line,
                           fmt::format("map keys {} (line {}) and {} differ only in case",
                                       text::Quote(prior->second.written), prior->second.line, text::Quote(written))};
      }
      seen.emplace(key, SeenKey{written, key_node.line});
      // The normalised key goes on the path, so MCP_Servers in the document still matches
      // mcp_servers in KeepsKeyCase.
      path.push_back(key);
      Value value = Convert(node.items[i + 1], path);
      path.pop_back();
      object.emplace(std::move(key), std::move(value));
    }
    if (merge_value != nullptr) MergeInto(object, *merge_value, merge_key->line, path);
    return object;
  }

  // YAML merge keys: the keys written in the map win over merged ones, and
  // of several merged maps the earlier wins. Keys that only differ in case
  // count as the same key, so a merged key never collides with a written one.
  void MergeInto(Object& object, const RawNode& value, int line, std::vector<std::string>& path) {
    auto merge_one = [&](const RawNode& source) {
      if (source.kind != RawNode::Kind::kMap) {
        throw ParseFailure{line, "a \"<<\" merge key needs a map or a list of maps as its value"};
      }
      // The source is converted under the receiving map's path, so its keys get the same case
      // treatment. Merge keys inside the source are resolved by this same call.
      Value converted = ConvertMap(source, path);
      // emplace leaves an existing key alone, and that gives both written keys and earlier sources
      // their precedence.
      for (auto& [key, merged] : converted.AsObject()) object.emplace(key, std::move(merged));
    };
    if (value.kind == RawNode::Kind::kList) {
      for (const RawNode& item : value.items) merge_one(item);
    } else {
      merge_one(value);
    }
  }
};

// YAML text is printable Unicode; everything else would reach yaml-cpp's
// scanner as noise and come back as a confusing error far from its cause.
std::optional<ParseFailure> CheckCharacters(std::string_view text) {
  int line = 1;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') ++line;
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) {
        return ParseFailure{line, fmt::format("control character 0x{:02x} is not allowed", c)};
      }
      ++i;
      continue;
    }
    text::DecodedRune rune = text::DecodeRune(text.substr(i));
    // A decoding failure is U+FFFD with size 1; the same character written validly in the text
    // takes three bytes and passes.
    if (rune.rune == 0xFFFD && rune.size == 1) return ParseFailure{line, "invalid UTF-8"};
    i += rune.size;
  }
  return std::nullopt;
}

errors::Error FailureError(const ParseFailure& failure) {
  if (failure.line <= 0) return errors::New(failure.message);
  return errors::Errorf("line {}: {}", failure.line, failure.message);
}

}  // namespace

// Matches mcp_servers.<name>.env or .headers, and the same below profiles.<name>. The fixed
// lengths mean just the direct keys of those maps keep their case.
bool KeepsKeyCase(const std::vector<std::string>& path) {
  auto is_data_map = [](std::string_view key) { return key == "env" || key == "headers"; };
  if (path.size() == 3) return path[0] == "mcp_servers" && is_data_map(path[2]);
  if (path.size() == 5) return path[0] == "profiles" && path[2] == "mcp_servers" && is_data_map(path[4]);
  return false;
}

// The order matters: an integer is tried before a float, so 3 stays an integer, while
// 9223372036854775808 is too large for int64 and becomes a float. Without a prefix, leading zeros
// are decimal: 007 is 7, whereas 0o17 is 15.
Value ResolvePlainScalar(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    std::string_view digits = s.substr(2);
    bool hex = s[1] == 'x';
    if (AllOf(digits, hex ? IsHexDigit : IsOctalDigit)) {
      if (auto value = ParseUnsigned(digits, hex ? 16 : 8)) return Value(*value);
      return Value(std::string(s));
    }
  }
  if (auto value = ParseDecimal(s)) return Value(*value);
  if (auto value = ParseFloat(s)) return Value(*value);
  return Value(std::string(s));
}

errors::Result<Object> ParseYAML(std::string_view text) {
  // Runs before the parser, so a bad byte is reported with its own line.
  if (auto failure = CheckCharacters(text)) return errors::Fail(FailureError(*failure));
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    // yaml-cpp drops a UTF-8 byte order mark without counting it.
    TreeBuilder builder(text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text);
    // Only the first document counts; yaml-cpp can also report an endless
    // run of empty documents for some malformed input.
    parser.HandleNextDocument(builder);
    std::optional<RawNode>& root = builder.root();
    if (!root) return Object{};
    // A document holding just null or "~" counts as empty settings, the same as no document at
    // all.
    if (root->kind == RawNode::Kind::kScalar && root->scalar.is_null()) return Object{};
    if (root->kind != RawNode::Kind::kMap) {
      return errors::Fail(FailureError({root->line, "the document must be a map of settings"}));
    }
    std::vector<std::string> path;
    Normaliser normaliser;
    // Convert returns a temporary, so its object is moved out before the temporary ends. The root
    // was checked to be a map, which AsObject relies on.
    return std::move(normaliser.Convert(*root, path).AsObject());
  } catch (const ParseFailure& failure) {
    return errors::Fail(FailureError(failure));
  } catch (const YAML::Exception& e) {
    // msg is the bare text, without the position that what() includes, so the line appears once
    // and in this code's own format. This handler must precede the std::exception one, which would
    // also match.
    return errors::Fail(FailureError({LineOf(e.mark), e.msg}));
  } catch (const std::exception& e) {
    return errors::Fail(errors::New(e.what()));
  }
}

}  // namespace kavenor::appconfig
