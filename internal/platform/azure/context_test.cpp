/*
 * Checks ResolveContext through the process environment, its real input. A table covers the
 * precedence of arguments, variables and payload and the errors for missing fields; a separate
 * test covers payload files that cannot be read in full. Both clear the pipeline's variables first
 * and then set their own for the length of one case.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/azure/azure.hpp"
#include "pkg/testutil/scoped_env.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::azure {
namespace {

using testutil::ScopedEnv;

const std::map<std::string, std::string> kPipeline = {
    {"SYSTEM_COLLECTIONURI", "https://dev.azure.com/org/"},
    {"SYSTEM_TEAMPROJECT", "Team Project"},
    {"BUILD_REPOSITORY_ID", "repo-guid"},
};

// Map insert keeps existing keys, so a case's own value wins over the one in kPipeline.
std::map<std::string, std::string> With(std::map<std::string, std::string> extra) {
  extra.insert(kPipeline.begin(), kPipeline.end());
  return extra;
}

// Takes the head before the base, while Case lists the base before the head; both are plain
// strings, so the compiler will not catch a swap.
Context Want(std::string pr, std::string head, std::string base) {
  return {"https://dev.azure.com/org/", "Team Project", std::move(pr), "repo-guid", std::move(head), std::move(base)};
}

struct Case {
  std::string name;
  std::map<std::string, std::string> env;
  std::optional<std::string> payload;  // written to a file named by SYSTEM_PULLREQUEST_EVENT_PAYLOAD
  std::string base, head;
  Context want;
  std::string want_error;
};

// The id is a string here because a numeric one is not taken, as a case below shows.
const std::string kPayload = R"({"resource": {"pullRequestId": "77",
  "lastMergeSourceCommit": {"commitId": "src-commit"}, "lastMergeTargetCommit": {"commitId": "tgt-commit"}}})";

std::vector<Case> Cases() {
  return {
      {"OnlySourceVersionGivesBothRevisions",
       With({{"SYSTEM_PULLREQUEST_PULLREQUESTID", "12"}, {"BUILD_SOURCEVERSION", "merge"}}), std::nullopt, "", "",
       Want("12", "merge", "merge"), ""},
      {"PullRequestVariables",
       With({{"SYSTEM_PULLREQUEST_PULLREQUESTID", "12"},
             {"SYSTEM_PULLREQUEST_SOURCECOMMITID", "src"},
             {"SYSTEM_PULLREQUEST_TARGETCOMMITID", "tgt"}}),
       std::nullopt, "", "", Want("12", "src", "tgt"), ""},
      {"ArgumentsWin", With({{"SYSTEM_PULLREQUEST_PULLREQUESTID", "12"}, {"BUILD_SOURCEVERSION", "merge"}}), kPayload,
       "base-arg", "head-arg", Want("12", "head-arg", "base-arg"), ""},
      {"PayloadFillsWhatIsMissing", kPipeline, kPayload, "", "", Want("77", "src-commit", "tgt-commit"), ""},
      {"NumericPullRequestIdIsNotTaken", kPipeline, R"({"resource": {"pullRequestId": 77}})", "b", "h",
       Want("", "h", "b"), "missing pull request id"},
      {"PayloadWithoutResourceChangesNothing", kPipeline, R"({"resource": "x", "pullRequestId": "77"})", "b", "h",
       Want("", "h", "b"), "missing pull request id"},
      {"MissingHead", With({{"SYSTEM_PULLREQUEST_PULLREQUESTID", "12"}}), std::nullopt, "b", "", Want("12", "", "b"),
       "missing head sha"},
      {"MissingBase", With({{"SYSTEM_PULLREQUEST_PULLREQUESTID", "12"}}), std::nullopt, "", "h", Want("12", "h", ""),
       "missing base sha"},
      {"PayloadThatIsNoObjectFails", kPipeline, "\"text\"", "b", "h", Context{},
       "json: cannot decode string into an event payload object"},
  };
}

class ResolveContextTest : public ::testing::TestWithParam<Case> {
 protected:
  // Without this, a test run inside Azure Pipelines would see that run's own variables. As a
  // fixture member it is set up before the test body and outlives the variables set there.
  testutil::ScopedEnvWithout cleared_{{"SYSTEM_", "BUILD_"}};
};

TEST_P(ResolveContextTest, Resolves) {
  const Case& c = GetParam();
  // Held by pointer so that each variable stays set until the test ends, past the loop that
  // creates it.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
  testutil::TempDir dir;
  if (c.payload) {
    env.push_back(std::make_unique<ScopedEnv>("SYSTEM_PULLREQUEST_EVENT_PAYLOAD", dir.Write("p.json", *c.payload)));
  }

  const ResolvedContext got = ResolveContext(c.base, c.head);
  EXPECT_EQ(got.context, c.want);
  // Success is expected as an empty error text, so every case can use the same two checks.
  EXPECT_EQ(got.error.Text(), c.want_error);
}

// The case names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, ResolveContextTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

TEST(ResolveContextFileTest, UnreadableOrEndlessPayloadFileFails) {
  testutil::ScopedEnvWithout cleared({"SYSTEM_", "BUILD_"});
  testutil::TempDir dir;
  const std::string absent = dir / "absent.json";
  // /dev/zero never ends, so that case passes only if reading stops at the limit: 32 MiB is 32 *
  // 1024 * 1024 = 33554432 bytes.
  const std::pair<std::string, std::string> cases[] = {
      {absent, "read event file " + absent + " (limit 32 MiB): open " + absent + ": no such file or directory"},
      {"/dev/zero",
       "read event file /dev/zero (limit 32 MiB): read /dev/zero: file is larger than 33554432 bytes"},
  };
  for (const auto& [path, want] : cases) {
    ScopedEnv payload("SYSTEM_PULLREQUEST_EVENT_PAYLOAD", path);
    // With an id and both revisions present, the file is the only thing that can fail, and the
    // empty context shows that these good values are dropped too.
    ScopedEnv id("SYSTEM_PULLREQUEST_PULLREQUESTID", "3");
    const ResolvedContext got = ResolveContext("b", "h");
    EXPECT_EQ(got.error.Text(), want);
    EXPECT_EQ(got.context, Context{});
  }
}

}  // namespace
}  // namespace kavenor::azure
