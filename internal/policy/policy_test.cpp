/*
 * Covers severity parsing, the order in which actions are decided, and path globs. The policy
 * tests run whole lists through ApplyPolicy and compare actions and reasons by index, relying on
 * decisions keeping the order of the findings. The glob table calls matchPathGlob directly.
 */
#include "internal/policy/policy.hpp"

#include <gtest/gtest.h>

namespace kavenor::policy {
namespace {

TEST(ParseSeverityTest, AcceptsOnlyExactNames) {
  EXPECT_EQ(ParseSeverity("high").value(), "high");
  // Each text misses in its own way: case, a leading blank, empty, and an unknown word. None is
  // trimmed or folded before the comparison.
  for (std::string_view bad : {"High", " high", "", "severe"}) {
    auto parsed = ParseSeverity(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().Text(), "invalid severity: " + std::string(bad));
  }
}

TEST(ApplyPolicyTest, BlocksAtOrAboveThreshold) {
  std::vector<Finding> findings = {
      {"r.a", "critical", 0.9, "a"}, {"r.b", "high", 0.9, "b"}, {"r.c", "medium", 0.9, "c"},
      {"r.d", "low", 0.9, "d"},      {"r.e", "severe", 0.9, "e"},
  };
  // "high" has rank 3, so "critical" and "high" block while "medium" and "low" are reported.
  // "severe" has no rank and is reported as well.
  auto decisions = ApplyPolicy("high", {}, {}, findings);
  // Stops the test on a size mismatch, since the loop below indexes both vectors.
  ASSERT_EQ(decisions.size(), findings.size());
  const char* expected[][2] = {{"block", "meets block threshold"}, {"block", "meets block threshold"},
                               {"report", ""}, {"report", ""}, {"report", ""}};
  for (size_t i = 0; i < decisions.size(); ++i) {
    EXPECT_EQ(decisions[i].Action, expected[i][0]) << i;
    EXPECT_EQ(decisions[i].Reason, expected[i][1]) << i;
    EXPECT_EQ(decisions[i].Path, findings[i].Path);
    EXPECT_EQ(decisions[i].Severity, findings[i].Severity);
  }
  // The threshold is case-sensitive too: "HIGH" has no rank, so even "critical" is just reported.
  for (const auto& d : ApplyPolicy("HIGH", {}, {}, findings)) EXPECT_EQ(d.Action, "report");
}

TEST(ApplyPolicyTest, SuppressionWinsThenWarn) {
  std::vector<Finding> findings = {{"sec.x", "critical", 1, "src/a.c"},
                                   {"sec.y", "critical", 1, "lib/b.c"},
                                   {"sec.x", "medium", 1, "lib/b.c"}};
  // The first rule covers any rule ID below src; the second names an ID but has no glob.
  std::vector<SuppressionRule> rules = {{"src/**", ""}, {"", "sec.y"}};
  auto decisions = ApplyPolicy("high", {"medium"}, rules, findings);
  // Critical would block, yet suppression is tested first.
  EXPECT_EQ(decisions[0].Action, "suppress");
  EXPECT_EQ(decisions[0].Reason, "suppressed by policy");
  EXPECT_EQ(decisions[1].Action, "block");  // an empty glob never matches
  // "medium" ranks 2, below the threshold's 3, and is in the warn list.
  EXPECT_EQ(decisions[2].Action, "warn");
  EXPECT_EQ(decisions[2].Reason, "warn threshold match");
}

// The rows separate "*", which stays within one segment, from "**", which may span none or
// several. They also cover backslashes on either side, outer and doubled slashes, and classes.
TEST(MatchPathGlobTest, Table) {
  struct Case {
    const char* glob;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"src/**/*.c", "src/x.c", true},
      {"src/**/*.c", "src/a/x.c", true},
      {"src/**/*.c", "src/a/b/x.c", true},
      {"src/**/*.c", "lib/x.c", false},
      {"**", "any/path/at/all.go", true},
      {"/src/*.c/", "src/x.c", true},
      {"src\\*.c", "src/x.c", true},
      {"src/*.c", "src\\x.c", true},
      {"src/*.c", "src/a/x.c", false},
      {"", "src/x.c", false},
      {"  ", "src/x.c", false},
      {"src/?.c", "src/x.c", true},
      {"src/?.c", "src/xy.c", false},
      {"src/[a-c].c", "src/b.c", true},
      {"src/[^a-c].c", "src/b.c", false},
      {"src/[^a-c].c", "src/z.c", true},
      {"src/[a-c.c", "src/[a-c.c", false},  // malformed: unclosed class
      {"src/[]].c", "src/].c", true},
      {"Src/*.c", "src/x.c", false},
      {"a//b", "a//b", true},
      {"a/*/b", "a//b", true},
      {"**/x.c", "x.c", true},
      {"a/**/b/**/c", "a/b/c", true},
      {"*", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchPathGlob(c.glob, c.path), c.match) << c.glob << " ~ " << c.path;
  }
}

}  // namespace
}  // namespace kavenor::policy
