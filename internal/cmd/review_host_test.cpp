// The host subcommands of `review` with an injected engine and the GitHub
// stand-in: the fork guard, the order file pass -> credential -> live pass,
// the mode lines and every exit code of the flow.
#include "internal/cmd/review_host.hpp"

#include <gtest/gtest.h>

#include "internal/cmd/exit.hpp"
#include "internal/cmd/root.hpp"
#include "internal/cmd/testdata/review_test_support.hpp"
#include "internal/platform/github/testdata/fake_github.hpp"
#include "pkg/testutil/scoped_env.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::cmd {
namespace {

using reviewtest::RunCli;
using testing_support::FakeGitHub;
namespace fs = std::filesystem;

// The category is the rule text before the first dot, so "security.sql" gives "security". A rule
// without a dot makes find return npos, and the whole rule becomes the category. It is read from
// f.RuleID because rule has already been moved from by then.
findings::Finding MakeFinding(std::string path, int64_t line, std::string rule, std::string severity, bool blocking) {
  findings::Finding f;
  f.RuleID = std::move(rule);
  f.Category = f.RuleID.substr(0, f.RuleID.find('.'));
  f.Severity = std::move(severity);
  f.Confidence = 0.9;
  f.Path = std::move(path);
  f.StartLine = line;
  f.EndLine = line;
  f.Title = "Title";
  f.Message = "Message for " + f.RuleID;
  f.Evidence = "evidence";
  f.Blocking = blocking;
  f.Provider = "fake";
  return f;
}

// The result the injected engine hands back. One finding blocks and one does not, which is where
// "status=blocked blocking=1" and the two review comments in the tests below come from. Changing
// the findings changes the expected request lists and gate text as well.
reviewer::Result SampleResult() {
  reviewer::Result result;
  result.Bundle.Version = "v1";
  result.Bundle.BaseSHA = "base-sha";
  result.Bundle.HeadSHA = "head-sha";
  result.Bundle.Language = "en";
  result.Bundle.ReviewChecks = {"bugs"};
  result.Bundle.ChangeSummary = {"Adds a query."};
  result.Bundle.Files = {{"src/db.go", "modified"}};
  // Both findings sit in the same file but on different lines and under different rules, so they
  // stay two separate comments when published.
  result.Bundle.Findings = {MakeFinding("src/db.go", 12, "security.sql", "critical", true),
                            MakeFinding("src/db.go", 40, "correctness.nil", "medium", false)};
  result.ChangedFiles = 1;
  result.ReviewableFiles = 1;
  return result;
}

// Base and head name the same repository, so this event is not a fork. It is the fixture's
// default, and tests that need a fork replace it through SetEvent.
const char* const kPullRequestEvent = R"({
  "number": 7,
  "pull_request": {
    "base": {"sha": "base-sha", "repo": {"full_name": "octo/app"}},
    "head": {"sha": "head-sha", "repo": {"full_name": "octo/app"}}
  }
})";

// Differs from kPullRequestEvent only in the head repository name, so a different outcome between
// the two can come only from the fork rule.
const char* const kForkEvent = R"({
  "number": 7,
  "pull_request": {
    "base": {"sha": "base-sha", "repo": {"full_name": "octo/app"}},
    "head": {"sha": "head-sha", "repo": {"full_name": "stranger/app"}}
  }
})";

class HostReviewTest : public testing::Test {
 protected:
  HostReviewTest()
      : clean_({"GITHUB_", "GITLAB_", "CI_", "SYSTEM_", "BUILD_", "AZURE_"}), chdir_(dir_.path()) {
    reviewtest::WriteConfig(dir_.path(), reviewtest::kMinimalConfig);
    env_.Set("KAVENOR_GITHUB_API_URL", fake_.BaseURL());
    env_.Set("GITHUB_TOKEN", fake_.token());
    env_.Set("GITHUB_REPOSITORY", "octo/app");
    // The starting event is a same-repository pull request, the case in which publishing is
    // allowed.
    SetEvent("pull_request", kPullRequestEvent);
  }

  // The event file lives in outside_, not in the checkout, as the review must find it through
  // GITHUB_EVENT_PATH. A second call in the same test writes the same file name again, so only the
  // latest event is in effect.
  void SetEvent(const std::string& name, const std::string& event) {
    env_.Set("GITHUB_EVENT_NAME", name);
    env_.Set("GITHUB_EVENT_PATH", outside_.Write("event.json", event));
  }

