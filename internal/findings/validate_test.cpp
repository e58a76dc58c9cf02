/*
 * Checks which bundles Validate accepts and which failure it reports first. Each case starts from
 * the same valid bundle, applies one small change and names the field and message expected, or an
 * empty field when the bundle must still pass. Cases that break two rules at once pin down the
 * order of the checks.
 */
#include <gtest/gtest.h>

#include "internal/findings/findings.hpp"

namespace kavenor::findings {
namespace {

// Every field that Validate requires is filled, so a case fails only for what its change does.
// Version stays unset, which Validate accepts. The single file and single finding are what the
// changes reach through index 0.
FindingsBundle ValidBundle() {
  FindingsBundle bundle;
  bundle.ReviewID = "rev";
  bundle.Files = {{"src/a.go", "modified"}};
  Finding finding;
  finding.RuleID = "correctness.nil";
  finding.Category = "correctness";
  finding.Severity = "medium";
  finding.Confidence = 0.5;
  finding.Path = "src/a.go";
  finding.StartLine = 3;
  finding.EndLine = 4;
  finding.Title = "t";
  finding.Message = "m";
  finding.Evidence = "e";
  bundle.Findings = {finding};
  return bundle;
}

TEST(ValidateTest, ReportsFirstFailure) {
  struct Case {
    std::string_view name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(FindingsBundle&);
    std::string_view field;  // empty: valid
    std::string_view msg;
  };
  const Case cases[] = {
      {"valid", [](FindingsBundle&) {}, "", ""},
      {"explicit version", [](FindingsBundle& b) { b.Version = "v1"; }, "", ""},
      {"capital severity", [](FindingsBundle& b) { b.Findings[0].Severity = " HIGH\t"; }, "", ""},
      {"blank finding path", [](FindingsBundle& b) { b.Findings[0].Path = "   "; }, "", ""},
      {"open end line", [](FindingsBundle& b) { b.Findings[0].EndLine = 0; }, "", ""},
      {"bounds of confidence", [](FindingsBundle& b) { b.Findings[0].Confidence = 1; }, "", ""},
      {"unchecked fields",
       [](FindingsBundle& b) {
         // None of these is a validation error: a category or status outside the usual words, a
         // missing finding id, a path absent from the file list, and two identical findings.
         b.Findings[0].Category = "invented";
         b.Files[0].Status = "exploded";
         b.Findings[0].ID = "";
         b.Findings[0].Path = "not/in/files.go";
         b.Findings.push_back(b.Findings[0]);
       },
       "", ""},
      {"version", [](FindingsBundle& b) { b.Version = "v2"; }, "version", "must be v1"},
      {"version before review id",
       [](FindingsBundle& b) {
         // Both fields are wrong, and the capital letter alone is enough to make the version fail.
         // The version is the one reported.
         b.Version = "V1";
         b.ReviewID.clear();
       },
       "version", "must be v1"},
      {"review id", [](FindingsBundle& b) { b.ReviewID.clear(); }, "review_id", "review_id is required"},
      {"file path", [](FindingsBundle& b) { b.Files.push_back({" \t ", "added"}); }, "file.path",
       "path is required"},
      {"finding path", [](FindingsBundle& b) { b.Findings[0].Path.clear(); }, "finding.path", "path is required"},
      {"rule id", [](FindingsBundle& b) { b.Findings[0].RuleID.clear(); }, "finding.rule_id",
       "rule_id is required"},
      {"category", [](FindingsBundle& b) { b.Findings[0].Category.clear(); }, "finding.category",
       "category is required"},
      {"severity", [](FindingsBundle& b) { b.Findings[0].Severity.clear(); }, "finding.severity",
       "severity is required"},
      {"unknown severity", [](FindingsBundle& b) { b.Findings[0].Severity = "blocker"; }, "finding.severity",
       "severity must be low|medium|high|critical"},
      {"title", [](FindingsBundle& b) { b.Findings[0].Title.clear(); }, "finding.title", "title is required"},
      {"message", [](FindingsBundle& b) { b.Findings[0].Message.clear(); }, "finding.message",
       "message is required"},
      {"evidence", [](FindingsBundle& b) { b.Findings[0].Evidence.clear(); }, "finding.evidence",
       "evidence is required"},
      {"negative start", [](FindingsBundle& b) { b.Findings[0].StartLine = -1; }, "finding.line",
       "line numbers must be non-negative"},
      {"negative end", [](FindingsBundle& b) { b.Findings[0].EndLine = -1; }, "finding.line",
       "line numbers must be non-negative"},
      {"end before start",
       [](FindingsBundle& b) {
         // Both numbers are valid alone; only their order is wrong.
         b.Findings[0].StartLine = 5;
         b.Findings[0].EndLine = 3;
       },
       "finding.line", "start_line must be <= end_line"},
      {"confidence below", [](FindingsBundle& b) { b.Findings[0].Confidence = -0.01; }, "finding.confidence",
       "confidence must be between 0 and 1"},
      {"confidence above", [](FindingsBundle& b) { b.Findings[0].Confidence = 1.5; }, "finding.confidence",
       "confidence must be between 0 and 1"},
      {"files before findings",
       [](FindingsBundle& b) {
         // The finding is broken as well, yet the file is reported, since all files are checked
         // before any finding.
         b.Files[0].Path.clear();
         b.Findings[0].Title.clear();
       },
       "file.path", "path is required"},
      {"each finding fully before the next",
       [](FindingsBundle& b) {
         // The copy is made while the finding is still valid. Then the first finding breaks the
         // last check and the second breaks the first one, so reporting the confidence proves that
         // findings are not checked field by field across the list.
         b.Findings.push_back(b.Findings[0]);
         b.Findings[0].Confidence = 2;
         b.Findings[1].Path.clear();
       },
       "finding.confidence", "confidence must be between 0 and 1"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so no change leaks into the next.
    FindingsBundle bundle = ValidBundle();
    c.change(bundle);
    auto status = Validate(bundle);
    if (c.field.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a status that holds none.
      EXPECT_TRUE(status.has_value()) << c.name << ": " << status.error().Text();
      continue;
    }
    // A failed ASSERT leaves the whole test, so later cases are not run; without an error the
    // lines below would have nothing to read.
    ASSERT_FALSE(status.has_value()) << c.name;
    const auto* invalid = errors::As<ValidationError>(status.error());
    ASSERT_NE(invalid, nullptr) << c.name;
    EXPECT_EQ(invalid->Field, c.field) << c.name;
    EXPECT_EQ(invalid->Msg, c.msg) << c.name;
    // The text shown to users is the field and the message joined by a colon, for example
    // "version: must be v1".
    EXPECT_EQ(status.error().Text(), std::string(c.field) + ": " + std::string(c.msg)) << c.name;
  }
}

}  // namespace
}  // namespace kavenor::findings
