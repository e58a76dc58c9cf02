// The client against an agent program written on the official ACP SDK: the
// handshake, a session and its reasoning-effort option, streamed chunks, a
// permission request and a cancelled prompt; then every message the client sent is checked against
// the protocol's JSON schema.
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "pkg/process/process.hpp"
#include "pkg/runtime/acpagent/client.hpp"
#include "pkg/runtime/acpagent/client_testing.hpp"

namespace kavenor::acpagent {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ConformanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stream::IgnoreSigpipe();
    // A missing SDK skips the test unless the environment variable is exactly "required", in which
    // case it fails. FAIL returns from SetUp, so the skip is not reached after it, and googletest
    // runs the test body in neither case.
    if (!std::filesystem::exists(dir_ + "/node_modules/@agentclientprotocol/sdk/package.json")) {
      const char* required = std::getenv("KAVENOR_ACP_CONFORMANCE");
      if (required != nullptr && std::string(required) == "required") {
        FAIL() << "the ACP SDK is not installed in " << dir_ << " (scripts/test runs npm ci there)";
      }
      GTEST_SKIP() << "the ACP SDK is not installed in " << dir_ << "; scripts/test installs it";
    }
  }

  const std::string dir_ = KAVENOR_CONFORMANCE_DIR;
};

// The steps share one client and one session, so their order matters: the option is set before the
// prompt that reports it, and the transcript is validated only after the client has closed.
TEST_F(ConformanceTest, ClientSpeaksTheProtocolWithTheOfficialSdk) {
  testutil::TempDir tmp;
  const std::string transcript = tmp / "sent.jsonl";
  testing::LockedStringWriter sink;
  // The agent gets the transcript path as an argument, and the validator reads the same file at
  // the end, so tmp has to live through the whole test.
  auto client = Client::NewClient(callctx::Context::Background(), {"node", dir_ + "/agent.mjs", transcript},
                                  tmp.path(), "kavenor", "test", &sink, nullptr, {});
  ASSERT_TRUE(client) << client.error().Text();
  Client& c = **client;
  const callctx::Context background;

  auto init = c.Initialize(background);
  ASSERT_TRUE(init) << init.error().Text() << "\n" << sink.Text();
  EXPECT_EQ(init->ProtocolVersion, 1);
  auto session = c.NewSession(background, tmp.path(), {});
  ASSERT_TRUE(session) << session.error().Text();
  EXPECT_EQ(session->SessionId, "conformance-session");

  // The reasoning effort as a session option: offered, set, applied.
  ASSERT_EQ(c.SessionConfigOptions(session->SessionId).at(0).CurrentValue, "medium");
  auto set = c.SetSessionConfigOption(background, session->SessionId, "reasoning_effort", "low");
  ASSERT_TRUE(set) << set.error().Text();
  EXPECT_EQ(c.SessionConfigOptions(session->SessionId).at(0).CurrentValue, "low");
  // SessionConfigOptions shows only the client's own record. This prompt has the agent report the
  // value, which shows that the setting reached the other side.
  auto effort = testing::Drain(*c.Prompt(background, session->SessionId, "effort"));
  ASSERT_EQ(effort.updates.size(), 1u);
  EXPECT_EQ(testing::ChunkText(effort.updates[0]), "low");

  auto streamed = testing::Drain(*c.Prompt(background, session->SessionId, "stream"));
  ASSERT_EQ(streamed.updates.size(), 5u);
  // Expects "part0" to "part4" in that order: updates must reach the prompt in the order they were
  // sent.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(testing::ChunkText(streamed.updates[i]), "part" + std::to_string(i));
  ASSERT_EQ(streamed.results.size(), 1u);
  ASSERT_FALSE(streamed.results[0].Err) << streamed.results[0].Err.Text();
  EXPECT_EQ(streamed.results[0].Response.StopReason, "end_turn");

  auto permitted = testing::Drain(*c.Prompt(background, session->SessionId, "permission"));
  // The request itself reaches the prompt too, then the agent's report.
  ASSERT_EQ(permitted.updates.size(), 2u);
  EXPECT_EQ(permitted.updates[0].Method, "session/request_permission");
  // The two string-keyed pairs build a JSON object, not an array. Comparing parsed values makes
  // spacing and key order in the agent's text irrelevant.
  EXPECT_EQ(json::parse(testing::ChunkText(permitted.updates[1])), json({{"outcome", "selected"}, {"optionId", "deny"}}));

  // A context of its own, so that cancel() ends this prompt and not the calls made with
  // background.
  auto [ctx, cancel] = callctx::WithCancel(background);
  auto waiting = c.Prompt(ctx, session->SessionId, "wait");
  ASSERT_TRUE(waiting);
  // Gives the prompt time to get under way, so that the cancellation meets a running request.
  std::this_thread::sleep_for(100ms);
  cancel();
  auto cancelled = testing::Drain(*waiting);
  // A cancelled prompt still publishes one result: runPrompt puts the request's error in Err and
  // pushes it before closing the queue.
  ASSERT_EQ(cancelled.results.size(), 1u);
  EXPECT_TRUE(errors::Is(cancelled.results[0].Err, callctx::Canceled()));
  // The agent's message arrives independently of the prompt's result, so it is polled for: at most
  // 200 waits of 10 ms, about 2 s, ending as soon as the text appears.
  for (int i = 0; i < 200 && sink.Text().find("prompt cancelled") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(sink.Text().find("conformance: prompt cancelled"), std::string::npos) << sink.Text();

  EXPECT_TRUE(c.Close());
  // Destroys the client, so the reference c must not be used from here on.
  client->reset();

  process::RunOptions validate;
  // Debian's interpreter, which has the python3-jsonschema package.
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  validate.argv = {python, dir_ + "/validate_wire.py",
                   dir_ + "/node_modules/@agentclientprotocol/sdk/schema/v1/schema.json", transcript};
  auto checked = process::Run(callctx::Context::Background(), validate);
  ASSERT_TRUE(checked) << checked.error().Text();
  EXPECT_EQ(checked->exit_code, 0) << checked->stdout_text << checked->stderr_text;
  EXPECT_NE(checked->stdout_text.find("0 problems"), std::string::npos) << checked->stdout_text;
}

}  // namespace
}  // namespace kavenor::acpagent
