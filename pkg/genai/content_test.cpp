/*
 * Runs a table of contents through VisibleText, then checks a built content field by field.
 */
#include "pkg/genai/content.hpp"

#include <gtest/gtest.h>

namespace kavenor::genai {
namespace {

Part Thought(std::string text) {
  Part part = Part::FromText(std::move(text));
  part.Thought = true;
  return part;
}

TEST(VisibleTextTest, JoinsNonThoughtTextsWithoutSeparator) {
  // Text stays empty here, so VisibleText passes over this part and its case yields just "x".
  Part call;
  call.FunctionCall = FunctionCall{"id-1", "lookup", nlohmann::json::object()};
  struct Case {
    const char* name;
    Content content;
    std::string want;
  };
  const Case cases[] = {
      {"empty", Content{"model", {}}, ""},
      {"one text", NewContentFromText("hello", kRoleModel), "hello"},
      {"joined", Content{"model", {Part::FromText("a"), Part::FromText(" b ")}}, "a b "},
      {"thought skipped", Content{"model", {Thought("thinking"), Part::FromText("answer")}}, "answer"},
      {"non-text part", Content{"model", {call, Part::FromText("x")}}, "x"},
      {"blank kept", Content{"model", {Part::FromText("  ")}}, "  "},
  };
  // EXPECT_EQ lets later rows run after a mismatch, and the streamed name tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(VisibleText(c.content), c.want) << c.name;
}

TEST(NewContentFromTextTest, OneTextPartUnderRole) {
  Content content = NewContentFromText("hi", kRoleUser);
  EXPECT_EQ(content.Role, "user");
  // ASSERT_EQ ends the test on a wrong count, because Parts[0] below is undefined on an empty
  // vector.
  ASSERT_EQ(content.Parts.size(), 1u);
  EXPECT_EQ(content.Parts[0].Text, "hi");
  EXPECT_FALSE(content.Parts[0].Thought);
}

}  // namespace
}  // namespace kavenor::genai
