/*
 * Checks which part of a text extractOutputJSON takes as the agent's answer, and which error it
 * gives when there is none. Two tables feed it short texts, the second with message offsets too,
 * and pass the results to ExpectExtracted. A further test limits the time spent on 1 MiB of nested
 * opening braces, and the last calls findJSONObjectEnd directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pkg/runtime/structuredagent/internal.hpp"

namespace kavenor::structuredagent {
namespace {

// want_object is empty when an error is expected.
void ExpectExtracted(const std::string& name, const errors::Result<std::string_view>& got,
                     const std::string& want_object, const std::string& want_error) {
  SCOPED_TRACE(name);
  // An empty want_error marks a case as a success; on the failure branch want_object is not looked
  // at.
  if (want_error.empty()) {
    // ASSERT leaves only this helper, before *got is read, so the caller's loop still reaches its
    // next case.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, want_object);
  } else {
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().Text(), want_error);
  }
}

TEST(ExtractOutputJSONTest, FindsTheObjectOrSaysWhyNot) {
  struct Case {
    std::string name;
    std::string text;
    std::string want_object;  // empty when an error is expected
    std::string want_error;
  };
  // A brace is a candidate only at the start of the text or of a line, so two spaces before it are
  // enough to lose it. Among candidates, the object that ends the text wins: {"b":2} on the second
  // line beats {"a":1} on the first, and with "Done." on a third line neither qualifies.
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
      {"the last of two objects ends the text", "{\"a\":1}\n{\"b\":2}", R"({"b":2})", ""},
      {"code quoted with its brace on a line of its own", "int avg(int t, int n)\n{\n    return t / n;\n}\nNow:\n{\"a\":1}",
       R"({"a":1})", ""},
      {"an unclosed brace on the line before", "{\n{\"a\":1}", R"({"a":1})", ""},
      {"balanced but not JSON is left to the schema check", "{\"a\":1,}", R"({"a":1,})", ""},
      {"an object that does not end the text", "{\"a\":1}\n{\"b\":2}\nDone.", "",
       "non-whitespace content after JSON object"},
      {"prose after the object", "{\"a\":1}\nDone!", "", "non-whitespace content after JSON object"},
      {"text after the closing fence", "{\"a\":1}\n```\nmore", "", "non-whitespace content after JSON object"},
      {"never closes", "{\"a\":{\"b\":1}", "", "unterminated JSON object"},
      {"closing brace only inside a string", "{\"a\":\"}", "", "unterminated JSON object"},
      {"empty", "", "", "output is empty"},
      {"blank", " \n\t ", "", "output is empty"},
  };
  for (const Case& c : cases) ExpectExtracted(c.name, extractOutputJSON(c.text), c.want_object, c.want_error);
}

TEST(ExtractOutputJSONTest, TheObjectMayBeginOneOfTheAgentsMessages) {
  const std::string narration = "I will plan the review first.";
  // The function's brace opens a line and is closed, but more text follows it. The text ends in
  // "callers." without a newline, so an answer appended to it is marked only by the offset
  // quoted.size().
  const std::string quoted = "The change is in this function:\n\n```c\nint avg(int total, int count)\n{\n"
                             "    return total / count;\n}\n```\n\nI will read the file to check the callers.";
  const std::string answer = R"({"change_summary":["x"],"findings":[]})";
  struct Case {
    std::string name;
    std::string text;
    std::vector<size_t> starts;
    std::string want_object;  // empty when an error is expected
    std::string want_error;
  };
  // narration is 29 bytes long, so the answer's brace sits in mid-line at offset 29 and is found
  // only when that offset is given. Offsets 5, 9 and 20 point at no brace and change nothing.
  // Offset 11 is the inner brace, whose object leaves the outer closing brace behind as trailing
  // content.
  const std::vector<Case> cases = {
      {"after narration", narration + answer, {narration.size()}, answer, ""},
      {"after quoted code", quoted + answer, {quoted.size()}, answer, ""},
      {"a beginning inside the object's strings", answer, {5, 9, 20}, answer, ""},
      {"the same text as one message", narration + answer, {}, "",
       "no JSON object found at byte start or line start"},
      {"a message that is not the end", narration + answer + "Done.", {narration.size()}, "",
       "non-whitespace content after JSON object"},
      {"a message beginning mid-way through the object", "Here: {\"a\":{\"b\":1}}", {11}, "",
       "non-whitespace content after JSON object"},
  };
  for (const Case& c : cases) {
    ExpectExtracted(c.name, extractOutputJSON(c.text, c.starts), c.want_object, c.want_error);
  }
}

TEST(ExtractOutputJSONTest, ManyCandidatesThatNeverFormTheAnswerAreDecidedQuickly) {
  // 100,000 candidate braces, each opening an object that nests the rest,
  // in 1 MiB ending in a brace that closes none of them validly.
  constexpr size_t kCandidates = 100000;
  const std::string filler(4, ' ');
  std::string lines;
  std::string messages;
  std::vector<size_t> starts;
  // Each entry takes 10 bytes, 1,000,000 in all; the resize calls pad with spaces to three bytes
  // short of 1 MiB, which "1,}" fills.
  for (size_t i = 0; i < kCandidates; ++i) {
    lines += "{\"k\":" + filler + "\n";
    // The start of the text counts without being listed, so the offsets begin with the second
    // entry: 10, 20 and so on.
    if (i > 0) starts.push_back(messages.size());
    messages += "{\"k\":" + filler + " ";
  }
  lines.resize((1 << 20) - 3, ' ');
  messages.resize((1 << 20) - 3, ' ');
  lines += "1,}";
  messages += "1,}";
  struct Case {
    std::string name;
    const std::string& text;
    const std::vector<size_t>& starts;
  };
  const std::vector<size_t> none;
  const Case cases[] = {{"line starts", lines, none}, {"message beginnings", messages, starts}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto began = std::chrono::steady_clock::now();
    auto got = extractOutputJSON(c.text, c.starts);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "unterminated JSON object");
    // Scanning to the end afresh for each candidate would read over 50 billion bytes.
    EXPECT_LT(took, std::chrono::seconds(1));
  }
}

TEST(ExtractOutputJSONTest, ObjectEndNeedsAnOpeningBrace) {
  auto got = findJSONObjectEnd("x{}", 0);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "JSON payload is empty");
  // The result is the index of the closing brace itself, not one past it.
  EXPECT_EQ(findJSONObjectEnd("x{}", 1).value(), 2u);
}

}  // namespace
}  // namespace kavenor::structuredagent
