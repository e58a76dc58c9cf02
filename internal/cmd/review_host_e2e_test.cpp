// `review github`, `review gitlab` and `review ado` end to end: a throw-away
// repository with a reviewable change, the scripted agent program as the
// provider and the code-host stand-ins in place of the hosts.
#include <gtest/gtest.h>

#include <atomic>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "internal/cmd/root.hpp"
#include "internal/cmd/testdata/review_test_support.hpp"
#include "pkg/testutil/test_repo.hpp"
#include "internal/platform/azure/testdata/fake_azure.hpp"
#include "internal/platform/github/testdata/fake_github.hpp"
#include "internal/platform/gitlab/testdata/fake_gitlab.hpp"
#include "pkg/testutil/scoped_env.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::cmd {
namespace {

using reviewtest::CliRun;
using azure::testing_support::FakeAzureDevOps;
using gitlab::testing_support::FakeGitLab;
using testing_support::FakeGitHub;

constexpr const char* kGitLabToken = "glpat-e2e-s3cret";
constexpr const char* kAzureToken = "ado-e2e-s3cret";

// The agent's answer: a blocking finding and an advisory one (the only kind
// a Code Quality report lists) on the changed line.
const char* const kAnswer =
    R"({"change_summary":["Compares against the limit"],"findings":[{"rule_id":"correctness.bound-check",)"
    R"("category":"correctness","severity":"high","confidence":0.9,"path":"app.py","start_line":3,"end_line":3,)"
    R"("title":"Off by one","message":"The bound admits one element too many.","evidence":"if a <= b and c:"},)"
    R"({"rule_id":"maintainability.magic-compare","category":"maintainability","severity":"medium",)"
    R"("confidence":0.9,"path":"app.py","start_line":3,"end_line":3,"title":"Unnamed rule",)"
    R"("message":"Name the comparison.","evidence":"if a <= b and c:"}]})";

class HostReviewEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.Write("app.py", "def f(a, b, c):\n    # compare\n    if a < b and c:\n        return 1\n");
    base_ = repo_.Commit("base");
    repo_.Write("app.py", "def f(a, b, c):\n    # compare\n    if a <= b and c:\n        return 1\n");
    head_ = repo_.Commit("head");
    const std::string scenario = repo_.outside() + "/scenario.json";
    // The transcript records every line the agent program receives, so it
    // exists once the program has started.
    transcript_ = repo_.outside() + "/transcript.log";
    reviewtest::WriteFile(scenario, reviewtest::AgentAnswering(kAnswer, {{"transcript", transcript_}}));
    reviewtest::WriteConfig(repo_.root(), std::string("defaults:\n  provider: local\nproviders:\n  local:\n"
                                                      "    type: generic_acp\n    generic_acp:\n"
                                                      "      cmd: [\"" KAVENOR_FAKE_ACP_AGENT "\", \"") +
                                              scenario + "\"]\n");
    const std::string event = repo_.outside() + "/event.json";
    reviewtest::WriteFile(event, reviewtest::PullRequestEvent(base_, head_));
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

  // A merge-request pipeline of project "group/app", merge request 3.
  void PointAtGitLab(const FakeGitLab& gitlab) {
    env_.Set("KAVENOR_GITLAB_API_URL", gitlab.APIBase());
    env_.Set("CI_PROJECT_PATH", "group/app");
    env_.Set("CI_MERGE_REQUEST_IID", "3");
    env_.Set("GITLAB_TOKEN", kGitLabToken);
  }

  // A pull-request build of the stand-in's one pull request, with the
  // pipeline's own access token.
  void PointAtAzure(const FakeAzureDevOps& azure) {
    env_.Set("SYSTEM_COLLECTIONURI", azure.CollectionURI());
    env_.Set("SYSTEM_TEAMPROJECT", "Team Project");
    env_.Set("BUILD_REPOSITORY_ID", "repo-guid");
    env_.Set("SYSTEM_PULLREQUEST_PULLREQUESTID", "12");
    env_.Set("SYSTEM_ACCESSTOKEN", kAzureToken);
  }

