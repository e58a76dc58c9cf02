// `review local` end to end on a throw-away repository with a reviewable
// change, through each kind of provider: hosted models are stood in for by
// a loopback server reached through their base-URL settings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <sstream>

#include "internal/cmd/review_command.hpp"
#include "internal/cmd/root.hpp"
#include "internal/cmd/testdata/review_test_support.hpp"
#include "pkg/testutil/test_repo.hpp"
#include "pkg/testutil/fake_server.hpp"

namespace kavenor::cmd {
namespace {

using reviewtest::CliRun;

// The path is joined at compile time by literal concatenation, so the macro must expand to a
// string literal. Two tests compare against this one file: the plain OpenAI run, which can also
// rewrite it, and the pool run, which only reads it.
constexpr char kGolden[] = KAVENOR_TESTDATA_DIR "/openai_request.golden";

// Text is appended to this to add the provider "local", so it has to end with a line feed inside
// the providers mapping, whose entries are indented by two spaces.
constexpr const char* kConfig = reviewtest::kProvidersConfig;

std::string Answer(std::string_view severity = "medium") { return reviewtest::BoundCheckAnswer(severity); }

// A scenario of the scripted agent program: every prompt is answered with
// the given session updates and then ends its turn.
std::string AgentScenario(const std::string& transcript, const std::vector<nlohmann::json>& updates) {
  // Under "on", a method maps to a list of step lists. In the return statement the braces around
  // steps add that outer list, giving one entry; without them each step would stand where a whole
  // list belongs.
  nlohmann::json steps = nlohmann::json::array();
  for (const nlohmann::json& update : updates) steps.push_back(update);
  // The result is the reply to the prompt request and ends the turn, so it has to follow the
  // updates.
  steps.push_back({{"result", {{"stopReason", "end_turn"}}}});
  return nlohmann::json{{"transcript", transcript}, {"on", {{"session/prompt", {steps}}}}}.dump();
}

// The text may be a fragment of the answer, cut anywhere that leaves valid UTF-8, since dump()
// throws on a broken sequence. The review has to join the chunks before it parses them.
nlohmann::json MessageChunk(const std::string& text) {
  return {{"notify",
           {{"method", "session/update"},
            {"params",
             {{"sessionId", "sess-1"},
              {"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}}}}}}};
}

// The same envelope for updates other than message text. The caller passes the inner object with
// its "sessionUpdate" kind; a brace list of pairs that each begin with a string becomes a JSON
// object.
nlohmann::json SessionUpdate(nlohmann::json update) {
  return {{"notify",
           {{"method", "session/update"}, {"params", {{"sessionId", "sess-1"}, {"update", std::move(update)}}}}}};
}

// OpenAI chat completions and Gemini generateContent on one loopback server.
class HostedStandIn {
 public:
  // Both handlers capture this, so the object must stay at its address while the server runs; the
  // mutex member already rules out copying and moving.
  HostedStandIn() {
    fake_.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads while the test thread sets replies and reads the
      // records, so the shared fields are touched only under this lock.
      std::lock_guard lock(mu_);
      // Recorded before the status is applied, so a request answered with 401 or 404 counts too.
      openai_requests_.push_back(req.body);
      authorization_ = req.get_header_value("Authorization");
      res.status = status_;
      // A raw reply replaces the whole body. Otherwise the answer is wrapped as the content of a
      // single choice, even when the status is 401; the failure is then carried by the status, not
      // by the shape of the body.
      const std::string reply =
          raw_reply_ ? *raw_reply_
                     : nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", answer_}}}}}}}
                           .dump();
      res.set_content(reply, "application/json");
    });
    // The path is a regular expression whose group takes in model and action together. With the
    // key header appended, a call is recorded as "gemini-test:generateContent gm-test".
    fake_.server().Post(R"(/v1beta/models/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      gemini_requests_.push_back(std::string(req.matches[1]) + " " + req.get_header_value("x-goog-api-key"));
      res.status = status_;
      // The raw reply is not consulted here: this route shares the status and the answer with the
      // OpenAI one, but ReplyRaw has no effect on it.
      nlohmann::json candidate = {{"content", {{"role", "model"}, {"parts", {{{"text", answer_}}}}}}};
      res.set_content(nlohmann::json{{"candidates", {candidate}}}.dump(), "application/json");
    });
  }

  std::string URL() const { return fake_.URL(""); }

  // Status and answer change under one lock, so a request cannot get the new status with the old
  // answer. The raw reply is cleared because it would otherwise win over the answer. The setting
  // holds for all later requests until it is changed again.
  void Reply(int status, std::string answer) {
    std::lock_guard lock(mu_);
    status_ = status;
    answer_ = std::move(answer);
    raw_reply_.reset();
  }
  // Leaves the status alone, so by default the unusual body arrives with a 200.
  void ReplyRaw(std::string body) {
    std::lock_guard lock(mu_);
    raw_reply_ = std::move(body);
  }

  // Returns a copy that can be inspected without the lock. The record is not cleared between runs,
  // so a test with several runs has to compare sizes before and after.
  std::vector<std::string> OpenAIRequests() {
    std::lock_guard lock(mu_);
    return openai_requests_;
  }
  std::vector<std::string> GeminiRequests() {
    std::lock_guard lock(mu_);
    return gemini_requests_;
  }
  // Holds the header of the latest OpenAI request only, and is empty before the first.
  std::string Authorization() {
    std::lock_guard lock(mu_);
    return authorization_;
  }

 private:
  testutil::FakeServer fake_;
  std::mutex mu_;
  // Together with the default answer this makes a successful reply, so a test that does not call
  // Reply gets a usable review of medium severity.
  int status_ = 200;
  std::string answer_ = Answer();
  std::optional<std::string> raw_reply_;
  std::vector<std::string> openai_requests_;
  std::vector<std::string> gemini_requests_;
  std::string authorization_;
};

// GoogleTest builds a new fixture for each test, so repository, environment and server start
// afresh. A test picks a provider through KAVENOR_PROVIDER, writes the scenario if that is the
// agent program, calls Review, and then inspects bundle, transcript or recorded requests. Tests
// that loop over cases share one fixture and must clear leftovers themselves.
class ReviewLocalProvidersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::tie(base_, head_) = reviewtest::CommitBoundCheckChange(repo_);
    // Both files lie outside the repository, which keeps them out of the tree under review. Only
    // the paths are set here; a test that uses the agent program writes the scenario itself.
    scenario_ = repo_.outside() + "/scenario.json";
    transcript_ = repo_.outside() + "/transcript.jsonl";
    // Must follow the assignment of scenario_, because the configuration embeds that path as the
    // agent program's argument.
    reviewtest::WriteConfig(repo_.root(), LocalProviderConfig());
    env_.Set("KAVENOR_OPENAI_API_URL", models_.URL());
    env_.Set("GOOGLE_GEMINI_BASE_URL", models_.URL());
    // Keys read from files often end in a line feed.
    env_.Set("OPENAI_API_KEY", " sk-test\n");
    // The hosted tests expect both keys without the surrounding white space: "Bearer sk-test" and
    // "gm-test".
    env_.Set("GEMINI_API_KEY", "gm-test\n");
    // Unset so that a key from the developer's own environment cannot take the place of gm-test.
    env_.Set("GOOGLE_API_KEY", std::nullopt);
  }

  // kConfig and the provider "local", the scripted agent program; more
  // settings of "local" may follow.
  std::string LocalProviderConfig() const {
    // Lines appended with four spaces, such as "    mcp_servers: [docs]", become settings of
    // "local"; lines without indentation open a new top-level section. The paths go unescaped into
    // double-quoted YAML strings, so they must hold no quote or backslash.
    return std::string(kConfig) +
           "  local:\n"
           "    type: generic_acp\n"
           "    generic_acp:\n"
           "      cmd: [\"" KAVENOR_FAKE_ACP_AGENT "\", \"" +
           scenario_ + "\"]\n";
  }

  // Runs the command inside the test process, so the fixture's environment and working directory
  // apply to it. No argument names the repository: the current directory selects it, and changing
  // directory is enough to review another clone. Extra arguments such as --gate go last.
  CliRun Review(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"review", "local", "--base", base_, "--head", head_, "--context-lines", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    stream::StringWriter out;
    stream::StringWriter err;
    const int code = Execute(args, out, err);
    return CliRun{.code = code, .out = out.text(), .err = err.text()};
  }

  // Looks under the fixture's repository only. A review run in another folder leaves its bundle
  // there and has to be read separately.
  nlohmann::json Bundle() const {
    return nlohmann::json::parse(reviewtest::ReadFile(repo_.root() + "/.artifacts/kavenor/findings.json"));
  }
  // Tells only that the file is there, not which run wrote it. When a successful run may have come
  // earlier in the same test, the bundle must be removed first.
  bool BundleExists() const { return reviewtest::fs::exists(repo_.root() + "/.artifacts/kavenor/findings.json"); }

  // The whole of standard output, compared for equality. It is the same for each provider and is
  // also printed when the gate blocks; reviews that produce no answer print nothing.
  static constexpr char kSummary[] =
      "app.py -> app.py\n"
      "files=1\n"
      "findings=1\n"
      "bundle=.artifacts/kavenor/findings.json\n";

  // The provider is the configured name, so a pool's finding carries the pool's name. A failed
  // ASSERT leaves this helper, not the calling test; it is there to guard the access to the first
  // finding.
  void ExpectOneFinding(const std::string& provider) const {
    nlohmann::json bundle = Bundle();
    ASSERT_EQ(bundle["findings"].size(), 1u) << bundle.dump(2);
    const nlohmann::json& finding = bundle["findings"][0];
    EXPECT_EQ(finding["rule_id"], "correctness.bound-check");
    EXPECT_EQ(finding["path"], "app.py");
    EXPECT_EQ(finding["provider"], provider);
    EXPECT_EQ(bundle["change_summary"], nlohmann::json::array({"Compares against the limit"}));
  }

  // The requests and notifications the scripted agent program received, in
  // order; the answers to its own requests are left out.
  std::vector<nlohmann::json> MessagesReceived() const {
    std::vector<nlohmann::json> messages;
    std::istringstream lines(reviewtest::ReadFile(transcript_));
    for (std::string line; std::getline(lines, line);) {
      nlohmann::json message = nlohmann::json::parse(line);
      // In JSON-RPC, requests and notifications carry "method" while responses carry "result" or
      // "error", so this one key tells them apart.
      if (message.contains("method")) messages.push_back(std::move(message));
    }
    return messages;
  }

  // Comparing the complete list of names also catches an additional or repeated call, which
  // looking up single messages would miss.
  std::vector<std::string> MethodsReceived() const {
    std::vector<std::string> methods;
    for (const nlohmann::json& message : MessagesReceived()) methods.push_back(message["method"]);
    return methods;
  }

  // Declaration order matters: chdir_ is initialised from repo_.root(), so repo_ must come first.
  // Destruction runs in reverse, so chdir_ goes before the repository does.
  testutil::Repo repo_;
  reviewtest::ScopedEnv env_;
  testutil::ScopedChdir chdir_{repo_.root()};
  HostedStandIn models_;
  std::string base_;
  std::string head_;
  std::string scenario_;    // of the scripted agent program
  std::string transcript_;  // what it received, one JSON-RPC line each
};

// The request shown as text: SHAs of the throw-away repository replaced,
// the two messages written out instead of JSON-escaped.
std::string RequestForGolden(const std::string& body, const std::string& base, const std::string& head) {
  // Only the model and each message's role and content are kept; other request fields are not
  // covered by the golden file. Content must be a plain string, as get throws on anything else.
  nlohmann::json request = nlohmann::json::parse(body);
  std::string shown = "model: " + request["model"].get<std::string>() + "\n";
  for (const nlohmann::json& message : request["messages"]) {
    shown += "--- " + message["role"].get<std::string>() + "\n" + message["content"].get<std::string>() + "\n";
  }
  // Commit ids can differ between repositories, so they are replaced by fixed names before the
  // comparison.
  for (auto [sha, name] : {std::pair{base, "<base>"}, std::pair{head, "<head>"}}) {
    // The search starts over after each replacement and ends because neither name contains a
    // commit id. The id must not be empty: an empty string is found at position 0 every time and
    // the loop would not end.
    for (size_t at = shown.find(sha); at != std::string::npos; at = shown.find(sha)) shown.replace(at, sha.size(), name);
  }
  return shown;
}

// No KAVENOR_PROVIDER is set here, so this covers the provider the configuration selects by
// default, which has to show up as "gpt" in the finding.
TEST_F(ReviewLocalProvidersTest, OpenAIProvider) {
  CliRun run = Review();
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, kSummary);
  EXPECT_EQ(run.err, "");
  ExpectOneFinding("gpt");
  EXPECT_EQ(models_.Authorization(), "Bearer sk-test");

  // What the model is sent: the review instruction, the wrapper's prompt
  // with both schemas, and the chunk with the snippet's "<" and "&" escaped.
  const std::vector<std::string> requests = models_.OpenAIRequests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string shown = RequestForGolden(requests[0], base_, head_);
  // Setting the variable to any value, even an empty one, rewrites the file first. The comparison
  // below then reads back what was just written, so the change has to be judged from the file's
  // diff.
  if (std::getenv("UPDATE_GOLDEN") != nullptr) reviewtest::WriteFile(kGolden, shown);
  EXPECT_EQ(shown, reviewtest::ReadFile(kGolden));
}

TEST_F(ReviewLocalProvidersTest, LocalAgentProgram) {
  env_.Set("KAVENOR_PROVIDER", "local");
  const std::string answer = Answer();
  // The answer is cut after 40 bytes. The first piece is an unfinished JSON object, so the finding
  // appears only if both chunks are joined in order.
  reviewtest::WriteFile(scenario_, AgentScenario(transcript_, {MessageChunk(answer.substr(0, 40)),
                                                               MessageChunk(answer.substr(40))}));
  CliRun run = Review();
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, kSummary);
  ExpectOneFinding("local");

