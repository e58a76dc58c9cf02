/*
 * Checks the rendered summary mostly by comparing whole documents, character for character. Small
 * builders create findings and bundles, GoldenCases pairs each bundle and its options with the
 * expected text, and one parameterized test runs them all. Separate tests cover what the goldens
 * show less directly: the default options, the stability of the sort and the folding of line
 * endings in table cells. A change to a heading, a blank line or the section order therefore means
 * editing several expected texts.
 */
#include "internal/markdown/markdown.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kavenor::markdown {
namespace {

using findings::Finding;
using findings::FindingsBundle;
using findings::ReviewedFile;

// One input with its complete expected output. The name becomes part of the test's name, so it
// must be unique and made of letters, digits or underscores, as GoogleTest requires.
struct GoldenCase {
  std::string name;
  SummaryOptions options;
  FindingsBundle bundle;
  std::string want;
};

// Exercises the table, the grouping and every branch of a finding's lines:
// severity ranking inside equal lines, an unknown severity, capitals, line
// ranges, the title fallback, a blank message and title, "|" and a line break
// in a path that is not among the reviewed files, and confidence rounding.
Finding MakeFinding(std::string path, int64_t start, int64_t end, std::string severity, std::string rule,
                    std::string message) {
  Finding finding;
  finding.RuleID = std::move(rule);
  finding.Severity = std::move(severity);
  finding.Path = std::move(path);
  finding.StartLine = start;
  finding.EndLine = end;
  // Differs from the messages used here, so output that took the title where a message exists
  // would not match. Confidence and Blocking are left at their defaults unless a case sets them.
  finding.Title = "T";
  finding.Message = std::move(message);
  finding.Evidence = "e";
  return finding;
}

FindingsBundle MakeBundle(std::string review_id) {
  FindingsBundle bundle;
  bundle.ReviewID = std::move(review_id);
  return bundle;
}

// Lists the findings out of order on purpose of the sort: range comes first here but last under
// a.go, because its EndLine of 9 follows 0 and 7. Only a.go is a listed file, so the second path
// reaches the table through its findings alone.
FindingsBundle RichBundle() {
  FindingsBundle bundle = MakeBundle("r-1");
  bundle.Files = {{"a.go", "modified"}};

  Finding range = MakeFinding("a.go", 7, 9, "high", "correctness.b", "Range");
  range.Evidence = "ev1";
  range.Suggestion = "fix it";
  range.Confidence = 0.9;
  range.Blocking = true;
  // Shares both line numbers with upper, so severity decides between them. By rule ID alone,
  // correctness.a would come before security.z; the expected text has the high finding first.
  Finding low = MakeFinding("a.go", 7, 7, "low", "correctness.a", "Low one");
  low.Evidence = "ev2";
  Finding upper = MakeFinding("a.go", 7, 7, "HIGH", "security.z", "Upper");
  upper.Evidence = "ev3";
  upper.Confidence = 0.5;
  Finding titled = MakeFinding("a.go", 7, 0, "high", "style.q", "   ");
  titled.Title = "Title shown";
  titled.Evidence = "";
  titled.Confidence = 1;
  // The unknown severity is still printed in the detail line but adds nothing to the table's
  // counts, so this path's notes read "2 finding(s)."
  Finding backwards = MakeFinding("x|y\nz.go", 9, 7, "weird", "style.b", "Backwards");
  backwards.Confidence = 0.25;
  Finding blank = MakeFinding("x|y\nz.go", 0, 0, "Info", "style.a", " ");
  blank.Title = " ";
  // Exactly representable in binary and halfway between two results; the expected text has 0.12,
  // not 0.13.
  blank.Confidence = 0.125;

  bundle.Findings = {range, low, upper, titled, backwards, blank};
  return bundle;
}

SummaryOptions Options(bool include_metadata, bool hide_overview) {
  SummaryOptions options;
  options.IncludeMetadata = include_metadata;
  options.HideChangeOverview = hide_overview;
  return options;
}

std::vector<GoldenCase> GoldenCases() {
  std::vector<GoldenCase> cases;
  cases.push_back({"EmptyBundle", {}, MakeBundle("r-1"), R"(# Kavenor Review Summary

## Summary of Changes

Kavenor could not generate a semantic change overview from the reviewed diff.

## Review Result

Kavenor found no actionable issues in the reviewed diff.

## Feedback on Files

No reviewable files were recorded.
)"});

  // Blank summary lines trigger the overview derived from the files. Of the four file entries, the
  // padded path is trimmed, the blank one dropped and the repeated one folded, which leaves two
  // rows with docs/b.md first.
  FindingsBundle passed = MakeBundle("r-1");
  passed.ChangeSummary = {"  ", ""};
  passed.Files = {{"src/a.go", "modified"}, {"  docs/b.md ", "added"}, {"   ", ""}, {"src/a.go", ""}};
  cases.push_back({"PassedRowsWithFallbackOverview", {}, passed, R"(# Kavenor Review Summary

## Summary of Changes

- Updated user-facing documentation and setup guidance.
- Updated Kavenor implementation files.

## Review Result

Kavenor found no actionable issues in the reviewed diff.

## Feedback on Files

| File | Status | Notes |
| --- | --- | --- |
| `docs/b.md` | Passed | No actionable findings. |
| `src/a.go` | Passed | No actionable findings. |

)"});

  // "- **[info][style.a]**: " keeps its trailing blank: both texts are blank.
  cases.push_back({"FindingsTableAndDetails", {}, RichBundle(), R"(# Kavenor Review Summary

## Summary of Changes

- Updated Kavenor implementation files.

## Review Result

Kavenor found 6 actionable finding(s), including 1 blocking finding(s).

## Feedback on Files

| File | Status | Notes |
| --- | --- | --- |
| `a.go` | Blocked | high: 3, low: 1 |
| `x\|y z.go` | Needs attention | 2 finding(s). |

## Detailed Comments

### a.go

- **[high][style.q]** `L7`: Title shown
  - Confidence: 1.00
- **[high][security.z]** `L7`: Upper
  - Evidence: ev3
  - Confidence: 0.50
- **[low][correctness.a]** `L7`: Low one
  - Evidence: ev2
  - Confidence: 0.00
- **[high][correctness.b]** `L7-L9`: Range
  - Evidence: ev1
  - Suggestion: fix it
  - Confidence: 0.90

### x|y
z.go

- **[info][style.a]**: )"
                                                                    "\n"
                                                                    R"(  - Evidence: e
  - Confidence: 0.12
- **[weird][style.b]** `L9-L7`: Backwards
  - Evidence: e
  - Confidence: 0.25

)"});

  // The bundle does have a summary line, so its absence from the expected text comes from the
  // option and not from missing data.
  FindingsBundle overview = MakeBundle("r-1");
  overview.ChangeSummary = {"Added x."};
  cases.push_back({"HiddenOverview", Options(false, true), overview, R"(# Kavenor Review Summary

## Review Result

Kavenor found no actionable issues in the reviewed diff.

## Feedback on Files

No reviewable files were recorded.
)"});

  // Fills every optional metadata field so that each line appears. The padded summary line and
  // profile are expected trimmed, and the blank summary line is expected to vanish.
  FindingsBundle full = MakeBundle("r-1");
  full.BaseSHA = "base1";
  full.HeadSHA = "head1";
  full.Language = "en";
  full.ReviewChecks = {"bugs", "performance"};
  full.ChangeSummary = {" Added x. ", "  "};
  full.Files = {{"a.go", ""}};
  SummaryOptions all = Options(true, false);
  all.FeedbackProfile = " inline ";
  all.PublishSurfaces = {"check_run", "summary"};
  cases.push_back({"FullMetadata", all, full, R"(# Kavenor Review Summary

## Summary of Changes

- Added x.

## Review Result

Kavenor found no actionable issues in the reviewed diff.

## Review Metadata

- Review ID: r-1
- Base: base1
- Head: head1
- Reviewed files: 1
- Findings: 0
- Blocking findings: 0
- Feedback profile: inline
- Publish surfaces: check_run, summary
- Language: en
- Review checks: bugs, performance

## Feedback on Files

| File | Status | Notes |
| --- | --- | --- |
| `a.go` | Passed | No actionable findings. |

)"});

  // The counterpart to the full case: a blank profile and empty lists must leave out their lines
  // altogether. Files is empty too, yet "Reviewed files" is 1, because the finding's path supplies
  // the row.
  FindingsBundle sparse = MakeBundle("r-2");
  sparse.BaseSHA = "b";
  sparse.HeadSHA = "h";
  Finding critical = MakeFinding("b.go", 3, 4, "critical", "security.x", "M");
  critical.Confidence = 0.85;
  critical.Blocking = true;
  sparse.Findings = {critical};
  SummaryOptions blank_profile = Options(true, true);
  blank_profile.FeedbackProfile = "  ";
  cases.push_back({"SparseMetadata", blank_profile, sparse, R"(# Kavenor Review Summary

## Review Result

Kavenor found 1 actionable finding(s), including 1 blocking finding(s).

## Review Metadata

- Review ID: r-2
- Base: b
- Head: h
- Reviewed files: 1
- Findings: 1
- Blocking findings: 1

## Feedback on Files

| File | Status | Notes |
| --- | --- | --- |
| `b.go` | Blocked | critical: 1 |

## Detailed Comments

### b.go

- **[critical][security.x]** `L3-L4`: M
  - Evidence: e
  - Confidence: 0.85

)"});
  return cases;
}

class RenderGolden : public testing::TestWithParam<GoldenCase> {};

// Compares the entire document, so a stray blank or a missing newline fails the case as surely as
// a wrong word.
TEST_P(RenderGolden, MatchesText) {
  const GoldenCase& c = GetParam();
  EXPECT_EQ(RenderSummaryWithOptions(c.options, c.bundle), c.want);
}

INSTANTIATE_TEST_SUITE_P(Summary, RenderGolden, testing::ValuesIn(GoldenCases()),
                         [](const testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

// RichBundle is not in sorted order, so sorting the bundle itself instead of pointers to its
// findings would show up in the comparison with the copy.
TEST(RenderSummary, UsesDefaultOptionsAndLeavesBundleOrderAlone) {
  const FindingsBundle bundle = RichBundle();
  const FindingsBundle before = bundle;
  EXPECT_EQ(RenderSummary(bundle), RenderSummaryWithOptions({}, bundle));
  EXPECT_EQ(bundle, before);
}

// Enough equal findings that an unstable sort would reorder them.
TEST(RenderSummary, EqualFindingsKeepBundleOrder) {
  FindingsBundle bundle = MakeBundle("r-1");
  constexpr int kCount = 64;
  for (int i = 0; i < kCount; ++i) {
    bundle.Findings.push_back(MakeFinding("a.go", 1, 0, "low", "style.x", "same"));
    // Evidence is not a sort key, so it can label each finding while all 64 remain equal to the
    // comparison. Two-digit padding gives labels of the same width, e00 to e63.
    bundle.Findings.back().Evidence = fmt::format("e{:02}", i);
  }
  const std::string text = RenderSummary(bundle);
  size_t previous = 0;
  for (int i = 0; i < kCount; ++i) {
    const size_t at = text.find(fmt::format("Evidence: e{:02}\n", i));
    // Must stop the test here: npos is the largest size_t, so the check below would pass for a
    // label that was not found.
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GT(at, previous) << "finding " << i << " moved";
    previous = at;
  }
}

// Markdown ends a line at CR, LF or CRLF, so each must become one space in a
// table cell or the row breaks.
TEST(RenderSummary, TableCellsFoldEveryLineEnding) {
  FindingsBundle bundle = MakeBundle("r-1");
  // Holds CRLF, a lone CR, a lone LF and a pipe in one path. CRLF must give one space, not two, so
  // the cell reads "a b c d\|e.go".
  bundle.Findings.push_back(MakeFinding("a\r\nb\rc\nd|e.go", 1, 0, "low", "style.x", "m"));
  const std::string text = RenderSummary(bundle);
  EXPECT_NE(text.find("| `a b c d\\|e.go` | Needs attention | low: 1 |\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace kavenor::markdown
