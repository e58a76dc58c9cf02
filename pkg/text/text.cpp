#include "pkg/text/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <utf8proc.h>

#include <cstring>

namespace kavenor::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char kLowerHex[] = "0123456789abcdef";

// Printable: Unicode letters, marks, numbers, punctuation, symbols and the
// ASCII space. Every other space, control, format, private or unassigned
// character is escaped when quoting.
bool IsPrint(char32_t rune) {
  if (rune == U' ' || IsLetter(rune)) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// What a peer's text keeps as it is beyond the printable characters: the
// space separators (a French message puts U+00A0 before its colon) and the
// joiners that hold emoji sequences and some scripts together. None of them
// moves the cursor or reorders what follows.
bool IsReadableSpaceOrJoiner(char32_t rune) {
  if (rune == 0x200C || rune == 0x200D) return true;
  return utf8proc_category(static_cast<utf8proc_int32_t>(rune)) == UTF8PROC_CATEGORY_ZS;
}

void AppendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kLowerHex[(value >> shift) & 0xF];
  }
}

}  // namespace

bool IsSpace(char32_t rune) {
  switch (rune) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

bool IsLetter(char32_t rune) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDigit(char32_t rune) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(rune)) == UTF8PROC_CATEGORY_ND;
}

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {0, 0};
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  const auto continuation = [&](size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  // Second-byte bounds reject overlong forms, surrogates and values above
  // U+10FFFF: each byte of such a sequence decodes as U+FFFD on its own.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!continuation(1)) return {kReplacement, 1};
    return {static_cast<char32_t>((b0 & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (s.size() < 2) return {kReplacement, 1};
    const unsigned char b1 = byte(1);
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < lo || b1 > hi || !continuation(2)) return {kReplacement, 1};
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (byte(2) & 0x3F)), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (s.size() < 2) return {kReplacement, 1};
    const unsigned char b1 = byte(1);
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < lo || b1 > hi || !continuation(2) || !continuation(3)) return {kReplacement, 1};
    return {static_cast<char32_t>((b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
                                  (byte(3) & 0x3F)),
            4};
  }
  return {kReplacement, 1};
}

void AppendRune(std::string& out, char32_t rune) {
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kReplacement;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

// The character that ends s, or {U+FFFD, 1} when the last bytes do not form
// one complete sequence.
DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {0, 0};
  const size_t end = s.size();
  if (static_cast<unsigned char>(s[end - 1]) < 0x80) return {static_cast<unsigned char>(s[end - 1]), 1};
  const size_t limit = end >= 4 ? end - 4 : 0;
  size_t start = end - 1;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const DecodedRune r = DecodeRune(s.substr(start));
  if (start + r.size != end) return {kReplacement, 1};
  return r;
}

std::string_view TrimSpaceView(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    const DecodedRune r = DecodeRune(s.substr(start));
    if (!IsSpace(r.rune)) break;
    start += r.size;
  }
  size_t end = s.size();
  while (end > start) {
    const DecodedRune r = DecodeLastRune(s.substr(start, end - start));
    if (!IsSpace(r.rune)) break;
    end -= r.size;
  }
  return s.substr(start, end - start);
}

std::string TrimSpace(std::string_view s) { return std::string(TrimSpaceView(s)); }

std::string FirstNonEmpty(std::initializer_list<std::string_view> values) {
  for (std::string_view value : values) {
    if (!value.empty()) return std::string(value);
  }
  return {};
}

void FillIfEmpty(std::string& field, std::string_view value) {
  if (field.empty()) field = value;
}

namespace {

// Appends the run of ASCII bytes of s from i on, lower-cased, and returns
// where the run ends. Sixteen bytes at a time where the processor allows.
size_t LowerAscii(std::string& out, std::string_view s, size_t i) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  size_t end = i;
#if defined(__SSE2__)
  while (end + 16 <= s.size() &&
         _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + end))) == 0) {
    end += 16;
  }
#endif
  while (end < s.size() && bytes[end] < 0x80) ++end;
  const size_t from = out.size();
  out.append(s.data() + i, end - i);
  char* lowered = out.data() + from;
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i before_upper = _mm_set1_epi8('A' - 1);
  const __m128i after_upper = _mm_set1_epi8('Z' + 1);
  const __m128i case_bit = _mm_set1_epi8(0x20);
  for (; k + 16 <= end - i; k += 16) {
    auto* at = reinterpret_cast<__m128i*>(lowered + k);
    const __m128i block = _mm_loadu_si128(at);
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(block, before_upper), _mm_cmplt_epi8(block, after_upper));
    _mm_storeu_si128(at, _mm_or_si128(block, _mm_and_si128(upper, case_bit)));
  }
#endif
  for (; k < end - i; ++k) lowered[k] = LowerASCII(lowered[k]);
  return end;
}

}  // namespace

void AppendLower(std::string& out, std::string_view s) {
  // Mostly ASCII in practice: the full Unicode mapping only for the bytes
  // that need it.
  size_t i = 0;
  while (i < s.size()) {
    const size_t ascii_end = LowerAscii(out, s, i);
    if (ascii_end > i) {
      i = ascii_end;
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.rune))));
    i += r.size;
  }
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendLower(out, s);
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const DecodedRune r = DecodeRune(s);
    AppendRune(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r.rune))));
    s.remove_prefix(r.size);
  }
  return out;
}

namespace {

// Quote's rule for one character that is not printable.
void AppendEscape(std::string& out, char32_t rune) {
  switch (rune) {
    case U'\a': out += "\\a"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\v': out += "\\v"; return;
    default:
      break;
  }
  if (rune < U' ' || rune == 0x7F) {
    out += "\\x";
    AppendHex(out, rune, 2);
  } else if (rune < 0x10000) {
    out += "\\u";
    AppendHex(out, rune, 4);
  } else {
    out += "\\U";
    AppendHex(out, rune, 8);
  }
}

// Appends s with every character that is not printable escaped and, when
// quoted, the double quote and the backslash too; unquoted, the readable
// spaces and joiners stay as they are.
void AppendEscaped(std::string& out, std::string_view s, bool quoted) {
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    // Printable ASCII, most of any text, needs no lookup.
    if (c >= ' ' && c < 0x7F) {
      if (quoted && (c == '"' || c == '\\')) out += '\\';
      out += c;
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    if (r.rune == kReplacement && r.size == 1) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(c), 2);
    } else if (IsPrint(r.rune) || (!quoted && IsReadableSpaceOrJoiner(r.rune))) {
      out.append(s.substr(i, r.size));
    } else {
      AppendEscape(out, r.rune);
    }
    i += r.size;
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  AppendEscaped(out, s, true);
  out += '"';
  return out;
}

std::string EscapeNonPrintable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendEscaped(out, s, false);
  return out;
}

std::string QuoteIfNeeded(std::string_view s) {
  const bool plain = !s.starts_with('"') && s.find('\\') == std::string_view::npos && EscapeNonPrintable(s) == s;
  return plain ? std::string(s) : Quote(s);
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Whole documents pass through here: skip ASCII eight bytes at a time.
    if (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, sizeof(word));
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    if (r.rune == kReplacement && r.size == 1) return false;
    i += r.size;
  }
  return true;
}

std::string SanitizeUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    if (r.rune == kReplacement && r.size == 1) {
      AppendRune(out, kReplacement);
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

}  // namespace kavenor::text
