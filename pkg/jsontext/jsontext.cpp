// The writer half of jsontext: escaping, number text and layout.
#include "pkg/jsontext/jsontext.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pkg/text/text.hpp"

namespace kavenor::jsontext {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Bytes below 0x80 that are written as they are; everything else in ASCII
// needs an escape. "<", ">" and "&" are escaped so the text is safe to embed
// in HTML.
constexpr bool IsPlainAscii(unsigned char c) {
  return c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

struct PlainTable {
  bool plain[256];
  constexpr PlainTable() : plain() {
    for (int c = 0; c < 0x80; ++c) plain[c] = IsPlainAscii(static_cast<unsigned char>(c));
  }
};
constexpr PlainTable kPlain;

// The position of the first byte at or after i that is not plain ASCII, or
// n. Sixteen bytes at a time where the processor allows: most text written
// is plain, and this scan is where a large document spends its time.
size_t SkipPlain(const unsigned char* bytes, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i control = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i greater = _mm_set1_epi8('>');
  const __m128i ampersand = _mm_set1_epi8('&');
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    // A signed comparison: below 0x20 also holds for every byte from 0x80.
    __m128i special = _mm_cmplt_epi8(block, control);
    special = _mm_or_si128(special, _mm_cmpeq_epi8(block, quote));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(block, backslash));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(block, less));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(block, greater));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(block, ampersand));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < n && kPlain.plain[bytes[i]]) ++i;
  return i;
}

void AppendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', kLowerHex[c >> 4], kLowerHex[c & 0xF]};
      out.append(escape, sizeof(escape));
    }
  }
}

template <class T>
void AppendInteger(std::string& out, T value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, result.ptr);
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = SkipPlain(bytes, 0, s.size());
  if (i == s.size()) {
    // Plain text, the common case: one append of the quoted text.
    const size_t size = out.size();
    out.resize_and_overwrite(size + s.size() + 2, [&](char* text, size_t) {
      text[size] = '"';
      if (!s.empty()) std::memcpy(text + size + 1, s.data(), s.size());
      text[size + 1 + s.size()] = '"';
      return size + s.size() + 2;
    });
    return;
  }
  out += '"';
  size_t start = 0;
  while (i < s.size()) {
    i = SkipPlain(bytes, i, s.size());
    if (i == s.size()) break;
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      out.append(s.data() + start, i - start);
      AppendAsciiEscape(out, c);
      start = ++i;
      continue;
    }
    const text::DecodedRune r = text::DecodeRune(s.substr(i));
    if (r.size == 1) {  // every valid multi-byte sequence is longer
      out.append(s.data() + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      out.append(s.data() + start, i - start);
      out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += r.size;
      start = i;
      continue;
    }
    i += r.size;
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

errors::Status CheckFinite(double value) {
  if (std::isfinite(value)) return {};
  const std::string_view name = std::isnan(value) ? "NaN" : value > 0 ? "+Inf" : "-Inf";
  return errors::Fail(errors::New("json: unsupported value: " + std::string(name)));
}

// The shortest digits that read back to the same double, laid out plainly when 1e-6 <= |x| < 1e21 and in exponent form otherwise. The
// digits always come from the shortest scientific form, because a shortest
// fixed-point form may spell out exact trailing digits (12345678901234567168
// instead of 12345678901234567000).
std::string FormatFloat(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t e = scientific.find('e');
  std::string_view exponent_text = scientific.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    std::string out(scientific);
    // A one-digit negative exponent keeps no leading zero: 1e-07 is 1e-7.
    const size_t n = out.size();
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') out.erase(n - 2, 1);
    return out;
  }
  std::string out;
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c == '-') {
      out += '-';
    } else if (c != '.') {
      digits += c;
    }
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  const size_t integer_digits = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= integer_digits) {
    out += digits;
    out.append(integer_digits - digits.size(), '0');
  } else {
    out.append(digits, 0, integer_digits);
    out += '.';
    out.append(digits, integer_digits);
  }
  return out;
}

void Writer::Newline() {
  if (!indent_) return;
  out_ += '\n';
  out_.append(2 * stack_.size(), ' ');
}

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& level = stack_.back();
  if (level.count > 0) out_ += ',';
  ++level.count;
  Newline();
}

void Writer::BeginObject() {
  BeforeValue();
  out_ += '{';
  stack_.push_back({true, 0});
}

void Writer::End(char close) {
  const bool empty = stack_.back().count == 0;
  stack_.pop_back();
  if (!empty) Newline();
  out_ += close;
}

void Writer::EndObject() { End('}'); }

void Writer::BeginArray() {
  BeforeValue();
  out_ += '[';
  stack_.push_back({false, 0});
}

void Writer::EndArray() { End(']'); }

void Writer::AddValuesWrittenElsewhere(size_t count) { stack_.back().count += count; }

void Writer::Key(std::string_view key) {
  Level& level = stack_.back();
  const bool comma = level.count > 0;
  ++level.count;
  after_key_ = true;
  const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
  if (SkipPlain(bytes, 0, key.size()) == key.size()) {
    // Keys are nearly always plain: the separator, line break, indentation,
    // quoted key and colon go out in one append.
    const size_t indentation = indent_ ? 2 * stack_.size() : 0;
    const size_t added = (comma ? 1 : 0) + (indent_ ? 1 + indentation : 0) + key.size() + 2 + (indent_ ? 2 : 1);
    const size_t size = out_.size();
    out_.resize_and_overwrite(size + added, [&](char* text, size_t) {
      char* at = text + size;
      if (comma) *at++ = ',';
      if (indent_) {
        *at++ = '\n';
        std::memset(at, ' ', indentation);
        at += indentation;
      }
      *at++ = '"';
      if (!key.empty()) std::memcpy(at, key.data(), key.size());
      at += key.size();
      *at++ = '"';
      *at++ = ':';
      if (indent_) *at++ = ' ';
      return size + added;
    });
    return;
  }
  if (comma) out_ += ',';
  Newline();
  AppendString(out_, key);
  out_ += indent_ ? ": " : ":";
}

void Writer::String(std::string_view value) {
  BeforeValue();
  AppendString(out_, value);
}

void Writer::Int(int64_t value) {
  BeforeValue();
  AppendInteger(out_, value);
}

void Writer::Uint(uint64_t value) {
  BeforeValue();
  AppendInteger(out_, value);
}

void Writer::Float(double value) {
  BeforeValue();
  // JSON has no text for NaN or infinities; callers that must refuse them
  // check before writing, everything else gets a readable document.
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  out_ += FormatFloat(value);
}

void Writer::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

void Writer::Value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      BeginObject();
      for (const auto& [key, member] : value.items()) {
        Key(key);
        Value(member);
      }
      EndObject();
      return;
    case Json::value_t::array:
      BeginArray();
      for (const Json& element : value) Value(element);
      EndArray();
      return;
    case Json::value_t::string:
      String(value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      Bool(value.get<bool>());
      return;
    case Json::value_t::number_integer:
      Int(value.get<int64_t>());
      return;
    case Json::value_t::number_unsigned:
      Uint(value.get<uint64_t>());
      return;
    case Json::value_t::number_float:
      Float(value.get<double>());
      return;
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      Null();
      return;
  }
}

std::string Encode(const Json& value, bool indent) {
  Writer writer(indent);
  writer.Value(value);
  return writer.Take();
}

}  // namespace kavenor::jsontext
