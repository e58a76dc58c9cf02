#include "pkg/jsontext/plain_parser.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pkg/jsontext/jsontext.hpp"

namespace kavenor::jsontext {
namespace {

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Text the quick way must read, to the same document as the JSON library's
// own parser: every value type and the number kinds it tells apart.
TEST(ParsePlainTest, ReadsWhatTheLibraryReads) {
  const std::string cases[] = {
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"token "}}}})",
      " \t\r\n{ \"a\" : [ 1 , -2 , 3.5 , true , false , null , { } , [ ] ] } \n",
      R"({"a":1,"a":2,"b":{"a":3}})",  // the last of repeated keys wins
      R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00\u0000")",
      "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 a longer run of plain text past sixteen bytes\"",
      "0", "-0", "42", "-42", "0.0", "-0.5", "1e3", "1E-3", "2.5e+10", "1.7976931348623157e308",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "123456789012345678901234567890", "true", "null", "[]", "{}", "\"\"",
      Nested(kMaxDepth),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto plain = ParsePlain(text);
    ASSERT_TRUE(plain.has_value());
    const nlohmann::json expected = nlohmann::json::parse(text);
    EXPECT_EQ(*plain, expected);
    EXPECT_EQ(plain->type(), expected.type());
    EXPECT_EQ(plain->dump(), expected.dump());
  }
}

// Everything the careful path repairs or reports is left to it.
TEST(ParsePlainTest, LeavesTheRestToTheCarefulPath) {
  const std::string cases[] = {
      "", " ", "{", "}", "[1,]", R"({"a":1,})", R"({"a" 1})", R"({a:1})", "01", "-", "1.", ".5", "1e", "+1",
      "1 2", "tru", "nul", "[1 2]", R"("unterminated)", "\"tab\there\"", R"("\x")", R"("\u12")",
      R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", "\"\xff\"", "\"\xc3\"", "\"\xed\xa0\x80\"",
      "\xef\xbb\xbf{}", std::string("[1,\0 2]", 7), "1e400", "-1e400", Nested(kMaxDepth + 1),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParsePlain(text).has_value());
  }
}

// Parse gives the same document either way, and the careful path's error
// texts and repairs are unchanged for what the quick way declines.
TEST(ParsePlainTest, ParseRepairsWhatTheQuickWayDeclines) {
  auto repaired = Parse("{\"a\":\"\xff\",\"b\":\"\\ud800\"}");
  ASSERT_TRUE(repaired.has_value());
  EXPECT_EQ((*repaired)["a"], "\xef\xbf\xbd");
  EXPECT_EQ((*repaired)["b"], "\xef\xbf\xbd");
  auto deep = Parse(Nested(kMaxDepth + 1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().Text(), "json: nesting deeper than 512 levels");
}

}  // namespace
}  // namespace kavenor::jsontext
