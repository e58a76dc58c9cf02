/*
 * Checks the report at two levels: golden cases compare the whole JSON text from ToJSON, while the
 * single tests look at one field of the records from Convert. Both build their input with
 * MakeFinding and MakeBundle. Expected fingerprints are computed at run time with the same
 * function the conversion uses, so the golden cases pin where a fingerprint goes and what it is
 * made from, not its literal value.
 */
#include "internal/codequality/codequality.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kavenor::codequality {
namespace {

// Goes both to ToJSON and into the expected fingerprints; with two different values the golden
// texts would not match.
constexpr std::string_view kRepo = "group/project";

findings::Finding MakeFinding(std::string category, std::string severity, std::string message, int64_t start,
                              int64_t end) {
  findings::Finding finding;
  finding.ID = "stored-id";
  finding.ReviewID = "r-1";
  // Has to come before category is moved from on the next line; "maintainability" gives
  // "maintainability.rule".
  finding.RuleID = category + ".rule";
  finding.Category = std::move(category);
  finding.Severity = std::move(severity);
  finding.Path = "src/a.go";
  finding.StartLine = start;
  finding.EndLine = end;
  finding.Title = "T";
  finding.Message = std::move(message);
  finding.Evidence = "E";
  return finding;
}

findings::FindingsBundle MakeBundle(std::vector<findings::Finding> all) {
  findings::FindingsBundle bundle;
  bundle.ReviewID = "r-1";
  bundle.HeadSHA = "head1";
  bundle.Findings = std::move(all);
  return bundle;
}

// Replaces "@FP<n>@" with the fingerprint of the bundle's n-th finding.
std::string WithFingerprints(std::string golden, const findings::FindingsBundle& bundle) {
  for (size_t i = 0; i < bundle.Findings.size(); ++i) {
    const std::string placeholder = "@FP" + std::to_string(i) + "@";
    const size_t at = golden.find(placeholder);
    // The number counts findings in the bundle, not records in the report, so a finding that is
    // filtered out has no marker. In the mixed case the security finding is 0 and the first record
    // carries @FP1@.
    if (at == std::string::npos) continue;
    golden.replace(at, placeholder.size(), findings::Fingerprint(kRepo, bundle.HeadSHA, bundle.Findings[i]));
  }
  return golden;
}

struct GoldenCase {
  std::string name;
  findings::FindingsBundle bundle;
  std::string want;
};

std::vector<GoldenCase> GoldenCases() {
  return {
      {"NoFindings", MakeBundle({}), "[]"},
      {"NoMaintainabilityFinding",
       MakeBundle({MakeFinding("security", "high", "M", 1, 1), MakeFinding("Maintainability", "high", "M", 1, 1)}),
       "[]"},
      {"OnlyMaintainabilityInBundleOrder",
       MakeBundle({
           MakeFinding("security", "critical", "Injected", 3, 3),
           MakeFinding("maintainability", "medium", "Split <this>", 5, 9),
           MakeFinding("maintainability", "High", "Rename", 7, 0),
       }),
       R"([
  {
    "description": "[maintainability] Split \u003cthis\u003e",
    "check_name": "maintainability.rule",
    "severity": "major",
    "fingerprint": "@FP1@",
    "location": {
      "path": "src/a.go",
      "start_line": 5,
      "end_line": 9,
      "lines": {
        "begin": 5
      }
    }
  },
  {
    "description": "[maintainability] Rename",
    "check_name": "maintainability.rule",
    "severity": "minor",
    "fingerprint": "@FP2@",
    "location": {
      "path": "src/a.go",
      "start_line": 7,
      "end_line": 0,
      "lines": {
        "begin": 7
      }
    }
  }
])"},
  };
}

class CodeQualityGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(CodeQualityGolden, MatchesText) {
  const GoldenCase& c = GetParam();
  const errors::Result<std::string> got = ToJSON(kRepo, c.bundle);
  // Ends the test on failure, since the next line dereferences the result.
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, WithFingerprints(c.want, c.bundle));
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Report, CodeQualityGolden, testing::ValuesIn(GoldenCases()),
                         [](const testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

TEST(Convert, SeverityUsesGitLabWordsComparedExactly) {
  // Case and spaces count: "High" and " medium" miss their tiers and end as "minor", as does an
  // empty severity.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"critical", "critical"}, {"high", "critical"}, {"medium", "major"}, {"low", "minor"},
      {"High", "minor"},        {" medium", "minor"}, {"", "minor"},
  };
  for (const auto& [severity, want] : cases) {
    const std::vector<Finding> got = Convert(kRepo, MakeBundle({MakeFinding("maintainability", severity, "M", 1, 1)}));
    // An unknown severity still yields a record; the check also guards the access to got[0].
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Severity, want) << "severity " << severity;
  }
}

// Code Quality readers take the path as a file name, not as a URI.
TEST(Convert, PathStaysPlain) {
  findings::Finding finding = MakeFinding("maintainability", "low", "M", 1, 1);
  // The two escapes are the UTF-8 bytes of one non-ASCII letter. The space and these bytes must
  // come out without percent-encoding.
  finding.Path = "include dir/zlib \xc3\xbc.h";
  EXPECT_EQ(Convert(kRepo, MakeBundle({finding})).at(0).Location.Path, "include dir/zlib \xc3\xbc.h");
}

// The stored id is not the report's fingerprint: that one depends on the
// repository and head revision given now.
TEST(Convert, FingerprintFollowsRepositoryAndHead) {
  findings::FindingsBundle bundle = MakeBundle({MakeFinding("maintainability", "low", "M", 1, 1)});
  // Copied out, because the vector it comes from is gone after this statement.
  const std::string first = Convert(kRepo, bundle).at(0).Fingerprint;
  EXPECT_NE(first, "stored-id");
  EXPECT_NE(Convert("other/project", bundle).at(0).Fingerprint, first);
  // The repository is kRepo again below, so only the new head revision can make the fingerprint
  // differ.
  bundle.HeadSHA = "head2";
  EXPECT_NE(Convert(kRepo, bundle).at(0).Fingerprint, first);
}

}  // namespace
}  // namespace kavenor::codequality
