/*
 * Checks planning, check run payloads, their JSON text, the loading of a saved plan and the
 * cutting of long bodies, all in memory or on local files. Most cases sit in tables whose names
 * are passed to SCOPED_TRACE, so a failure tells which row broke. The findings are built so that a
 * single property, such as a missing path or a confidence on the threshold, decides the outcome.
 */
#include <gtest/gtest.h>


#include "internal/platform/github/github.hpp"
#include "pkg/testutil/golden.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::github {
namespace {

// Title and message are derived from the id, so an expected text can be written down from the id
// alone, as in "Message of f1".
findings::Finding MakeFinding(std::string id, std::string path, int64_t line, std::string rule, double confidence,
                              std::string severity = "high") {
  findings::Finding f;
  f.ID = std::move(id);
  f.Path = std::move(path);
  f.StartLine = line;
  f.EndLine = line + 1;
  f.RuleID = std::move(rule);
  f.Confidence = confidence;
  f.Severity = std::move(severity);
  f.Title = "Title of " + f.ID;
  f.Message = "Message of " + f.ID;
  return f;
}

TEST(PlanInlineCommentsTest, EligibilityThresholdAndState) {
  // f1 passes at both thresholds and f2, at 0.7, lies between 0.65 and 0.8. f3 has no line, f4 no
  // path and f5 no rule, so their high confidence must not help them. f6 sits exactly on 0.8.
  const std::vector<findings::Finding> all = {
      MakeFinding("f1", "a.go", 10, "security.sql", 0.9),
      MakeFinding("f2", "a.go", 20, "style.naming", 0.7, "low"),
      MakeFinding("f3", "b.go", 0, "correctness.nil", 0.99),
      MakeFinding("f4", "", 5, "correctness.nil", 0.99),
      MakeFinding("f5", "c.go", 5, "", 0.99),
      MakeFinding("f6", "c.go", 6, "testing.flaky", 0.8),
  };
  struct Case {
    const char* name;
    std::string profile;
    std::optional<ExistingState> existing;
    std::vector<std::pair<std::string, std::string>> want;  // finding id, action type
  };
  // In the last row f1 is stored under its own id and f6 under "old", which gives a skip and an
  // update. The entry "z:1:x" matches no finding and must leave no trace in the plan.
  const Case cases[] = {
      {"balanced drops confidence 0.7 and keeps exactly 0.8", "balanced", std::nullopt,
       {{"f1", "create"}, {"f6", "create"}}},
      {"inline keeps 0.7", "inline", std::nullopt, {{"f1", "create"}, {"f2", "create"}, {"f6", "create"}}},
      {"Inline with a capital gets 0.8", "Inline", std::nullopt, {{"f1", "create"}, {"f6", "create"}}},
      {"empty profile gets 0.8", "", std::nullopt, {{"f1", "create"}, {"f6", "create"}}},
      {"state: same id skips, other id updates", "balanced",
       ExistingState{{"a.go:10:security.sql", "f1"}, {"c.go:6:testing.flaky", "old"}, {"z:1:x", "zz"}},
       {{"f1", "skip"}, {"f6", "update"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommentPlan plan = PlanInlineCommentsWithProfile(c.existing, all, c.profile);
    // The sizes are asserted first because the loop below indexes both lists by the expected
    // count.
    ASSERT_EQ(plan.Actions.size(), c.want.size());
    ASSERT_EQ(plan.State.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(plan.Actions[i].FindingID, c.want[i].first);
      EXPECT_EQ(plan.Actions[i].Type, c.want[i].second);
      EXPECT_EQ(plan.State[i].FindingID, c.want[i].first);
    }
  }
  // Passes the threshold directly and compares whole structs, which also covers the body, path and
  // line that the table leaves out. f1 is at index 0 because the plan keeps the order of the
  // findings.
  const CommentPlan plan = PlanInlineComments(std::nullopt, all, 0.65);
  EXPECT_EQ(plan.Actions[0], (CommentAction{"create", "f1",
                                            "**[high][security.sql]**\n\nMessage of f1", "a.go", 10}));
  EXPECT_EQ(plan.State[0], (CommentState{"a.go:10:security.sql", "f1"}));
}

TEST(BuildCheckRunPayloadTest, LevelsAndConclusion) {
  struct Case {
    const char* name;
    std::string severity;
    bool blocking;
    std::string want_level, want_conclusion;
  };
  // Level and conclusion are expected separately because they can differ: the blocking "low" row
  // is a "notice" that still fails the check.
  const Case cases[] = {
      {"high with capital and blanks", " High ", false, "failure", "failure"},
      {"critical", "critical", false, "failure", "failure"},
      {"medium", "medium", false, "warning", "success"},
      {"blocking low", "low", true, "notice", "failure"},
      {"low", "low", false, "notice", "success"},
      {"unknown severity", "info", false, "warning", "success"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    findings::FindingsBundle bundle;
    bundle.Findings.push_back(MakeFinding("f", "a.go", 3, "r.x", 0.9, c.severity));
    bundle.Findings.back().Blocking = c.blocking;
    // The one finding gives exactly one annotation, so index 0 below is the finding of this row.
    const CheckRunPayload payload = BuildCheckRunPayload("sum", Context{.HeadSHA = "h"}, bundle);
    ASSERT_EQ(payload.Annotations.size(), 1u);
    EXPECT_EQ(payload.Annotations[0].AnnotationLevel, c.want_level);
    EXPECT_EQ(payload.Conclusion, c.want_conclusion);
  }
}

TEST(BuildCheckRunPayloadTest, BatchesOfFifty) {
  findings::FindingsBundle bundle;
  // Lines run from 1 to 120, one per finding, so a line number shows which finding landed in which
  // batch.
  for (int i = 0; i < 120; ++i) bundle.Findings.push_back(MakeFinding("f" + std::to_string(i), "a.go", i + 1, "r.x", 1));
  const CheckRunPayload payload = BuildCheckRunPayload("s", Context{.HeadSHA = "h"}, bundle);
  EXPECT_EQ(payload.Count, 120);
  ASSERT_EQ(payload.Annotations.size(), 50u);
  ASSERT_EQ(payload.AnnotationBatches.size(), 3u);
  const size_t want_sizes[] = {50, 50, 20};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(payload.AnnotationBatches[i].Index, static_cast<int64_t>(i));
    EXPECT_EQ(payload.AnnotationBatches[i].Annotations.size(), want_sizes[i]);
  }
  // The third batch starts at index 100, and the finding there was built with line i + 1 = 101.
  EXPECT_EQ(payload.AnnotationBatches[2].Annotations.front().StartLine, 101);
  // Annotations must mirror the first batch, as it is the list PublishCheckRun sends.
  EXPECT_EQ(payload.Annotations, payload.AnnotationBatches[0].Annotations);
}

TEST(ArtifactEncodingTest, MatchesGoldenFiles) {
  findings::FindingsBundle bundle;
  // The angle brackets in the path and the ampersand in the summary pin down how the encoder
  // writes characters that some JSON encoders escape.
  bundle.Findings.push_back(MakeFinding("f1", "src/a<b>.go", 10, "security.sql", 0.9, "critical"));
  bundle.Findings.push_back(MakeFinding("f2", "src/b.go", 0, "style.naming", 0.95, "low"));
  bundle.Findings.back().Message.clear();  // annotated with its title
  const CheckRunPayload payload = BuildCheckRunPayload("# Review\n\n& more", Context{.HeadSHA = "abc123"}, bundle);
  auto checkrun = EncodeCheckRunPayload(payload);
  ASSERT_TRUE(checkrun.has_value());
  testutil::ExpectGolden(*checkrun, "checkrun_two_findings.json");

  // Covers the output without findings, where the conclusion is "success" and the batches key is
  // absent.
  auto empty = EncodeCheckRunPayload(BuildCheckRunPayload("nothing", Context{.HeadSHA = "abc123"}, {}));
  ASSERT_TRUE(empty.has_value());
  testutil::ExpectGolden(*empty, "checkrun_no_findings.json");

  // The stored id "old" differs from f1, so the golden plan holds an update.
  auto plan = EncodeCommentPlan(PlanInlineCommentsWithProfile(ExistingState{{"src/a<b>.go:10:security.sql", "old"}},
                                                              bundle.Findings, "balanced"));
  ASSERT_TRUE(plan.has_value());
  testutil::ExpectGolden(*plan, "comments_plan.json");

  auto empty_plan = EncodeCommentPlan(CommentPlan{});
  ASSERT_TRUE(empty_plan.has_value());
  // Compared as exact text, so that empty lists stay [] and the indentation stays fixed.
  EXPECT_EQ(*empty_plan, "{\n  \"actions\": [],\n  \"state\": []\n}");
}

TEST(LoadExistingStateTest, ReadsTheStateListOfAPlanFile) {
  testutil::TempDir dir;
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    std::optional<ExistingState> want;
    std::string want_error_part;
  };
  // No file, or a file without state entries, means "no state" and is no error; broken JSON or a
  // value of the wrong type is one. A non-empty error part marks the rows that must fail.
  const Case cases[] = {
      {"missing file", nullptr, std::nullopt, ""},
      {"later entry of a key wins", R"({"actions":[],"state":[{"key":"k","finding_id":"1"},{"key":"k","finding_id":"2"}]})",
       ExistingState{{"k", "2"}}, ""},
      {"no state entries", R"({"actions":[],"state":[]})", std::nullopt, ""},
      {"keys read without regard to case", R"({"State":[{"KEY":"k","Finding_ID":"1"}]})", ExistingState{{"k", "1"}}, ""},
      {"wrapped plan gives no state", R"({"plan":{"state":[{"key":"k","finding_id":"1"}]}})", std::nullopt, ""},
      {"not JSON", "{", std::nullopt, "json"},
      {"wrong type", R"({"state":[{"key":5}]})", std::nullopt, "key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the file name, so names must be unique and usable as one. A
    // repeated name would let the "missing file" row find a file.
    const std::string path = dir / (std::string(c.name) + ".json");
    if (c.content != nullptr) dir.Write(std::string(c.name) + ".json", c.content);
    auto got = LoadExistingState(path);
    if (!c.want_error_part.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error().Text().find(c.want_error_part), std::string::npos) << got.error().Text();
      // A failed result holds no value, so the row must end before the comparison below.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
  // A folder where the file should be is a read failure, not "no state".
  EXPECT_FALSE(LoadExistingState(dir.path()).has_value());
}

TEST(FitBodyTest, CutsAtACharacterBoundaryWithANote) {
  const std::string short_text = "short";
  // A text up to and including the limit comes back unchanged, without the note.
  EXPECT_EQ(detail::FitBody(short_text, 100), short_text);
  const std::string exact(100, 'x');
  EXPECT_EQ(detail::FitBody(exact, 100), exact);

  // "é" is two bytes; a cut inside it must step back.
  std::string accented;
  // Gives 400 bytes, more than each limit below, so that each one forces a cut.
  for (int i = 0; i < 200; ++i) accented += "\xc3\xa9";
  // The note takes 82 bytes. A limit of 150 leaves 68, which is a boundary; 151 leaves 69, which
  // falls inside a character and must step back to 68.
  for (size_t limit : {150u, 151u, 152u, 300u}) {
    const std::string fitted = detail::FitBody(accented, limit);
    EXPECT_LE(fitted.size(), limit);
    EXPECT_NE(fitted.find("the full report is in the job's artifacts"), std::string::npos);
    // The separator opens the note and does not occur in the text, so what precedes it is the part
    // that was kept. As each character has two bytes, an odd size would mean a split one.
    const std::string kept = fitted.substr(0, fitted.find("\n\n---\n"));
    EXPECT_EQ(kept.size() % 2, 0u) << limit;
    EXPECT_TRUE(accented.starts_with(kept));
  }
}

}  // namespace
}  // namespace kavenor::github
