// Every request body the adapter sends, checked against GitHub's own
// published OpenAPI description of the operation, so that the payloads are
// judged by the host's contract and not only by our golden files.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "internal/platform/github/github.hpp"
#include "internal/platform/github/testdata/fake_github.hpp"
#include "pkg/process/process.hpp"
#include "pkg/testutil/scoped_env.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::github {
namespace {

using testing_support::FakeGitHub;

// Where scripts/test installs the description and the validator.
const std::string kNodeModules = std::string(KAVENOR_BINARY_DIR) + "/npm/github-openapi/node_modules";

// The fixed path, rule and confidence of 0.9 let a finding built here pass the eligibility check
// of the "inline" profile (0.65), as long as its line is above zero. The request count expected
// below depends on that.
findings::Finding MakeFinding(std::string id, int64_t line, std::string message, std::string severity) {
  findings::Finding f;
  f.ID = std::move(id);
  f.Path = "src/main.go";
  f.StartLine = line;
  f.EndLine = line + 2;
  f.RuleID = "correctness.check";
  f.Confidence = 0.9;
  f.Severity = std::move(severity);
  f.Title = "A title";
  f.Message = std::move(message);
  return f;
}

TEST(GitHubOpenAPITest, EveryRequestBodyMatchesTheOperationSchema) {
  auto node = process::LookPath("node");
  // A machine without node skips the test, but once node is present a missing description fails
  // it, so an incomplete install does not pass unnoticed.
  if (!node) GTEST_SKIP() << "node is not installed";
  const std::string description = kNodeModules + "/@octokit/openapi/generated/api.github.com.deref.json";
  ASSERT_TRUE(std::filesystem::exists(description))
      << "GitHub's OpenAPI description is missing; scripts/test installs it with npm ci into " << kNodeModules;

  // The API URL set after this starts with one of the listed prefixes, so the clearing has to come
  // first.
  testutil::ScopedEnvWithout clean({"GITHUB_", "CI_", "SYSTEM_", "BUILD_", "KAVENOR_GITHUB_"});
  FakeGitHub fake;
  testutil::ScopedEnv api("KAVENOR_GITHUB_API_URL", fake.BaseURL());
  // Gives the first summary call something to update, which is the one source of a PATCH in this
  // test.
  fake.AddIssueComment("<!-- kavenor:summary -->\nold", "Bot");
  const Context context{.BaseSHA = "b", .HeadSHA = "0123abcd", .PullRequestNumber = 3, .Repository = "octo/app"};

  findings::FindingsBundle bundle;
  bundle.HeadSHA = context.HeadSHA;
  // Cycling through five severities yields the three annotation levels, and going past 50 findings
  // splits the annotations into more than one batch.
  for (int i = 0; i < 55; ++i) {
    const char* severities[] = {"critical", "high", "medium", "low", "info"};
    bundle.Findings.push_back(MakeFinding("f" + std::to_string(i), i + 1, "message " + std::to_string(i), severities[i % 5]));
  }
  // At 70,000 characters this message and the summary below exceed the 65,536 GitHub takes in a
  // comment, so their bodies depend on the cut in FitBody.
  bundle.Findings.push_back(MakeFinding("long", 99, std::string(70000, 'm'), "high"));
  const std::string summary = "# Review\n\n" + std::string(70000, 's');
  // The state holds the key of finding f0 with another id, so f0 is planned as an update and the
  // others as creates. With no skip in the plan, each action leads to one request.
  const CommentPlan plan = PlanInlineCommentsWithProfile(ExistingState{{"src/main.go:1:correctness.check", "other"}},
                                                         bundle.Findings, "inline");

  ASSERT_TRUE(PublishCheckRun(callctx::Context(), fake.token(), nullptr, context,
                              BuildCheckRunPayload(summary, context, bundle))
                  .has_value());
  ASSERT_TRUE(PublishCheckRun(callctx::Context(), fake.token(), nullptr, context,
                              BuildCheckRunPayload("", context, findings::FindingsBundle{}))
                  .has_value());
  ASSERT_TRUE(PublishInlineComments(callctx::Context(), fake.token(), nullptr, context, plan).has_value());
  ASSERT_TRUE(PublishSummaryComment(callctx::Context(), fake.token(), summary, nullptr, context).has_value());
  Context fresh = context;
  fresh.PullRequestNumber = 4;
  ASSERT_TRUE(PublishSummaryComment(callctx::Context(), fake.token(), "short", nullptr, fresh).has_value());

  nlohmann::json requests = nlohmann::json::array();
  std::set<std::string> operations;
  for (const auto& r : fake.requests()) {
    if (r.method == "GET") continue;
    requests.push_back({{"method", r.method}, {"path", r.path}, {"body", r.body}});
    operations.insert(r.method);
  }
  // Two check runs, 56 inline comments and two summaries make 60 writes.
  ASSERT_EQ(requests.size(), 2u + plan.Actions.size() + 2u);
  EXPECT_EQ(operations, (std::set<std::string>{"PATCH", "POST"}));
  testutil::TempDir dir;
  const std::string requests_path = dir.Write("requests.json", requests.dump());

  process::RunOptions options;
  options.argv = {*node, std::string(KAVENOR_TESTDATA_DIR) + "/validate_openapi.js", description, requests_path};
  options.env = process::Environ();
  options.env->push_back("NODE_PATH=" + kNodeModules);
  auto run = process::Run(callctx::Context(), options);
  ASSERT_TRUE(run.has_value()) << run.error().Text();
  EXPECT_EQ(run->exit_code, 0) << run->stdout_text << run->stderr_text;
  size_t checked = 0;
  // An exit code of 0 alone would not show that each request was looked at, so the validator's
  // "ok" lines are counted too. Advancing by one keeps find from returning the same match again.
  for (size_t at = 0; (at = run->stdout_text.find("ok   ", at)) != std::string::npos; ++at) ++checked;
  EXPECT_EQ(checked, requests.size()) << run->stdout_text;
}

}  // namespace
}  // namespace kavenor::github
