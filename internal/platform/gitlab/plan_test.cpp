/*
 * Checks how review findings become GitLab discussions: the text of one discussion, the severity
 * gate, the plan of skip, update and create actions, its JSON form, the overall decision and the
 * reading of a saved plan. Findings are built in memory and changed only in the fields a case is
 * about. The planning tests hand PlanDiscussions a map from thread key to finding id and compare
 * the actions, the new state and the advisory summary it returns. Only the loading test touches
 * the disk, through a temporary folder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/markdown/markdown.hpp"
#include "internal/platform/gitlab/gitlab.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::gitlab {
namespace {

findings::Finding MakeFinding(std::string id, std::string severity, bool blocking, int64_t line = 10) {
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
  finding.Blocking = blocking;
  return finding;
}

TEST(DiscussionBodyTest, RendersEveryPartByteForByte) {
  findings::Finding full = MakeFinding("f1", "high", false);
  // 0.875 is exact in binary and lies midway between 0.87 and 0.88; the tie goes to the even last
  // digit, which gives the 0.88 expected below.
  full.Confidence = 0.875;
  full.Evidence = "db.Query(q + id)";
  full.Suggestion = "db.Query(q, id)";
  findings::Finding bare = MakeFinding("f2", "low", false);
  bare.Category = "maintainability";
  bare.RuleID = "maintainability.naming";
  // Zero counts as no confidence given: the line still appears, with the word unset. Evidence and
  // Suggestion are empty here, and their headings must vanish with them, leaving no newline at the
  // end.
  bare.Confidence = 0;
  findings::Finding only_suggestion = bare;
  only_suggestion.Confidence = 0.5;
  only_suggestion.Suggestion = "rename";

  struct Case {
    findings::Finding finding;
    std::string want;
  } cases[] = {
      {full,
       "**[SECURITY][security.sql-injection]**\n\nQuery built from input.\n\n**Confidence**: 0.88\n"
       "**Provider**: codex\n\n**Evidence:**\n```\ndb.Query(q + id)\n```\n\n**Suggestion:**\n```\ndb.Query(q, "
       "id)\n```"},
      {bare,
       "**[MAINTAINABILITY][maintainability.naming]**\n\nQuery built from input.\n\n**Confidence**: unset\n"
       "**Provider**: codex"},
      {only_suggestion,
       "**[MAINTAINABILITY][maintainability.naming]**\n\nQuery built from input.\n\n**Confidence**: 0.50\n"
       "**Provider**: codex\n\n**Suggestion:**\n```\nrename\n```"},
  };
  for (const Case& c : cases) EXPECT_EQ(discussionBody(c.finding), c.want);
}

TEST(FormatConfidenceTest, TwoDecimalsOrUnset) {
  // Zero and negative values are unset, while 0.004 is above zero and so prints as 0.00. The exact
  // ties 0.875 and 0.125 round to the even digit, one up and one down.
  const std::pair<double, std::string> cases[] = {{0, "unset"},    {-0.5, "unset"}, {0.875, "0.88"},
                                                  {0.125, "0.12"}, {1, "1.00"},     {0.004, "0.00"}};
  for (const auto& [confidence, want] : cases) EXPECT_EQ(formatConfidence(confidence), want) << confidence;
}

// Reaching one listed level is enough, so the lowest one sets the bar: low passes for high and low
// together. Letter case is ignored on both sides but blanks are not trimmed, and an empty list
// lets nothing through.
TEST(IsLevelOrAboveTest, RanksSeverityAgainstEachLevel) {
  struct Case {
    std::string severity;
    std::vector<std::string> levels;
    bool want;
  } cases[] = {
      {"critical", {"high"}, true}, {"high", {"high"}, true},       {"medium", {"high"}, false},
      {"HIGH", {"High"}, true},     {"info", {"low"}, false},       {"low", {}, false},
      {" high", {"high"}, false},   {"low", {"high", "low"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(isLevelOrAbove(c.severity, c.levels), c.want) << c.severity;
}

TEST(PlanDiscussionsTest, BlockingFindingsGetDiscussionsAndTheRestTheAdvisorySummary) {
  findings::Finding critical = MakeFinding("c", "critical", false, 1);
  findings::Finding high = MakeFinding("h", "high", false, 2);
  findings::Finding medium = MakeFinding("m", "medium", false, 3);
  // Its severity is under the level, so only the Blocking flag can earn it a discussion.
  findings::Finding blocking_low = MakeFinding("l", "low", true, 4);
  findings::Finding info = MakeFinding("i", "info", false, 5);
  // This finding and the next two each lack one part of the thread key: line, path or rule. They
  // must turn up neither among the actions nor in the advisory summary, even where Blocking is
  // set.
  findings::Finding no_line = MakeFinding("z", "critical", true, 0);
  findings::Finding no_path = MakeFinding("p", "critical", true);
  no_path.Path.clear();
  findings::Finding no_rule = MakeFinding("r", "low", false);
  no_rule.RuleID.clear();

  const std::optional<ExistingState> state =
      ExistingState{{"src/db.go:1:security.sql-injection", "c"}, {"src/db.go:2:security.sql-injection", "old"}};
  const DiscussionPlan plan =
      PlanDiscussions(state, {critical, high, medium, blocking_low, info, no_line, no_path, no_rule}, {"high"});

  std::vector<std::string> types, ids, keys;
  for (const DiscussionAction& action : plan.Actions) {
    types.push_back(action.Type);
    ids.push_back(action.FindingID);
    keys.push_back(action.ThreadHash);
    // The critical and high findings were made with blocking false, so the action's flag comes
    // from the planner's verdict and not straight from the finding.
    EXPECT_TRUE(action.Blocking);
    EXPECT_EQ(action.Path, "src/db.go");
  }
  EXPECT_EQ(types, (std::vector<std::string>{"skip", "update", "create"}));
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "h", "l"}));
  EXPECT_EQ(keys, (std::vector<std::string>{"src/db.go:1:security.sql-injection", "src/db.go:2:security.sql-injection",
                                            "src/db.go:4:security.sql-injection"}));
  EXPECT_EQ(plan.Actions[2].Line, 4);
  EXPECT_EQ(plan.Actions[2].Body, discussionBody(blocking_low));
  // Skipped findings stay in the new state as well; otherwise the next run would take them for new
  // ones.
  ASSERT_EQ(plan.State.size(), 3u);
  // The key keeps its place while the new id h replaces old.
  EXPECT_EQ(plan.State[1], (DiscussionState{"src/db.go:2:security.sql-injection", "h"}));

  // The expected summary is rendered from the two complete findings below the level, in input
  // order, so a stray incomplete one would change the text.
  findings::FindingsBundle advisory;
  advisory.Findings = {medium, info};
  EXPECT_EQ(plan.AdvisorySummary, markdown::RenderSummary(advisory));
}

TEST(PlanDiscussionsTest, WithoutStateEverythingIsCreatedAndJSONFollowsTheRecord) {
  const DiscussionPlan plan = PlanDiscussions(std::nullopt, {MakeFinding("f1", "high", false)}, {"high"});
  // Action keys are spelled like the record's fields, while the state entries use snake case. With
  // no advisory findings the advisory_summary key is left out altogether.
  EXPECT_EQ(jsontext::Encode(PlanToJSON(plan), true),
            R"({
  "actions": [
    {
      "Type": "create",
      "FindingID": "f1",
      "Body": "**[SECURITY][security.sql-injection]**\n\nQuery built from input.\n\n**Confidence**: 0.90\n**Provider**: codex",
      "Path": "src/db.go",
      "Line": 10,
      "Blocking": true,
      "ThreadHash": "src/db.go:10:security.sql-injection"
    }
  ],
  "state": [
    {
      "thread_hash": "src/db.go:10:security.sql-injection",
      "finding_id": "f1"
    }
  ]
})");
  // Empty lists must be written as [] and not dropped or turned into null.
  EXPECT_EQ(jsontext::Encode(PlanToJSON(PlanDiscussions(std::nullopt, {}, {"high"})), false),
            R"({"actions":[],"state":[]})");
  const DiscussionPlan advisory = PlanDiscussions(std::nullopt, {MakeFinding("f2", "low", false)}, {"high"});
  EXPECT_TRUE(advisory.Actions.empty());
  EXPECT_EQ(PlanToJSON(advisory).at("advisory_summary"), advisory.AdvisorySummary);
}

TEST(SummarizeDecisionTest, CountsEveryFindingWithoutTheEligibilityTest) {
  struct Case {
    std::vector<findings::Finding> all;
    std::string decision;
    int64_t blocking, advisory;
  } cases[] = {
      {{}, "pass", 0, 0},
      {{MakeFinding("a", "medium", false), MakeFinding("b", "low", false)}, "warn", 0, 2},
      {{MakeFinding("a", "medium", false), MakeFinding("z", "high", false, 0)}, "fail", 1, 1},
      {{MakeFinding("a", "low", true)}, "fail", 1, 0},
  };
  for (const Case& c : cases) {
    findings::FindingsBundle bundle;
    bundle.Findings = c.all;
    const DecisionSummary summary = SummarizeDecision({"high"}, bundle);
    EXPECT_EQ(summary.Decision, c.decision);
    EXPECT_EQ(summary.BlockingCount, c.blocking);
    EXPECT_EQ(summary.AdvisoryCount, c.advisory);
    // The two lists together must hold as many findings as came in, so none is lost or counted
    // twice.
    EXPECT_EQ(summary.Blocking.size() + summary.Advisory.size(), c.all.size());
  }
}

TEST(LoadExistingStateTest, ReadsTheTopLevelStateList) {
  testutil::TempDir dir;
  struct Case {
    std::string name;
    std::string content;
    std::optional<ExistingState> want;
    // Empty means that the load must succeed and give want.
    std::string want_error;
  } cases[] = {
      {"LaterEntryWins",
       R"({"actions": [{"Type": "create", "Line": 3, "Blocking": true}], "extra": {"x": 1},
           "state": [{"thread_hash": "k", "finding_id": "1"}, {"thread_hash": "k", "finding_id": "2"},
                     {"THREAD_HASH": "j", "finding_id": "3"}]})",
       ExistingState{{"k", "2"}, {"j", "3"}}, ""},
      {"FilePassArtifactHoldsNoState",
       R"({"advisory_count": 0, "blocking_count": 1, "decision": "fail",
           "plan": {"actions": [], "state": [{"thread_hash": "k", "finding_id": "1"}]}})",
       std::nullopt, ""},
      {"EmptyState", R"({"state": []})", std::nullopt, ""},
      {"Null", "null", std::nullopt, ""},
      {"WrongType", R"({"state": "k"})", std::nullopt,
       "json: cannot decode string into field state of type []DiscussionState"},
      {"WrongFieldType", R"({"actions": [{"Line": "3"}]})", std::nullopt,
       "json: cannot decode string into field Line of type int64"},
      {"List", "[]", std::nullopt, "json: cannot decode array into DiscussionPlan"},
  };
  // A repeated key keeps its last id, and field names match whatever their letter case. A state
  // list nested under plan is not looked for, and an empty list or null gives no state instead of
  // an empty map. Wrong types are errors even in the actions, which add nothing to the result.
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

  // An absent file is the normal case of a first run and gives no state, while a path that exists
  // but cannot be read as a file, such as a folder, is an error.
  errors::Result<std::optional<ExistingState>> missing = LoadExistingState(dir / "absent.json");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);
  errors::Result<std::optional<ExistingState>> folder = LoadExistingState(dir.path());
  EXPECT_FALSE(folder.has_value());
}

}  // namespace
}  // namespace kavenor::gitlab