  std::string Artifact(const std::string& name) const {
    return reviewtest::ReadFile(repo_.root() + "/.artifacts/kavenor/" + name);
  }

  testutil::ScopedEnvWithout clean_{{"GITHUB_", "GITLAB_", "CI_", "SYSTEM_", "BUILD_", "AZURE_"}};
  testutil::Repo repo_;
  reviewtest::ScopedEnv env_;
  testutil::ScopedChdir chdir_{repo_.root()};
  FakeGitHub github_;
  std::string transcript_;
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

TEST_F(HostReviewEndToEndTest, GitLabPostsTheFindingThenTheSummariesAndNoFindingTwice) {
  FakeGitLab gitlab("Private-Token", kGitLabToken, "group%2Fapp", 3);
  PointAtGitLab(gitlab);
  const std::string discussions = "/api/v4/projects/group%2Fapp/merge_requests/3/discussions";

  const CliRun first = Review({"gitlab"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("mode=code-quality path=.artifacts/kavenor/codequality.json\n"
                           "mode=discussions path=.artifacts/kavenor/gitlab-discussions.json\n"
                           "mode=sarif path=.artifacts/kavenor/kavenor.sarif\n"
                           "mode=summary path=.artifacts/kavenor/summary.md\n"
                           "status=blocked blocking=1\n"),
            std::string::npos)
      << first.out;
  // Who publishes and what is already there are read first; then the
  // discussions mode posts the blocking finding and the advisory summary,
  // and the summary mode the review summary.
  EXPECT_EQ(gitlab.requests(), (std::vector<std::string>{"GET /api/v4/user", "GET " + discussions + "?per_page=100",
                                                         "POST " + discussions, "POST " + discussions,
                                                         "POST " + discussions}));
  const std::vector<FakeGitLab::Discussion> posted = gitlab.discussions();
  ASSERT_EQ(posted.size(), 3u);
  const nlohmann::json plan = nlohmann::json::parse(Artifact("gitlab-discussions.json"));
  EXPECT_EQ(posted[0].body, plan["plan"]["actions"][0]["Body"]) << plan.dump(2);
  EXPECT_NE(posted[0].body.find("correctness.bound-check"), std::string::npos);
  EXPECT_NE(posted[1].body.find("Name the comparison."), std::string::npos) << posted[1].body;
  EXPECT_EQ(posted[1].body.find("correctness.bound-check"), std::string::npos) << posted[1].body;
  EXPECT_EQ(posted[2].body, text::TrimSpace(Artifact("summary.md")));
  const nlohmann::json quality = nlohmann::json::parse(Artifact("codequality.json"));
  EXPECT_EQ(quality.size(), 1u);
  EXPECT_TRUE(nlohmann::json::parse(Artifact("kavenor.sarif")).contains("runs"));

  const CliRun second = Review({"gitlab"});
  ASSERT_EQ(second.code, 0) << second.err;
  // The finding's discussion is found on the host and not posted again;
  // the two summaries are posted with every run.
  const std::vector<FakeGitLab::Discussion> after = gitlab.discussions();
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[3].body, posted[1].body);
  EXPECT_EQ(after[4].body, posted[2].body);
  for (const auto* run : {&first, &second}) {
    EXPECT_EQ(run->out.find(kGitLabToken), std::string::npos);
    EXPECT_EQ(run->err.find(kGitLabToken), std::string::npos);
  }
}

TEST_F(HostReviewEndToEndTest, AzureDevOpsPostsThreadsStatusAndSummaryThenEditsTheSummary) {
  for (const char* name : {"ado", "azure"}) {
    SCOPED_TRACE(name);
    FakeAzureDevOps azure("Bearer " + std::string(kAzureToken));
    PointAtAzure(azure);
    const std::string pull_request = std::string("/org") + FakeAzureDevOps::kPullRequestPath;

    const CliRun first = Review({name});
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_NE(first.out.find("mode=threads path=.artifacts/kavenor/azure-threads.json\n"
                             "mode=status path=.artifacts/kavenor/azure-status.json\n"
                             "mode=summary path=.artifacts/kavenor/summary.md\n"
                             "status=blocked blocking=1\n"),
              std::string::npos)
        << first.out;
    // Threads, then status, then the summary thread.
    std::vector<std::string> operations;
    for (const auto& sent : azure.bodies()) operations.push_back(sent.operation);
    EXPECT_EQ(operations, (std::vector<std::string>{"Pull Request Threads_Create", "Pull Request Threads_Create",
                                                    "Pull Request Statuses_Create", "Pull Request Threads_Create"}));
    const std::vector<FakeAzureDevOps::Thread> threads = azure.threads();
    ASSERT_EQ(threads.size(), 3u);
    const nlohmann::json plan = nlohmann::json::parse(Artifact("azure-threads.json"));
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(threads[i].comments.at(0).content, plan["threads"]["actions"][i]["Body"]) << plan.dump(2);
    }
    const std::string summary = "<!-- kavenor:summary -->\n" + text::TrimSpace(Artifact("summary.md")) + "\n";
    EXPECT_EQ(threads[2].comments.at(0).content, summary);
    // The posted status says what the status artifact says.
    ASSERT_EQ(azure.statuses().size(), 1u);
    const nlohmann::json status = nlohmann::json::parse(Artifact("azure-status.json"))["status"];
    EXPECT_EQ(azure.statuses()[0]["state"], "failed");
    EXPECT_EQ(azure.statuses()[0]["state"], status["state"]);
    EXPECT_EQ(azure.statuses()[0]["description"], status["description"]);
    EXPECT_EQ(azure.statuses()[0]["context"]["genre"], status["context"]);

    const CliRun second = Review({name});
    ASSERT_EQ(second.code, 0) << second.err;
    // No finding's thread twice, a fresh status, the summary edited in place.
    operations.clear();
    for (const auto& sent : azure.bodies()) operations.push_back(sent.operation);
    EXPECT_EQ(std::vector<std::string>(operations.begin() + 4, operations.end()),
              (std::vector<std::string>{"Pull Request Statuses_Create", "Pull Request Thread Comments_Update"}));
    EXPECT_EQ(azure.threads().size(), 3u);
    EXPECT_EQ(azure.statuses().size(), 2u);
    EXPECT_EQ(azure.requests().back(),
              "PATCH " + pull_request + "/threads/" + std::to_string(threads[2].id) + "/comments/1?api-version=7.1");
    EXPECT_EQ(azure.threads()[2].comments.at(0).content, summary);
    for (const auto* run : {&first, &second}) {
      EXPECT_EQ(run->out.find(kAzureToken), std::string::npos);
      EXPECT_EQ(run->err.find(kAzureToken), std::string::npos);
    }
  }
}

