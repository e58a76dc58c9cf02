// The agent over a program written on the official ACP SDK: an answer that
// arrives in many chunks is exactly the text of the final event.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "pkg/agentfw/session.hpp"
#include "pkg/runtime/acpagent/agent.hpp"
#include "pkg/runtime/acpagent/client_testing.hpp"

namespace kavenor::acpagent {
namespace {

TEST(AgentConformanceTest, ChunkedAnswerIsTheFinalText) {
  const std::string dir = KAVENOR_CONFORMANCE_DIR;
  if (!std::filesystem::exists(dir + "/node_modules/@agentclientprotocol/sdk/package.json")) {
    const char* required = std::getenv("KAVENOR_ACP_CONFORMANCE");
    if (required != nullptr && std::string(required) == "required") {
      FAIL() << "the ACP SDK is not installed in " << dir << " (scripts/test runs npm ci there)";
    }
    GTEST_SKIP() << "the ACP SDK is not installed in " << dir << "; scripts/test installs it";
  }
  stream::IgnoreSigpipe();
  testutil::TempDir tmp;
  auto sink = std::make_shared<testing::LockedStringWriter>();
  // No instructions, so the prompt reaches the program as the bare word
  // that makes it stream.
  auto agent = New({.Command = {"node", dir + "/agent.mjs", tmp / "sent.jsonl"},
                    .WorkingDir = tmp.path(),
                    .Stderr = sink,
                    .OutputKey = "answer"});
  ASSERT_TRUE(agent.has_value()) << agent.error().Text() << "\n" << sink->Text();

  auto session = std::make_shared<agentfw::Session>("fw", "app", "user", agentfw::StateMap{{"cwd", tmp.path()}});
  auto ctx = agentfw::NewInvocationContext(
      {.Agent = *agent, .Session = session, .UserContent = genai::NewContentFromText("stream", "user")});
  std::vector<agentfw::EventPtr> events;
  errors::Error err;
  (*agent)->Run(ctx).ForEach([&](const agentfw::EventPtr& event, const errors::Error& e) {
    if (e) err = e;
    if (event) events.push_back(event);
    return true;
  });
  ASSERT_FALSE(err) << err.Text() << "\n" << sink->Text();
  ASSERT_EQ(events.size(), 7u);  // binding, five chunks, final
  const agentfw::EventPtr& final = events.back();
  EXPECT_TRUE(final->TurnComplete);
  ASSERT_TRUE(final->Content.has_value());
  EXPECT_EQ(genai::VisibleText(*final->Content), "part0part1part2part3part4");
  EXPECT_EQ(final->FinishReason, "STOP");
  EXPECT_EQ(final->Actions.StateDelta.at("answer"), "part0part1part2part3part4");
  EXPECT_EQ(session->State().Get("acp_session").value()["session_id"], "conformance-session");
  EXPECT_TRUE((*agent)->Close().has_value());
}

}  // namespace
}  // namespace kavenor::acpagent
