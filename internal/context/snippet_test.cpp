/*
 * Tables of cases pin down the path from a file's text to what is packed for the agent. Text is
 * split into lines, changed spans are widened by the context, clamped to the file and merged, and
 * the lines left are printed as numbered blocks next to a hash of the content. ChunkByLimits then
 * groups such snippets by bytes and by file count. Each table states exact results, so a changed
 * default or boundary shows up as a named or printed case.
 */
#include "internal/context/snippet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/context/context.hpp"
#include "pkg/testutil/test_repo.hpp"
#include "pkg/digest/digest.hpp"

namespace kavenor::context {
namespace {

using diff::LineSpan;
using Spans = std::vector<LineSpan>;

// A line feed ends a line instead of starting another, so "a\n" is one line and "a\n\n" is two.
// Just one carriage return directly before the line feed belongs to the line end: "a\r\r\nb" keeps
// "a\r" as its first line, and a carriage return without a line feed stays text.
TEST(SplitLines, LineEnds) {
  struct Case {
    std::string content;
    std::vector<std::string_view> want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\r", {"a\rb\r"}},
      {"a\r\r\nb", {"a\r", "b"}},
      {"a\r\r\n", {"a\r"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitLines(c.content), c.want) << testing::PrintToString(c.content);
}

TEST(ExpandAndMergeSpans, WidenClampAndMerge) {
  struct Case {
    std::string name;
    Spans spans;
    int64_t context;
    int64_t lines;
    Spans want;
  };
  const std::vector<Case> cases = {
      {"one span", {{12, 12}}, 3, 30, {{9, 15}}},
      {"overlapping after widening", {{10, 12}, {15, 15}}, 1, 30, {{9, 16}}},
      {"a gap of one line keeps them apart", {{10, 12}, {16, 16}}, 1, 30, {{9, 13}, {15, 17}}},
      {"touching spans merge", {{1, 2}, {3, 4}}, 0, 30, {{1, 4}}},
      {"contained span does not shrink", {{1, 10}, {3, 4}}, 0, 30, {{1, 10}}},
      {"clamped at both ends", {{2, 29}}, 5, 30, {{1, 30}}},
      {"whole-file removal is skipped", {{0, 0}, {5, 5}}, 0, 30, {{5, 5}}},
      {"only removal", {{0, 0}}, 3, 30, {}},
      {"no spans", {}, 3, 30, {}},
      // The working tree can be shorter than the diff's new side (--head
      // with another checkout): such spans name no line of the file.
      {"span past the end is dropped", {{40, 40}, {31, 35}}, 2, 30, {}},
      {"span running past the end is clamped", {{28, 40}}, 2, 30, {{26, 30}}},
      {"empty file whatever the diff says", {{1, 3}, {7, 7}}, 3, 0, {}},
      {"negative context counts as none", {{3, 3}, {10, 12}}, -5, 30, {{3, 3}, {10, 12}}},
      {"huge context does not overflow", {{5, 5}}, INT64_MAX, 30, {{1, 30}}},
      {"huge span end", {{5, INT64_MAX}}, 3, 30, {{2, 30}}},
  };
  for (const Case& c : cases) EXPECT_EQ(expandAndMergeSpans(c.spans, c.context, c.lines), c.want) << c.name;
}

std::string Lines(int count) { return testutil::NumberedLines(count); }

TEST(FileSignatureAndSnippet, Format) {
  struct Case {
    std::string name;
    std::string content;
    Spans changed;
    int64_t context;
    std::string want_snippet;
    Spans want_spans;
  };
  // Numbers are right-aligned to four columns and simply grow beyond 9999, and an empty line
  // separates blocks. No spans, or just the {0, 0} of a removal, gives a window from the top of
  // the file. Spans that all lie past the end give no snippet at all, so the two situations must
  // not be treated alike.
  const std::vector<Case> cases = {
      {"changed line with context",
       Lines(30),
       {{12, 12}},
       3,
       "@@ lines 9-15 @@\n   9 | line 9\n  10 | line 10\n  11 | line 11\n  12 | line 12\n  13 | line 13\n"
       "  14 | line 14\n  15 | line 15\n",
       {{9, 15}}},
      {"two blocks", Lines(30), {{10, 12}, {16, 16}}, 1,
       "@@ lines 9-13 @@\n   9 | line 9\n  10 | line 10\n  11 | line 11\n  12 | line 12\n  13 | line 13\n\n"
       "@@ lines 15-17 @@\n  15 | line 15\n  16 | line 16\n  17 | line 17\n",
       {{9, 13}, {15, 17}}},
      {"window without spans", Lines(3), {}, 0, "@@ lines 1-3 @@\n   1 | line 1\n   2 | line 2\n   3 | line 3\n", {{1, 3}}},
      {"window of twice the context", Lines(100), {}, 1, "@@ lines 1-2 @@\n   1 | line 1\n   2 | line 2\n", {{1, 2}}},
      {"removal only shows a window", Lines(2), {{0, 0}}, 0, "@@ lines 1-2 @@\n   1 | line 1\n   2 | line 2\n", {{1, 2}}},
      {"empty file", "", {{1, 4}}, 3, "", {}},
      {"a lone line feed is one empty line", "\n", {{1, 1}}, 0, "@@ lines 1-1 @@\n   1 | \n", {{1, 1}}},
      {"carriage returns are not shown", "a\r\nb\r\n", {{2, 2}}, 0, "@@ lines 2-2 @@\n   2 | b\n", {{2, 2}}},
      {"only spans past the end leave no snippet", Lines(5), {{9, 9}, {85, 90}}, 1, "", {}},
      {"a span past the end is left out", Lines(5), {{2, 2}, {9, 9}}, 0, "@@ lines 2-2 @@\n   2 | line 2\n", {{2, 2}}},
      {"bytes that are not UTF-8 read as U+FFFD", "caf\xe9 \xc3\xa9\n", {{1, 1}}, 0,
       "@@ lines 1-1 @@\n   1 | caf\xef\xbf\xbd \xc3\xa9\n", {{1, 1}}},
      {"wide line numbers", Lines(12345), {{12345, 12345}}, 0, "@@ lines 12345-12345 @@\n12345 | line 12345\n",
       {{12345, 12345}}},
      {"numbers widen past 9999", Lines(10001), {{9999, 10000}}, 0,
       "@@ lines 9999-10000 @@\n9999 | line 9999\n10000 | line 10000\n", {{9999, 10000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnippetResult got = fileSignatureAndSnippet(c.content, c.changed, c.context);
    EXPECT_EQ(got.Snippet, c.want_snippet);
    EXPECT_EQ(got.Spans, c.want_spans);
    // The signature is expected for every case, including those whose snippet is empty.
    EXPECT_EQ(got.Signature, digest::Sha1Hex(c.content));
  }
}

TEST(FileSignatureAndSnippet, WindowSizes) {
  struct Case {
    int lines;
    int64_t context;
    LineSpan want;
  };
  // The window is twice the context when that is positive and 20 lines otherwise, cut to the file:
  // context 20 gives 1-40 of 50 lines but 1-10 of 10 lines.
  const std::vector<Case> cases = {{50, 0, {1, 20}}, {50, -3, {1, 20}}, {50, 20, {1, 40}}, {10, 20, {1, 10}},
                                   {10, 0, {1, 10}}};
  for (const Case& c : cases) {
    SnippetResult got = fileSignatureAndSnippet(Lines(c.lines), {}, c.context);
    EXPECT_EQ(got.Spans, Spans{c.want}) << c.lines << " " << c.context;
  }
}

TEST(FileSignatureAndSnippet, SignatureCoversBytesAsRead) {
  SnippetResult got = fileSignatureAndSnippet("a\r\n", {{1, 1}}, 0);
  // The literal keeps this check independent of Sha1Hex. The carriage return is part of the hashed
  // bytes even though snippets leave it out.
  EXPECT_EQ(got.Signature, "764c16af46dd4f15edb05ecc5595b50cbe3714ea");
  EXPECT_EQ(got.Signature, digest::Sha1Hex("a\r\n"));
}

FileContext Sized(const std::string& path, size_t bytes) { return FileContext{path, "", std::string(bytes, 'x'), {}}; }

TEST(ChunkByLimits, Packing) {
  struct Case {
    std::string name;
    std::vector<size_t> sizes;
    int64_t byte_limit;
    int64_t file_limit;
    std::vector<std::vector<size_t>> want;  // snippet sizes per chunk
  };
  // A limit of zero or less selects the default. The cases place those at 12000 bytes (6000 + 6000
  // fits, 6000 + 6001 does not) and 20 files (25 files split into 20 and 5). A file larger than
  // the byte limit is kept whole in a chunk of its own, and empty snippets still count towards the
  // file limit.
  const std::vector<Case> cases = {
      {"three of 5000", {5000, 5000, 5000}, 0, 0, {{5000, 5000}, {5000}}},
      {"large first file alone", {15000, 100}, 0, 0, {{15000}, {100}}},
      {"large file in the middle", {100, 15000, 100}, 0, 0, {{100}, {15000}, {100}}},
      {"exactly the limit", {6000, 6000}, 0, 0, {{6000, 6000}}},
      {"one byte over", {6000, 6001}, 0, 0, {{6000}, {6001}}},
      {"file limit", std::vector<size_t>(25, 10), -1, -1,
       {std::vector<size_t>(20, 10), std::vector<size_t>(5, 10)}},
      {"own limits", {3, 3, 3, 3, 3}, 7, 2, {{3, 3}, {3, 3}, {3}}},
      {"empty snippets", {0, 0, 0}, 1, 2, {{0, 0}, {0}}},
      {"no files", {}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FileContext> files;
    for (size_t i = 0; i < c.sizes.size(); ++i) files.push_back(Sized("f" + std::to_string(i), c.sizes[i]));
    std::vector<Chunk> chunks = ChunkByLimits(files, c.byte_limit, c.file_limit);
    // Must stop the test on a mismatch, because the loop below indexes c.want by chunk.
    ASSERT_EQ(chunks.size(), c.want.size());
    // Runs on across chunks, so a file lost, repeated or reordered at a chunk boundary breaks the
    // path check.
    size_t next = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
      std::vector<size_t> sizes;
      int64_t total = 0;
      for (const FileContext& file : chunks[k].Files) {
        EXPECT_EQ(file.Path, "f" + std::to_string(next++));  // order kept
        sizes.push_back(file.Snippet.size());
        total += static_cast<int64_t>(file.Snippet.size());
      }
      EXPECT_EQ(sizes, c.want[k]) << k;
      // Chars counts snippet bytes alone; the paths add nothing to it.
      EXPECT_EQ(chunks[k].Chars, total) << k;
    }
  }
}

}  // namespace
}  // namespace kavenor::context