TEST_F(HostReviewEndToEndTest, AzureDevOpsGitAreaOnAnotherHostIsNotFollowed) {
  FakeAzureDevOps azure("Bearer " + std::string(kAzureToken));
  PointAtAzure(azure);
  testutil::FakeServer elsewhere;
  std::atomic<int> elsewhere_hits = 0;
  elsewhere.server().Get(".*", [&](const httplib::Request&, httplib::Response&) { ++elsewhere_hits; });
  elsewhere.server().Post(".*", [&](const httplib::Request&, httplib::Response&) { ++elsewhere_hits; });
  elsewhere.server().Patch(".*", [&](const httplib::Request&, httplib::Response&) { ++elsewhere_hits; });
  azure.SetGitAreaLocation(elsewhere.URL("/gitarea/"));

  const CliRun run = Review({"ado"});
  ASSERT_EQ(run.code, 0) << run.err;
  // One warning line for the whole run, every request at the collection.
  const std::string warning = "warning: Azure DevOps named \"" + elsewhere.URL("/gitarea") + "\"";
  const size_t at = run.err.find(warning);
  ASSERT_NE(at, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(warning, at + 1), std::string::npos) << run.err;
  EXPECT_EQ(elsewhere_hits.load(), 0);
  EXPECT_EQ(azure.threads().size(), 3u);
  EXPECT_EQ(azure.statuses().size(), 1u);
  EXPECT_EQ(run.out.find(kAzureToken), std::string::npos);
  EXPECT_EQ(run.err.find(kAzureToken), std::string::npos);
}

