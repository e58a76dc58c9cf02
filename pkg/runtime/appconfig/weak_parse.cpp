/*
 * Parses integers, booleans and durations from text, reporting bad input through the Result and
 * not by exceptions. Both numeric parsers strip the sign, accumulate an unsigned 64-bit magnitude
 * and apply the sign last. This lets them accept the most negative int64, whose magnitude of 2^63
 * has no positive int64 counterpart. Error messages quote the text as it was passed in, sign and
 * prefix included.
 */
#include "pkg/runtime/appconfig/weak_parse.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "pkg/text/text.hpp"

namespace kavenor::appconfig {
namespace {

errors::Error SyntaxError(std::string_view text) {
  return errors::Errorf("parsing {}: invalid syntax", text::Quote(text));
}
errors::Error RangeError(std::string_view text) {
  return errors::Errorf("parsing {}: value out of range", text::Quote(text));
}

// Underscores may only separate digits (or follow a base prefix).
bool UnderscoreOK(std::string_view s) {
  // Holds the class of the previous character: '^' at the start, '0' for a digit or base prefix,
  // '_' for an underscore, '!' for anything else. In "1__0" the second underscore follows '_' and
  // is refused, while "0x_1" passes because the prefix counts as a digit.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (text::LowerASCII(s[1]) == 'b' || text::LowerASCII(s[1]) == 'o' || text::LowerASCII(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = text::LowerASCII(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = text::LowerASCII(s[i]);
    if ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

constexpr uint64_t kSignBit = uint64_t{1} << 63;

}  // namespace

// The base argument 0 means the text chooses the base: "0x1F" selects 16 and yields 1 * 16 + 15 =
// 31. Prefixes and underscores are recognised in that mode alone.
errors::Result<int64_t> ParseInt(std::string_view text, int base) {
  std::string_view s = text;
  if (s.empty()) return errors::Fail(SyntaxError(text));
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return errors::Fail(SyntaxError(text));
  }
  const bool prefixed = base == 0;
  if (prefixed) {
    base = 10;
    if (s[0] == '0') {
      if (s.size() >= 3 && text::LowerASCII(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && text::LowerASCII(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && text::LowerASCII(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        // A lone "0" leaves no digits behind and yields 0. A bare "0x" also lands here and fails
        // below, since x counts as digit 33, beyond base 8.
        base = 8;
        s.remove_prefix(1);
      }
    }
  }
  uint64_t magnitude = 0;
  bool underscores = false;
  for (char c : s) {
    if (c == '_' && prefixed) {
      underscores = true;
      continue;
    }
    int digit;
    char lower = text::LowerASCII(c);
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (lower >= 'a' && lower <= 'z') {
      digit = lower - 'a' + 10;
    } else {
      return errors::Fail(SyntaxError(text));
    }
    if (digit >= base) return errors::Fail(SyntaxError(text));
    // Tested before multiplying, because unsigned arithmetic would wrap unnoticed. The tighter
    // signed limits wait until the whole magnitude is known.
    if (magnitude > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
      return errors::Fail(RangeError(text));
    }
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  // The loop above merely skipped underscores. Their placement is checked on the full text,
  // because the stripped prefix decides whether a leading one is allowed.
  if (underscores && !UnderscoreOK(text)) return errors::Fail(SyntaxError(text));
  if (!negative && magnitude >= kSignBit) return errors::Fail(RangeError(text));
  if (negative && magnitude > kSignBit) return errors::Fail(RangeError(text));
  // Two's complement negation in unsigned arithmetic, so a magnitude of 2^63 becomes the minimum
  // int64 without signed overflow.
  if (negative) return static_cast<int64_t>(~magnitude + 1);
  return static_cast<int64_t>(magnitude);
}

errors::Result<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") return true;
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") return false;
  return errors::Fail(SyntaxError(text));
}

errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string quoted = text::Quote(text);
  auto invalid = [&] { return errors::Fail(errors::Errorf("time: invalid duration {}", quoted)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is already gone, so "-0" and "+0" are accepted without a unit too.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    uint64_t whole = 0;
    size_t consumed = 0;
    for (; consumed < s.size() && s[consumed] >= '0' && s[consumed] <= '9'; ++consumed) {
      // Keeps the next multiplication within range: at most 922337203685477580 * 10 + 9, which
      // fits in 64 unsigned bits and is then held against 2^63.
      if (whole > kSignBit / 10) return invalid();
      whole = whole * 10 + static_cast<uint64_t>(s[consumed] - '0');
      if (whole > kSignBit) return invalid();
    }
    const bool had_whole = consumed > 0;
    s.remove_prefix(consumed);

    uint64_t fraction = 0;
    double scale = 1;
    bool had_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      size_t digits = 0;
      for (; digits < s.size() && s[digits] >= '0' && s[digits] <= '9'; ++digits) {
        // Once the fraction is full, further digits are consumed but ignored. The scale stops
        // growing with it, so the ratio stays right and just precision is lost.
        if (overflow) continue;
        if (fraction > (kSignBit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t next = fraction * 10 + static_cast<uint64_t>(s[digits] - '0');
        if (next > kSignBit) {
          overflow = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
      had_fraction = digits > 0;
      s.remove_prefix(digits);
    }
    // One side of the point is enough: "1.s" and ".5s" pass, ".s" does not.
    if (!had_whole && !had_fraction) return invalid();

    size_t unit_length = 0;
    // The unit runs up to the next digit or point, which is how "1m30s" splits into 1 m and 30 s.
    // A space or sign inside becomes part of the unit name and makes it unknown.
    while (unit_length < s.size() && s[unit_length] != '.' && !(s[unit_length] >= '0' && s[unit_length] <= '9')) {
      ++unit_length;
    }
    if (unit_length == 0) return errors::Fail(errors::Errorf("time: missing unit in duration {}", quoted));
    std::string_view unit_name = s.substr(0, unit_length);
    s.remove_prefix(unit_length);
    uint64_t unit;
    if (unit_name == "ns") {
      unit = 1;
    } else if (unit_name == "us" || unit_name == "\u00b5s" || unit_name == "\u03bcs") {
      unit = 1000;
    } else if (unit_name == "ms") {
      unit = 1000000;
    } else if (unit_name == "s") {
      unit = 1000000000;
    } else if (unit_name == "m") {
      unit = 60ULL * 1000000000;
    } else if (unit_name == "h") {
      unit = 3600ULL * 1000000000;
    } else {
      return errors::Fail(errors::Errorf("time: unknown unit {} in duration {}", text::Quote(unit_name), quoted));
    }
    // Checked by division so that the multiplication cannot wrap.
    if (whole > kSignBit / unit) return invalid();
    whole *= unit;
    if (fraction > 0) {
      // For "1.5h" fraction is 5 and scale 10, so 5 * (3.6e12 / 10) adds 1.8e12 ns to the 3.6e12
      // of the whole hour. The cast drops any part below a nanosecond.
      whole += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit) / scale));
      if (whole > kSignBit) return invalid();
    }
    total += whole;
    if (total > kSignBit) return invalid();
  }
  if (negative) return std::chrono::nanoseconds(static_cast<int64_t>(~total + 1));
  // A magnitude of exactly 2^63 is allowed for a negative duration but is one too many for a
  // positive one.
  if (total > kSignBit - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace kavenor::appconfig
