/*
 * Pins the engine's small decision steps by calling them directly, without running an agent. The
 * first tests cover preparation: tidying summary lines, choosing and sorting file paths, filling
 * one chunk's input and turning review checks into finding categories. The rest cover failure: how
 * an engine error reads and unwraps, which errors earn another attempt, and the numbers in the
 * retry policy. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>

#include "internal/reviewer/internal.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/httpclient/httpclient.hpp"

namespace kavenor::reviewer {
namespace {

using Lines = std::vector<std::string>;

// Whole lists are compared, so order counts as well as content. In the first row both lines become
// equal once trimmed and case-folded, and the spelling that came first is the one kept.
TEST(NormalizeChangeSummaryTest, Table) {
  struct Case {
    const char* name;
    Lines in;
    Lines want;
  };
  // The limit of eight applies after repeats are dropped. In the row with "a" and "A" the ten
  // lines hold nine distinct ones, so "h" still fits as the eighth and only "i" is cut.
  const Case cases[] = {
      {"bullet and case-insensitive repeat",
       {"- Adds retries to the client.", "  ADDS RETRIES TO THE CLIENT. "},
       {"Adds retries to the client."}},
      {"only one bullet removed", {"- - nested"}, {"- nested"}},
      {"blank lines skipped", {"", "  ", "\t\n", "x"}, {"x"}},
      {"bullet of blanks only", {"-   -  y "}, {"-  y"}},
      {"hyphen without blank kept", {"-flag"}, {"-flag"}},
      {"first eight of ten",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
       {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"repeats do not count toward eight",
       {"a", "A", "b", "c", "d", "e", "f", "g", "h", "i"},
       {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {"none", {}, {}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed name
  // tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(normalizeChangeSummary(c.in), c.want) << c.name;
}

diff::FileChange Change(std::string from, std::string to, std::string status) {
  diff::FileChange change;
  change.FromPath = std::move(from);
  change.ToPath = std::move(to);
  change.Status = std::move(status);
  return change;
}

TEST(ReviewedFilesTest, PathChoiceAndOrder) {
  // The new path wins unless it is blank or /dev/null, and then the old path is taken, as for
  // "gone.go" and "old.go". An entry with neither is dropped, so seven changes give five files.
  // The result is sorted by byte value, which puts the leading blank first and "B.go" before
  // "gone.go". An empty status passes through as it is.
  const std::vector<diff::FileChange> files = {
      Change("z.go", "z.go", "modified"),
      Change("/dev/null", " new.go ", "added"),
      Change("gone.go", "/dev/null", "deleted"),
      Change("old.go", "", "renamed"),
      Change("/dev/null", "/dev/null", "modified"),
      Change(" ", " ", "modified"),
      Change("B.go", "B.go", ""),
  };
  // Blanks around a name are part of the file's real name.
  EXPECT_EQ(reviewedFiles(files), (std::vector<findings::ReviewedFile>{
                                      {" new.go ", "added"},
                                      {"B.go", ""},
                                      {"gone.go", "deleted"},
                                      {"old.go", "renamed"},
                                      {"z.go", "modified"},
                                  }));
}

TEST(ChunkInputFromContextTest, CopiesCommonFieldsAndTheChunksFiles) {
  // The index, count and file here differ from what the call should produce, so a value left over
  // from the common input would show up as a mismatch.
  ChunkInput common{.ReviewID = "r",
                    .Repo = "local",
                    .BaseSHA = "b",
                    .HeadSHA = "h",
                    .ChunkIndex = 9,
                    .ChunkCount = 9,
                    .Language = "de",
                    .ReviewChecks = {"bugs"},
                    .TestSummary = "tests_in_diff=1",
                    .Files = {{.Path = "stale", .Signature = "", .Snippet = "", .Spans = {}}}};
  context::Chunk chunk{.Files = {{.Path = "a.go", .Signature = "s1", .Snippet = "x", .Spans = {{1, 4}, {9, 9}}},
                                 {.Path = "b.go", .Signature = "s2", .Snippet = "y", .Spans = {}}},
                       .Chars = 2};
  ChunkInput got = chunkInputFromContext(common, chunk, 1, 3);
  // Starting from a copy of common means that every field not set below must come through
  // unchanged.
  ChunkInput want = common;
  want.ChunkIndex = 1;
  want.ChunkCount = 3;
  want.Files = {{.Path = "a.go", .Signature = "s1", .Snippet = "x", .Spans = {{1, 4}, {9, 9}}},
                {.Path = "b.go", .Signature = "s2", .Snippet = "y", .Spans = {}}};
  EXPECT_EQ(got, want);
}

TEST(RequestedCategoriesTest, UnionOverChecks) {
  EXPECT_EQ(requestedCategories({"bugs"}), (CategorySet{"correctness", "reliability", "security"}));
  EXPECT_EQ(requestedCategories({"performance", "best-practices"}),
            (CategorySet{"maintainability", "performance", "style", "testing"}));
  // No checks gives an empty set, not a default selection.
  EXPECT_EQ(requestedCategories({}), CategorySet{});
}

TEST(ErrorTest, TextAndCause) {
  errors::Error cause = errors::New("git diff failed: fatal: bad object");
  errors::Error err = NewError(kKindInternal, cause);
  EXPECT_EQ(err.Text(), "internal: git diff failed: fatal: bad object");
  // The cause must be found through two layers, the outer wrap and the engine error itself, which
  // depends on Error reporting its cause.
  EXPECT_TRUE(errors::Is(errors::Wrap(err, "outer"), cause));
  ASSERT_NE(errors::As<Error>(errors::Wrap(err, "outer")), nullptr);
  EXPECT_EQ(errors::As<Error>(err)->Kind, "internal");
  // Without a cause the text is the bare kind, with no colon after it.
  EXPECT_EQ(NewError(kKindConfig, errors::Error()).Text(), "config");
}

TEST(RetryDecisionTest, EngineKindWinsOverTheText) {
  struct Case {
    // The two expectations are independent: a schema failure of kind transient is both retried and
    // structured, while an internal "No JSON object" failure is structured but not retried.
    errors::Error err;
    bool retry;
    bool structured;
  };
  const Case cases[] = {
      {NewError(kKindTransient, errors::New("provider hiccup")), true, false},
      {NewError(kKindInternal, errors::New("read timeout")), false, false},
      {NewError(kKindConfig, errors::New("status 503")), false, false},
      {errors::Wrap(NewError(kKindTransient, errors::New("x")), "wrapped"), true, false},
      {errors::New("status 503"), true, false},
      // Outside an engine error, an HTTP status outweighs the text.
      {errors::MakeError<httpclient::StatusError>(422, "status 503: rate limit"), false, false},
      {errors::MakeError<httpclient::StatusError>(507, "full"), true, false},
      {errors::Wrap(callctx::DeadlineExceeded(), "attempt"), true, false},
      {errors::New("invalid api key"), false, false},
      {NewError(kKindTransient, errors::New("Structured Output Schema Validation failed")), true, true},
      {NewError(kKindInternal, errors::New("  No JSON object found in answer")), false, true},
      {errors::Error(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.Text());
    // The empty error is checked only for the structured question, so the retry value in its row
    // is not compared.
    if (c.err) {
      EXPECT_EQ(shouldRetryChunk(c.err), c.retry);
    }
    EXPECT_EQ(isStructuredOutputProviderError(c.err), c.structured);
  }
}

TEST(ChunkRetryPolicyTest, ThreeAttemptsLinearPausesNinetySeconds) {
  using namespace std::chrono_literals;
  const reliability::RetryPolicy policy = chunkRetryPolicy();
  EXPECT_EQ(policy.Attempts, 3);
  EXPECT_EQ(policy.BaseDelay, 750ms);
  EXPECT_EQ(policy.AttemptTimeout, 90s);
  // ASSERT stops the test when no predicate is set, because the next line calls it.
  ASSERT_TRUE(policy.ShouldRetry);
  // The text looks like a retryable status, so a false answer shows that the policy judges engine
  // errors by their kind.
  EXPECT_FALSE(policy.ShouldRetry(NewError(kKindInternal, errors::New("429"))));
}

}  // namespace
}  // namespace kavenor::reviewer
