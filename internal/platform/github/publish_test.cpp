/*
 * Drives the GitHub publishing functions over real HTTP against a fake server in the same process,
 * then checks the requests, check runs and comments it recorded. The fixture points
 * KAVENOR_GITHUB_API_URL at its own fake; table tests build a fresh fake for each row and redirect
 * the variable to it for that row. PublishAll runs a whole pass, from reading the state to posting
 * the summary, and stops at the first error. Since the fake keeps comments between passes, calling
 * PublishAll again shows what a later run adds, edits or leaves alone.
 */
#include <gtest/gtest.h>


#include "internal/platform/github/github.hpp"
#include "pkg/testutil/golden.hpp"
#include "internal/platform/github/testdata/fake_github.hpp"
#include "pkg/testutil/scoped_env.hpp"

namespace kavenor::github {
namespace {

using testing_support::FakeGitHub;

// Makes a one-line finding, with EndLine equal to StartLine. Severity, rule and message end up in
// the comment text, as in `**[high][security.sql]**`, so a different default severity would break
// the bodies spelled out in the tests below.
findings::Finding MakeFinding(std::string id, std::string path, int64_t line, std::string rule,
                              std::string message, std::string severity = "high") {
  findings::Finding f;
  f.ID = std::move(id);
  f.Path = std::move(path);
  f.StartLine = line;
  f.EndLine = line;
  f.RuleID = std::move(rule);
  f.Confidence = 0.9;
  f.Severity = std::move(severity);
  f.Title = "title";
  f.Message = std::move(message);
  return f;
}

// The requests as a golden file shows them: method, path, then the body.
std::string Transcript(const std::vector<FakeGitHub::Recorded>& requests) {
  // Query strings and headers are left out, so a golden file shows how many pages were fetched but
  // not the paging parameters.
  std::string out;
  for (const auto& r : requests) out += r.method + " " + r.path + "\n" + r.body + "\n\n";
  return out;
}

// Runs the GitHub side of a host review as the live pass does: state from
// the pull request, then the check run, the inline comments and the summary.
class GitHubPublishTest : public testing::Test {
 protected:
  GitHubPublishTest() : clean_({"GITHUB_", "CI_", "SYSTEM_", "BUILD_", "KAVENOR_GITHUB_"}), api_("KAVENOR_GITHUB_API_URL", fake_.BaseURL()) {}

  // Runs one pass for the commit in context_; a test changes context_.HeadSHA between calls to
  // stand for a new push. The first error is returned at once, and whatever was posted before it
  // stays in the fake. A refused GET /user, which is the fake's default, does not end the pass.
  errors::Status PublishAll(const std::vector<findings::Finding>& findings, const std::string& summary) {
    findings::FindingsBundle bundle;
    bundle.HeadSHA = context_.HeadSHA;
    bundle.Findings = findings;
    // The identity is learned once per run and serves both lookups.
    const platformapi::PublishingIdentity identity = PublishingIdentityOf(callctx::Context(), fake_.token(), nullptr);
    auto state =
        FetchExistingState(callctx::Context(), fake_.token(), nullptr, context_, findings, "balanced", &identity);
    if (!state) return errors::Fail(state.error());
    // The state was read before anything was posted, so the plan compares the findings with
    // earlier runs only and not with comments of this pass.
    const CommentPlan plan = PlanInlineCommentsWithProfile(*state, findings, "balanced");
    if (auto ok = PublishCheckRun(callctx::Context(), fake_.token(), nullptr, context_,
                                  BuildCheckRunPayload(summary, context_, bundle));
        !ok) {
      return ok;
    }
    // Each warning is copied into a string, as the view need not outlive the callback. The list is
    // not reset between passes, so a check at the end of a test covers every pass it made.
    if (auto ok = PublishInlineComments(callctx::Context(), fake_.token(), nullptr, context_, plan,
                                        [this](std::string_view line) { warnings_.emplace_back(line); });
        !ok) {
      return ok;
    }
    return PublishSummaryComment(callctx::Context(), fake_.token(), summary, nullptr, context_, &identity);
  }