  // Runs one `review` command line with an engine that does no work: it counts its calls, records
  // the review ID it was asked for and returns a canned result. The command tree is built anew for
  // each call, so parsed flags do not carry over from one run to the next, while fake_ and the
  // artifacts do.
  reviewtest::CliRun Review(std::vector<std::string> args) {
    ++runs_;
    auto root = newRootCommandWithRunner(
        [this](const callctx::Context&, const config::Config&, const reviewer::Options& options) {
          ++engine_calls_;
          review_id_ = options.ReviewID;
          // A copy is taken because the return statement moves from it; result_ has to stay whole
          // for the next run in the same test.
          reviewer::Result result = result_;
          // The ID is passed back as it came in, so artifacts and comments carry the one the
          // command chose, not one fixed by the sample.
          result.Bundle.ReviewID = options.ReviewID;
          return errors::Result<reviewer::Result>(std::move(result));
        });
    // The subcommand goes in front of whatever the caller gave, so {"--config-dir", dir, "github"}
    // becomes review --config-dir dir github.
    args.insert(args.begin(), "review");
    return RunCli(*root, args);
  }

  // Turns the recorded requests into "METHOD path" strings in the order they arrived, which lets
  // one comparison check the set, the count and the order at once.
  std::vector<std::string> RequestLines() const {
    std::vector<std::string> lines;
    for (const auto& r : fake_.requests()) lines.push_back(r.method + " " + r.path);
    return lines;
  }

  // The path is built from dir_, the checkout in which the command writes its .artifacts
  // directory.
  bool ArtifactExists(const std::string& name) const { return fs::exists(dir_ / (".artifacts/kavenor/" + name)); }

  testutil::ScopedEnvWithout clean_;
  reviewtest::ScopedEnv env_;
  testutil::TempDir dir_;
  testutil::TempDir outside_;
  testutil::ScopedChdir chdir_;
  FakeGitHub fake_;
  // Tests may alter this before calling Review; the engine reads it at the time of the call.
  reviewer::Result result_ = SampleResult();
  int runs_ = 0;
  int engine_calls_ = 0;
  std::string review_id_;
};

TEST_F(HostReviewTest, GitHubDefaultProfilePublishesInModeOrderAndNothingTwice) {
  // The exit code is 0 although the output reports a blocking finding, because --gate is not
  // given. The "gate" row of ExitCodesOfTheFlow shows the same result exiting with 1.
  const auto first = Review({"github"});
  ASSERT_EQ(first.code, 0) << first.err;
  // Who publishes is asked once and the state of the comments read first,
  // then the modes go out in order.
  EXPECT_EQ(RequestLines(), (std::vector<std::string>{
                                "GET /user",
                                "GET /repos/octo/app/pulls/7/comments",
                                "POST /repos/octo/app/check-runs",
                                "POST /repos/octo/app/pulls/7/comments",
                                "POST /repos/octo/app/pulls/7/comments",
                                "GET /repos/octo/app/issues/7/comments",
                                "POST /repos/octo/app/issues/7/comments",
                            }));
  // Only the end of the output is compared, so lines printed earlier by the file pass do not
  // matter, but the mode order and the final status line do.
  EXPECT_TRUE(first.out.ends_with("mode=check_run path=.artifacts/kavenor/github-checkrun.json\n"
                                  "mode=github_comments path=.artifacts/kavenor/github-comments.json\n"
                                  "mode=sarif path=.artifacts/kavenor/kavenor.sarif\n"
                                  "mode=summary path=.artifacts/kavenor/summary.md\n"
                                  "status=blocked blocking=1\n"))
      << first.out;
  EXPECT_EQ(review_id_, "github");
  EXPECT_EQ(fake_.review_comments().size(), 2u);

  // Only the request log is emptied. The comments stored by the first run stay, and the second run
  // depends on finding them.
  fake_.ClearRequests();
  const auto second = Review({"github"});
  ASSERT_EQ(second.code, 0) << second.err;
  // The check run is posted again, the two review comments are recognised and not posted, and the
  // summary is changed in place with PATCH under the ID it got in the first run.
  EXPECT_EQ(RequestLines(), (std::vector<std::string>{
                                "GET /user",
                                "GET /repos/octo/app/pulls/7/comments",
                                "POST /repos/octo/app/check-runs",
                                "GET /repos/octo/app/issues/7/comments",
                                "PATCH /repos/octo/app/issues/comments/" +
                                    std::to_string(fake_.issue_comments().at(0).id),
                            }));
  // The stored state confirms it: still two review comments and one summary after two runs.
  EXPECT_EQ(fake_.review_comments().size(), 2u);
  EXPECT_EQ(fake_.issue_comments().size(), 1u);
}

