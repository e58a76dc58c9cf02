#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/runtime/structuredagent/internal.hpp"

namespace kavenor::structuredagent {
namespace {

TEST(ExtractOutputJSONTest, FindsTheObjectOrSaysWhyNot) {
  struct Case {
    std::string name;
    std::string text;
    std::string want_object;  // empty when an error is expected
    std::string want_error;
  };
  const std::vector<Case> cases = {
      {"object alone", R"({"a":1})", R"({"a":1})", ""},
      {"surrounding white space", "\n\n{\"a\":1}\n  \n", R"({"a":1})", ""},
      {"prose on the line before", "Let me explore first.\n{\"a\":1}", R"({"a":1})", ""},
      {"fenced", "```json\n{\"a\":{\"b\":[1,2]}}\n```\n", R"({"a":{"b":[1,2]}})", ""},
      {"crlf lines", "Sure:\r\n{\"a\":1}\r\n", R"({"a":1})", ""},
      {"brace inside a string", R"({"a":"}{"})", R"({"a":"}{"})", ""},
      {"escaped quote before a brace", R"({"a":"say \"}\" now","b":"\\"})", R"({"a":"say \"}\" now","b":"\\"})", ""},
      {"inner white space kept", "{ \"a\" :\n  1 }", "{ \"a\" :\n  1 }", ""},
      {"object after prose on the same line", "Here it is: {\"a\":1}", "",
       "no JSON object found at byte start or line start"},
      {"indented object", "  {\"a\":1}", "", "no JSON object found at byte start or line start"},
      {"array only", "[1,2]", "", "no JSON object found at byte start or line start"},
      {"second object", "{\"a\":1}\n{\"b\":2}", "", "non-whitespace content after JSON object"},
      {"prose after the object", "{\"a\":1}\nDone!", "", "non-whitespace content after JSON object"},
      {"text after the closing fence", "{\"a\":1}\n```\nmore", "", "non-whitespace content after JSON object"},
      {"never closes", "{\"a\":{\"b\":1}", "", "unterminated JSON object"},
      {"closing brace only inside a string", "{\"a\":\"}", "", "unterminated JSON object"},
      {"empty", "", "", "output is empty"},
      {"blank", " \n\t ", "", "output is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = extractOutputJSON(c.text);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want_object);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().Text(), c.want_error);
    }
  }
}

TEST(ExtractOutputJSONTest, ObjectEndNeedsAnOpeningBrace) {
  auto got = findJSONObjectEnd("x{}", 0);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "JSON payload is empty");
  EXPECT_EQ(findJSONObjectEnd("x{}", 1).value(), 2u);
}

}  // namespace
}  // namespace kavenor::structuredagent