  // Bodies come in the order they were stored, so comparing the whole list also shows that older
  // comments were neither changed nor dropped.
  std::vector<std::string> ReviewCommentBodies() const {
    std::vector<std::string> bodies;
    for (const auto& c : fake_.review_comments()) bodies.push_back(c.body);
    return bodies;
  }

  // The order of these members matters: fake_ must exist before api_ reads its URL, and clean_
  // must come before api_ because its prefix "KAVENOR_GITHUB_" covers the very variable that api_
  // sets.
  testutil::ScopedEnvWithout clean_;
  FakeGitHub fake_;
  testutil::ScopedEnv api_;
  // Repository and number form the request paths, such as /repos/octo/app/pulls/7/comments, which
  // tests match by suffix.
  Context context_{.BaseSHA = "base1", .HeadSHA = "head1", .PullRequestNumber = 7, .Repository = "octo/app"};
  std::vector<std::string> warnings_;
};

TEST_F(GitHubPublishTest, SecondRunPostsNoCommentTwiceAndEditsTheSummary) {
  const std::vector<findings::Finding> first = {
      MakeFinding("id-a", "src/a.go", 10, "security.sql", "Query built from input"),
      MakeFinding("id-b", "src/b.go", 20, "correctness.nil", "Nil map write"),
  };
  ASSERT_TRUE(PublishAll(first, "# Summary one").has_value());
  testutil::ExpectGolden(Transcript(fake_.requests()), "requests_first_run.txt");
  ASSERT_EQ(fake_.review_comments().size(), 2u);
  ASSERT_EQ(fake_.issue_comments().size(), 1u);

  // A new commit: new finding ids, one message changed, one finding new.
  fake_.ClearRequests();
  context_.HeadSHA = "head2";
  const std::vector<findings::Finding> second = {
      MakeFinding("id-a2", "src/a.go", 10, "security.sql", "Query built from input"),
      MakeFinding("id-b2", "src/b.go", 20, "correctness.nil", "Nil map write in loop"),
      MakeFinding("id-c2", "src/c.go", 5, "performance.alloc", "Allocation in hot loop"),
  };
  ASSERT_TRUE(PublishAll(second, "# Summary two").has_value());
  testutil::ExpectGolden(Transcript(fake_.requests()), "requests_second_run.txt");
  // Finding ids play no part in matching. The SQL finding is unchanged and is not posted again;
  // the nil finding keeps its path, line and rule but has a new message, so it gets a second
  // comment beside the old one; the third is new. That makes 2 + 2 = 4.
  EXPECT_EQ(ReviewCommentBodies(),
            (std::vector<std::string>{"**[high][security.sql]**\n\nQuery built from input",
                                      "**[high][correctness.nil]**\n\nNil map write",
                                      "**[high][correctness.nil]**\n\nNil map write in loop",
                                      "**[high][performance.alloc]**\n\nAllocation in hot loop"}));
  // Still one issue comment: the second pass replaced the body of the first summary.
  ASSERT_EQ(fake_.issue_comments().size(), 1u);
  EXPECT_EQ(fake_.issue_comments()[0].body, "<!-- kavenor:summary -->\n# Summary two\n");

  // A third run with the same findings posts no comment at all.
  fake_.ClearRequests();
  ASSERT_TRUE(PublishAll(second, "# Summary two").has_value());
  EXPECT_EQ(fake_.review_comments().size(), 4u);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(GitHubPublishTest, StateReadsEveryPageOfReviewCommentsFromBotsOnly) {
  // With the two comments added below the list holds 152 entries. At the fake's maximum of 100 a
  // page, the match is number 151 and falls on page two; at the default page size of 30 there
  // would be six pages and the request count below would not hold.
  for (int i = 0; i < 150; ++i) fake_.AddReviewComment("other.go", i + 1, "**[low][style.x]**\n\nnoise");
  const auto finding = MakeFinding("id-a", "src/a.go", 10, "security.sql", "Query built from input");
  // The matching comment stands on the second page...
  fake_.AddReviewComment("src/a.go", 10, FormatBody(finding));
  // ...and a person's identical comment elsewhere does not count.
  fake_.AddReviewComment("src/p.go", 1, "**[high][security.sql]**\n\nsame", "User");

  auto state = FetchExistingState(callctx::Context(), fake_.token(), nullptr, context_, {finding}, "balanced");

  ASSERT_TRUE(state.has_value()) << state.error().Text();
  // The key is path, line and rule; the value is the id of the current finding, not anything read
  // from the comment.
  EXPECT_EQ(*state, (ExistingState{{"src/a.go:10:security.sql", "id-a"}}));
  int list_requests = 0;
  // The comparison adds 0 or 1. The suffix match works on every page because the recorded path has
  // no query.
  for (const auto& r : fake_.requests()) list_requests += r.method == "GET" && r.path.ends_with("/pulls/7/comments");
  EXPECT_EQ(list_requests, 2);

  // Only a person wrote the same text: the comment is posted.
  auto by_person = FetchExistingState(callctx::Context(), fake_.token(), nullptr, context_,
                                      {MakeFinding("id-p", "src/p.go", 1, "security.sql", "same")}, "balanced");
  ASSERT_TRUE(by_person.has_value());
  // Finding no match is a success that holds an empty optional, not an error.
  EXPECT_EQ(*by_person, std::nullopt);
}

TEST_F(GitHubPublishTest, SummaryCommentIsTakenOverOnlyFromThePublisher) {
  struct Case {
    const char* name;
    std::string self_login;  // empty: GET /user is refused, as for GitHub Actions' token
    std::string user_type, login;  // of the marked comment
    int padding;  // comments before the marked comment
    bool want_edit;
  };
  // Padding places the marked comment: at 100 a page, 3 keeps it on the first page, 120 puts it on
  // the second and 250 on the third. An empty self_login leaves only the Bot type to go by; with a
  // login, the author's name must match it, regardless of case.
  const Case cases[] = {
      {"bot marker on the first page is edited", "", "Bot", "github-actions[bot]", 3, true},
      {"a person's marker is left alone", "", "User", "someone", 0, false},
      {"a bot marker on the third page is edited", "", "Bot", "github-actions[bot]", 250, true},
      {"the token's own marker is edited", "octocat", "User", "octocat", 120, true},
      {"the own login in other case", "octocat", "User", "OctoCat", 0, true},
      {"another person's marker is left alone", "octocat", "User", "mallory", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGitHub fake;
    // Overrides the fixture's variable until the end of the row, so the calls reach this row's
    // fake and not fake_.
    testutil::ScopedEnv api("KAVENOR_GITHUB_API_URL", fake.BaseURL());
    fake.SetSelfLogin(c.self_login);
    for (int i = 0; i < c.padding; ++i) fake.AddIssueComment("chatter", "User");
    fake.AddIssueComment("<!-- kavenor:summary -->\nold", c.user_type, c.login);

    // No identity is passed, so the function has to look up the token's user itself. The spaces
    // around the text must be gone from the stored body.
    ASSERT_TRUE(PublishSummaryComment(callctx::Context(), fake.token(), "  new  ", nullptr, context_).has_value());

    const auto comments = fake.issue_comments();
    const std::string want = "<!-- kavenor:summary -->\nnew\n";
    if (c.want_edit) {
      // The marked comment was added last, so after an edit it is still the last one and the count
      // is unchanged: 251 for a padding of 250.
      ASSERT_EQ(comments.size(), static_cast<size_t>(c.padding) + 1);
      EXPECT_EQ(comments.back().body, want);
      EXPECT_EQ(fake.requests().back().method, "PATCH");
    } else {
      // The foreign comment must keep its old text, with a new summary placed after it.
      ASSERT_EQ(comments.size(), static_cast<size_t>(c.padding) + 2);
      EXPECT_EQ(comments[comments.size() - 2].body, "<!-- kavenor:summary -->\nold");
      EXPECT_EQ(comments.back().body, want);
      EXPECT_EQ(fake.requests().back().method, "POST");
    }
    // The token belongs in the Authorization header only.
    for (const auto& request : fake.requests()) EXPECT_EQ(request.body.find(fake.token()), std::string::npos);
  }
}

TEST_F(GitHubPublishTest, StateCountsOnlyCommentsOfThePublisher) {
  const auto finding = MakeFinding("id-a", "src/a.go", 10, "security.sql", "Query built from input");
  struct Case {
    const char* name;
    std::string self_login;  // empty: GET /user is refused
    std::string user_type, login;  // of the comment holding the finding's exact text
    std::string want_type;
  };
  const Case cases[] = {
      {"a bot's", "", "Bot", "github-actions[bot]", "skip"},
      {"a person's while the token cannot say who it is", "", "User", "octocat", "create"},
      {"the token's own login", "octocat", "User", "octocat", "skip"},
      {"forged by another person", "octocat", "User", "mallory", "create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGitHub fake;
    testutil::ScopedEnv api("KAVENOR_GITHUB_API_URL", fake.BaseURL());
    fake.SetSelfLogin(c.self_login);
    // The body is exactly what the publisher would write, so only the author decides whether it
    // counts.
    fake.AddReviewComment("src/a.go", 10, FormatBody(finding), c.user_type, c.login);
    auto state = FetchExistingState(callctx::Context(), fake.token(), nullptr, context_, {finding}, "balanced");
    ASSERT_TRUE(state.has_value()) << state.error().Text();
    // A finding that is already posted keeps its entry in the plan, marked "skip", so Actions[0]
    // exists in both outcomes.
    EXPECT_EQ(PlanInlineCommentsWithProfile(*state, {finding}, "balanced").Actions[0].Type, c.want_type);
  }
}

TEST_F(GitHubPublishTest, OffDiffLineIsSkippedWithOneWarning) {
  // The fake refuses src/b.go:99 with a 422 that names the field pull_request_review_thread.line.
  // The refused finding is the second of three, so the two stored comments show that posting went
  // on after it.
  fake_.SetDiffLines({"src/a.go:10", "src/c.go:5"});
  const std::vector<findings::Finding> all = {
      MakeFinding("id-a", "src/a.go", 10, "security.sql", "in the diff"),
      MakeFinding("id-b", "src/b.go", 99, "correctness.nil", "context line"),
      MakeFinding("id-c", "src/c.go", 5, "performance.alloc", "in the diff too"),
  };
  ASSERT_TRUE(PublishAll(all, "summary").has_value());
  EXPECT_EQ(fake_.review_comments().size(), 2u);
  EXPECT_EQ(warnings_, std::vector<std::string>{
                           "warning: inline comment on src/b.go:99 skipped: the line is not part of the pull "
                           "request's diff"});
  // The finding still reaches the check run.
  ASSERT_EQ(fake_.check_runs().size(), 1u);
  // Annotations are built from the bundle and not from the comment plan, so all three findings are
  // there.
  EXPECT_EQ(fake_.check_runs()[0]["output"]["annotations"].size(), 3u);
}

TEST_F(GitHubPublishTest, FailuresEndThePassAndKeepWhatWasPosted) {
  // An empty token means the fake's own, an empty method means that no failure is set up, and nth
  // 0 fails every matching request.
  struct Case {
    const char* name;
    std::string token;
    std::string method, path_suffix;
    FakeGitHub::Failure failure;
    int nth;
    std::string want_error_tail;
    size_t want_review_comments;
  };
  const std::string base_path = "/repos/octo/app";
  // The second row fails only the second POST, so one comment remains. The third is a 422 about
  // commit_id, which must end the pass, unlike the 422 for a line outside the diff. With an empty
  // failure body the fake sets no content, and the error is expected to show the status and its
  // reason instead.
  const Case cases[] = {
      {"bad credentials", "wrong-token", "", "", {0, ""}, 0,
       R"( failed: status=401 body={"message":"Bad credentials","status":"401"})", 0},
      {"server error on the second inline comment", "", "POST", "/pulls/7/comments", {500, ""}, 2,
       " failed: status=500 body=500 Internal Server Error", 1},
      {"422 for another reason is a failure", "", "POST", "/pulls/7/comments",
       {422, R"({"message":"Validation Failed","errors":[{"field":"commit_id","code":"invalid"}]})"}, 1,
       R"( failed: status=422 body={"message":"Validation Failed","errors":[{"field":"commit_id","code":"invalid"}]})", 0},
      {"state listing fails", "", "GET", "/pulls/7/comments", {502, "bad gateway"}, 0,
       " failed: status=502 body=bad gateway", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGitHub fake;
    testutil::ScopedEnv api("KAVENOR_GITHUB_API_URL", fake.BaseURL());
    if (!c.method.empty()) fake.FailRequest(c.method, c.path_suffix, c.failure, c.nth);
    const std::string token = c.token.empty() ? fake.token() : c.token;
    const std::vector<findings::Finding> all = {
        MakeFinding("id-a", "src/a.go", 10, "security.sql", "one"),
        MakeFinding("id-b", "src/b.go", 20, "correctness.nil", "two"),
    };
    auto state = FetchExistingState(callctx::Context(), token, nullptr, context_, all, "balanced");
    // A failed listing is turned into the same Status type, so the checks below serve both stages;
    // nothing is posted in that case.
    errors::Status ok = state ? PublishInlineComments(callctx::Context(), token, nullptr, context_,
                                                      PlanInlineCommentsWithProfile(*state, all, "balanced"))
                              : errors::Status(errors::Fail(state.error()));
    ASSERT_FALSE(ok.has_value());
    // Only the start and the tail are compared, which leaves out the part that depends on the
    // request. The token must not show up anywhere in the text.
    EXPECT_TRUE(ok.error().Text().starts_with("platform api ")) << ok.error().Text();
    EXPECT_TRUE(ok.error().Text().ends_with(c.want_error_tail)) << ok.error().Text();
    EXPECT_EQ(ok.error().Text().find(token), std::string::npos);
    EXPECT_EQ(fake.review_comments().size(), c.want_review_comments);
  }
}

TEST_F(GitHubPublishTest, MissingPullRequestOrRepository) {
  Context no_pr = context_;
  no_pr.PullRequestNumber = 0;
  const CommentPlan plan;
  EXPECT_EQ(PublishInlineComments(callctx::Context(), "t", nullptr, no_pr, plan).error().Text(),
            "missing GitHub pull request number");
  EXPECT_EQ(PublishSummaryComment(callctx::Context(), "t", "s", nullptr, no_pr).error().Text(),
            "missing GitHub pull request number");
  // A check run belongs to a commit, so it needs no pull request number. This call really goes
  // out, hence the fake's token where the others pass "t".
  EXPECT_TRUE(PublishCheckRun(callctx::Context(), fake_.token(), nullptr, no_pr, CheckRunPayload{}).has_value());

  Context no_repo = context_;
  // A repository name of nothing but spaces counts as missing.
  no_repo.Repository = "  ";
  EXPECT_EQ(PublishCheckRun(callctx::Context(), "t", nullptr, no_repo, CheckRunPayload{}).error().Text(),
            "missing GitHub repository");
  EXPECT_EQ(PublishInlineComments(callctx::Context(), "t", nullptr, no_repo, plan).error().Text(),
            "missing GitHub repository");
  // With both values missing, the pull request number is the one reported.
  no_repo.PullRequestNumber = 0;
  EXPECT_EQ(PublishSummaryComment(callctx::Context(), "t", "s", nullptr, no_repo).error().Text(),
            "missing GitHub pull request number");
  // The one request is the check run above; the refused calls must fail before they send anything.
  EXPECT_TRUE(fake_.requests().size() == 1u);
}

TEST_F(GitHubPublishTest, OverLongBodiesAreCutToGitHubsLimit) {
  // The summary has 70,003 bytes and the message 40,000 two-byte characters, 80,000 bytes. A cut
  // through the middle of a character would leave invalid UTF-8, which the JSON parser in the fake
  // rejects, so the comment would not be stored.
  std::string summary(70000, 'x');
  summary += "\xe2\x9c\x93";  // a three-byte character near the cut does not matter: it is past it
  std::string long_message;
  for (int i = 0; i < 40000; ++i) long_message += "\xc3\xa9";
  ASSERT_TRUE(PublishAll({MakeFinding("id-a", "src/a.go", 10, "security.sql", long_message)}, summary).has_value());

  const std::string note = "the full report is in the job's artifacts";
  const std::string check_summary = fake_.check_runs().at(0)["output"]["summary"];
  // size() counts bytes, and the note that marks the cut has to fit within the limit too.
  EXPECT_LE(check_summary.size(), kMaxBodyChars);
  EXPECT_NE(check_summary.find(note), std::string::npos);
  const std::string comment = fake_.issue_comments().at(0).body;
  EXPECT_LE(comment.size(), kMaxBodyChars);
  EXPECT_TRUE(comment.starts_with("<!-- kavenor:summary -->\nxxx"));
  EXPECT_NE(comment.find(note), std::string::npos);
  const std::string review = fake_.review_comments().at(0).body;
  EXPECT_LE(review.size(), kMaxBodyChars);
  EXPECT_NE(review.find(note), std::string::npos);

  // The cut comment is recognised on the next run.
  fake_.ClearRequests();
  // What is stored is the shortened body, so the lookup has to compare in shortened form; matching
  // against the full message would post a second comment.
  ASSERT_TRUE(PublishAll({MakeFinding("id-a", "src/a.go", 10, "security.sql", long_message)}, summary).has_value());
  EXPECT_EQ(fake_.review_comments().size(), 1u);
}

TEST(APIBaseURLTest, KavenorVariableThenActionsVariableThenPublicAPI) {
  struct Case {
    std::optional<std::string> kavenor, actions;
    std::string want;
  };
  // Surrounding spaces are trimmed but a trailing slash stays, as the second row shows. A value of
  // only spaces counts as unset and falls through to the next source.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "https://api.github.com"},
      {" https://ghe.example.test/api/v3/ ", "https://other.test", "https://ghe.example.test/api/v3/"},
      {"   ", "https://ghe.example.test/api/v3", "https://ghe.example.test/api/v3"},
      {std::nullopt, "  ", "https://api.github.com"},
  };
  for (const Case& c : cases) {
    testutil::ScopedEnv kavenor("KAVENOR_GITHUB_API_URL", c.kavenor);
    testutil::ScopedEnv actions("GITHUB_API_URL", c.actions);
    EXPECT_EQ(APIBaseURL(), c.want);
  }
}

TEST_F(GitHubPublishTest, TrailingSlashOfTheBaseAndOddRepositoryNamesStayInTheirPath) {
  testutil::ScopedEnv api("KAVENOR_GITHUB_API_URL", fake_.BaseURL() + "//");
  Context odd = context_;
  // Pasted into a path unchecked, this name could climb out of /repos and end at /user. The result
  // is ignored because only what reaches the fake matters.
  odd.Repository = "../../user";
  (void)PublishCheckRun(callctx::Context(), fake_.token(), nullptr, odd, CheckRunPayload{});
  ASSERT_TRUE(PublishCheckRun(callctx::Context(), fake_.token(), nullptr, context_, CheckRunPayload{}).has_value());
  // The fake records a request only once a route has matched, so a single entry means the odd name
  // matched none of its routes.
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);  // the odd name never reached another route
  EXPECT_EQ(requests[0].path, "/repos/octo/app/check-runs");
  EXPECT_EQ(requests[0].accept, "application/vnd.github+json");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_EQ(requests[0].authorization, "Bearer " + fake_.token());
}

}  // namespace
}  // namespace kavenor::github
