// Unicode-aware text helpers shared by every package.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kavenor::text {

// Unicode white space: tab, line feed, vertical tab, form feed, carriage
// return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
bool IsSpace(char32_t rune);

// Unicode letters (categories Lu, Ll, Lt, Lm, Lo).
bool IsLetter(char32_t rune);
// Unicode decimal digits (category Nd).
bool IsDigit(char32_t rune);

// Removes Unicode white space (IsSpace) at both ends.
std::string TrimSpace(std::string_view s);
std::string_view TrimSpaceView(std::string_view s);

// The Unicode lower-case mapping of every character; each byte that is not
// part of valid UTF-8 becomes U+FFFD.
std::string ToLower(std::string_view s);
// ToLower appending to out.
void AppendLower(std::string& out, std::string_view s);

// The Unicode upper-case mapping of every character; each byte that is not
// part of valid UTF-8 becomes U+FFFD.
std::string ToUpper(std::string_view s);

// Case folding of the ASCII letters A-Z alone, every other byte unchanged:
// for names that protocols compare without regard to case (header names,
// record keys, number prefixes) and for system message texts.
constexpr char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ToLowerASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);

// The first of values that is not empty; empty when all are.
std::string FirstNonEmpty(std::initializer_list<std::string_view> values);
// Sets field to value when field is empty, so that the first source to
// provide a setting keeps it.
void FillIfEmpty(std::string& field, std::string_view value);

// Double-quoted text for messages: the double quote and the backslash
// escaped with a backslash; printable characters (Unicode letters, marks,
// numbers, punctuation, symbols and the ASCII space) as they are; \a \b \f
// \n \r \t \v for those controls; \xHH for other ASCII controls, DEL and each
// byte that is not valid UTF-8; \uHHHH or \UHHHHHHHH for every other
// character.
std::string Quote(std::string_view s);

// A peer's text (an error page, an agent's message) for a message line,
// without quote marks: every character that is not printable written with
// Quote's escapes, so the text stays on one line and cannot drive the
// terminal. Unlike Quote it keeps the space separators (U+00A0, U+2000 to
// U+200A, U+202F, U+3000, ...) and the joiners U+200C and U+200D, which
// readers expect in messages and emoji; the line and paragraph separators,
// bidi controls and other format characters are still escaped. The double quote and the backslash stay as they are: no quote
// mark delimits the text, and since every escape is printable, escaping
// escaped text changes nothing, so text that passes two layers is not
// escaped twice. For display only: what is parsed keeps its bytes.
std::string EscapeNonPrintable(std::string_view s);

// A name chosen by someone else (a file name, a path) for a line that is
// also read back, by people or by scripts: s as it is when it shows as
// itself (EscapeNonPrintable leaves it unchanged) and cannot be taken for
// quoted text (it neither begins with a double quote nor holds a
// backslash); Quote(s) otherwise. Every name keeps one printed form: no
// name printed as it is reads like another one quoted.
std::string QuoteIfNeeded(std::string_view s);

// Whether s is valid UTF-8.
bool ValidUTF8(std::string_view s);

// Each byte that is not part of valid UTF-8 becomes U+FFFD.
std::string SanitizeUTF8(std::string_view s);

// Decodes one UTF-8 sequence at s[0]; returns {U+FFFD, 1} for a byte that
// does not begin a valid sequence and {0, 0} for an empty input.
struct DecodedRune {
  char32_t rune;
  size_t size;
};
DecodedRune DecodeRune(std::string_view s);
// Decodes the sequence that ends s; {U+FFFD, 1} when the last bytes are not
// one complete sequence.
DecodedRune DecodeLastRune(std::string_view s);

// Appends the UTF-8 encoding of rune.
void AppendRune(std::string& out, char32_t rune);

}  // namespace kavenor::text
