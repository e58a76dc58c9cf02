// The reader half of jsontext: bounded parsing and record field decoding.
#include "pkg/jsontext/jsontext.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>

#include "pkg/text/text.hpp"

namespace kavenor::jsontext {
namespace {

// Finds the first point where brackets nest deeper than kMaxDepth, skipping
// string contents. The parser is then never handed a document whose depth
// could exhaust the stack of whatever walks it afterwards.
bool TooDeep(std::string_view text) {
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
        if (++depth > kMaxDepth) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

// Value of the four hex digits after a "\u" at text[i], if all are there.
std::optional<unsigned> EscapedCodeUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
  unsigned value = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const char c = text[k];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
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

// nlohmann's texts start with "[json.exception.parse_error.101] "; the tag
// means nothing to a user.
std::string DescribeException(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    const size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return fmt::format("json: {}", what);
}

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
  if (TooDeep(text)) {
    return errors::Fail(errors::Errorf("json: nesting deeper than {} levels", kMaxDepth));
  }
  // Invalid UTF-8 inside strings is read as U+FFFD, like other lenient
  // decoders; outside strings it still fails as a syntax error.
  std::string sanitized;
  if (!text::ValidUTF8(text)) {
    sanitized = text::SanitizeUTF8(text);
    text = sanitized;
  }
  std::string repaired;
  if (MayHoldSurrogateEscape(text)) {
    repaired = ReplaceLoneSurrogates(text);
    text = repaired;
  }
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return errors::Fail(errors::New(DescribeException(e)));
  }
}

ObjectReader::ObjectReader(const nlohmann::json& object) : object_(object) {}

const nlohmann::json* ObjectReader::Find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  const auto exact = object_.find(key);
  if (exact != object_.end()) return &*exact;
  for (const auto& [name, value] : object_.items()) {
    if (text::EqualFoldASCII(name, key)) return &value;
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

errors::Error CannotDecode(const nlohmann::json& value, std::string_view field, std::string_view type) {
  return errors::Errorf("json: cannot decode {} into field {} of type {}", KindName(value), field, type);
}

errors::Status ExpectObject(const nlohmann::json& value, std::string_view what) {
  if (value.is_object() || value.is_null()) return {};
  return errors::Fail(errors::Errorf("json: cannot decode {} into {}", KindName(value), what));
}

}  // namespace kavenor::jsontext
