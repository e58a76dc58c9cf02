#include "pkg/text/text.hpp"

#include <set>

#include <gtest/gtest.h>

namespace kavenor::text {
namespace {

struct Case {
  std::string_view input;
  std::string_view want;
};

TEST(TextTest, QuoteEscapesForMessages) {
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c'd", R"("a\"b\\c'd")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\xff", R"("\xff")"},
      {"x\xe2\x82", R"("x\xe2\x82")"},            // truncated sequence: each byte
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},      // encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},              // overlong slash
      {"é日本\U0001F600", "\"é日本\U0001F600\""},   // printable stays UTF-8
      {"\u00a0|\u2028|\u200b|\ufeff", R"("\u00a0|\u2028|\u200b|\ufeff")"},
      {"\u0085", R"("\u0085")"},
      {"\ue000", R"("\ue000")"},
      {"\U000E0001|\U0010FFFF", R"("\U000e0001|\U0010ffff")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.input), c.want) << c.want;
  }
}

// The escapes of Quote without its quote marks, for a peer's text in a
// message line: nothing left that a terminal acts on.
TEST(TextTest, EscapeNonPrintableKeepsOnlyPrintableText) {
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a\"b\\c'd", "a\"b\\c'd"},  // no quote marks to protect
      {"\a\b\f\n\r\t\v", R"(\a\b\f\n\r\t\v)"},
      {"\x1b]0;title\x07\x1b[2J\x1b[31mred\x08!", R"(\x1b]0;title\a\x1b[2J\x1b[31mred\b!)"},
      {std::string_view("\x00\x1f\x7f", 3), R"(\x00\x1f\x7f)"},
      {"\u009b2J|\u0085", R"(\u009b2J|\u0085)"},                // C1 controls
      {"abc\u202edef\u2066|\u200b", R"(abc\u202edef\u2066|\u200b)"},  // bidi overrides, zero width
      {"\xff|x\xe2\x82|\xc0\xaf", R"(\xff|x\xe2\x82|\xc0\xaf)"},  // not UTF-8: each byte
      {"é日本 \U0001F600\uFFFD", "é日本 \U0001F600\uFFFD"},     // printable stays UTF-8
      {"\U000E0001", R"(\U000e0001)"},
      // Space separators and joiners read as they are.
      {"Erreur\u00a0: fichier\u202fintrouvable", "Erreur\u00a0: fichier\u202fintrouvable"},
      {"a\u2000b\u200ac\u205fd\u3000e\u1680f", "a\u2000b\u200ac\u205fd\u3000e\u1680f"},
      {"\U0001F469\u200D\U0001F4BB|\u0645\u200C\u06CC", "\U0001F469\u200D\U0001F4BB|\u0645\u200C\u06CC"},
      // Line breaks, bidi marks and the other format characters do not.
      {"a\u2028b\u2029c", R"(a\u2028b\u2029c)"},
      {"\u200e\u200f\u061c\u2060\u00ad\ufeff", R"(\u200e\u200f\u061c\u2060\u00ad\ufeff)"},
  };
  for (const Case& c : cases) {
    const std::string escaped = EscapeNonPrintable(c.input);
    EXPECT_EQ(escaped, c.want) << Quote(c.input);
    // Escaped text passes a second layer unchanged.
    EXPECT_EQ(EscapeNonPrintable(escaped), escaped) << Quote(c.input);
  }
}

// Names print as they are unless that would hide what they hold or let
// them pass for another name quoted.
TEST(TextTest, QuoteIfNeededGivesEachNameOnePrintedForm) {
  const Case cases[] = {
      {"", ""},
      {"src/main.cpp", "src/main.cpp"},
      {"say \"hi\".txt", "say \"hi\".txt"},  // a quote inside stays
      {"é日本\u00a0x\U0001F600", "é日本\u00a0x\U0001F600"},
      {"x\u202ecod.c", R"("x\u202ecod.c")"},
      {R"("x\u202ecod.c")", R"("\"x\\u202ecod.c\"")"},  // the same name written out
      {"evil\nstatus=ok", R"("evil\nstatus=ok")"},
      {R"("evil\nstatus=ok")", R"("\"evil\\nstatus=ok\"")"},
      {R"(dir\file)", R"("dir\\file")"},
      {"\"lead", R"("\"lead")"},
      {"\x1b]0;t\x07", R"("\x1b]0;t\a")"},
      {"a\xff", R"("a\xff")"},
  };
  std::set<std::string> printed;
  for (const Case& c : cases) {
    const std::string got = QuoteIfNeeded(c.input);
    EXPECT_EQ(got, c.want) << Quote(c.input);
    EXPECT_TRUE(printed.insert(got).second) << "printed twice: " << got;
  }
}

TEST(TextTest, TrimSpaceUsesUnicodeWhiteSpace) {
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\n\v\f\r x y \r\n", "x y"},
      {"\u00a0\u0085x\u3000\u2029\u205f", "x"},
      {"\u2000\u200ax\u1680\u202f", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"\x1cx\x1c", "\x1cx\x1c"},
      {" \xffx\xff ", "\xffx\xff"},
      {" \xe3\x80", "\xe3\x80"},             // truncated U+3000 is no space
      {"x\xe3\x80\x80", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.input), c.want) << Quote(c.input);
    EXPECT_EQ(TrimSpaceView(c.input), c.want) << Quote(c.input);
  }
}

