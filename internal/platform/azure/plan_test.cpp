/*
 * Checks the planning half of the Azure adapter without a server: findings and an earlier state go
 * in, and thread actions, the next state, their JSON and a policy status come out. The tests vary
 * a finding from one shared helper and mostly compare the whole encoded text, so key order,
 * spacing and omitted fields count as behaviour. Loading a saved state is the one part that reads
 * real files, from a temporary directory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/azure/azure.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::azure {
namespace {

findings::Finding MakeFinding(std::string id, double confidence, int64_t line = 10) {
  findings::Finding finding;
  finding.ID = std::move(id);
  finding.RuleID = "correctness.nil-deref";
  finding.Category = "correctness";
  finding.Severity = "high";
  finding.Confidence = confidence;
  finding.Path = "pkg/a.go";
  finding.StartLine = line;
  finding.Message = "x may be nil.";
  finding.Evidence = "x.Call()";
  return finding;
}

// Confidence is shown with two decimals, so 0.875 becomes 0.88. The message keeps its outer
// blanks, and empty evidence still leaves its label with the trailing space. Posted threads are
// later recognised by their text, so a change of format here also affects matching.
TEST(ThreadBodyTest, RendersEveryPartByteForByte) {
  findings::Finding empty = MakeFinding("f", 0);
  empty.Evidence.clear();
  empty.Message = " padded ";
  const std::pair<findings::Finding, std::string> cases[] = {
      {MakeFinding("f", 0.875),
       "### correctness.nil-deref\n\nCategory: **correctness**\n\nSeverity: **high**\n\nx may be nil.\n\n"
       "Evidence: x.Call()\n\nConfidence: 0.88"},
      {empty,
       "### correctness.nil-deref\n\nCategory: **correctness**\n\nSeverity: **high**\n\n padded \n\n"
       "Evidence: \n\nConfidence: 0.00"},
  };
  for (const auto& [finding, want] : cases) EXPECT_EQ(threadBody(finding), want);
}

// The minimum is inclusive: under "inline" 0.65 is kept and 0.64 dropped. The name is matched
// exactly, so "Inline" gets the stricter minimum and loses 0.7, while an empty profile keeps 0.8.
TEST(PlanThreadsTest, ProfileSetsTheMinimumConfidence) {
  struct Case {
    std::string profile;
    double confidence;
    bool kept;
  } cases[] = {
      {"balanced", 0.7, false}, {"inline", 0.7, true},  {"", 0.8, true},         {"summary", 0.79, false},
      {"Inline", 0.7, false},   {"inline", 0.65, true}, {"inline", 0.64, false},
  };
  for (const Case& c : cases) {
    const ThreadPlan plan = PlanThreadsWithProfile(std::nullopt, {MakeFinding("f", c.confidence)}, c.profile, {});
    EXPECT_EQ(plan.Actions.size(), c.kept ? 1u : 0u) << c.profile << " " << c.confidence;
    // A dropped finding leaves no state entry either, so the next run cannot take it for one
    // already posted.
    EXPECT_EQ(plan.State.size(), plan.Actions.size());
  }
}

TEST(PlanThreadsTest, EligibleFindingsGetActionsDecidedByTheState) {
  findings::Finding no_line = MakeFinding("z", 0.9, 0);
  findings::Finding no_path = MakeFinding("p", 0.9);
  no_path.Path.clear();
  findings::Finding no_rule = MakeFinding("r", 0.9);
  no_rule.RuleID.clear();
  const ExistingState state =
      ExistingState{{"pkg/a.go:1:correctness.nil-deref", "a"}, {"pkg/a.go:2:correctness.nil-deref", "old"}};
  const Context context{.PullRequestID = "12", .HeadSHA = "h", .BaseSHA = "b"};
  const ThreadPlan plan = planThreads(
      state, {MakeFinding("a", 0.9, 1), MakeFinding("b", 0.9, 2), no_line, no_path, no_rule, MakeFinding("c", 0.9, 3)},
      0.8, context);

  EXPECT_EQ(jsontext::Encode(PlanToJSON(plan), false),
            R"({"actions":[)"
            R"({"Type":"skip","FindingID":"a","Path":"pkg/a.go","Line":1,"Body":)" +
                jsontext::Encode(threadBody(MakeFinding("a", 0.9, 1)), false) +
                R"(,"ThreadID":"pkg/a.go:1:correctness.nil-deref"},)"
                R"({"Type":"update","FindingID":"b","Path":"pkg/a.go","Line":2,"Body":)" +
                jsontext::Encode(threadBody(MakeFinding("b", 0.9, 2)), false) +
                R"(,"ThreadID":"pkg/a.go:2:correctness.nil-deref"},)"
                R"({"Type":"create","FindingID":"c","Path":"pkg/a.go","Line":3,"Body":)" +
                jsontext::Encode(threadBody(MakeFinding("c", 0.9, 3)), false) +
                R"(,"ThreadID":"pkg/a.go:3:correctness.nil-deref"}],)"
                R"("state":[{"thread_id":"pkg/a.go:1:correctness.nil-deref","finding_id":"a"},)"
                R"({"thread_id":"pkg/a.go:2:correctness.nil-deref","finding_id":"b"},)"
                R"({"thread_id":"pkg/a.go:3:correctness.nil-deref","finding_id":"c"}],)"
                R"("comparison":{"pull_request_id":"12","base_sha":"b","head_sha":"h"}})");
}

// Empty lists are still written as [], while blank comparison fields are left out altogether.
TEST(PlanThreadsTest, EmptyContextGivesAnEmptyComparison) {
  EXPECT_EQ(jsontext::Encode(PlanToJSON(planThreads(std::nullopt, {}, 0.8, {})), true),
            "{\n  \"actions\": [],\n  \"state\": [],\n  \"comparison\": {}\n}");
}

// The blocking count alone decides between failed and succeeded; the total only chooses the
// wording once nothing blocks.
TEST(PolicyStatusTest, StateAndDescriptionFollowTheCounts) {
  struct Case {
    int64_t total, blocking;
    std::string json;
  } cases[] = {
      {5, 3,
       R"({"name":"Kavenor Review","state":"failed","description":"3 blocking findings","context":"kavenor/review"})"},
      {2, 0,
       R"({"name":"Kavenor Review","state":"succeeded","description":"Advisory findings present without merge blockers","context":"kavenor/review"})"},
      {0, 0,
       R"({"name":"Kavenor Review","state":"succeeded","description":"Kavenor completed with no findings","context":"kavenor/review"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsontext::Encode(StatusToJSON(PolicyStatus(c.total, c.blocking)), false), c.json);
  }
}

// For a repeated thread_id the last entry wins, so "k" ends as "2". A state nested under "threads"
// is not picked up, and a comparison of the wrong type fails the load even when no state is
// present.
TEST(LoadExistingStateTest, ReadsTheTopLevelStateList) {
  testutil::TempDir dir;
  struct Case {
    std::string name;
    std::string content;
    std::optional<ExistingState> want;
    std::string want_error;
  } cases[] = {
      {"LaterEntryWins",
       R"({"state": [{"thread_id": "k", "finding_id": "1"}, {"thread_id": "k", "finding_id": "2"}],
           "comparison": {"pull_request_id": "4"}, "other": []})",
       ExistingState{{"k", "2"}}, ""},
      {"FilePassArtifactHoldsNoState", R"({"threads": {"state": [{"thread_id": "k", "finding_id": "1"}]}})",
       std::nullopt, ""},
      {"BadComparison", R"({"comparison": []})", std::nullopt, "json: cannot decode array into Comparison"},
  };
  for (const Case& c : cases) {
    errors::Result<std::optional<ExistingState>> got = LoadExistingState(dir.Write(c.name + ".json", c.content));
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Text(), c.want_error) << c.name;
    }
  }
  errors::Result<std::optional<ExistingState>> missing = LoadExistingState(dir / "absent.json");
  // An absent file is a normal first run: success with no state, not an error.
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);
}

}  // namespace
}  // namespace kavenor::azure
