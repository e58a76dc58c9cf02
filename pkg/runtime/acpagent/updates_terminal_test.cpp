/*
 * Pins down how raw agent JSON becomes terminal errors and token counts. Each of the two tests
 * walks a table of inputs with their expected results and puts the raw input in the failure text,
 * so that a failing row can be found. The first goes through terminalPromptErrorFromMessage and
 * thereby covers both notification parsers; the second calls the usage mapper directly.
 */
#include <gtest/gtest.h>

#include "pkg/runtime/acpagent/updates.hpp"

namespace kavenor::acpagent {
namespace {

TEST(TerminalErrorTest, RecognisesErrorAndFailedTurnNotifications) {
  struct Case {
    std::string_view method;
    std::string_view raw;
    std::string_view message;  // empty: no terminal error
    std::string_view code;
  };
  // The rows go from accepted "error" notifications and the forms a code can take, through wrong
  // types and text that is not a JSON object, to turns and then methods that report nothing. A row
  // with the default code shows that the agent's own was missing, blank or an object with several
  // members.
  const Case cases[] = {
      {"error", R"({"error":{"message":" quota exhausted ","codexErrorInfo":"usageLimitExceeded"},"willRetry":false})",
       "quota exhausted", "usageLimitExceeded"},
      {"error", R"({"error":{"message":"retrying"},"willRetry":true})", "", ""},
      {"error", R"({"error":{"message":"no willRetry at all"}})", "no willRetry at all", "provider_error"},
      {"error", R"({"error":{"message":"  ","additionalDetails":" details "},"willRetry":false})", "details",
       "provider_error"},
      {"error", R"({"error":{"message":"m","codexErrorInfo":{"httpConnectionFailed":{"status":502}}}})", "m",
       "httpConnectionFailed"},
      {"error", R"({"error":{"message":"m","codexErrorInfo":{"a":1,"b":2}}})", "m", "provider_error"},
      {"error", R"({"error":{"message":"m","codexErrorInfo":429}})", "m", "429"},
      {"error", R"({"error":{"message":"m","codexErrorInfo":1.5}})", "m", "1.5"},
      {"error", R"({"error":{"message":"m","codexErrorInfo":true}})", "m", "true"},
      {"error", R"({"error":{"message":"m","codexErrorInfo":["x",2]}})", "m", "[x 2]"},
      {"error", R"({"error":{"message":"m","codexErrorInfo":"   "}})", "m", "provider_error"},
      {"error", R"({"error":{"message":"m","codexErrorInfo":null}})", "m", "provider_error"},
      {"error", R"({"error":{"message":" ","additionalDetails":""}})", "", ""},
      {"error", R"({"error":{"message":5}})", "", ""},
      {"error", R"({"error":"text"})", "", ""},
      {"error", R"({"error":{"message":"m"},"willRetry":"no"})", "", ""},
      {"error", R"([1])", "", ""},
      {"error", "not json", "", ""},
      {"turn/completed", R"({"turn":{"status":"  FAILED ","error":{"message":"boom"}}})", "boom", "provider_error"},
      {"turn/completed", R"({"turn":{"status":"failed","error":{"additionalDetails":"why"}}})", "why",
       "provider_error"},
      {"turn/completed", R"({"turn":{"status":"completed","error":{"message":"boom"}}})", "", ""},
      {"turn/completed", R"({"turn":{"status":"failed","error":{"message":" ","additionalDetails":" "}}})", "", ""},
      {"turn/completed", R"({"turn":{"status":"failed"}})", "", ""},
      {"turn/completed", R"({"turn":{"status":"failed","error":{"message":1}}})", "", ""},
      {"turn/completed", R"({"threadId":"t1"})", "", ""},
      {"session/update", R"({"error":{"message":"m"},"willRetry":false})", "", ""},
      {"thread/started", R"({"threadId":"t1"})", "", ""},
  };
  for (const Case& c : cases) {
    auto got = terminalPromptErrorFromMessage(c.method, c.raw);
    // An empty message can mark "no error" because a terminal error that is returned always has
    // text.
    if (c.message.empty()) {
      EXPECT_FALSE(got.has_value()) << c.method << " " << c.raw;
      continue;
    }
    // Has to be an ASSERT, since the lines below read through the optional. It ends the test at
    // the first missing error, while the EXPECT checks let the later rows run.
    ASSERT_TRUE(got.has_value()) << c.method << " " << c.raw;
    EXPECT_EQ(got->Message, c.message) << c.raw;
    EXPECT_EQ(got->Code, c.code) << c.raw;
  }
}

TEST(TerminalErrorTest, LegacyUsageCountsAreClampedNeverWrapped) {
  struct Case {
    std::string_view update;
    std::optional<genai::UsageMetadata> want;
  };
  // Fractions are cut toward zero, so 12.9 gives 12 and -3.7 gives -3. The count
  // 18446744073709551615 would turn into -1 if it were wrapped to a signed number, and must give
  // 2147483647 instead. Counts written as strings, null or arrays are not numbers, so a row with
  // nothing else expects no usage.
  const Case cases[] = {
      {R"({"inputTokens":12.9})", genai::UsageMetadata{.PromptTokenCount = 12}},
      {R"({"inputTokens":-3.7,"outputTokens":4,"totalTokens":9,"cachedReadTokens":2})",
       genai::UsageMetadata{
           .PromptTokenCount = -3, .CandidatesTokenCount = 4, .TotalTokenCount = 9, .CachedContentTokenCount = 2}},
      {R"({"inputTokens":"12","outputTokens":"3","totalTokens":null,"cachedReadTokens":[1]})", std::nullopt},
      {R"({"size":10,"used":3})", std::nullopt},
      {R"({"inputTokens":5000000000,"outputTokens":18446744073709551615,"totalTokens":1e300,"cachedReadTokens":-1e300})",
       genai::UsageMetadata{.PromptTokenCount = 2147483647,
                            .CandidatesTokenCount = 2147483647,
                            .TotalTokenCount = 2147483647,
                            .CachedContentTokenCount = -2147483648}},
      {R"({"inputTokens":-9223372036854775808})", genai::UsageMetadata{.PromptTokenCount = -2147483648}},
  };
  for (const Case& c : cases) {
    // A malformed row makes parse throw, which fails the test rather than passing as missing
    // usage.
    const nlohmann::json update = nlohmann::json::parse(c.update);
    auto got = mapACPLegacyUsageToUsageMetadata(&update);
    // Once both sides agree on having a value, the test of got alone is enough to make reading
    // c.want valid too.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.update;
    if (!got) continue;
    // All four counts are compared, so a row that names one count also requires the others to keep
    // their defaults.
    EXPECT_EQ(got->PromptTokenCount, c.want->PromptTokenCount) << c.update;
    EXPECT_EQ(got->CandidatesTokenCount, c.want->CandidatesTokenCount) << c.update;
    EXPECT_EQ(got->TotalTokenCount, c.want->TotalTokenCount) << c.update;
    EXPECT_EQ(got->CachedContentTokenCount, c.want->CachedContentTokenCount) << c.update;
  }
  // A null pointer is accepted as input and means that there is no usage.
  EXPECT_FALSE(mapACPLegacyUsageToUsageMetadata(nullptr).has_value());
}

}  // namespace
}  // namespace kavenor::acpagent
