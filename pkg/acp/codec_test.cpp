#include "pkg/acp/codec.hpp"

#include <gtest/gtest.h>

namespace kavenor::acp {
namespace {

std::string kindOf(const SessionUpdate& u) {
  if (u.AgentMessageChunk) return "agent_message_chunk";
  if (u.ToolCall) return "tool_call";
  if (u.ToolCallUpdate) return "tool_call_update";
  if (u.Plan) return "plan";
  if (u.UsageUpdate) return "usage_update";
  if (u.SessionInfoUpdate) return "session_info_update";
  return "none";
}

TEST(CodecTest, SessionNotificationsDecodeLeniently) {
  struct Row {
    const char* name;
    const char* params;
    std::string want_kind;  // "error" when decoding fails
  };
  const std::vector<Row> rows = {
      {"message chunk", R"({"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}}})",
       "agent_message_chunk"},
      {"tool call without optional fields", R"({"sessionId":"s","update":{"sessionUpdate":"tool_call","toolCallId":"t","title":"x"}})",
       "tool_call"},
      {"tool call update with a wrong-typed status", R"({"sessionId":"s","update":{"sessionUpdate":"tool_call_update","toolCallId":"t","status":5}})",
       "tool_call_update"},
      {"current usage", R"({"sessionId":"s","update":{"sessionUpdate":"usage_update","used":5,"size":100}})", "usage_update"},
      {"legacy usage counts", R"({"sessionId":"s","update":{"sessionUpdate":"usage_update","inputTokens":5}})", "none"},
      {"kind unknown to us", R"({"sessionId":"s","update":{"sessionUpdate":"notice","text":"x"}})", "none"},
      {"session info", R"({"sessionId":"s","update":{"sessionUpdate":"session_info_update","title":"t"}})",
       "session_info_update"},
      {"no session id", R"({"update":{"sessionUpdate":"plan","entries":[]}})", "error"},
      {"no update", R"({"sessionId":"s"})", "error"},
      {"not an object", R"([1])", "error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoded = Decode<SessionNotification>(Json::parse(row.params));
    if (row.want_kind == "error") {
      EXPECT_FALSE(decoded);
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().Text();
    EXPECT_EQ(kindOf(decoded->Update), row.want_kind);
  }
}

TEST(CodecTest, RecordsRoundTrip) {
  RequestPermissionResponse selected;
  selected.Outcome.Selected = SelectedPermissionOutcome{"opt"};
  EXPECT_EQ(ToJson(selected), Json::parse(R"({"outcome":{"outcome":"selected","optionId":"opt"}})"));
  auto back = Decode<RequestPermissionResponse>(ToJson(selected));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Outcome.Selected->OptionId, "opt");
  auto cancelled = Decode<RequestPermissionResponse>(Json::parse(R"({"outcome":{"outcome":"cancelled"}})"));
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->Outcome.Cancelled && !cancelled->Outcome.Selected);

  auto prompt = Decode<PromptResponse>(Json::parse(
      R"({"stopReason":"end_turn","usage":{"inputTokens":3,"outputTokens":4,"totalTokens":7,"cachedReadTokens":1}})"));
  ASSERT_TRUE(prompt);
  EXPECT_EQ(Compact(ToJson(*prompt)),
            R"({"stopReason":"end_turn","usage":{"cachedReadTokens":1,"inputTokens":3,"outputTokens":4,"totalTokens":7}})");
  EXPECT_FALSE(Decode<PromptResponse>(Json::object()));

  McpServer http;
  http.Http = McpServerHttp{"h", "https://x", {{"Authorization", "b"}}};
  EXPECT_EQ(ToJson(http), Json::parse(R"({"type":"http","name":"h","url":"https://x","headers":[{"name":"Authorization","value":"b"}]})"));

  auto unknown = Decode<ContentBlock>(Json::parse(R"({"type":"hologram"})"));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->Text || unknown->Image || unknown->Audio || unknown->ResourceLink || unknown->Resource);
}

TEST(CodecTest, CompactReplacesInvalidUtf8) { EXPECT_EQ(Compact(Json("a\xff")), "\"a\xEF\xBF\xBD\""); }

}  // namespace
}  // namespace kavenor::acp