TEST(TextTest, FirstNonEmptyAndFillIfEmpty) {
  EXPECT_EQ(FirstNonEmpty({"", "b", "c"}), "b");
  EXPECT_EQ(FirstNonEmpty({" ", "b"}), " ");  // white space is a value
  EXPECT_EQ(FirstNonEmpty({"", ""}), "");
  EXPECT_EQ(FirstNonEmpty({}), "");

  std::string field;
  FillIfEmpty(field, "first");
  FillIfEmpty(field, "second");
  EXPECT_EQ(field, "first");
}

TEST(TextTest, LettersAndDigitsFollowUnicodeCategories) {
  struct RuneCase {
    char32_t rune;
    bool letter;
    bool digit;
  };
  const RuneCase cases[] = {
      {U'a', true, false},    {U'Z', true, false},     {U'\u00e9', true, false},  // é
      {U'\u01c5', true, false},                                                 // Dž, title case
      {U'\u02b0', true, false},                                                 // modifier letter
      {U'\u4e2d', true, false},                                                 // CJK
      {U'7', false, true},    {U'\u0663', false, true},                         // Arabic-Indic three
      {U'\u00b2', false, false},                                                // superscript two: No
      {U'\u2167', false, false},                                                // Roman numeral: Nl
      {U'_', false, false},   {U' ', false, false},    {U'\u0301', false, false},  // combining mark
      {0xFFFD, false, false}, {0x110000, false, false},
  };
  for (const RuneCase& c : cases) {
    EXPECT_EQ(IsLetter(c.rune), c.letter) << static_cast<uint32_t>(c.rune);
    EXPECT_EQ(IsDigit(c.rune), c.digit) << static_cast<uint32_t>(c.rune);
  }
}

TEST(TextTest, ToLowerMapsEveryCharacter) {
  const Case cases[] = {
      {"HeLLo World 42", "hello world 42"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"ΣΑΣ", "σασ"},
      {"İ", "i"},
      {"ＡＢ", "ａｂ"},
      {"A\xff" "B", "a\uFFFDb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToLower(c.input), c.want) << Quote(c.input);
  }
}

TEST(TextTest, ToUpperMapsEveryCharacter) {
  const Case cases[] = {
      {"security", "SECURITY"},
      {"àéîõü", "ÀÉÎÕÜ"},
      {"ａb", "ＡB"},
      {"a\xff" "b", "A\uFFFDB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUpper(c.input), c.want) << Quote(c.input);
  }
}

TEST(TextTest, AsciiFoldingLeavesOtherBytesAlone) {
  const struct {
    std::string_view a;
    std::string_view b;
    bool equal;
    std::string_view a_lowered;
  } cases[] = {
      {"Content-Type", "content-type", true, "content-type"},
      {"ÄB", "äb", false, "Äb"},  // only A-Z fold
      {"@[`{", "@[`{", true, "@[`{"},
      {"abc", "abcd", false, "abc"},
      {"", "", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFoldASCII(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ToLowerASCII(c.a), c.a_lowered) << c.a;
  }
}

TEST(TextTest, AppendLowerAcrossLongAsciiRuns) {
  // Upper-case letters and a non-ASCII character at every position of a
  // text long enough for the block-wise ASCII path, appended after a prefix.
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{ 0123456789ABCDEFGHIJ";
  const std::string lower = "abcdefghijklmnopqrstuvwxyz@[`{ 0123456789abcdefghij";
  for (size_t at = 0; at <= upper.size(); ++at) {
    std::string out = "Keep:";
    AppendLower(out, upper.substr(0, at) + "ÄÖ" + upper.substr(at));
    ASSERT_EQ(out, "Keep:" + lower.substr(0, at) + "äö" + lower.substr(at)) << "position " << at;
  }
}

TEST(TextTest, SanitizeReplacesEachInvalidByte) {
  const Case cases[] = {
      {"ok é", "ok é"},
      {"a\xff\xfe" "b", "a\uFFFD\uFFFDb"},
      {"\xe2\x82x", "\uFFFD\uFFFDx"},
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SanitizeUTF8(c.input), c.want) << Quote(c.input);
    EXPECT_EQ(ValidUTF8(c.input), c.input == c.want) << Quote(c.input);
  }
}

TEST(TextTest, DecodeAndAppendRoundTrip) {
  const char32_t runes[] = {0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF};
  for (char32_t rune : runes) {
    std::string encoded;
    AppendRune(encoded, rune);
    const DecodedRune first = DecodeRune(encoded);
    const DecodedRune last = DecodeLastRune("x" + encoded);
    EXPECT_EQ(first.rune, rune);
    EXPECT_EQ(first.size, encoded.size());
    EXPECT_EQ(last.rune, rune);
    EXPECT_EQ(last.size, encoded.size());
  }
  std::string surrogate;
  AppendRune(surrogate, 0xD800);
  EXPECT_EQ(surrogate, "\uFFFD");
  EXPECT_EQ(DecodeRune("").size, 0u);
  EXPECT_EQ(DecodeLastRune("\x80\x80").size, 1u);
}

}  // namespace
}  // namespace kavenor::text
