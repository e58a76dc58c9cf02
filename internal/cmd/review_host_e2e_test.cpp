// `review github` and `review gitlab` end to end: a throw-away repository
// with a reviewable change, the scripted agent program as the provider and
// the code-host stand-in in place of the host.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/cmd/root.hpp"
#include "internal/cmd/testdata/review_test_support.hpp"
#include "pkg/testutil/test_repo.hpp"
#include "internal/platform/github/testdata/fake_github.hpp"
#include "pkg/testutil/scoped_env.hpp"

namespace kavenor::cmd {
namespace {

using reviewtest::CliRun;
using testing_support::FakeGitHub;

// The agent's answer: a blocking finding and an advisory one (the only kind
// a Code Quality report lists) on the changed line.
const char* const kAnswer =
    R"({"change_summary":["Compares against the limit"],"findings":[{"rule_id":"correctness.bound-check",)"
    R"("category":"correctness","severity":"high","confidence":0.9,"path":"app.py","start_line":3,"end_line":3,)"
    R"("title":"Off by one","message":"The bound admits one element too many.","evidence":"if a <= b and c:"},)"
    R"({"rule_id":"maintainability.magic-compare","category":"maintainability","severity":"medium",)"
    R"("confidence":0.9,"path":"app.py","start_line":3,"end_line":3,"title":"Unnamed rule",)"
    R"("message":"Name the comparison.","evidence":"if a <= b and c:"}]})";

std::string AgentScenario() {
  nlohmann::json chunk = {
      {"notify",
       {{"method", "session/update"},
        {"params",
         {{"sessionId", "sess-1"},
          {"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", kAnswer}}}}}}}}}};
  nlohmann::json steps = nlohmann::json::array({chunk, {{"result", {{"stopReason", "end_turn"}}}}});
  return nlohmann::json{{"on", {{"session/prompt", {steps}}}}}.dump();
}

class HostReviewEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.Write("app.py", "def f(a, b, c):\n    # compare\n    if a < b and c:\n        return 1\n");
    base_ = repo_.Commit("base");
    repo_.Write("app.py", "def f(a, b, c):\n    # compare\n    if a <= b and c:\n        return 1\n");
    head_ = repo_.Commit("head");
    const std::string scenario = repo_.outside() + "/scenario.json";
    reviewtest::WriteFile(scenario, AgentScenario());
    reviewtest::WriteConfig(repo_.root(), std::string("defaults:\n  provider: local\nproviders:\n  local:\n"
                                                      "    type: generic_acp\n    generic_acp:\n"
                                                      "      cmd: [\"" KAVENOR_FAKE_ACP_AGENT "\", \"") +
                                              scenario + "\"]\n");
    const std::string event = repo_.outside() + "/event.json";
    reviewtest::WriteFile(event, nlohmann::json{{"number", 5},
                                                {"pull_request",
                                                 {{"base", {{"sha", base_}, {"repo", {{"full_name", "octo/app"}}}}},
                                                  {"head", {{"sha", head_}, {"repo", {{"full_name", "octo/app"}}}}}}}}
                                     .dump());
    env_.Set("GITHUB_EVENT_NAME", "pull_request");
    env_.Set("GITHUB_EVENT_PATH", event);
    env_.Set("GITHUB_REPOSITORY", "octo/app");
    env_.Set("GITHUB_TOKEN", github_.token());
    env_.Set("KAVENOR_GITHUB_API_URL", github_.BaseURL());
  }

  CliRun Review(std::vector<std::string> args) {
    args.insert(args.begin(), "review");
    for (const std::string& extra : {std::string("--base"), base_, std::string("--head"), head_,
                                     std::string("--context-lines"), std::string("0")}) {
      args.push_back(extra);
    }
    stream::StringWriter out;
    stream::StringWriter err;
    const int code = Execute(args, out, err);
    return CliRun{.code = code, .out = out.text(), .err = err.text()};
  }

  testutil::ScopedEnvWithout clean_{{"GITHUB_", "GITLAB_", "CI_", "SYSTEM_", "BUILD_", "AZURE_"}};
  testutil::Repo repo_;
  reviewtest::ScopedEnv env_;
  testutil::ScopedChdir chdir_{repo_.root()};
  FakeGitHub github_;
  std::string base_;
  std::string head_;
};

TEST_F(HostReviewEndToEndTest, GitHubPublishesOnceAndEditsTheSummaryOnTheNextRun) {
  const CliRun first = Review({"github", "--gate"});
  EXPECT_EQ(first.code, 1) << first.err;  // the gate: one blocking finding
  EXPECT_NE(first.err.find("review blocked: blocking findings detected: 1"), std::string::npos) << first.err;
  EXPECT_NE(first.out.find("mode=check_run path=.artifacts/kavenor/github-checkrun.json\n"
                           "mode=github_comments path=.artifacts/kavenor/github-comments.json\n"
                           "mode=sarif path=.artifacts/kavenor/kavenor.sarif\n"
                           "mode=summary path=.artifacts/kavenor/summary.md\n"),
            std::string::npos)
      << first.out;
  ASSERT_EQ(github_.check_runs().size(), 1u);
  EXPECT_EQ(github_.check_runs()[0]["head_sha"], head_);
  EXPECT_EQ(github_.check_runs()[0]["conclusion"], "failure");
  ASSERT_EQ(github_.review_comments().size(), 2u);
  EXPECT_EQ(github_.review_comments()[0].path, "app.py");
  EXPECT_EQ(github_.review_comments()[0].line, 3);
  EXPECT_EQ(github_.review_comments()[0].commit_id, head_);
  ASSERT_EQ(github_.issue_comments().size(), 1u);

  const CliRun second = Review({"github"});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(github_.check_runs().size(), 2u);
  EXPECT_EQ(github_.review_comments().size(), 2u);
  ASSERT_EQ(github_.issue_comments().size(), 1u);
  EXPECT_TRUE(github_.issue_comments()[0].body.starts_with("<!-- kavenor:summary -->\n"));
  EXPECT_EQ(second.err.find(github_.token()), std::string::npos);
}

TEST_F(HostReviewEndToEndTest, GitLabCodeQualityWritesGitLabsFormatAndPostsNothing) {
  env_.Set("CI_PROJECT_PATH", "group/app");
  env_.Set("CI_MERGE_REQUEST_IID", "3");
  env_.Set("GITLAB_TOKEN", "glpat-test");
  env_.Set("KAVENOR_GITLAB_API_URL", "http://127.0.0.1:9/api/v4");  // nothing listens there
  const CliRun run = Review({"gitlab", "--mode", "code-quality"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("mode=code-quality path=.artifacts/kavenor/codequality.json\n"), std::string::npos);
  const nlohmann::json report =
      nlohmann::json::parse(reviewtest::ReadFile(repo_.root() + "/.artifacts/kavenor/codequality.json"));
  ASSERT_EQ(report.size(), 1u) << run.out << run.err;
  EXPECT_EQ(report[0]["check_name"], "maintainability.magic-compare");
  EXPECT_EQ(report[0]["location"]["path"], "app.py");
  EXPECT_TRUE(github_.requests().empty());
}

}  // namespace
}  // namespace kavenor::cmd
