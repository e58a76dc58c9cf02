/*
 * Reads JSON text into a document by recursive descent, in one forward pass that gives up at the
 * first thing it cannot take. ParsePlain runs a parser over the text; value picks a reader by the
 * next byte, and object and array call value again for what they hold. The readers share the
 * cursor p_, which only moves forward. A failure restores neither the cursor nor the partly filled
 * document, so ParsePlain drops both and returns nothing. The parser keeps pointers into the text,
 * which must outlive it.
 */
#include "pkg/jsontext/plain_parser.hpp"

#include <charconv>
#include <cstdint>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pkg/jsontext/jsontext.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::jsontext {
namespace {

// Parse hands out the library's default document type.
using Dom = nlohmann::json;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first byte at or after p inside a string that is not copied as it is:
// the closing quote, an escape, a control character or the start of a
// multi-byte sequence. Sixteen bytes at a time where the processor allows:
// long plain runs are what message texts are made of.
const char* SkipPlainStringBytes(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i control = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Only whole blocks are loaded, so no byte at or past end is read; the last 15 or fewer are left
  // to the loop below.
  for (; end - p >= 16; p += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed comparison: below 0x20 also holds for every byte from 0x80.
    __m128i special = _mm_cmplt_epi8(block, control);
    special = _mm_or_si128(special, _mm_cmpeq_epi8(block, quote));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(block, backslash));
    const int mask = _mm_movemask_epi8(special);
    // Bit i of the mask stands for p[i], so the lowest set bit is the first byte to stop at: a
    // quote at p[5] gives 5 trailing zeros. The zero test comes first because __builtin_ctz is
    // undefined for 0.
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  // Must stop at the same bytes as the block test above, or the result would depend on where a
  // byte falls.
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++p;
  }
  return p;
}

// Does not check rune; escape passes on neither surrogates nor values above 0x10FFFF. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void AppendUTF8(std::string& out, uint32_t rune) {
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

class PlainParser {
 public:
  explicit PlainParser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool Document(Dom& out) {
    skipSpace();
    if (!value(out, 0)) return false;
    skipSpace();
    // Text left after the value, as in "1 2", is a failure.
    return p_ == end_;
  }

 private:
  void skipSpace() {
    while (p_ < end_ && IsSpace(*p_)) ++p_;
  }

  bool consume(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool literal(std::string_view word) {
    // The length is compared first so that the view never reaches past end_. What follows the word
    // is the caller's to refuse, such as the "s" of "nulls".
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // depth counts the containers around this value, so the outermost array or object is at depth 1
  // and scalars add nothing.
  bool value(Dom& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"':
        ++p_;
        // Makes out a string first, so that get_ptr yields its storage and the text is decoded in
        // place.
        out = std::string();
        return string(*out.get_ptr<Dom::string_t*>());
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return number(out);
    }
  }

  bool object(Dom& out, int depth) {
    // Tested before descending, which bounds the recursion through value.
    if (depth > kMaxDepth) return false;
    ++p_;
    out = Dom::object();
    auto& members = *out.get_ptr<Dom::object_t*>();
    skipSpace();
    if (consume('}')) return true;
    std::string key;
    for (;;) {
      if (!consume('"')) return false;
      // key may still hold text: try_emplace leaves it unmoved when the member exists. Without
      // this, "b" after a repeated "a" would be read as "ab".
      key.clear();
      if (!string(key)) return false;
      skipSpace();
      if (!consume(':')) return false;
      skipSpace();
      // The last of repeated keys wins, as in the careful path.
      Dom& member = members.try_emplace(std::move(key)).first->second;
      if (!value(member, depth)) return false;
      skipSpace();
      if (consume('}')) return true;
      if (!consume(',')) return false;
      // The loop now demands a quote, so a comma before the closing brace fails.
      skipSpace();
    }
  }

  bool array(Dom& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    out = Dom::array();
    auto& items = *out.get_ptr<Dom::array_t*>();
    skipSpace();
    if (consume(']')) return true;
    for (;;) {
      // The reference stays good during the call, since nested values grow their own containers
      // and not items.
      if (!value(items.emplace_back(), depth)) return false;
      skipSpace();
      if (consume(']')) return true;
      if (!consume(',')) return false;
      skipSpace();
    }
  }

  // Reads the rest of a string whose opening quote is behind p_.
  bool string(std::string& out) {
    // Each turn copies a plain run, then handles the one byte that stopped it.
    for (;;) {
      const char* plain_end = SkipPlainStringBytes(p_, end_);
      out.append(p_, plain_end);
      p_ = plain_end;
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      if (c < 0x20) return false;
      const text::DecodedRune rune = text::DecodeRune(std::string_view(p_, static_cast<size_t>(end_ - p_)));
      if (rune.size <= 1) return false;  // invalid UTF-8: the careful path repairs it
      out.append(p_, rune.size);
      p_ += rune.size;
    }
  }

  bool hexUnit(uint32_t& unit) {
    const std::optional<uint32_t> value = HexCodeUnit(std::string_view(p_, static_cast<size_t>(end_ - p_)));
    if (!value) return false;
    unit = *value;
    // The cursor moves only once all four digits are known to be good.
    p_ += 4;
    return true;
  }

  bool escape(std::string& out) {
    ++p_;
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    uint32_t unit = 0;
    if (!hexUnit(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a lone low surrogate
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      uint32_t low = 0;
      if (!consume('\\') || !consume('u') || !hexUnit(low) || low < 0xDC00 || low > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUTF8(out, unit);
    return true;
  }

  // Whole numbers are signed when negative and unsigned otherwise; those
  // beyond 64 bits, fractions and exponents are doubles.
  bool number(Dom& out) {
    // The grammar is walked before converting because from_chars also takes forms JSON forbids,
    // such as "1." for a double.
    const char* start = p_;
    consume('-');
    if (p_ == end_) return false;
    if (*p_ == '0') {
      // No digit may follow a leading zero: "01" stops here, and the 1 left over fails in the
      // caller.
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    } else {
      return false;
    }
    bool whole = true;
    if (p_ < end_ && *p_ == '.') {
      whole = false;
      ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return false;
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return false;
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    }
    if (whole) {
      if (*start == '-') {
        int64_t signed_value = 0;
        if (std::from_chars(start, p_, signed_value).ec == std::errc()) {
          out = signed_value;
          return true;
        }
      } else {
        uint64_t unsigned_value = 0;
        if (std::from_chars(start, p_, unsigned_value).ec == std::errc()) {
          out = unsigned_value;
          return true;
        }
      }
    }
    // Also reached by whole numbers that overflowed above: 18446744073709551616 is one past the
    // largest uint64_t and becomes a double.
    double float_value = 0;
    if (std::from_chars(start, p_, float_value).ec != std::errc()) return false;
    out = float_value;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

// Looks at the first four characters only and ignores the rest, so callers may pass all remaining
// text. "00e9" gives 14 * 16 + 9 = 233.
std::optional<uint32_t> HexCodeUnit(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  uint32_t unit = 0;
  for (const char c : text.substr(0, 4)) {
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

std::optional<nlohmann::json> ParsePlain(std::string_view text) {
  Dom document;
  if (!PlainParser(text).Document(document)) return std::nullopt;
  return document;
}

}  // namespace kavenor::jsontext