TEST_F(HostReviewTest, SummaryCommentCanBeSwitchedOff) {
  // The block is appended to the minimal configuration as top-level YAML, replacing the file the
  // constructor wrote.
  reviewtest::WriteConfig(dir_.path(), std::string(reviewtest::kMinimalConfig) +
                                           "platforms:\n  github:\n    summary_comment:\n      enabled: false\n");
  const auto run = Review({"github", "--feedback", "summary"});
  ASSERT_EQ(run.code, 0) << run.err;
  // With summary feedback and no summary comment there is nothing to compare against existing
  // comments, so even the GET requests disappear. The summary file is still written, since the
  // switch concerns the comment alone.
  EXPECT_EQ(RequestLines(), (std::vector<std::string>{"POST /repos/octo/app/check-runs"}));
  EXPECT_TRUE(ArtifactExists("summary.md"));
}

// Each row combines an event name, a head repository, a token and a place for the configuration. A
// fork under pull_request, or without a token, is reviewed but not published. Under
// pull_request_target with a token, in-tree configuration stops the run before the engine, and
// configuration from outside lets it publish.
TEST_F(HostReviewTest, ForkGuard) {
  // A deleted fork shows no head repository at all.
  const std::string deleted_fork = R"({"number": 7, "pull_request": {
    "base": {"sha": "base-sha", "repo": {"full_name": "octo/app"}}, "head": {"sha": "head-sha", "repo": null}}})";
  // The repo key is absent here and null in deleted_fork. Both must count as a fork: an unknown
  // head repository may not pass as the base repository.
  const std::string no_head_repo = R"({"number": 7, "pull_request": {
    "base": {"sha": "base-sha", "repo": {"full_name": "octo/app"}}, "head": {"sha": "head-sha"}}})";
  struct Case {
    const char* name;
    std::string event_name;
    std::string event;
    bool token;
    bool config_outside;
    int want_code;
    std::string want_text;  // in stdout for 0, in stderr otherwise
    bool want_engine;
    bool want_published;
  };
  // The message contains the full path of the configuration inside this test's checkout, so it can
  // only be built at run time.
  const std::string refused = "refusing configuration " + (dir_ / ".config/kavenor/config.yaml") +
                              " from the checkout of a fork pull request under pull_request_target: pass "
                              "--config-dir with a trusted configuration outside the checkout";
  const Case cases[] = {
      {"fork under pull_request is skipped", "pull_request", kForkEvent, true, false, 0, "publish=skipped-fork\n",
       true, false},
      {"fork under pull_request_target without a token is skipped", "pull_request_target", kForkEvent, false, false,
       0, "publish=skipped-fork\n", true, false},
      {"fork under pull_request_target with in-tree configuration is refused", "pull_request_target", kForkEvent,
       true, false, 2, refused, false, false},
      {"fork under pull_request_target with a trusted configuration publishes", "pull_request_target", kForkEvent,
       true, true, 0, "mode=summary", true, true},
      {"deleted fork under pull_request_target with in-tree configuration is refused", "pull_request_target",
       deleted_fork, true, false, 2, refused, false, false},
      {"head without a repository under pull_request_target is refused", "pull_request_target", no_head_repo, true,
       false, 2, refused, false, false},
      {"deleted fork under pull_request is skipped", "pull_request", deleted_fork, true, false, 0,
       "publish=skipped-fork\n", true, false},
      {"deleted fork under pull_request_target with a trusted configuration publishes", "pull_request_target",
       deleted_fork, true, true, 0, "mode=summary", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetEvent(c.event_name, c.event);
    // An empty optional removes the variable. Setting it on every row keeps a row without a token
    // from affecting the next one.
    env_.Set("GITHUB_TOKEN", c.token ? std::optional<std::string>(fake_.token()) : std::nullopt);
    // The rows share one fixture, so requests, artifacts and the engine count are cleared before
    // each run; otherwise a skipped row could see what a publishing row left.
    fake_.ClearRequests();
    fs::remove_all(dir_ / ".artifacts");
    engine_calls_ = 0;
    std::vector<std::string> args = {"github"};
    // Declared in the loop body so that the directory outlives the Review call and is gone before
    // the next row.
    testutil::TempDir trusted;
    if (c.config_outside) {
      // The configuration sits under kavenor/ inside the directory given to --config-dir, just as
      // it sits under .config/kavenor/ in the checkout.
      reviewtest::WriteFile(trusted / "kavenor/config.yaml", reviewtest::kMinimalConfig);
      args.insert(args.begin(), {"--config-dir", trusted.path()});
    }
    const auto run = Review(args);
    EXPECT_EQ(run.code, c.want_code) << run.err;
    EXPECT_NE((c.want_code == 0 ? run.out : run.err).find(c.want_text), std::string::npos) << run.out << run.err;
    EXPECT_EQ(engine_calls_ > 0, c.want_engine);
    EXPECT_EQ(!fake_.requests().empty(), c.want_published);
    // The two files tell the stages apart. findings.json follows the engine, summary.md follows
    // the publishing passes, so a skipped fork leaves the first without the second and a refused
    // run leaves neither.
    EXPECT_EQ(ArtifactExists("summary.md"), c.want_published);
    EXPECT_EQ(ArtifactExists("findings.json"), c.want_engine);
    // The token must not show up in either stream, whatever the outcome of the row.
    EXPECT_EQ(run.out.find(fake_.token()), std::string::npos);
    EXPECT_EQ(run.err.find(fake_.token()), std::string::npos);
  }
}