  // One program per attempt: initialize, one session in the review's
  // directory, one prompt carrying the instruction and the chunk.
  const std::vector<nlohmann::json> received = MessagesReceived();
  // An ASSERT, because the checks below index the second and third message.
  ASSERT_EQ(MethodsReceived(), (std::vector<std::string>{"initialize", "session/new", "session/prompt"}));
  EXPECT_EQ(received[1]["params"]["cwd"], repo_.root());
  const std::string prompt = received[2]["params"]["prompt"][0]["text"];
  EXPECT_TRUE(prompt.starts_with("You are Kavenor, an exhaustive code review agent.\n")) << prompt;
  // The chunk travels as JSON inside the prompt text, so its line breaks appear as a backslash and
  // an n; the raw string literal matches exactly that.
  EXPECT_NE(prompt.find(R"("snippet":"@@ lines 1-4 @@\n   1 | def f(a, b, c):)"), std::string::npos) << prompt;
}

TEST_F(ReviewLocalProvidersTest, LocalAgentProgramThatNarratesAndFloodsWithRequests) {
  // 40,000 file reads sent without waiting are refused without a thread
  // each, and the answer after the narration and the tool call is found.
  env_.Set("KAVENOR_PROVIDER", "local");
  const nlohmann::json tool_call = {
      {"notify",
       {{"method", "session/update"},
        {"params",
         {{"sessionId", "sess-1"},
          {"update", {{"sessionUpdate", "tool_call"}, {"toolCallId", "t1"}, {"kind", "read"}, {"status", "pending"}}}}}}}};
  // Unlike notifications, these are requests that each need a reply. The agent waits for all of
  // them, so a lost refusal would keep the answer from being sent; the successful run thus covers
  // the replies as well.
  const nlohmann::json flood = {{"flood", {{"method", "fs/read_text_file"},
                                           {"params", {{"sessionId", "sess-1"}, {"path", "app.py"}}},
                                           {"count", 40000}}}};
  reviewtest::WriteFile(scenario_, AgentScenario(transcript_, {MessageChunk("I will read the changed file first."),
                                                               tool_call, flood, MessageChunk(Answer())}));
  CliRun run = Review();
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, kSummary);
  // The program answers only after it has read all 40,000 refusals.
  ExpectOneFinding("local");
}

// Each case sends the same answer surrounded or split by something else, and the outcome shows
// what the review accepts as the final object.
TEST_F(ReviewLocalProvidersTest, LocalAgentProgramAnswerAfterWhateverCameBefore) {
  env_.Set("KAVENOR_PROVIDER", "local");
  const std::string answer = Answer();
  const nlohmann::json plan = SessionUpdate(
      {{"sessionUpdate", "plan"},
       {"entries", {{{"content", "Review the change in app.py"}, {"status", "pending"}, {"priority", "medium"}}}}});
  // A request rather than a notification, so the client has to reply in the middle of the turn.
  // Which option it picks is not checked here.
  const nlohmann::json permission = {
      {"request",
       {{"method", "session/request_permission"},
        {"params",
         {{"sessionId", "sess-1"},
          {"toolCall", {{"toolCallId", "write_todos__1"}, {"title", "Plan"}}},
          {"options", {{{"optionId", "allow"}, {"name", "Allow"}, {"kind", "allow_once"}},
                       {{"optionId", "reject"}, {"name", "Reject"}, {"kind", "reject_once"}}}}}}}}};
  const nlohmann::json tool_call = SessionUpdate(
      {{"sessionUpdate", "tool_call"}, {"toolCallId", "t1"}, {"kind", "read"}, {"status", "pending"}, {"title", "Read"}});
  const nlohmann::json tool_failed =
      SessionUpdate({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "t1"}, {"status", "failed"}});
  const nlohmann::json usage = SessionUpdate({{"sessionUpdate", "usage_update"}, {"size", 1000}, {"used", 10}});
  const nlohmann::json thought = SessionUpdate(
      {{"sessionUpdate", "agent_thought_chunk"}, {"content", {{"type", "text"}, {"text", "Checking."}}}});
  // The answer cut at every byte, with what to send between two pieces.
  const auto interleaved = [&](const nlohmann::json& between) {
    std::vector<nlohmann::json> steps;
    for (size_t i = 0; i < answer.size(); ++i) {
      if (i > 0) steps.push_back(between);
      steps.push_back(MessageChunk(answer.substr(i, 1)));
    }
    return steps;
  };
  // A late report of a tool's end inside a string of the answer.
  const size_t late = answer.find("bound-check");
  // The quoted function has braces and a code fence of its own, so taking the first "{" as the
  // start of the answer would pick the wrong text.
  const std::string quoted =
      "The change is in this function:\n\n```c\nint avg(int total, int count)\n{\n    return total / count;\n}\n"
      "```\n\nI will read the file to check the callers.";
  struct Case {
    std::string name;
    std::vector<nlohmann::json> steps;
    int code;
  };
  // White space and a closing fence may follow the object, but words may not: only the last case
  // fails, with exit code 3.
  const Case cases[] = {
      {"a plan between narration and answer",
       {MessageChunk("I will plan the review first."), plan, MessageChunk(answer)}, 0},
      {"a permission request between narration and answer",
       {MessageChunk("I will plan the review first."), permission, MessageChunk(answer)}, 0},
      {"code quoted before a tool call", {MessageChunk(quoted), tool_call, tool_failed, MessageChunk(answer)}, 0},
      {"a tool's end reported inside the answer",
       {MessageChunk("I will read the file."), tool_call, usage, MessageChunk(answer.substr(0, late)),
        MessageChunk(answer.substr(late, 5)), tool_failed, MessageChunk(answer.substr(late + 5))},
       0},
      {"a thought between every two chunks", interleaved(thought), 0},
      {"one byte per chunk with a usage update between", interleaved(usage), 0},
      {"prose, then the object on a line of its own", {MessageChunk("Here it is:\n" + answer)}, 0},
      {"a fenced object", {MessageChunk("```json\n" + answer + "\n```\n")}, 0},
      {"text after the object", {MessageChunk(answer + "\nDone.")}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a bundle left by the previous case could satisfy the finding check even if
    // this run wrote none.
    reviewtest::fs::remove(repo_.root() + "/.artifacts/kavenor/findings.json");
    reviewtest::WriteFile(scenario_, AgentScenario(transcript_, c.steps));
    CliRun run = Review();
    ASSERT_EQ(run.code, c.code) << run.err;
    // Exit code 3 alone would fit other unusable answers too, so the warning must also name the
    // text after the object as the reason.
    if (c.code != 0) {
      EXPECT_TRUE(run.err.starts_with("warning: chunk 1/1 skipped: transient: validate structured output: "))
          << run.err;
      EXPECT_NE(run.err.find("non-whitespace content after JSON object"), std::string::npos) << run.err;
      continue;
    }
    EXPECT_EQ(run.out, kSummary);
    ExpectOneFinding("local");
  }
}

TEST_F(ReviewLocalProvidersTest, MCPServerWhoseProgramIsNotFoundIsAConfigurationError) {
  env_.Set("KAVENOR_PROVIDER", "local");
  // The first added line belongs to "local"; the unindented mcp_servers opens the top-level
  // section that defines "docs".
  reviewtest::WriteConfig(repo_.root(), LocalProviderConfig() +
                                            "    mcp_servers: [docs]\n"
                                            "mcp_servers:\n"
                                            "  docs:\n"
                                            "    type: stdio\n"
                                            "    cmd: [kavenor-test-no-such-mcp-server]\n");
  // The scenario would lead to a successful review, which leaves the server's program as the only
  // cause of failure.
  reviewtest::WriteFile(scenario_, AgentScenario(transcript_, {MessageChunk(Answer())}));
  CliRun run = Review();
  EXPECT_EQ(run.code, 2) << run.err;
  EXPECT_TRUE(run.err.starts_with("Error: config: build agent \"local\": ")) << run.err;
  EXPECT_NE(run.err.find("convert mcp servers: mcp server \"docs\": exec: \"kavenor-test-no-such-mcp-server\": "
                         "executable file not found in $PATH\n"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(BundleExists());
}

// doctor looks MCP server programs up with the review's own code: the same
// configuration passes both or fails both, for the same reason.
TEST_F(ReviewLocalProvidersTest, DoctorAgreesWithTheReviewOnMCPServerPrograms) {
  env_.Set("KAVENOR_PROVIDER", "local");
  const std::string bin = repo_.outside() + "/mcp-bin";
  reviewtest::WriteFile(bin + "/kavenor-test-docs-mcp-server", "#!/bin/sh\n");
  // Finding a program on PATH takes execute permission, so the stub is marked executable. Its
  // folder is on no PATH except the one that a case below gives the server.
  reviewtest::fs::permissions(bin + "/kavenor-test-docs-mcp-server", reviewtest::fs::perms::owner_all);
  // A program given by a path relative to the directory the review runs in.
  const std::string tool = repo_.root() + "/tools/docs-mcp";
  reviewtest::WriteFile(tool, "#!/bin/sh\n");
  reviewtest::fs::permissions(tool, reviewtest::fs::perms::owner_all);
  const std::string bare = "    cmd: [kavenor-test-docs-mcp-server]\n";
  struct Case {
    const char* name;
    std::string server;  // its lines after the type
    std::string reason;  // why doctor and the review fail; empty when they pass
    std::string sent;    // the command handed to the agent program when they pass
  };
  // The first two cases use the same command and differ only in the server's own PATH. Where
  // lookup succeeds, the agent must be sent the resolved absolute path, even for a command given
  // as ./tools/docs-mcp.
  const Case cases[] = {
      {"missing from PATH", bare,
       "mcp server \"docs\": exec: \"kavenor-test-docs-mcp-server\": executable file not found in $PATH", ""},
      {"on the server's own PATH", bare + "    env:\n      PATH: " + bin + "\n", "",
       bin + "/kavenor-test-docs-mcp-server"},
      {"a path to no file", "    cmd: [./tools/gone-mcp]\n",
       "mcp server \"docs\": exec: \"./tools/gone-mcp\": stat " + repo_.root() +
           "/tools/gone-mcp: no such file or directory",
       ""},
      {"a path to a program", "    cmd: [./tools/docs-mcp]\n", "", tool},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's text goes last because its lines, indented by four spaces, continue the "docs"
    // entry.
    reviewtest::WriteConfig(repo_.root(), LocalProviderConfig() +
                                              "    mcp_servers: [docs]\n"
                                              "mcp_servers:\n"
                                              "  docs:\n"
                                              "    type: stdio\n" +
                                              c.server);
    reviewtest::WriteFile(scenario_, AgentScenario(transcript_, {MessageChunk(Answer())}));
    // Transcript and bundle of the previous case would otherwise be mistaken for this one's.
    // Removing a file that does not exist is no error, which covers the first case.
    reviewtest::fs::remove(transcript_);
    reviewtest::fs::remove(repo_.root() + "/.artifacts/kavenor/findings.json");
    const CliRun review = Review();
    const CliRun doctor = reviewtest::RunCli({"doctor"});
    const int code = c.reason.empty() ? 0 : 2;
    EXPECT_EQ(review.code, code) << review.err;
    EXPECT_EQ(doctor.code, code) << doctor.out;
    // Read after both commands have run, so for a refused case the single initialize must still
    // hold once doctor is done.
    const std::vector<nlohmann::json> received = MessagesReceived();
    if (code == 0) {
      ASSERT_GE(received.size(), 2u);
      ASSERT_EQ(received[1]["method"], "session/new");
      EXPECT_EQ(received[1]["params"]["mcpServers"][0]["command"], c.sent);
      continue;
    }
    // Refused once the program has answered initialize, before any session.
    EXPECT_EQ(MethodsReceived(), std::vector<std::string>{"initialize"});
    EXPECT_FALSE(BundleExists());
    // The reason must be the same text up to the line feed in both outputs; only what precedes it
    // differs.
    EXPECT_NE(review.err.find("convert mcp servers: " + c.reason + "\n"), std::string::npos) << review.err;
    EXPECT_NE(doctor.out.find("\nerror: selected provider local: " + c.reason + "\n"), std::string::npos) << doctor.out;
  }
}

// The folder the review runs in is used as it is named, a trailing space
// and all, though a repository named without the space lies beside it.
TEST_F(ReviewLocalProvidersTest, LocalAgentProgramStartsInTheFolderAsNamed) {
  env_.Set("KAVENOR_PROVIDER", "local");
  const std::string spaced = repo_.outside() + "/r2 ";
  const std::string sibling = repo_.outside() + "/r2";
  // The scripted agent program reads its scenario and writes its transcript
  // in the folder it starts in; the server's program is given relative to
  // that folder and lies only in the one with the space.
  const std::string config = std::string(kConfig) +
                             "  local:\n"
                             "    type: generic_acp\n"
                             "    generic_acp:\n"
                             "      cmd: [\"" KAVENOR_FAKE_ACP_AGENT "\", scenario.json]\n"
                             "    mcp_servers: [docs]\n"
                             "mcp_servers:\n"
                             "  docs:\n"
                             "    type: stdio\n"
                             "    cmd: [./tools/docs-mcp]\n";
  // Both clones get the configuration and a scenario, so an agent started in the wrong one would
  // run and leave a transcript there. A clone keeps the commit ids, which is why base_ and head_
  // remain valid.
  for (const std::string& folder : {spaced, sibling}) {
    repo_.Git({"clone", "-q", repo_.root(), folder});
    reviewtest::WriteConfig(folder, config);
    reviewtest::WriteFile(folder + "/scenario.json", AgentScenario("transcript.jsonl", {MessageChunk(Answer())}));
  }
  const std::string tool = spaced + "/tools/docs-mcp";
  reviewtest::WriteFile(tool, "#!/bin/sh\n");
  reviewtest::fs::permissions(tool, reviewtest::fs::perms::owner_all);
  // Overrides the fixture's working directory until the end of this test, for doctor as well as
  // for the review.
  testutil::ScopedChdir chdir(spaced);
  // Points MessagesReceived and MethodsReceived at the file the agent writes under its relative
  // name.
  transcript_ = spaced + "/transcript.jsonl";

  const CliRun review = Review();
  ASSERT_EQ(review.code, 0) << review.err;
  EXPECT_EQ(review.out, kSummary);
  // Parsed directly because Bundle and ExpectOneFinding look in the fixture's own repository.
  const nlohmann::json bundle =
      nlohmann::json::parse(reviewtest::ReadFile(spaced + "/.artifacts/kavenor/findings.json"));
  EXPECT_EQ(bundle["findings"].size(), 1u) << bundle.dump(2);
  EXPECT_FALSE(reviewtest::fs::exists(sibling + "/transcript.jsonl"));
  const std::vector<nlohmann::json> received = MessagesReceived();
  ASSERT_EQ(MethodsReceived(), (std::vector<std::string>{"initialize", "session/new", "session/prompt"}));
  EXPECT_EQ(received[1]["params"]["cwd"], spaced);
  EXPECT_EQ(received[1]["params"]["mcpServers"][0]["command"], tool);

  const CliRun doctor = reviewtest::RunCli({"doctor"});
  EXPECT_EQ(doctor.code, 0) << doctor.out;
}

TEST_F(ReviewLocalProvidersTest, LocalAgentProgramReportingItsOwnError) {
  env_.Set("KAVENOR_PROVIDER", "local");
  const nlohmann::json quota = {
      {"notify",
       {{"method", "error"},
        {"params",
         {{"threadId", "sess-1"},
          {"error", {{"message", "You've hit your usage limit.\nUpgrade or wait."}, {"codexErrorInfo", "usageLimitExceeded"}}},
          {"willRetry", false}}}}}};
  // AgentScenario still adds a normal end of turn after this notification, so the failure has to
  // be taken from the notification itself.
  reviewtest::WriteFile(scenario_, AgentScenario(transcript_, {quota}));
  CliRun run = Review();
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.out, "");
  // The message's line feed must come out as a backslash and an n, which keeps the warning on one
  // line. The final error has to follow on the very next line.
  EXPECT_TRUE(run.err.starts_with("warning: chunk 1/1 skipped: transient: provider reported an error "
                                  "(usageLimitExceeded): You've hit your usage limit.\\nUpgrade or wait.\n"
                                  "Error: transient: no chunk produced a valid structured answer\n"))
      << run.err;
  EXPECT_FALSE(BundleExists());
}

// An agent program's error answer to the prompt reaches standard error
// escaped: it cannot retitle the CI log, clear the screen or colour it.
TEST_F(ReviewLocalProvidersTest, LocalAgentProgramFailingThePromptCannotDriveTheTerminal) {
  env_.Set("KAVENOR_PROVIDER", "local");
  const nlohmann::json failure = {
      {"error", {{"code", -32603}, {"message", "\x1b]0;title\x07\x1b[2J\x1b[31mboom\x08"}, {"data", "\x1b[0m"}}}};
  // Built by hand because AgentScenario would append a successful result after the error. The
  // outer list holds the step lists, the inner one the steps.
  const nlohmann::json steps = nlohmann::json::array({failure});
  reviewtest::WriteFile(scenario_,
                        nlohmann::json{{"transcript", transcript_}, {"on", {{"session/prompt", {steps}}}}}.dump());
  CliRun run = Review();
  EXPECT_EQ(run.code, 5) << run.err;
  EXPECT_EQ(run.out, "");
  // The length is given because the set begins with a NUL: built from the pointer alone it would
  // be empty, and a search for no characters finds nothing, so the check would pass whatever was
  // printed.
  EXPECT_EQ(run.err.find_first_of(std::string("\x00\x1b\x07\x08\r", 5)), std::string::npos) << run.err;
  // Escape, bell and backspace must show as \x1b, \a and \b, in the error's data as well as in its
  // message.
  EXPECT_NE(run.err.find(R"(\x1b]0;title\a\x1b[2J\x1b[31mboom\b (code -32603): \x1b[0m)"), std::string::npos)
      << run.err;
  EXPECT_FALSE(BundleExists());
}

// An error answer during the handshake means the program cannot serve:
// a configuration error. One to session/new comes from a program that did
// start; the review ends at once, with no prompt sent.
TEST_F(ReviewLocalProvidersTest, LocalAgentProgramRefusingTheHandshakeOrTheSession) {
  env_.Set("KAVENOR_PROVIDER", "local");
  // The exit code depends on which method is refused, and the list of methods shows where the
  // conversation stopped. The second case scripts only session/new, so initialize gets the agent
  // program's own reply.
  const struct {
    const char* method;
    int code;
    std::string error;  // start of the message
    std::vector<std::string> methods;
  } cases[] = {
      {"initialize", 2, "config: build agent \"local\": ", {"initialize"}},
      {"session/new", 5, "internal: ", {"initialize", "session/new"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // Ensures that the methods compared below come from this case's run.
    reviewtest::fs::remove(transcript_);
    const nlohmann::json refusal = {{"error", {{"code", -32603}, {"message", "not signed in"}}}};
    const nlohmann::json answers = nlohmann::json::array({nlohmann::json::array({refusal})});
    reviewtest::WriteFile(scenario_, nlohmann::json{{"transcript", transcript_}, {"on", {{c.method, answers}}}}.dump());
    CliRun run = Review();
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("\nkavenor: " + c.error), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("not signed in (code -32603)"), std::string::npos) << run.err;
    EXPECT_FALSE(BundleExists());
    EXPECT_EQ(MethodsReceived(), c.methods);
  }
}

TEST_F(ReviewLocalProvidersTest, AIStudioProvider) {
  env_.Set("KAVENOR_PROVIDER", "gemini");
  CliRun run = Review();
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, kSummary);
  ExpectOneFinding("gemini");
  // Equality covers the model, the action, the trimmed key and the fact that a single request was
  // enough.
  EXPECT_EQ(models_.GeminiRequests(), std::vector<std::string>{"gemini-test:generateContent gm-test"});
}

TEST_F(ReviewLocalProvidersTest, PoolFallsBackToAWorkingMember) {
  env_.Set("KAVENOR_PROVIDER", "fallback");
  CliRun run = Review();
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, kSummary);
  // The member's finding lands in the bundle: it was asked with the same
  // instruction as a single agent, so its rule ids and language fit.
  ExpectOneFinding("fallback");
  const std::vector<std::string> requests = models_.OpenAIRequests();
  ASSERT_EQ(requests.size(), 1u);
  // The same golden file as for the single provider, so a prompt change that affects only one of
  // the two paths fails here.
  EXPECT_EQ(RequestForGolden(requests[0], base_, head_), reviewtest::ReadFile(kGolden));
}

// A blocked review is still a complete one: the summary is printed and the bundle written, and
// only the exit code and standard error report the block.
TEST_F(ReviewLocalProvidersTest, GateFailsOnABlockingFinding) {
  models_.Reply(200, Answer("critical"));
  CliRun run = Review({"--gate"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, kSummary);
  EXPECT_NE(run.err.find("kavenor: review blocked: blocking findings detected: 1\n"), std::string::npos) << run.err;
  EXPECT_EQ(Bundle()["findings"][0]["blocking"], true);
}

TEST_F(ReviewLocalProvidersTest, Failures) {
  struct Case {
    const char* name;
    std::string provider;
    std::optional<std::string> openai_key;
    int status;
    std::string answer;
    int code;
    std::string error;  // start of the message
    size_t requests;    // that reached the stand-in
  };
  // The counts tell which failures are retried. Configuration errors send nothing, 401 and 404
  // stop after one request, and an answer that is not the expected JSON leads to 6 requests for
  // the one chunk. A key of only white space counts as missing.
  const Case cases[] = {
      {"missing key", "gpt", std::nullopt, 200, Answer(), 2,
       "config: openai.api_key is required or OPENAI_API_KEY must be set", 0},
      {"blank key", "gpt", " \n", 200, Answer(), 2,
       "config: openai.api_key is required or OPENAI_API_KEY must be set", 0},
      {"unknown provider", "ghost", " sk-test\n", 200, Answer(), 2, "unknown defaults.provider \"ghost\"", 0},
      {"agent program missing", "missing", " sk-test\n", 200, Answer(), 2, "config: build agent \"missing\": ", 0},
      {"key refused, not retried", "gpt", " sk-test\n", 401, R"({"error":"invalid key"})", 2,
       "config: generate content: openai request failed: ", 1},
      {"unknown model, not retried", "gpt", " sk-test\n", 404, R"({"error":"no such model"})", 2,
       "config: generate content: openai request failed: ", 1},
      {"no chunk answered", "gpt", " sk-test\n", 200, "I would rather not.", 3,
       "transient: no chunk produced a valid structured answer", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only these two: a fresh reviewtest::ScopedEnv would also drop the
    // stand-in's URL.
    testutil::ScopedEnv provider("KAVENOR_PROVIDER", c.provider);
    testutil::ScopedEnv key("OPENAI_API_KEY", c.openai_key);
    models_.Reply(c.status, c.answer);
    // The record grows across cases, so only the difference counts. The 401 case goes from 0 to 1,
    // the 404 case from 1 to 2 and the last one from 2 to 8.
    const size_t before = models_.OpenAIRequests().size();

    CliRun run = Review();
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, "");
    // A warning may come first, so the error line is searched for; 7 is the length of "Error: ".
    // The same message must appear again on a line starting with "kavenor: ".
    const size_t error_at = run.err.find("Error: ");
    ASSERT_NE(error_at, std::string::npos) << run.err;
    EXPECT_TRUE(run.err.substr(error_at + 7).starts_with(c.error)) << run.err;
    EXPECT_NE(run.err.find("\nkavenor: " + c.error), std::string::npos) << run.err;
    EXPECT_FALSE(BundleExists());
    EXPECT_EQ(models_.OpenAIRequests().size() - before, c.requests);
    if (c.code == 3) {
      EXPECT_TRUE(run.err.starts_with("warning: chunk 1/1 skipped: transient: validate structured output: "))
          << run.err;
    }
  }
}

// The body is not the JSON of the API at all, though the status is 200. That ends the review after
// one request with exit code 5, whereas a well-formed reply with unusable text is asked for again
// and ends with 3.
TEST_F(ReviewLocalProvidersTest, UnreadableAnswerIsAnInternalError) {
  models_.ReplyRaw("<html>gateway</html>");
  CliRun run = Review();
  EXPECT_EQ(run.code, 5);
  EXPECT_TRUE(run.err.starts_with("Error: internal: generate content: parse openai response: ")) << run.err;
  EXPECT_EQ(models_.OpenAIRequests().size(), 1u);
  EXPECT_FALSE(BundleExists());
}

}  // namespace
}  // namespace kavenor::cmd
