#include "pkg/runtime/acpagent/client.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "pkg/acp/connection.hpp"
#include "pkg/callctx/signal_context.hpp"
#include "pkg/redact/redact.hpp"
#include "pkg/runtime/acpagent/client_internal.hpp"
#include "pkg/runtime/acpagent/client_testing.hpp"
#include "pkg/testutil/scoped_env.hpp"

namespace kavenor::acpagent {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeAgent;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { stream::IgnoreSigpipe(); }
};

TEST_F(ClientTest, StartFailuresAreReportedAtOnce) {
  testutil::TempDir dir;
  const std::string not_executable = dir.Write("agent.sh", "#!/bin/sh\n");
  struct Row {
    const char* name;
    std::vector<std::string> command;
    std::string want_prefix;
  };
  const std::vector<Row> rows = {
      {"empty command", {}, "acp command is required"},
      {"missing program", {"kavenor-no-such-agent-program"}, "start acp process: exec: \"kavenor-no-such-agent-program\""},
      {"not executable", {not_executable}, "start acp process: exec: \"" + not_executable + "\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = Client::NewClient(callctx::Context::Background(), row.command, "", "", "", nullptr, nullptr, {});
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().Text().rfind(row.want_prefix, 0), 0u) << client.error().Text();
  }
}

TEST_F(ClientTest, InitializeAnnouncesTheClientAndChecksTheVersion) {
  struct Row {
    const char* name;
    std::string client_name;
    std::string client_version;
    json answer;
    json want_info;
    std::string want_error;
    bool want_resume;
  };
  const std::vector<Row> rows = {
      {"defaults", " ", "", {{"protocolVersion", 1}, {"agentCapabilities", {{"sessionCapabilities", {{"resume", json::object()}}}}}},
       {{"name", "runtime-acpagent"}, {"version", "dev"}}, "", true},
      {"trimmed name", "  kavenor  ", "1.2", {{"protocolVersion", 1}},
       {{"name", "kavenor"}, {"version", "1.2"}}, "", false},
      {"other version", "", "", {{"protocolVersion", 2}, {"agentCapabilities", {{"loadSession", true}}}},
       {{"name", "runtime-acpagent"}, {"version", "dev"}}, "unsupported acp protocol version 2", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeAgent fake(json{{"on", {{"initialize", json::array({json::array({{{"result", row.answer}}})})}}}});
    auto client = Client::NewClient(callctx::Context::Background(), fake.Command(), "", row.client_name,
                                    row.client_version, nullptr, nullptr, {});
    ASSERT_TRUE(client) << client.error().Text();
    auto response = (*client)->Initialize(callctx::Context::Background());
    if (row.want_error.empty()) {
      ASSERT_TRUE(response) << response.error().Text();
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().Text(), row.want_error);
      EXPECT_FALSE((*client)->SupportsSessionLoad());
    }
    EXPECT_EQ((*client)->SupportsSessionResume(), row.want_resume);
    EXPECT_TRUE((*client)->Close());
    auto sent = fake.Received("initialize");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["clientInfo"], row.want_info);
    EXPECT_EQ(sent[0]["params"]["protocolVersion"], 1);
    EXPECT_EQ(sent[0]["params"]["clientCapabilities"],
              json({{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}));
    EXPECT_FALSE(sent[0]["params"].contains("_meta"));
    EXPECT_TRUE(sent[0]["id"].is_number_integer());
  }
}

