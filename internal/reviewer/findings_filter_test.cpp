/*
 * Pins down which agent findings are accepted, how they are cleaned up, merged and ordered, and
 * when they block. Valid supplies an agent finding that passes validation, and Make a finding
 * already in bundle form; tests alter a field or two so that a failure points at one rule. The
 * normalize tests check findings one by one against a map of shown files, and the validate test
 * runs a whole chunk with a category filter. The dedupe and blocking tests start from bundle
 * findings directly, so validation plays no part in them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "internal/reviewer/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::reviewer {
namespace {

ChunkFinding Valid() {
  return ChunkFinding{
      .RuleID = "security.sql-injection",
      .Category = "security",
      .Severity = "high",
      .Confidence = 0.9,
      .Path = "src/a.go",
      .StartLine = 8,
      .EndLine = 9,
      .Title = "Query built from input",
      .Message = "User input reaches the query.",
      .Evidence = "db.Query(\"...\" + name)",
      .Suggestion = "Use a placeholder.",
  };
}

// Signature and snippet stay empty because validation reads only the path and the spans.
ChunkFile Shown(std::string path, std::vector<ChunkSpan> spans) {
  return ChunkFile{.Path = std::move(path), .Signature = "", .Snippet = "", .Spans = std::move(spans)};
}

const std::vector<ChunkFile> kFiles = {Shown("src/a.go", {{1, 2}, {5, 12}}), Shown("src/b.go", {{1, 3}})};
// Holds pointers into kFiles, so it has to be defined after it: variables at namespace scope in
// one source file are initialised in order of definition.
const ShownFiles kSpans = shownFiles(kFiles);

TEST(NormalizeChunkFindingTest, AcceptanceRules) {
  struct Case {
    const char* name;
    // Edits a fresh Valid() in place; the comma operator lets one expression statement set two
    // fields.
    std::function<void(ChunkFinding&)> change;
    bool accepted;
  };
  // Spans include both end lines, and a finding must fit into a single one. So 5 to 12 is accepted
  // and 11 to 13 overruns, while 2 to 5 is refused even though both of its end lines were shown.
  // Rows that change the category to an unknown one also change the rule id, so that the two still
  // agree.
  const Case cases[] = {
      {"inside a span", [](ChunkFinding&) {}, true},
      {"exactly the span", [](ChunkFinding& f) { f.StartLine = 5, f.EndLine = 12; }, true},
      {"single line", [](ChunkFinding& f) { f.StartLine = 9, f.EndLine = 9; }, true},
      {"beyond the span end", [](ChunkFinding& f) { f.StartLine = 11, f.EndLine = 13; }, false},
      {"across two spans", [](ChunkFinding& f) { f.StartLine = 2, f.EndLine = 5; }, false},
      {"between spans", [](ChunkFinding& f) { f.StartLine = 3, f.EndLine = 4; }, false},
      {"path not in the chunk", [](ChunkFinding& f) { f.Path = "src/c.go"; }, false},
      {"path of another case", [](ChunkFinding& f) { f.Path = "SRC/a.go"; }, false},
      {"path with blanks", [](ChunkFinding& f) { f.Path = "  src/a.go\n"; }, true},
      {"capitalised category", [](ChunkFinding& f) { f.Category = " Security "; }, true},
      {"capitalised rule id", [](ChunkFinding& f) { f.RuleID = "Security.sql"; }, false},
      {"rule id of another category", [](ChunkFinding& f) { f.RuleID = "correctness.sql"; }, false},
      {"rule id without slug separator", [](ChunkFinding& f) { f.RuleID = "securitysql"; }, false},
      {"blank rule id", [](ChunkFinding& f) { f.RuleID = "  "; }, false},
      {"unknown category", [](ChunkFinding& f) { f.Category = "bug", f.RuleID = "bug.x"; }, false},
      {"capitalised severity", [](ChunkFinding& f) { f.Severity = "CRITICAL "; }, true},
      {"unknown severity", [](ChunkFinding& f) { f.Severity = "severe"; }, false},
      {"blank title", [](ChunkFinding& f) { f.Title = " \t"; }, false},
      {"blank message", [](ChunkFinding& f) { f.Message = ""; }, false},
      {"blank evidence", [](ChunkFinding& f) { f.Evidence = "\n"; }, false},
      {"blank path", [](ChunkFinding& f) { f.Path = " "; }, false},
      {"blank suggestion is fine", [](ChunkFinding& f) { f.Suggestion = " "; }, true},
      {"confidence 0", [](ChunkFinding& f) { f.Confidence = 0; }, true},
      {"confidence 1", [](ChunkFinding& f) { f.Confidence = 1; }, true},
      {"confidence above 1", [](ChunkFinding& f) { f.Confidence = 1.01; }, false},
      {"negative confidence", [](ChunkFinding& f) { f.Confidence = -0.1; }, false},
      {"confidence NaN", [](ChunkFinding& f) { f.Confidence = std::nan(""); }, false},
      {"start line 0", [](ChunkFinding& f) { f.StartLine = 0; }, false},
      {"end line 0", [](ChunkFinding& f) { f.EndLine = 0; }, false},
      {"end before start", [](ChunkFinding& f) { f.StartLine = 9, f.EndLine = 8; }, false},
  };
  for (const Case& c : cases) {
    ChunkFinding finding = Valid();
    c.change(finding);
    // The finding is passed by value, and a mismatch is reported under the row's name without
    // stopping the remaining rows.
    EXPECT_EQ(normalizeChunkFinding(finding, kSpans, "p").has_value(), c.accepted) << c.name;
  }
}

TEST(NormalizeChunkFindingTest, TrimsAndNormalisesWithoutTouchingIdOrBlocking) {
  ChunkFinding finding{
      .RuleID = " security.x ",
      .Category = " SECURITY",
      .Severity = " High ",
      .Confidence = 0.25,
      .Path = " src/a.go ",
      .StartLine = 5,
      .EndLine = 6,
      .Title = " T ",
      .Message = " M ",
      .Evidence = " E ",
      .Suggestion = " S ",
  };
  // The padded path is no key of kSpans, so this also goes through the second lookup, by trimmed
  // name.
  auto got = normalizeChunkFinding(finding, kSpans, "codex");
  ASSERT_TRUE(got);
  // The empty ID and ReviewID and the false Blocking are part of the expectation:
  // dedupeAndSortFindings sets the review id later, and applyBlockingPolicy decides the blocking.
  EXPECT_EQ(*got, (findings::Finding{.ID = "",
                                     .ReviewID = "",
                                     .RuleID = "security.x",
                                     .Category = "security",
                                     .Severity = "high",
                                     .Confidence = 0.25,
                                     .Path = "src/a.go",
                                     .StartLine = 5,
                                     .EndLine = 6,
                                     .Title = "T",
                                     .Message = "M",
                                     .Evidence = "E",
                                     .Suggestion = "S",
                                     .Blocking = false,
                                     .Provider = "codex"}));
}

// The agent sees names as JSON text: bytes that are not UTF-8 as U+FFFD,
// blanks kept. Findings come back under those names and must land on the
// real file.
TEST(NormalizeChunkFindingTest, MatchesTheNameTheAgentWasGiven) {
  const std::vector<ChunkFile> files = {Shown("caf\xe9.h", {{1, 9}}), Shown(" lead.h", {{1, 9}}),
                                        Shown("trail.h ", {{1, 9}}),  Shown("lead.h", {{1, 2}}),
                                        Shown("x\xe8.h", {{1, 9}}),   Shown("x\xe9.h", {{1, 9}}),
                                        Shown("plain.h", {{1, 9}})};
  // The map points at the elements of files, so that vector must stay alive and unchanged while
  // shown is used.
  const ShownFiles shown = shownFiles(files);
  struct Case {
    std::string answered;
    // The real path expected on the accepted finding, or nullopt when it must be refused.
    std::optional<std::string> kept;
  };
  // The bytes ef bf bd are U+FFFD in UTF-8, the form in which a replaced byte comes back from the
  // agent.
  const std::vector<Case> cases = {
      {"caf\xef\xbf\xbd.h", "caf\xe9.h"},
      {" lead.h", " lead.h"},
      {"trail.h ", "trail.h "},
      {"lead.h", std::nullopt},        // another file, not shown at line 5
      {"\tplain.h\n", "plain.h"},    // not a given name: trimmed, as before
      {"caf\xe9.h", std::nullopt},  // never a name the agent was given
      {"x\xef\xbf\xbd.h", std::nullopt},  // two files share the name
  };
  for (const Case& c : cases) {
    ChunkFinding finding = Valid();
    finding.Path = c.answered;
    finding.StartLine = finding.EndLine = 5;
    auto got = normalizeChunkFinding(finding, shown, "p");
    // Has to be an ASSERT: once it holds, an accepted finding implies that c.kept has a value to
    // dereference below.
    ASSERT_EQ(got.has_value(), c.kept.has_value()) << c.answered;
    if (got) {
      EXPECT_EQ(got->Path, *c.kept) << c.answered;
    }
  }
}

TEST(ValidateChunkFindingsTest, KeepsAgentOrderAndRequestedCategoriesOnly) {
  ChunkFinding style = Valid();
  style.Category = "style";
  // Changed along with the category, since a security rule id under "style" would be refused
  // before the category filter is reached.
  style.RuleID = "style.naming";
  ChunkFinding outside = Valid();
  outside.StartLine = 40, outside.EndLine = 41;
  ChunkFinding second = Valid();
  second.Path = "src/b.go", second.StartLine = 1, second.EndLine = 2;
  const std::vector<ChunkFile> files = {
      {.Path = "src/a.go", .Signature = "", .Snippet = "", .Spans = {{5, 12}}},
      {.Path = "src/b.go", .Signature = "", .Snippet = "", .Spans = {{1, 3}}},
  };
  auto got = validateChunkFindings({Valid(), style, outside, second}, files, "p", requestedCategories({"bugs"}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Path, "src/a.go");
  EXPECT_EQ(got[1].Path, "src/b.go");

  // The same style finding is kept here, which shows that the run above dropped it for its
  // category and not for its form.
  auto with_style = validateChunkFindings({style}, files, "p", requestedCategories({"best-practices"}));
  EXPECT_EQ(with_style.size(), 1u);
}

// Covers a single line, and the category stays "correctness" whatever the rule id, as
// dedupeAndSortFindings does not check that they agree.
findings::Finding Make(std::string path, int64_t line, std::string rule, std::string message) {
  return findings::Finding{.ID = "",
                           .ReviewID = "",
                           .RuleID = std::move(rule),
                           .Category = "correctness",
                           .Severity = "low",
                           .Confidence = 0.5,
                           .Path = std::move(path),
                           .StartLine = line,
                           .EndLine = line,
                           .Title = "t",
                           .Message = std::move(message),
                           .Evidence = "e",
                           .Suggestion = "",
                           .Blocking = false,
                           .Provider = "p"};
}

TEST(DedupeAndSortFindingsTest, FirstOfEachFingerprintWinsAndOrderIsByKeys) {
  findings::Finding first = Make("a.go", 3, "correctness.nil", "Nil map write");
  first.Title = "first", first.Severity = "high";
  // Differs from first in the case and surrounding blanks of path and message, which do not count
  // for identity. Title and severity differ too, yet the two must still merge.
  findings::Finding same = Make(" A.GO ", 3, "correctness.nil", "  nil MAP write ");
  same.Title = "second", same.Severity = "low";
  // Evidence alone sets this one apart, so it must survive as a finding of its own.
  findings::Finding other_evidence = Make("a.go", 3, "correctness.nil", "Nil map write");
  other_evidence.Evidence = "other";

  auto got = dedupeAndSortFindings(
      {Make("b.go", 1, "style.x", "m"), first, Make("a.go", 3, "security.x", "m"), same, other_evidence,
       Make("a.go", 2, "style.x", "m"), Make("a.go", 3, "correctness.nil", "A earlier message")},
      "rev-1");

  std::vector<std::string> order;
  for (const auto& f : got) {
    EXPECT_EQ(f.ReviewID, "rev-1");
    order.push_back(fmt::format("{}:{}:{}:{}:{}", f.Path, f.StartLine, f.RuleID, f.Message, f.Evidence));
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "a.go:2:style.x:m:e",
                       "a.go:3:correctness.nil:A earlier message:e",
                       "a.go:3:correctness.nil:Nil map write:e",
                       "a.go:3:correctness.nil:Nil map write:other",
                       "a.go:3:security.x:m:e",
                       "b.go:1:style.x:m:e",
                   }));
  // The duplicate left no trace: the first one's title and severity stay.
  EXPECT_EQ(got[2].Title, "first");
  EXPECT_EQ(got[2].Severity, "high");
}

TEST(DedupeAndSortFindingsTest, ReviewIdTakesPartInTheFingerprint) {
  // The same finding reported under two review ids before the id is set
  // must still collapse into one.
  findings::Finding a = Make("a.go", 1, "correctness.x", "m");
  // Copied before a gets its id, so the inputs carry "old" and an empty review id. Both are
  // overwritten with "r" before the identities are built.
  findings::Finding b = a;
  a.ReviewID = "old";
  EXPECT_EQ(dedupeAndSortFindings({a, b}, "r").size(), 1u);
}

TEST(ApplyBlockingPolicyTest, Thresholds) {
  struct Case {
    const char* block_on;
    // Left empty in the error rows, which never reach the comparison.
    std::vector<bool> blocking;  // for low, medium, high, critical
    const char* error;
  };
  // The threshold itself blocks as well: "medium" leaves only low unmarked. An empty value is an
  // error here and does not fall back to a default.
  const Case cases[] = {
      {"medium", {false, true, true, true}, nullptr}, {" HIGH ", {false, false, true, true}, nullptr},
      {"low", {true, true, true, true}, nullptr},     {"critical", {false, false, false, true}, nullptr},
      {"severe", {}, "invalid severity: severe"},     {"", {}, "invalid severity: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block_on);
    findings::FindingsBundle bundle;
    // The order has to match Case::blocking, which is compared by index.
    for (const char* severity : {"low", "medium", "high", "critical"}) {
      bundle.Findings.push_back(Make("a.go", 1, "correctness.x", "m"));
      bundle.Findings.back().Severity = severity;
    }
    auto status = applyBlockingPolicy(bundle, c.block_on);
    if (c.error != nullptr) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(status);
    for (size_t i = 0; i < c.blocking.size(); ++i) EXPECT_EQ(bundle.Findings[i].Blocking, c.blocking[i]) << i;
  }
}

TEST(DedupeAndSortFindingsTest, DuplicatesAreFoundAcrossLargeInputs) {
  // Many findings, so the work is spread over threads where there are
  // processors: every second half repeats the first half, other case and
  // blanks, and only the first reports survive.
  constexpr int kDistinct = 3000;
  std::vector<findings::Finding> found;
  for (int copy = 0; copy < 2; ++copy) {
    for (int i = 0; i < kDistinct; ++i) {
      // Each i gives its own line and message, so the 3000 findings of one copy are distinct
      // although they share seven paths.
      findings::Finding f = Make(fmt::format("dir/file{}.go", i % 7), i + 1, "correctness.x", fmt::format("Message {}", i));
      // For i = 12 the path "dir/file5.go" becomes " DIR/FILE5.GO" and "Message 12" becomes
      // "MESSAGE 12" with a tab, still the same identity.
      if (copy == 1) f.Path = " " + text::ToUpper(f.Path), f.Message = "MESSAGE " + std::to_string(i) + "\t";
      // The title takes no part in the identity, so it can record which copy survived.
      f.Title = copy == 0 ? "first" : "repeat";
      found.push_back(std::move(f));
    }
  }
  auto got = dedupeAndSortFindings(std::move(found), "rev-1");
  ASSERT_EQ(got.size(), size_t{kDistinct});
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Title, "first") << i;
    if (i > 0) {
      // Equal neighbours are expected, since hundreds of findings share each path.
      EXPECT_LE(got[i - 1].Path, got[i].Path);
    }
  }
}

}  // namespace
}  // namespace kavenor::reviewer