TEST_F(HostReviewTest, TheEventIsReadOnceBeforeTheAgentRuns) {
  // What runs during the review may rewrite the event file; the fork rule
  // and the passes keep the event as it was when the run began.
  SetEvent("pull_request", kForkEvent);
  const std::string event_path = outside_ / "event.json";
  // Builds its own runner instead of using Review, because the engine itself has to change the
  // event file in the middle of the run.
  auto root = newRootCommandWithRunner(
      [&](const callctx::Context&, const config::Config&, const reviewer::Options& options) {
        // The fork event becomes a same-repository event while the engine runs. If the command
        // read the file again afterwards, it would publish, and the three checks at the end would
        // fail.
        reviewtest::WriteFile(event_path, kPullRequestEvent);
        reviewer::Result result = result_;
        result.Bundle.ReviewID = options.ReviewID;
        return errors::Result<reviewer::Result>(std::move(result));
      });
  const auto run = RunCli(*root, {"review", "github"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("publish=skipped-fork\n"), std::string::npos) << run.out;
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_FALSE(ArtifactExists("summary.md"));
}

// The rows show which stage ends the run. Bad option values stop it before the engine, with 2 for
// feedback or severity and 4 for a mode; a missing credential gives 2 and a host error gives 4,
// both after the artifacts are written; the gate gives 1 at the end of a complete run.
TEST_F(HostReviewTest, ExitCodesOfTheFlow) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool token;
    int fail_status;  // answer of the check-run request, 0 for none
    int want_code;
    std::string want_err;
    bool want_engine;
    bool want_artifacts;
  };
  const Case cases[] = {
      {"invalid feedback before anything runs", {"github", "--feedback", "loud"}, true, 0, 2,
       "invalid feedback \"loud\"", false, false},
      {"invalid feedback is left to the file pass with --mode", {"github", "--feedback", "loud", "--mode", "sarif"},
       true, 0, 0, "", true, true},
      {"missing credential after the file pass", {"github"}, false, 0, 2,
       "platforms.github.auth.token or GITHUB_TOKEN is required for review github", true, true},
      {"host failure", {"github"}, true, 500, 4, "status=500", true, true},
      // Option values the passes would refuse are refused before the engine.
      {"unsupported mode", {"github", "--mode", "bogus"}, true, 0, 4, "unsupported mode \"bogus\" for platform github",
       false, false},
      {"unsupported mode after a supported one", {"github", "--mode", "sarif,zzz"}, true, 0, 4,
       "unsupported mode \"zzz\" for platform github", false, false},
      {"invalid block-on", {"github", "--block-on", "severe"}, true, 0, 2, "config: invalid severity: severe", false,
       false},
      {"gate", {"github", "--gate"}, true, 0, 1, "review blocked: blocking findings detected: 1", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGitHub fake;
    env_.Set("KAVENOR_GITHUB_API_URL", fake.BaseURL());
    env_.Set("GITHUB_TOKEN", c.token ? std::optional<std::string>(fake.token()) : std::nullopt);
    if (c.fail_status != 0) fake.FailRequest("POST", "/check-runs", {c.fail_status, ""});
    fs::remove_all(dir_ / ".artifacts");
    engine_calls_ = 0;
    const auto run = Review(c.args);
    EXPECT_EQ(run.code, c.want_code) << run.err;
    // A row with an empty want_err passes here for any output, because find returns 0 for an empty
    // string.
    EXPECT_NE(run.err.find(c.want_err), std::string::npos) << run.err;
    EXPECT_EQ(engine_calls_ > 0, c.want_engine);
    // The SARIF file stands for the file pass as a whole: it exists in the rows with a missing
    // credential or a failing host, since that pass runs before either matters.
    EXPECT_EQ(fs::exists(dir_ / ".artifacts/kavenor/kavenor.sarif"), c.want_artifacts);
    // Without a credential the run must end before its first request, not after the host has
    // turned one down.
    if (!c.token) {
      EXPECT_TRUE(fake.requests().empty());
    }
    EXPECT_EQ(run.err.find(fake.token()), std::string::npos);
  }
}