TEST_F(ClientTest, CloseReportsHowTheProgramEnded) {
  struct Row {
    const char* name;
    json scenario;
    std::chrono::milliseconds deadline;  // 0: none
    std::string want;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds at_most;
  };
  const std::vector<Row> rows = {
      {"exits when its input closes", json::object(), 0ms, "", 0ms, 190ms},
      {"ignores the end of its input", {{"ignore_eof", true}}, 0ms, "", 190ms, 1500ms},
      {"grandchild holds the pipe", {{"grandchild", true}}, 0ms, "", 0ms, 1500ms},
      {"crashed before close", json::parse(R"({"on": {"initialize": [[{"exit": 3}]]}})"), 0ms,
       "acp client close: acp process exit: exit status 3", 0ms, 1500ms},
      {"context deadline passed", {{"ignore_eof", true}}, 100ms, "acp client close: context deadline exceeded", 0ms,
       1500ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeAgent fake(row.scenario);
    callctx::Context ctx;
    callctx::CancelFunc cancel;
    if (row.deadline > 0ms) std::tie(ctx, cancel) = callctx::WithTimeout(callctx::Context::Background(), row.deadline);
    auto client = fake.Start(ctx);
    ASSERT_TRUE(client);
    [[maybe_unused]] auto init = client->Initialize(callctx::Context::Background());
    // An end that Close sees first counts as an exit during close.
    if (!row.want.empty()) {
      EXPECT_TRUE(clientAccess::WaitEnded(*client, 5s));
    }
    auto started = callctx::Clock::now();
    auto closed = client->Close();
    auto took = callctx::Clock::now() - started;
    EXPECT_EQ(closed ? "" : closed.error().Text(), row.want);
    EXPECT_GE(took, row.at_least);
    EXPECT_LE(took, row.at_most);
    // A second Close gives the same answer.
    auto again = client->Close();
    EXPECT_EQ(again ? "" : again.error().Text(), row.want);
  }
}

TEST_F(ClientTest, DeadlineErrorStaysRecognisable) {
  FakeAgent fake(json{{"ignore_eof", true}});
  auto [ctx, cancel] = callctx::WithCancel(callctx::Context::Background());
  auto client = fake.Start(ctx);
  ASSERT_TRUE(client);
  cancel();
  // Closing right away would count as an exit during close.
  EXPECT_TRUE(clientAccess::WaitEnded(*client, 5s));
  auto closed = client->Close();
  ASSERT_FALSE(closed);
  EXPECT_TRUE(errors::Is(closed.error(), callctx::Canceled()));
}

TEST_F(ClientTest, PermissionRequestsAreAnsweredWithARejectOptionOrCancelled) {
  auto option = [](const char* id, const char* kind) { return json{{"optionId", id}, {"name", id}, {"kind", kind}}; };
  struct Row {
    const char* name;
    json options;
    json want_outcome;
  };
  const std::vector<Row> rows = {
      {"first reject option wins",
       json::array({option("allow", "allow_once"), option("never", "reject_always"), option("no", "reject_once")}),
       {{"outcome", "selected"}, {"optionId", "never"}}},
      {"only allow options", json::array({option("yes", "allow_once"), option("always", "allow_always")}),
       {{"outcome", "cancelled"}}},
      {"no options", json::array(), {{"outcome", "cancelled"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json request{{"method", "session/request_permission"},
                 {"params", {{"sessionId", "sess-1"}, {"toolCall", {{"toolCallId", "t1"}}}, {"options", row.options}}}};
    json steps = json::array({{{"request", request}}, {{"result", {{"protocolVersion", 1}}}}});
    FakeAgent fake(json{{"on", {{"initialize", json::array({steps})}}}});
    auto client = fake.Start();
    ASSERT_TRUE(client);
    auto init = client->Initialize(callctx::Context::Background());
    ASSERT_TRUE(init) << init.error().Text();
    EXPECT_TRUE(client->Close());
    EXPECT_EQ(fake.AnswerTo("fake-1")["result"]["outcome"], row.want_outcome);
  }
}

TEST_F(ClientTest, PermissionHandlerAnswersWhenGiven) {
  json request{{"method", "session/request_permission"},
               {"params",
                {{"sessionId", "sess-1"},
                 {"toolCall", {{"toolCallId", "t1"}, {"title", "rm"}}},
                 {"options", json::array({{{"optionId", "ok"}, {"name", "ok"}, {"kind", "allow_once"}}})}}}};
  json steps = json::array({{{"request", request}}, {{"request", request}}, {{"result", {{"protocolVersion", 1}}}}});
  FakeAgent fake(json{{"on", {{"initialize", json::array({steps})}}}});
  std::atomic<int> calls{0};
  PermissionHandler handler = [&](const callctx::Context&, const acp::RequestPermissionRequest& r)
      -> errors::Result<acp::RequestPermissionResponse> {
    if (++calls == 2) return errors::Fail(errors::New("handler broke"));
    acp::RequestPermissionResponse response;
    response.Outcome.Selected = acp::SelectedPermissionOutcome{r.Options.at(0).OptionId};
    return response;
  };
  auto client = fake.Start(callctx::Context::Background(), nullptr, {}, handler);
  ASSERT_TRUE(client->Initialize(callctx::Context::Background()));
  EXPECT_TRUE(client->Close());
  EXPECT_EQ(fake.AnswerTo("fake-1")["result"]["outcome"], json({{"outcome", "selected"}, {"optionId", "ok"}}));
  json failed = fake.AnswerTo("fake-2");
  EXPECT_EQ(failed["error"]["code"], -32603);
  EXPECT_EQ(failed["error"]["data"]["details"], "handler broke");
}

TEST_F(ClientTest, FileSystemTerminalAndUnknownRequestsAreRefused) {
  const std::vector<std::string> methods = {"fs/read_text_file", "fs/write_text_file", "terminal/create",
                                            "terminal/output",   "terminal/release",   "terminal/wait_for_exit",
                                            "terminal/kill",     "vendor/unknown",     "vendor/\u202eodd"};
  json steps = json::array();
  for (const std::string& method : methods) {
    steps.push_back({{"request", {{"method", method}, {"params", {{"sessionId", "sess-1"}, {"path", "/etc/passwd"}}}}}});
  }
  steps.push_back({{"result", {{"protocolVersion", 1}}}});
  FakeAgent fake(json{{"on", {{"initialize", json::array({steps})}}}});
  testing::LockedStringWriter sink;
  auto client = fake.Start(callctx::Context::Background(), &sink);
  ASSERT_TRUE(client->Initialize(callctx::Context::Background()));
  EXPECT_TRUE(client->Close());
  for (size_t i = 0; i < methods.size(); ++i) {
    SCOPED_TRACE(methods[i]);
    json answer = fake.AnswerTo("fake-" + std::to_string(i + 1));
    EXPECT_EQ(answer["error"], json({{"code", -32601}, {"message", "Method not found"}, {"data", {{"method", methods[i]}}}}));
  }
  // Only the unknown method is worth a diagnostic line; paths never appear.
  EXPECT_NE(sink.Text().find("method=vendor/unknown"), std::string::npos) << sink.Text();
  EXPECT_EQ(sink.Text().find("passwd"), std::string::npos);
  // A name that would turn the line around is quoted with escapes.
  EXPECT_NE(sink.Text().find(R"(method="vendor/\u202eodd")"), std::string::npos) << sink.Text();
  EXPECT_EQ(sink.Text().find("\u202e"), std::string::npos);
}

TEST_F(ClientTest, ProgramStandardErrorReachesTheSinkAndTokensAreWithheld) {
  testutil::ScopedEnv github("GITHUB_TOKEN", "secret-gh");
  testutil::ScopedEnv gitlab("CI_JOB_TOKEN", "secret-job");
  testutil::ScopedEnv copilot("GH_TOKEN", "agent-may-read");
  // Started outside a run's scope: the tokens are learned from the
  // environment, and variables carrying them are withheld as well.
  testutil::ScopedEnv clone_url("CI_REPOSITORY_URL", "https://gitlab-ci-token:secret-job@gitlab.example.com/g/p.git");
  testutil::ScopedEnv alias("KAVENOR_TEST_ALIAS", "secret-gh");
  FakeAgent fake(json{{"stderr", "agent says hi\n"}});
  std::string env_file = fake.dir() / "env.txt";
  std::vector<std::string> command = {"/bin/sh", "-c", "env > \"$0\"; exec \"$@\"", env_file};
  for (const std::string& part : fake.Command()) command.push_back(part);
  testing::LockedStringWriter sink;
  auto client = Client::NewClient(callctx::Context::Background(), command, fake.dir().path(), "", "", &sink, nullptr, {});
  ASSERT_TRUE(client) << client.error().Text();
  ASSERT_TRUE((*client)->Initialize(callctx::Context::Background()));
  EXPECT_TRUE((*client)->Close());
  client->reset();
  EXPECT_EQ(sink.Text(), "agent says hi\n");
  std::ifstream file(env_file);
  std::string env((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(env.find("secret-gh"), std::string::npos);
  EXPECT_EQ(env.find("secret-job"), std::string::npos);
  EXPECT_NE(env.find("GH_TOKEN=agent-may-read"), std::string::npos);
}

// A token reaches the agent under no name: every variable whose value holds
// a token the run withholds stays out, whatever it is called.
TEST_F(ClientTest, VariablesHoldingAWithheldTokenAreWithheld) {
  struct Case {
    std::string name, value;
    bool passes;
  };
  const Case cases[] = {
      {"GITHUB_TOKEN", "ghs_publishing0123", false},
      {"GH_TOKEN", "ghs_publishing0123", false},
      {"KAVENOR_TEST_MY_PAT", " cfg-pat-0123\n", false},
      {"CI_REPOSITORY_URL", "https://gitlab-ci-token:ghs_publishing0123@gitlab.example.com/g/p.git", false},
      {"GIT_CONFIG_PARAMETERS", "'http.extraheader=AUTHORIZATION: bearer cfg-pat-0123'", false},
      {"HTTPS_PROXY", "http://user:ghs_publishing0123@proxy:3128", false},
      {"COPILOT_GITHUB_TOKEN", "copilot-signin-0123", true},
      {"KAVENOR_TEST_OTHER", "plain-value ghs_publishing", true},
  };
  std::vector<std::unique_ptr<testutil::ScopedEnv>> env;
  for (const Case& c : cases) env.push_back(std::make_unique<testutil::ScopedEnv>(c.name, c.value));
  auto secrets = std::make_shared<redact::Secrets>();
  secrets->Withhold({"ghs_publishing0123", "cfg-pat-0123"});
  const callctx::Context run = redact::WithScope(callctx::Context::Background(), redact::Scope{secrets, nullptr});

  FakeAgent fake(json::object());
  std::string env_file = fake.dir() / "env.txt";
  std::vector<std::string> command = {"/bin/sh", "-c", "env > \"$0\"; exec \"$@\"", env_file};
  for (const std::string& part : fake.Command()) command.push_back(part);
  auto client = Client::NewClient(run, command, fake.dir().path(), "", "", nullptr, nullptr, {});
  ASSERT_TRUE(client) << client.error().Text();
  ASSERT_TRUE((*client)->Initialize(run));
  EXPECT_TRUE((*client)->Close());
  client->reset();
  std::ifstream file(env_file);
  const std::string seen((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (const Case& c : cases) {
    EXPECT_EQ(seen.find("\n" + c.name + "=") != std::string::npos, c.passes) << c.name;
  }
  EXPECT_EQ(seen.find("ghs_publishing0123"), std::string::npos);
  EXPECT_EQ(seen.find("cfg-pat-0123"), std::string::npos);
}

TEST_F(ClientTest, MalformedLinesAreSkippedAndInvalidUtf8Replaced) {
  json update{{"jsonrpc", "2.0"},
              {"method", "session/update"},
              {"params", {{"sessionId", "sess-1"},
                          {"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "A"}}}}}}}};
  std::string text = update.dump();
  std::string hex;
  // "A" becomes "A" followed by the invalid byte 0xff.
  size_t at = text.find("\"A\"") + 2;
  std::string bytes = text.substr(0, at) + "\xff" + text.substr(at) + "\n";
  for (unsigned char c : bytes) hex += fmt::format("{:02x}", c);
  json steps = json::array({{{"raw", "\n   \nnot json\n[1,2]\n"}},
                            {{"raw_hex", hex}},
                            {{"result", {{"stopReason", "end_turn"}}}}});
  FakeAgent fake(json{{"on", {{"session/prompt", json::array({steps})}}}});
  testing::LockedStringWriter sink;
  auto client = fake.Start(callctx::Context::Background(), &sink);
  ASSERT_TRUE(client->Initialize(callctx::Context::Background()));
  auto streams = client->Prompt(callctx::Context::Background(), "sess-1", "hi");
  ASSERT_TRUE(streams);
  auto outcome = testing::Drain(*streams);
  ASSERT_EQ(outcome.updates.size(), 1u);
  EXPECT_EQ(testing::ChunkText(outcome.updates[0]), "A\xEF\xBF\xBD");
  ASSERT_EQ(outcome.results.size(), 1u);
  EXPECT_FALSE(outcome.results[0].Err) << outcome.results[0].Err.Text();
  EXPECT_TRUE(client->Close());
  EXPECT_NE(sink.Text().find("skipping malformed acp line"), std::string::npos) << sink.Text();
}

// Whether a process of the group is still running (zombies waiting for
// their reaper do not count).
bool groupHasLiveMembers(pid_t group) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp ...
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// Gives a signal its default disposition while alive. A test program run
// in the background of a script starts with SIGINT ignored, and the signal
// context rightly leaves an ignored signal alone.
class ScopedDefaultDisposition {
 public:
  explicit ScopedDefaultDisposition(int sig) : sig_(sig) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(sig_, &fallback, &previous_);
  }
  ~ScopedDefaultDisposition() { ::sigaction(sig_, &previous_, nullptr); }
  ScopedDefaultDisposition(const ScopedDefaultDisposition&) = delete;
  ScopedDefaultDisposition& operator=(const ScopedDefaultDisposition&) = delete;

 private:
  int sig_;
  struct sigaction previous_ {};
};

TEST_F(ClientTest, InterruptDuringAPromptLeavesNoAgentProcess) {
  const ScopedDefaultDisposition interruptible(SIGINT);
  auto signals = callctx::NotifyContext(callctx::Context::Background(), {SIGINT});
  ASSERT_TRUE(signals) << signals.error().Text();
  // A stubborn program with a helper that holds its output open.
  FakeAgent fake(json{{"grandchild", true},
                      {"ignore_eof", true},
                      {"on", {{"session/prompt", json::array({json::array({{{"hang", true}}})})}}}});
  auto client = fake.Start((*signals)->context());
  ASSERT_TRUE(client->Initialize(callctx::Context::Background()));
  const pid_t group = client->pid();
  auto streams = client->Prompt(callctx::Context::Background(), "sess-1", "review");
  ASSERT_TRUE(streams);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  auto started = callctx::Clock::now();
  auto outcome = testing::Drain(*streams);
  EXPECT_LT(callctx::Clock::now() - started, 2s);
  ASSERT_EQ(outcome.results.size(), 1u);
  EXPECT_TRUE(outcome.results[0].Err);
  EXPECT_TRUE(clientAccess::WaitEnded(*client, 5s));
  auto closed = client->Close();
  ASSERT_FALSE(closed);
  EXPECT_TRUE(errors::Is(closed.error(), callctx::Canceled())) << closed.error().Text();
  EXPECT_FALSE(groupHasLiveMembers(group));
}

}  // namespace
}  // namespace kavenor::acpagent
