// The reader half of jsontext: bounded parsing and record field decoding.
#include "pkg/jsontext/jsontext.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "pkg/jsontext/plain_parser.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::jsontext {
namespace {

// Where a line and column of text lie, counted as the parser counts them.
std::string Position(std::string_view text, size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t line_start = before.rfind('\n');
  const size_t column = offset + 1 - (line_start == std::string_view::npos ? 0 : line_start + 1);
  return fmt::format("line {}, column {}", line, column);
}

// One pass over the structure outside strings: nesting deeper than
// kMaxDepth, so the parser is never handed a document whose depth could
// exhaust the stack of whatever walks it afterwards, and NUL bytes, which
// the parser would take for the end of the input and so accept whatever
// follows them.
errors::Status CheckStructure(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxDepth) return errors::Fail(errors::Errorf("json: nesting deeper than {} levels", kMaxDepth));
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case '\0':
        return errors::Fail(
            errors::Errorf("json: parse error at {}: invalid character U+0000 (NUL)", Position(text, i)));
      default:
        break;
    }
  }
  return {};
}

// Value of the four hex digits after a "\u" at text[i], if all are there.
std::optional<unsigned> EscapedCodeUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
  return HexCodeUnit(text.substr(i + 2, 4));
}

bool IsHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Cheap test whether any "\uD800".."\uDFFF" could be present; a false
// positive only costs the full pass below.
bool MayHoldSurrogateEscape(std::string_view text) {
  for (size_t i = text.find("\\u"); i != std::string_view::npos; i = text.find("\\u", i + 2)) {
    if (i + 3 < text.size() && (text[i + 2] == 'd' || text[i + 2] == 'D')) {
      const char c = text[i + 3];
      if ((c >= '8' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) return true;
    }
  }
  return false;
}

// Rewrites unpaired surrogate escapes to \ufffd, which is how lenient
// decoders read them; the parser would reject the whole document instead.
// Pairs and every other escape stay as written.
std::string ReplaceLoneSurrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    const std::optional<unsigned> unit = EscapedCodeUnit(text, i);
    if (!unit) {
      // Any other escape, "\\" included: copy both characters so an
      // escaped backslash is never taken for the start of an escape.
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (IsHighSurrogate(*unit)) {
      const std::optional<unsigned> next = EscapedCodeUnit(text, i + 6);
      if (next && IsLowSurrogate(*next)) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (IsHighSurrogate(*unit) || IsLowSurrogate(*unit)) {
      out.append("\\ufffd");
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

// The parser quotes the token it failed on whole ("last read: '...'",
// "number overflow parsing '...'"), which may be a whole unterminated string
// of the input, secrets and all. Only its last kMaxExcerpt bytes are kept;
// the parser has already written control characters as "<U+000A>", and the
// other characters that are not printable are escaped here.
constexpr size_t kMaxExcerpt = 40;

std::string BoundedExcerpt(std::string_view token) {
  std::string out;
  if (token.size() > kMaxExcerpt) {
    size_t start = token.size() - kMaxExcerpt;
    // Start on a whole character and outside a "<U+XXXX>" escape.
    while (start < token.size() && (static_cast<unsigned char>(token[start]) & 0xC0) == 0x80) ++start;
    const size_t open = token.rfind("<U+", start);
    if (open != std::string_view::npos && start - open < 8) {
      const size_t close = token.find('>', open);
      if (close != std::string_view::npos && close >= start) start = close + 1;
    }
    out = "...";
    token.remove_prefix(start);
  }
  for (char c : token) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("<U+{:04X}>", byte);
    } else {
      out.push_back(c);
    }
  }
  return text::EscapeNonPrintable(out);
}

// nlohmann's texts start with "[json.exception.parse_error.101] "; the tag
// means nothing to a user.
std::string DescribeException(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    const size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  for (std::string_view marker : {std::string_view("; last read: '"), std::string_view("number overflow parsing '")}) {
    const size_t at = what.find(marker);
    if (at == std::string_view::npos || !what.ends_with('\'')) continue;
    const size_t token_start = at + marker.size();
    if (token_start > what.size() - 1) continue;
    const std::string_view token = what.substr(token_start, what.size() - 1 - token_start);
    return fmt::format("json: {}{}'", what.substr(0, token_start), BoundedExcerpt(token));
  }
  return fmt::format("json: {}", what);
}

// Checks text and returns what the parser should read: text itself, or a
// repaired copy kept in storage.
errors::Result<std::string_view> PrepareText(std::string_view text, std::string& storage) {
  if (auto checked = CheckStructure(text); !checked) return errors::Fail(checked.error());
  // Invalid UTF-8 inside strings is read as U+FFFD, like other lenient
  // decoders; outside strings it still fails as a syntax error.
  if (!text::ValidUTF8(text)) {
    storage = text::SanitizeUTF8(text);
    text = storage;
  }
  if (MayHoldSurrogateEscape(text)) {
    storage = ReplaceLoneSurrogates(text);
    text = storage;
  }
  return text;
}

// Hands every event on to the caller's handler and keeps the first syntax
// error in the form Parse reports it.
class ForwardingHandler final : public EventHandler {
 public:
  explicit ForwardingHandler(EventHandler& inner) : inner_(inner) {}
  bool null() override { return inner_.null(); }
  bool boolean(bool value) override { return inner_.boolean(value); }
  bool number_integer(number_integer_t value) override { return inner_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) override { return inner_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) override { return inner_.number_float(value, text); }
  bool string(string_t& value) override { return inner_.string(value); }
  bool binary(binary_t& value) override { return inner_.binary(value); }
  bool start_object(std::size_t elements) override { return inner_.start_object(elements); }
  bool key(string_t& value) override { return inner_.key(value); }
  bool end_object() override { return inner_.end_object(); }
  bool start_array(std::size_t elements) override { return inner_.start_array(elements); }
  bool end_array() override { return inner_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = errors::New(DescribeException(e));
    return false;
  }
  const errors::Error& error() const { return error_; }

 private:
  EventHandler& inner_;
  errors::Error error_;
};

std::string_view KindName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    default: return "null";
  }
}


}  // namespace