TEST_F(HostReviewTest, GitLabCodeQualityPublishesNothing) {
  env_.Set("CI_PROJECT_PATH", "group/app");
  env_.Set("CI_MERGE_REQUEST_IID", "3");
  env_.Set("GITLAB_TOKEN", "glpat");
  // A run that tried to publish would get a connection error and could not exit with 0, so success
  // shows that this mode only writes its file even with a token and a merge request at hand.
  env_.Set("KAVENOR_GITLAB_API_URL", "http://127.0.0.1:9/api/v4");  // nothing listens there
  const auto run = Review({"gitlab", "--mode", "code-quality"});
  ASSERT_EQ(run.code, 0) << run.err;
  // Compares everything from the first "mode=" on, so an additional mode line would fail the test.
  // If no such text is printed, substr throws and the test fails there.
  EXPECT_EQ(run.out.substr(run.out.find("mode=")),
            "mode=code-quality path=.artifacts/kavenor/codequality.json\nstatus=blocked blocking=1\n");
  EXPECT_TRUE(ArtifactExists("codequality.json"));
}

TEST_F(HostReviewTest, AdoWithoutCredentialWritesArtifactsThenExitsTwo) {
  // Both spellings lead to the same host: the engine sees the review ID "ado" and the error names
  // "review ado" in either case. The fixture has removed the SYSTEM_, BUILD_ and AZURE_ variables,
  // so no credential can come from the machine.
  for (const char* name : {"ado", "azure"}) {
    SCOPED_TRACE(name);
    fs::remove_all(dir_ / ".artifacts");
    const auto run = Review({name});
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_NE(run.err.find("is required for review ado"), std::string::npos) << run.err;
    EXPECT_EQ(review_id_, "ado");
    // These files must exist despite exit code 2, because the credential is asked for only after
    // the file pass.
    for (const char* file : {"azure-threads.json", "azure-status.json", "summary.md"}) {
      EXPECT_TRUE(ArtifactExists(file)) << file;
    }
  }
}

TEST(HostDisplayNameTest, Table) {
  EXPECT_EQ(hostDisplayName("ado"), "Azure DevOps");
  EXPECT_EQ(hostDisplayName("gitlab"), "GitLab");
  EXPECT_EQ(hostDisplayName("github"), "GitHub");
  // A name that matches no host falls back to "GitHub" instead of an empty string or an error.
  EXPECT_EQ(hostDisplayName("other"), "GitHub");
}

}  // namespace
}  // namespace kavenor::cmd
