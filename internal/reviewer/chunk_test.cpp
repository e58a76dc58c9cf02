/*
 * Checks the JSON of a chunk in both directions against exact texts. Encoding is compared as a
 * whole string, so a change in key order, spacing or escaping shows up as a failure. Decoding runs
 * through a table whose rows expect either a given output or a piece of an error message.
 */
#include "internal/reviewer/chunk.hpp"

#include <gtest/gtest.h>

namespace kavenor::reviewer {
namespace {

// The first file has a span and a signature while the second has neither, so one string covers
// filled and empty fields side by side.
TEST(EncodeChunkInputTest, EveryKeyInOrderWithSystemEscaping) {
  ChunkInput input{
      .ReviewID = "r1",
      .Repo = "acme/app",
      .BaseSHA = "b",
      .HeadSHA = "h",
      .ChunkIndex = 1,
      .ChunkCount = 2,
      .Language = "en",
      .ReviewChecks = {"bugs", "performance"},
      .TestSummary = "no_tests_in_diff",
      .Files = {{.Path = "a.go", .Signature = "sig", .Snippet = "if a < b && c > d {", .Spans = {{3, 9}}},
                {.Path = "b.go", .Signature = "", .Snippet = "", .Spans = {}}},
  };
  // Escaping touches "<", ">" and "&" inside the snippet, while the slash in the repo name stays
  // as it is.
  EXPECT_EQ(EncodeChunkInput(input),
            R"({"review_id":"r1","repo":"acme/app","base_sha":"b","head_sha":"h","chunk_index":1,"chunk_count":2,)"
            R"("language":"en","review_checks":["bugs","performance"],"test_summary":"no_tests_in_diff","files":[)"
            R"({"path":"a.go","signature":"sig","snippet":"if a \u003c b \u0026\u0026 c \u003e d {",)"
            R"("spans":[{"start":3,"end":9}]},{"path":"b.go","signature":"","snippet":"","spans":[]}]})");
}

// A default input still writes each key: lists as [], numbers as 0 and texts as "", never null or
// left out.
TEST(EncodeChunkInputTest, EmptyListsAreWrittenAsEmptyArrays) {
  EXPECT_EQ(EncodeChunkInput(ChunkInput{}),
            R"({"review_id":"","repo":"","base_sha":"","head_sha":"","chunk_index":0,"chunk_count":0,)"
            R"("language":"","review_checks":[],"test_summary":"","files":[]})");
}

TEST(DecodeChunkOutputTest, Table) {
  // Shared by the plain row and the row with odd key case, which shows that both spellings decode
  // to the same value.
  const ChunkFinding full{
      .RuleID = "security.sql",
      .Category = "security",
      .Severity = "high",
      .Confidence = 0.5,
      .Path = "a.go",
      .StartLine = 3,
      .EndLine = 4,
      .Title = "t",
      .Message = "m",
      .Evidence = "e",
      .Suggestion = "s",
  };
  struct Case {
    const char* name;
    const char* text;
    ChunkOutput want;
    const char* error;  // substring of the error, or null
  };
  // A null finding yields one empty entry, while a null list yields none. Numbers are strict: both
  // "3" as text and 3.5 are refused for a line. Wrong types inside the findings list are reported
  // under the name of the list.
  const Case cases[] = {
      {"full answer",
       R"({"change_summary":["x"],"findings":[{"rule_id":"security.sql","category":"security","severity":"high",)"
       R"("confidence":0.5,"path":"a.go","start_line":3,"end_line":4,"title":"t","message":"m","evidence":"e",)"
       R"("suggestion":"s"}]})",
       {.ChangeSummary = {"x"}, .Findings = {full}},
       nullptr},
      {"keys in any case, unknown keys ignored",
       R"({"Change_Summary":[],"FINDINGS":[{"Rule_ID":"security.sql","category":"security","severity":"high",)"
       R"("confidence":0.5,"path":"a.go","start_line":3,"end_line":4,"title":"t","message":"m","evidence":"e",)"
       R"("suggestion":"s","extra":{"deep":[1]}}],"notes":"ignored"})",
       {.ChangeSummary = {}, .Findings = {full}},
       nullptr},
      {"missing and null keys stay empty", R"({"findings":null,"change_summary":null})", {}, nullptr},
      {"null finding is an empty one",
       R"({"findings":[null]})",
       {.ChangeSummary = {}, .Findings = {ChunkFinding{}}},
       nullptr},
      {"line as text", R"({"findings":[{"start_line":"3"}]})", {}, "field start_line"},
      {"fractional line", R"({"findings":[{"start_line":3.5}]})", {}, "field start_line"},
      {"findings not a list", R"({"findings":{}})", {}, "field findings"},
      {"finding not an object", R"({"findings":["x"]})", {}, "field findings"},
      {"summary entry not text", R"({"change_summary":[1]})", {}, "field change_summary"},
      {"not an object", R"([])", {}, "cannot decode array"},
      {"not JSON", R"({"findings":)", {}, "json:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeChunkOutput(c.text);
    if (c.error != nullptr) {
      // Stops the test here if decoding succeeded, because there would be no error to read on the
      // next line.
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().Text().find(c.error), std::string::npos) << got.error().Text();
      // Rows that expect an error skip the comparison, so their empty want value plays no part.
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace kavenor::reviewer