// Every default output location is checked before the agent program
// starts: one behind a link out of the checkout fails the run at once, with
// the exit code of the step that would have written there; links that stay
// inside are written through.
TEST_F(HostReviewEndToEndTest, OutputLocationsAreCheckedBeforeTheAgentStarts) {
  const std::string outside = repo_.outside() + "/elsewhere";
  struct Case {
    const char* name;
    const char* link;
    std::string target;
    std::vector<std::string> args;
    int want_code;
    std::string want_err;
    std::vector<std::string> want_files;  // below the repository
  };
  const Case cases[] = {
      {"bundle folder linked out", ".artifacts", outside, {"github", "--mode", "sarif"}, 5,
       "kavenor: write .artifacts/kavenor/findings.json: .artifacts is a symbolic link that leaves the working "
       "directory\n",
       {}},
      {"artifact linked out", ".artifacts/kavenor/summary.md", outside + "/summary.md",
       {"github", "--out", "findings.json", "--feedback", "summary"}, 4,
       "kavenor: write .artifacts/kavenor/summary.md: .artifacts/kavenor/summary.md is a symbolic link that leaves "
       "the working directory\n",
       {}},
      {"artifacts folder linked inside", ".artifacts", "build/out", {"github", "--mode", "sarif,summary"}, 0, "",
       {"build/out/kavenor/findings.json", "build/out/kavenor/kavenor.sarif", "build/out/kavenor/summary.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(repo_.root() + "/.artifacts");
    std::filesystem::remove(transcript_);
    std::filesystem::create_directories(outside);
    const std::string link = repo_.root() + "/" + c.link;
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    std::filesystem::create_symlink(c.target, link);

    const CliRun run = Review(c.args);
    EXPECT_EQ(run.code, c.want_code) << run.err;
    EXPECT_EQ(std::filesystem::exists(transcript_), c.want_code == 0) << run.err;
    EXPECT_TRUE(run.err.ends_with(c.want_err)) << run.err;
    for (const std::string& file : c.want_files) {
      EXPECT_TRUE(std::filesystem::is_regular_file(repo_.root() + "/" + file)) << file;
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside));
  }
}

// An option value that a later step would refuse fails the run before the
// agent program starts, with that step's message and exit code, and
// leaves no bundle or artifact behind.
TEST_F(HostReviewEndToEndTest, InvalidOptionValuesNeverStartTheAgent) {
  const struct {
    std::vector<std::string> args;
    int want_code;
    std::string want_err;
  } cases[] = {
      {{"local", "--block-on", "severe"}, 2, "kavenor: config: invalid severity: severe\n"},
      {{"github", "--block-on", "Severe "}, 2, "kavenor: config: invalid severity: severe\n"},
      {{"local", "--review-checks", "perf,foo"}, 2,
       "kavenor: invalid review.checks value \"foo\"; supported values are bugs, performance, best-practices\n"},
      {{"gitlab", "--mode", "sarif,zzz"}, 4, "kavenor: unsupported mode \"zzz\" for platform gitlab\n"},
      {{"github", "--mode", "codequality"}, 4, "kavenor: unsupported mode \"codequality\" for platform github\n"},
      {{"ado", "--feedback", "loud"}, 2, "kavenor: invalid feedback \"loud\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CliRun run = Review(c.args);
    EXPECT_EQ(run.code, c.want_code) << run.err;
    EXPECT_TRUE(run.err.ends_with(c.want_err)) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(transcript_)) << "the agent program was started";
    EXPECT_FALSE(std::filesystem::exists(repo_.root() + "/.artifacts"));
  }
}

// Aliases and case variants of one mode publish it once, at its first place
// in the list, while the file pass still lists every mode as asked.
TEST_F(HostReviewEndToEndTest, EachModeIsPublishedOnceHoweverOftenItIsNamed) {
  FakeGitLab gitlab("Private-Token", kGitLabToken, "group%2Fapp", 3);
  PointAtGitLab(gitlab);
  FakeAzureDevOps azure("Bearer " + std::string(kAzureToken));
  PointAtAzure(azure);

  struct Case {
    std::vector<std::string> args;
    std::function<size_t()> posted;
    size_t want_posted;
    size_t want_mode_lines;
  };
  const Case cases[] = {
      {{"github", "--mode", "comments,inline,Comments"}, [&] { return github_.review_comments().size(); }, 2, 3},
      {{"github", "--mode", "check,check-run"}, [&] { return github_.check_runs().size(); }, 1, 2},
      // The finding and the advisory summary.
      {{"gitlab", "--mode", "discussions,threads"}, [&] { return gitlab.discussions().size(); }, 2, 2},
      {{"ado", "--mode", "threads,discussions"}, [&] { return azure.threads().size(); }, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    const size_t before = c.posted();
    const CliRun run = Review(c.args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(c.posted() - before, c.want_posted);
    size_t mode_lines = 0;
    for (size_t at = run.out.find("mode="); at != std::string::npos; at = run.out.find("mode=", at + 1)) ++mode_lines;
    EXPECT_EQ(mode_lines, c.want_mode_lines) << run.out;
  }
}

// The host refuses the publication of the second mode: the command fails
// with 4 after the artifacts are written, what the first mode published
// stays, and no mode line is printed.
TEST_F(HostReviewEndToEndTest, HostFailureLeavesTheEarlierPublication) {
  FakeGitLab gitlab("Private-Token", kGitLabToken, "group%2Fapp", 3);
  gitlab.FailPost(3, 500, "summary refused");  // after the finding and the advisory summary
  PointAtGitLab(gitlab);
  FakeAzureDevOps azure("Bearer " + std::string(kAzureToken));
  azure.FailPullRequestCall(4, 500, "status refused");  // after reading the threads and posting two
  PointAtAzure(azure);

  struct Case {
    const char* host;
    std::function<std::vector<std::string>()> published;  // the texts the host shows
    size_t want_published;
    const char* failed_mode_artifact;  // written by the file pass all the same
  };
  const Case cases[] = {
      {"gitlab",
       [&] {
         std::vector<std::string> texts;
         for (const auto& discussion : gitlab.discussions()) texts.push_back(discussion.body);
         return texts;
       },
       2, "summary.md"},
      {"ado",
       [&] {
         std::vector<std::string> texts;
         for (const auto& thread : azure.threads()) texts.push_back(thread.comments.at(0).content);
         for (const auto& status : azure.statuses()) texts.push_back(status.dump());
         return texts;
       },
       2, "azure-status.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::filesystem::remove_all(repo_.root() + "/.artifacts");
    const CliRun run = Review({c.host});
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_NE(run.err.find("status=500"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("mode="), std::string::npos) << run.out;
    const std::vector<std::string> published = c.published();
    EXPECT_EQ(published.size(), c.want_published);
    EXPECT_NE(published.at(0).find("correctness.bound-check"), std::string::npos) << published.at(0);
    const std::string summary = text::TrimSpace(Artifact("summary.md"));
    ASSERT_FALSE(summary.empty());
    for (const std::string& text : published) EXPECT_EQ(text.find(summary), std::string::npos) << text;
    EXPECT_FALSE(Artifact(c.failed_mode_artifact).empty());
    EXPECT_EQ(run.err.find(c.host == std::string("gitlab") ? kGitLabToken : kAzureToken), std::string::npos);
  }
}

// Which earlier comments are kavenor's: with the token's user known only
// that user's; bots only while it is unknown (an Actions or App token). A
// summary is a comment that begins with the marker, not one that quotes it.
TEST_F(HostReviewEndToEndTest, GitHubCountsOnlyItsOwnEarlierComments) {
  // The inline comments a first run posts, to show again as earlier ones.
  const CliRun learning = Review({"github", "--mode", "comments"});
  ASSERT_EQ(learning.code, 0) << learning.err;
  const std::vector<FakeGitHub::Comment> inline_bodies = github_.review_comments();
  ASSERT_EQ(inline_bodies.size(), 2u);

  const std::string marker = "<!-- kavenor:summary -->";
  struct Case {
    std::string name;
    std::string self;  // the login GET /user names; empty: refused
    std::string login, type;  // who wrote the earlier comments
    std::string summary;      // the earlier issue comment
    bool summary_edited;
    bool inline_recognised;
  };
  const Case cases[] = {
      {"self", "me", "me", "User", marker + "\nold", true, true},
      {"another bot, identity known", "me", "other-app[bot]", "Bot", marker + "\nold", false, false},
      {"another bot quoting the marker", "me", "other-app[bot]", "Bot", "quoting: " + marker, false, false},
      {"another user", "me", "someone", "User", marker + "\nold", false, false},
      {"self quoting the marker", "me", "me", "User", "quoting: " + marker, false, true},
      {"identity unknown, a bot", "", "github-actions[bot]", "Bot", marker + "\nold", true, true},
      {"identity unknown, a bot quoting", "", "github-actions[bot]", "Bot", "quoting: " + marker, false, true},
      {"identity unknown, a user", "", "someone", "User", marker + "\nold", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGitHub github(github_.token());
    github.SetSelfLogin(c.self);
    github.AddIssueComment(c.summary, c.type, c.login);
    for (const FakeGitHub::Comment& earlier : inline_bodies) {
      github.AddReviewComment(earlier.path, earlier.line, earlier.body, c.type, c.login);
    }
    env_.Set("KAVENOR_GITHUB_API_URL", github.BaseURL());

    const CliRun run = Review({"github", "--mode", "comments,summary"});
    ASSERT_EQ(run.code, 0) << run.err;
    size_t patches = 0;
    for (const auto& request : github.requests()) patches += request.method == "PATCH";
    EXPECT_EQ(patches, c.summary_edited ? 1u : 0u);
    const std::vector<FakeGitHub::Comment> issue_comments = github.issue_comments();
    ASSERT_EQ(issue_comments.size(), c.summary_edited ? 1u : 2u);
    EXPECT_TRUE(issue_comments.back().body.starts_with(marker + "\n")) << issue_comments.back().body;
    EXPECT_EQ(issue_comments[0].body == c.summary, !c.summary_edited) << issue_comments[0].body;
    EXPECT_EQ(github.review_comments().size(), c.inline_recognised ? 2u : 4u);
    EXPECT_EQ(run.err.find("earlier comments are not recognised"), std::string::npos) << run.err;
  }
}

// A discussion counts as an earlier one only when the token's user started
// it; when GitLab will not say who that is (a job token), none does, every
// finding is posted, and one warning line says so.
TEST_F(HostReviewEndToEndTest, GitLabCountsOnlyItsOwnEarlierDiscussions) {
  std::string finding_body;
  {
    FakeGitLab learning("Private-Token", kGitLabToken, "group%2Fapp", 3);
    PointAtGitLab(learning);
    const CliRun run = Review({"gitlab", "--mode", "discussions"});
    ASSERT_EQ(run.code, 0) << run.err;
    finding_body = learning.discussions().at(0).body;
  }
  constexpr int64_t kOtherUser = 77;
  constexpr int64_t kOtherBot = 78;  // a project access token's bot user
  const std::string forbidden = R"({"message":"403 Forbidden"})";
  struct Case {
    std::string name;
    std::string token_header;  // Job-Token: the job token, which may not ask who it is
    int64_t author;
    bool recognised;
    std::string refusal;  // GitLab's answer to a token that may not ask
    std::string shown;    // how the warning quotes it
  };
  const Case cases[] = {
      {"self", "Private-Token", FakeGitLab::kUserID, true, forbidden, forbidden},
      {"another user", "Private-Token", kOtherUser, false, forbidden, forbidden},
      {"another bot", "Private-Token", kOtherBot, false, forbidden, forbidden},
      {"identity unknown", "Job-Token", FakeGitLab::kUserID, false, forbidden, forbidden},
      // A proxy's page that would retitle the CI log, clear the screen,
      // colour the line and overwrite a character.
      {"identity unknown, page with terminal controls", "Job-Token", FakeGitLab::kUserID, false,
       "<title>\x1b]0;pwned\x07</title>\x1b[2J\x1b[31mForbidden\x08!\n</html>",
       R"(<title>\x1b]0;pwned\a</title>\x1b[2J\x1b[31mForbidden\b!\n</html>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGitLab gitlab(c.token_header, kGitLabToken, "group%2Fapp", 3);
    gitlab.SetUserRefusal(c.refusal);
    gitlab.Seed({.id = "d-earlier", .body = finding_body, .author_id = c.author});
    PointAtGitLab(gitlab);
    if (c.token_header == "Job-Token") {
      env_.Set("GITLAB_TOKEN", std::nullopt);
      env_.Set("CI_JOB_TOKEN", kGitLabToken);
    }

    const CliRun run = Review({"gitlab", "--mode", "discussions"});
    ASSERT_EQ(run.code, 0) << run.err;
    // The finding (unless recognised) and the advisory summary.
    EXPECT_EQ(gitlab.discussions().size(), 1u + (c.recognised ? 1u : 2u));
    const std::string warning = "warning: GitLab: cannot learn whom the token publishes as (platform api GET " +
                                gitlab.APIBase() + "/user failed: status=403 body=" + c.shown +
                                "); earlier comments are not recognised, so every finding is posted\n";
    EXPECT_EQ(run.err.find(warning) != std::string::npos, c.token_header == "Job-Token") << run.err;
    EXPECT_EQ(run.err.find_first_of("\x1b\x07\x08"), std::string::npos) << run.err;
  }
}

// The summary thread edited is the one the pipeline's identity started with
// the marker first; when Azure DevOps will not say who that is, a new one is
// started and one warning line says so.
TEST_F(HostReviewEndToEndTest, AzureDevOpsEditsOnlyItsOwnSummaryThread) {
  const std::string marker = "<!-- kavenor:summary -->";
  struct Case {
    std::string name;
    bool identity_known;
    std::string author, content;
    bool edited;
  };
  const Case cases[] = {
      {"self", true, FakeAzureDevOps::kIdentity, marker + "\nold", true},
      {"another user", true, "0000aaaa-0000-4000-8000-000000000001", marker + "\nold", false},
      {"self quoting the marker", true, FakeAzureDevOps::kIdentity, "quoting: " + marker, false},
      {"identity unknown", false, FakeAzureDevOps::kIdentity, marker + "\nold", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAzureDevOps azure("Bearer " + std::string(kAzureToken));
    azure.SetIdentityKnown(c.identity_known);
    azure.Seed({.id = 50, .comments = {{.id = 1, .content = c.content, .author = c.author}}});
    PointAtAzure(azure);

    const CliRun run = Review({"ado", "--mode", "threads,summary"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<FakeAzureDevOps::Thread> threads = azure.threads();
    // The earlier thread, the two findings' and, unless edited, a new summary.
    ASSERT_EQ(threads.size(), c.edited ? 3u : 4u);
    EXPECT_EQ(threads[0].comments.at(0).content != c.content, c.edited) << threads[0].comments.at(0).content;
    const std::string warning = "warning: Azure DevOps: cannot learn whom the token publishes as";
    const size_t at = run.err.find(warning);
    EXPECT_EQ(at != std::string::npos, !c.identity_known) << run.err;
    if (at != std::string::npos) {
      EXPECT_EQ(run.err.find(warning, at + 1), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("connection data unavailable"), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace kavenor::cmd
