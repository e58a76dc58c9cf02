// Unicode-aware text helpers shared by every package.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavenor::text {

// Unicode white space as Go's unicode.IsSpace defines it.
bool IsSpace(char32_t rune);

// Removes Unicode white space at both ends (strings.TrimSpace).
std::string TrimSpace(std::string_view s);
std::string_view TrimSpaceView(std::string_view s);

// Unicode lower-case mapping of every character (strings.ToLower); invalid
// UTF-8 bytes become U+FFFD.
std::string ToLower(std::string_view s);
// ToLower appending to out.
void AppendLower(std::string& out, std::string_view s);

// Case folding of the ASCII letters A-Z alone, every other byte unchanged:
// for names that protocols compare without regard to case (header names,
// record keys, number prefixes) and for system message texts.
constexpr char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ToLowerASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Go's %q / strconv.Quote: double-quoted, with Go escapes, \x for invalid
// bytes and \u / \U for non-printable characters.
std::string Quote(std::string_view s);

// Whether s is valid UTF-8.
bool ValidUTF8(std::string_view s);

// Each byte that is not part of valid UTF-8 becomes U+FFFD.
std::string SanitizeUTF8(std::string_view s);

// Decodes one UTF-8 sequence at s[0]; returns {U+FFFD, 1} for an invalid
// byte and {0, 0} for an empty input (utf8.DecodeRuneInString).
struct DecodedRune {
  char32_t rune;
  size_t size;
};
DecodedRune DecodeRune(std::string_view s);
// Decodes the sequence that ends s; {U+FFFD, 1} when the last bytes are not
// one complete sequence (utf8.DecodeLastRuneInString).
DecodedRune DecodeLastRune(std::string_view s);

// Appends the UTF-8 encoding of rune.
void AppendRune(std::string& out, char32_t rune);

}  // namespace kavenor::text
