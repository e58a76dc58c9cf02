/*
 * Runs fetching, planning and publishing against FakeGitLab, a loopback server that keeps its
 * discussions between calls, and compares the bodies and requests it recorded. The code under test
 * finds the server through environment variables, so a test clears inherited CI and GitLab
 * variables before it sets its own. Further tests cover author checks, failures, refusals, the job
 * token header and the choice of API address.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/gitlab/api.hpp"
#include "internal/platform/gitlab/gitlab.hpp"
#include "internal/platform/gitlab/testdata/fake_gitlab.hpp"
#include "pkg/testutil/scoped_env.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::gitlab {
namespace {

using testing_support::FakeGitLab;
using testutil::ScopedEnv;

// Several tests search request lines and error texts for this value, so it must not occur in a
// path or message for any other reason.
constexpr const char* kToken = "glpat-s3cret";
// The project path is unescaped here, while the fake is built with its escaped form
// grp%2Fsub%2Fapp; requests match only if the client escapes the slashes. The iid must equal the
// fake's 7.
const Context kContext{.ProjectPath = "grp/sub/app", .MergeRequestIID = "7", .BaseSHA = "b", .HeadSHA = "h"};
// High and critical findings get discussions of their own; medium ones end up in the advisory
// summary.
const std::vector<std::string> kLevels = {"high"};

// Only id, severity and line vary, and none of them is shown in the body. Two findings at
// different lines thus have different thread keys but the same text, which the matching tests rely
// on.
findings::Finding PublishedFinding(std::string id, std::string severity, int64_t line) {
  findings::Finding finding;
  finding.ID = std::move(id);
  finding.RuleID = "security.sql-injection";
  finding.Category = "security";
  finding.Severity = std::move(severity);
  finding.Confidence = 0.9;
  finding.Path = "src/db.go";
  finding.StartLine = line;
  finding.Message = "Query built from input.";
  finding.Provider = "codex";
  return finding;
}

// Gives the compact JSON that posted() is compared with byte for byte, so an extra field in a
// request would show as a difference.
std::string BodyJSON(const std::string& body) { return nlohmann::json{{"body", body}}.dump(); }

// Member order matters: inherited variables are cleared first, then the fake starts, and only then
// can its address be put into the environment. Destruction runs backwards, so the address is
// withdrawn before the server stops.
class PublishTest : public ::testing::Test {
 protected:
  testutil::ScopedEnvWithout clean_{{"CI_", "GITLAB_", "KAVENOR_GITLAB_"}};
  FakeGitLab fake_{"Private-Token", kToken, "grp%2Fsub%2Fapp", 7};
  ScopedEnv base_{"KAVENOR_GITLAB_API_URL", fake_.APIBase()};
  callctx::Context ctx_;
};

TEST_F(PublishTest, ReRunPostsNoFindingTwice) {
  // "b" and "d" differ only in their line, which a general discussion does
  // not show: their texts are the same.
  std::vector<findings::Finding> first_run = {PublishedFinding("a", "high", 1), PublishedFinding("b", "critical", 2),
                                              PublishedFinding("d", "high", 5), PublishedFinding("m", "medium", 3)};
  first_run[0].Message = "Query built from a header.";
  fake_.Seed({"note", "added 1 commit", true});
  // Odd shapes in the listing are passed over.
  for (const char* raw : {R"({"id": "x1", "notes": [{"body": "b", "system": null}]})", R"({"id": "x2"})",
                          R"({"id": "x3", "notes": [{"body": 7}]})", R"({"id": "x4", "notes": []})", "[]"}) {
    fake_.Seed({.raw = nlohmann::json::parse(raw)});
  }
  // Six seeded discussions and the four posted by the first run make ten, two to a page.
  fake_.SetPageSize(2);  // the second run reads five pages

  auto state = FetchExistingState(ctx_, kKindAPIToken, kToken, nullptr, kContext, first_run, kLevels);
  ASSERT_TRUE(state.has_value()) << state.error().Text();
  const DiscussionPlan plan = PlanDiscussions(*state, first_run, kLevels);
  ASSERT_TRUE(PublishDiscussions(ctx_, kKindAPIToken, kToken, nullptr, kContext, plan).has_value());
  // None of the seeded entries stands for a finding, so a, b and d are all posted in input order,
  // and the summary holding m follows.
  EXPECT_EQ(fake_.posted(), (std::vector<std::string>{BodyJSON(plan.Actions[0].Body), BodyJSON(plan.Actions[1].Body),
                                                      BodyJSON(plan.Actions[2].Body),
                                                      BodyJSON(text::TrimSpace(plan.AdvisorySummary))}));

  // The second run changes the text of "a" and adds "c", a third finding
  // with the text of "b" and "d": the host shows that text twice only.
  std::vector<findings::Finding> second_run = first_run;
  // The thread key of "a" stays the same, but its new text is not on the host, so it has to be
  // posted again.
  second_run[0].Message = "Query built from a cookie.";
  second_run.push_back(PublishedFinding("c", "high", 4));
  state = FetchExistingState(ctx_, kKindAPIToken, kToken, nullptr, kContext, second_run, kLevels);
  ASSERT_TRUE(state.has_value()) << state.error().Text();
  const DiscussionPlan again = PlanDiscussions(*state, second_run, kLevels);
  std::vector<std::string> types;
  for (const DiscussionAction& action : again.Actions) types.push_back(action.Type);
  // The order is a, b, d, c. Each posted text accounts for one finding only: the two copies are
  // used up by "b" and "d", which leaves "c" to be created.
  EXPECT_EQ(types, (std::vector<std::string>{"create", "skip", "skip", "create"}));

  // The fake's list runs on over both runs, so the count marks where the second begins.
  const size_t before = fake_.posted().size();
  ASSERT_TRUE(PublishDiscussions(ctx_, kKindAPIToken, kToken, nullptr, kContext, again).has_value());
  const std::vector<std::string> posted = fake_.posted();
  // The advisory summary goes out again although it is unchanged, because it is never matched
  // against earlier discussions.
  EXPECT_EQ(std::vector<std::string>(posted.begin() + static_cast<std::ptrdiff_t>(before), posted.end()),
            (std::vector<std::string>{BodyJSON(again.Actions[0].Body), BodyJSON(again.Actions[3].Body),
                                      BodyJSON(text::TrimSpace(again.AdvisorySummary))}));

  const std::string path = "/api/v4/projects/grp%2Fsub%2Fapp/merge_requests/7/discussions";
  const std::vector<std::string> requests = fake_.requests();
  // The identity is asked for before the listing, since without it no discussion could be counted
  // as the publisher's own.
  EXPECT_EQ(requests.front(), "GET /api/v4/user");
  EXPECT_EQ(requests[1], "GET " + path + "?per_page=100");
  // The first request names no page. This one has its parameters in the order of the fake's Link
  // header, which shows that later pages are reached by following the next link.
  EXPECT_NE(std::find(requests.begin(), requests.end(), "GET " + path + "?page=5&per_page=100"), requests.end());
  // The token belongs in a header and must not show up in a request target.
  for (const std::string& request : requests) EXPECT_EQ(request.find(kToken), std::string::npos);
}

TEST(FetchExistingStateTest, OnlyDiscussionsOfThePublishingUserCount) {
  testutil::ScopedEnvWithout clean({"CI_", "GITLAB_", "KAVENOR_GITLAB_"});
  const std::vector<findings::Finding> all = {PublishedFinding("a", "high", 1)};
  // The seeded text comes from the planner itself, so it matches exactly and only the author or an
  // unknown user can change the outcome.
  const std::string body = PlanDiscussions(std::nullopt, all, kLevels).Actions[0].Body;
  struct Case {
    const char* name;
    std::string header;  // the token's kind as GitLab sees it
    // When false, the fake answers GET /user with 403.
    bool user_known;
    int64_t author;  // of the seeded discussion holding the finding's exact text
    std::string want_type;
  };
  // Only the first case may skip. In the last two the identity stays unknown, and the finding is
  // posted again even though the publishing user did write the seeded text.
  const Case cases[] = {
      {"written by the token's user", "Private-Token", true, FakeGitLab::kUserID, "skip"},
      {"forged by another user", "Private-Token", true, 9, "create"},
      {"user unknown", "Private-Token", false, FakeGitLab::kUserID, "create"},
      {"job token may not ask", "Job-Token", true, FakeGitLab::kUserID, "create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGitLab fake(c.header, kToken, "grp%2Fsub%2Fapp", 7);
    ScopedEnv base("KAVENOR_GITLAB_API_URL", fake.APIBase());
    fake.SetUserKnown(c.user_known);
    fake.Seed({.id = "d1", .body = body, .author_id = c.author});
    const std::string kind(c.header == "Job-Token" ? kKindJobToken : kKindAPIToken);
    auto state = FetchExistingState(callctx::Context(), kind, kToken, nullptr, kContext, all, kLevels);
    // An unknown user is no failure: the call succeeds without a state, and planning then creates
    // everything.
    ASSERT_TRUE(state.has_value()) << state.error().Text();
    EXPECT_EQ(PlanDiscussions(*state, all, kLevels).Actions[0].Type, c.want_type);
    for (const std::string& request : fake.requests()) EXPECT_EQ(request.find(kToken), std::string::npos);
  }
}

// Only the ends are trimmed; the blank line inside the summary stays. The blank summary in the
// middle reports success, yet just two bodies arrive.
TEST_F(PublishTest, SummaryIsTrimmedAndABlankOneIsNotPosted) {
  ASSERT_TRUE(PublishSummaryDiscussion(ctx_, kKindAPIToken, kToken, "\n  ## Review\n\nall good \n", nullptr, kContext)
                  .has_value());
  ASSERT_TRUE(PublishSummaryDiscussion(ctx_, kKindAPIToken, kToken, " \n\t", nullptr, kContext).has_value());
  // Every call makes a new discussion; earlier ones are left alone.
  ASSERT_TRUE(PublishSummaryDiscussion(ctx_, kKindAPIToken, kToken, "## Review", nullptr, kContext).has_value());
  EXPECT_EQ(fake_.posted(),
            (std::vector<std::string>{R"({"body":"## Review\n\nall good"})", R"({"body":"## Review"})"}));
}

TEST_F(PublishTest, FirstFailureEndsThePassAndKeepsEarlierDiscussions) {
  const std::vector<findings::Finding> all = {PublishedFinding("a", "high", 1), PublishedFinding("b", "high", 2),
                                              PublishedFinding("c", "high", 3)};
  // The second POST, for "b", gets a 500 with an empty body, and the error text then shows the
  // status line in place of the body.
  fake_.FailPost(2, 500, "");
  auto published =
      PublishDiscussions(ctx_, kKindAPIToken, kToken, nullptr, kContext, PlanDiscussions(std::nullopt, all, kLevels));
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(
      published.error().Text(),
      "platform api POST " + fake_.APIBase() +
          "/projects/grp%2Fsub%2Fapp/merge_requests/7/discussions failed: status=500 body=500 Internal Server Error");
  // Only "a" is left. The fake would have accepted a third POST, so a count of one also shows that
  // "c" was not tried.
  EXPECT_EQ(fake_.discussions().size(), 1u);
}

TEST_F(PublishTest, RefusalsCarryTheHostsAnswer) {
  // The first three cases end in the host's own status and message. The last three have texts that
  // name no request, as the project or iid is rejected beforehand. A lone tab counts as a missing
  // iid, while " 7" is not trimmed and fails to parse.
  struct Case {
    std::string name;
    std::string kind;
    std::string token;
    Context context;
    std::string want;
  } cases[] = {
      {"WrongToken", "gitlab_token", "glpat-other", kContext,
       "platform api POST " + fake_.APIBase() +
           "/projects/grp%2Fsub%2Fapp/merge_requests/7/discussions failed: status=401 body={\"message\":\"401 "
           "Unauthorized\"}"},
      {"JobTokenGoesInItsOwnHeader", "ci_job_token", kToken, kContext,
       "platform api POST " + fake_.APIBase() +
           "/projects/grp%2Fsub%2Fapp/merge_requests/7/discussions failed: status=401 body={\"message\":\"401 "
           "Unauthorized\"}"},
      {"UnknownProject",
       "gitlab_token",
       kToken,
       {.ProjectPath = "grp/other app", .MergeRequestIID = "7"},
       "platform api POST " + fake_.APIBase() +
           "/projects/grp%2Fother%20app/merge_requests/7/discussions failed: status=404 body={\"message\":\"404 "
           "Project Not Found\"}"},
      {"BlankProject",
       "gitlab_token",
       kToken,
       {.ProjectPath = " ", .MergeRequestIID = "7"},
       "missing GitLab repository/project"},
      {"BlankIID",
       "gitlab_token",
       kToken,
       {.ProjectPath = "p", .MergeRequestIID = "\t"},
       "missing GitLab merge request iid"},
      {"IIDWithLeadingBlank",
       "gitlab_token",
       kToken,
       {.ProjectPath = "p", .MergeRequestIID = " 7"},
       R"(invalid GitLab merge request iid " 7": parsing " 7": invalid syntax)"},
  };
  for (const Case& c : cases) {
    // A summary takes a single POST and no plan, so the error can only come from building the
    // client or from that request.
    auto published = PublishSummaryDiscussion(ctx_, c.kind, c.token, "summary", nullptr, c.context);
    ASSERT_FALSE(published.has_value()) << c.name;
    EXPECT_EQ(published.error().Text(), c.want) << c.name;
    // The token must stay out of the message, whichever step refused.
    EXPECT_EQ(published.error().Text().find(c.token), std::string::npos) << c.name;
  }
  EXPECT_TRUE(fake_.discussions().empty());
}

// The fake refuses a request that lacks the Job-Token header or carries Private-Token beside it,
// so an accepted post proves that exactly the right one was sent.
TEST(JobTokenTest, SentAsJobTokenHeader) {
  testutil::ScopedEnvWithout clean({"CI_", "GITLAB_", "KAVENOR_GITLAB_"});
  FakeGitLab fake("Job-Token", "job-s3cret", "grp%2Fsub%2Fapp", 7);
  // The added slash must be dropped when the path is joined, because the fake compares the whole
  // path and a double slash would give a 404.
  ScopedEnv base("CI_API_V4_URL", fake.APIBase() + "/");
  ASSERT_TRUE(
      PublishSummaryDiscussion(callctx::Context(), "ci_job_token", "job-s3cret", "s", nullptr, kContext).has_value());
  EXPECT_EQ(fake.posted(), std::vector<std::string>{R"({"body":"s"})"});
}

TEST(APIBaseURLTest, VariablesThenAnHttpsWebURLThenThePublicService) {
  struct Case {
    std::string name;
    std::optional<std::string> kavenor_url, ci_url;
    std::string web_url;
    std::string want;
  } cases[] = {
      {"OwnVariableTrimmed", " https://gl.example/api/v4/ \n", "https://ci.example/api/v4", "",
       "https://gl.example/api/v4"},
      {"OwnVariableBlank", "  ", "http://ci.example:8080/api/v4", "", "http://ci.example:8080/api/v4"},
      {"WebURLWithPortAndSubPath", std::nullopt, std::nullopt, "https://gl.example:8443/grp/sub/app",
       "https://gl.example:8443/api/v4"},
      {"WebURLUserInfoDropped", std::nullopt, std::nullopt, "https://u:p@gl.example/grp/app",
       "https://gl.example/api/v4"},
      {"PlainHttpWebURL", std::nullopt, std::nullopt, "http://gl.example/grp/app", "https://gitlab.com/api/v4"},
      {"WebURLWithoutScheme", std::nullopt, std::nullopt, "gl.example/grp/app", "https://gitlab.com/api/v4"},
      {"Nothing", std::nullopt, std::nullopt, " ", "https://gitlab.com/api/v4"},
  };
  for (const Case& c : cases) {
    // Clearing has to come before the two settings below, or it would remove them again.
    testutil::ScopedEnvWithout clean({"CI_", "KAVENOR_GITLAB_"});
    ScopedEnv own("KAVENOR_GITLAB_API_URL", c.kavenor_url);
    ScopedEnv ci("CI_API_V4_URL", c.ci_url);
    EXPECT_EQ(gitLabAPIBaseURL({.WebURL = c.web_url}), c.want) << c.name;
  }
}

}  // namespace
}  // namespace kavenor::gitlab