errors::Result<nlohmann::json> Parse(std::string_view text) {
  if (auto plain = ParsePlain(text)) return std::move(*plain);
  std::string storage;
  auto prepared = PrepareText(text, storage);
  if (!prepared) return errors::Fail(prepared.error());
  try {
    return nlohmann::json::parse(prepared->begin(), prepared->end());
  } catch (const nlohmann::json::exception& e) {
    return errors::Fail(errors::New(DescribeException(e)));
  }
}

errors::Status ParseEvents(std::string_view text, EventHandler& handler) {
  std::string storage;
  auto prepared = PrepareText(text, storage);
  if (!prepared) return errors::Fail(prepared.error());
  ForwardingHandler forwarding(handler);
  if (nlohmann::json::sax_parse(prepared->begin(), prepared->end(), &forwarding)) return {};
  if (forwarding.error()) return errors::Fail(forwarding.error());
  return errors::Fail(errors::New("json: parse stopped by its reader"));
}

ObjectReader::ObjectReader(const nlohmann::json& object) : object_(object) {}

const nlohmann::json* ObjectReader::Find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  const auto exact = object_.find(key);
  if (exact != object_.end()) return &*exact;
  for (const auto& [name, value] : object_.items()) {
    if (KeyMatches(name, key)) return &value;
  }
  return nullptr;
}

errors::Status ObjectReader::String(std::string_view key, std::string& out) const {
  const nlohmann::json* value = Find(key);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_string()) return errors::Fail(CannotDecode(*value, key, "string"));
  out = value->get_ref<const std::string&>();
  return {};
}

errors::Status ObjectReader::Int64(std::string_view key, int64_t& out) const {
  const nlohmann::json* value = Find(key);
  if (value == nullptr || value->is_null()) return {};
  // Fractions, exponents and integers beyond 64 bits all arrive as floats.
  if (value->is_number_unsigned()) {
    const uint64_t number = value->get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return errors::Fail(CannotDecode(*value, key, "int64"));
    }
    out = static_cast<int64_t>(number);
    return {};
  }
  if (!value->is_number_integer()) return errors::Fail(CannotDecode(*value, key, "int64"));
  out = value->get<int64_t>();
  return {};
}

errors::Status ObjectReader::Float64(std::string_view key, double& out) const {
  const nlohmann::json* value = Find(key);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_number()) return errors::Fail(CannotDecode(*value, key, "float64"));
  out = value->get<double>();
  return {};
}

errors::Status ObjectReader::Bool(std::string_view key, bool& out) const {
  const nlohmann::json* value = Find(key);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_boolean()) return errors::Fail(CannotDecode(*value, key, "bool"));
  out = value->get<bool>();
  return {};
}

errors::Result<const nlohmann::json*> ObjectReader::Array(std::string_view key, std::string_view list_type) const {
  const nlohmann::json* value = Find(key);
  if (value == nullptr || value->is_null()) return nullptr;
  if (!value->is_array()) return errors::Fail(CannotDecode(*value, key, list_type));
  return value;
}

errors::Status ObjectReader::StringList(std::string_view key, std::vector<std::string>& out) const {
  auto value = Array(key, "[]string");
  if (!value) return errors::Fail(value.error());
  if (*value == nullptr) return {};
  std::vector<std::string> list;
  list.reserve((*value)->size());
  for (const nlohmann::json& element : **value) {
    if (element.is_null()) {
      list.emplace_back();
    } else if (element.is_string()) {
      list.push_back(element.get_ref<const std::string&>());
    } else {
      return errors::Fail(CannotDecode(element, key, "string"));
    }
  }
  out = std::move(list);
  return {};
}

bool KeyMatches(std::string_view a, std::string_view b) {
  return text::EqualFoldASCII(a, b);
}

errors::Error CannotDecode(const nlohmann::json& value, std::string_view field, std::string_view type) {
  return CannotDecode(KindName(value), field, type);
}

errors::Error CannotDecode(std::string_view kind, std::string_view field, std::string_view type) {
  return errors::Errorf("json: cannot decode {} into field {} of type {}", kind, field, type);
}

const nlohmann::json* Dig(const nlohmann::json& object, std::initializer_list<std::string_view> path) {
  const nlohmann::json* value = &object;
  for (std::string_view key : path) {
    if (!value->is_object()) return nullptr;
    auto it = value->find(key);
    if (it == value->end()) return nullptr;
    value = &*it;
  }
  return value;
}

errors::Status ExpectObject(const nlohmann::json& value, std::string_view what) {
  if (value.is_object() || value.is_null()) return {};
  return errors::Fail(errors::Errorf("json: cannot decode {} into {}", KindName(value), what));
}

}  // namespace kavenor::jsontext
