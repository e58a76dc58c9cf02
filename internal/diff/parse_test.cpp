/*
 * Checks the diff parser from its smallest parts up to whole diffs: numbers, span tokens and hunk
 * headers, then path decoding and line ends, then the records built from complete text. Nearly all
 * tests are tables whose rows pair an input with the wanted result, and failures print the input
 * or the row's name. ExpectFiles compares the main fields of parsed records, while the binary flag
 * and the raw header have tests of their own. The whole-diff tests call normalizeDiffFiles
 * directly, without normalizeDiff, so they show what the parser copes with unaided.
 */
#include "internal/diff/parse.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kavenor::diff {
namespace {

// Covers the choice of field as well as the arithmetic: "+12,7" ends at 12 + 7 - 1 = 18. A header
// starting with "@@@" is refused because its third character is neither a blank nor '-'. The
// largest int64 is valid as a start by itself, but with a count of 2 the end would no longer fit.
TEST(ParseAddedSpan, HunkHeaders) {
  struct Case {
    std::string line;
    std::optional<LineSpan> want;
  };
  const std::vector<Case> cases = {
      {"@@ -10,4 +12,7 @@", LineSpan{12, 18}},
      {"@@ -5,2 +4,0 @@", LineSpan{4, 4}},  // lines removed only
      {"@@ -1 +1 @@", LineSpan{1, 1}},
      {"@@ -3,2 +0,0 @@", LineSpan{0, 0}},  // whole file removed
      {"@@ -0,0 +1,3 @@ int main() {", LineSpan{1, 3}},
      {"@@-1 +2 @@", LineSpan{2, 2}},
      {"@@ -1 +2,3@@", LineSpan{2, 4}},  // "@@" glued to the token
      {"@@ -1 +x,2 +7 @@", LineSpan{7, 7}},  // a bad token is skipped
      {"@@ -1  +5 @@", LineSpan{5, 5}},      // empty field between blanks
      {"@@ -1 +,2 @@", LineSpan{0, 1}},      // empty start reads as 0
      {"@@ -1 + @@", std::nullopt},
      {"@@ -1 +1,-2 @@", std::nullopt},
      {"@@ -1 +99999999999999999999 @@", std::nullopt},
      {"@@ -1 +9223372036854775807,2 @@", std::nullopt},  // end would overflow
      {"@@ -1 +9223372036854775807 @@", LineSpan{9223372036854775807, 9223372036854775807}},
      {"@ -1 +1 @", std::nullopt},
      {"@@@ -1 -1 +1 @@@", std::nullopt},
      {"+1,2", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseAddedSpan(c.line), c.want) << c.line;
  }
}

// Calls the token parser directly because parseAddedSpan swallows its error and moves to the next
// field. "+3,1,2" is cut at the first comma, so the count reads "1,2" and fails on the second
// comma.
TEST(ParseSpanToken, Tokens) {
  struct Case {
    std::string token;
    std::optional<LineSpan> want;
  };
  const std::vector<Case> cases = {
      {"+12,7", LineSpan{12, 18}}, {"+4,0", LineSpan{4, 4}}, {"+1", LineSpan{1, 1}},
      {"+3,1@@", LineSpan{3, 3}},  {"+3,1,2", std::nullopt}, {"+a", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parseSpanToken(c.token);
    if (!c.want) {
      // ASSERT ends the test here, so error() is not asked of a result that holds a value.
      ASSERT_FALSE(got) << c.token;
      EXPECT_EQ(got.error().Text(), "invalid int");
    } else {
      ASSERT_TRUE(got) << c.token;
      EXPECT_EQ(*got, *c.want) << c.token;
    }
  }
}

// Empty text reading as 0 is relied on elsewhere: it is why "+,2" gives the span 0..1. Leading
// zeros do not change the base, so "0042" is 42.
TEST(ParsePositiveInt, DigitsOnly) {
  EXPECT_EQ(parsePositiveInt("").value(), 0);
  EXPECT_EQ(parsePositiveInt("0042").value(), 42);
  EXPECT_EQ(parsePositiveInt("9223372036854775807").value(), 9223372036854775807);
  // Signs and blanks are refused along with letters, and the last entry is one above the int64
  // maximum accepted just before.
  for (std::string bad : {"-1", "+1", "1a", " 1", "9223372036854775808"}) {
    auto got = parsePositiveInt(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().Text(), "invalid int");
  }
}

// Pins that one prefix at most is removed and that cleaning comes after it. "b/a/x.txt" keeps its
// real folder "a", "a/" leaves nothing and cleans to ".", and leading ".." parts survive, so a
// result may still point above the starting folder.
TEST(NormalizePatchPath, Prefixes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/dev/null", "/dev/null"}, {"a/b/x.txt", "b/x.txt"}, {"b/a/x.txt", "a/x.txt"},
      {"a/src/./x/../y", "src/y"}, {"plain", "plain"},      {"a/", "."},
      // A doubled slash leaves a rooted path, which enrichment refuses to read.
      {"b//etc/passwd", "/etc/passwd"}, {"a/../../x", "../../x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizePatchPath(in), want) << in;
}

TEST(UnquoteCPath, GitEscapes) {
  // The raw strings keep the backslashes as git prints them. The row with \000 gives its length,
  // as a plain literal would end at the NUL. In "\400" the value is 4 * 64 = 256, while "\9" and
  // "\q" already fail because fewer than three characters are left.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"("a/caf\303\251.txt")", "a/caf\xc3\xa9.txt"},
      {R"("\a\b\t\n\v\f\r\"\\")", std::string("\a\b\t\n\v\f\r\"\\")},
      {R"("x\000y")", std::string("x\0y", 3)},
      {R"("plain")", "plain"},
      {R"("\400")", std::nullopt},  // above one byte
      {R"("\9")", std::nullopt},
      {R"("\q")", std::nullopt},
      {R"("open)", std::nullopt},
      {R"("a" )", std::nullopt},  // text after the closing quote
      {"plain", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(unquoteCPath(in), want) << in;
}

TEST(NormalizeDiff, LineEnds) {
  // In "\r\r\n" the first carriage return stays, since another one follows it, and the second goes
  // with the line feed after it. In "a\rb\r" the last one is kept and then gets the added line
  // feed, so a second pass would remove it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\n"},           {"a", "a\n"},           {"a\n", "a\n"},
      {"a\n\n", "a\n\n"},   {"a\r\nb\r\n", "a\nb\n"}, {"\r\r\n", "\r\n"},
      {"a\rb\r", "a\rb\r\n"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeDiff(in), want) << in;
}

// Compact expectation of one parsed record.
struct WantRecord {
  std::string from;
  std::string to;
  std::string status;
  bool rename;
  std::vector<LineSpan> spans;
  // Compared even when a row leaves it out: such a row demands an empty NewMode, as for the
  // deleted file, whose "deleted file mode" line does not set it.
  std::string mode = "";
};

void ExpectFiles(const std::string& diff_text, const std::vector<WantRecord>& want) {
  std::vector<FileChange> got = normalizeDiffFiles(diff_text);
  // The loop indexes got by the size of want, so a different count has to stop here. ASSERT only
  // leaves this function, and a calling table goes on to its next row.
  ASSERT_EQ(got.size(), want.size()) << diff_text;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(diff_text);
    EXPECT_EQ(got[i].FromPath, want[i].from) << i;
    EXPECT_EQ(got[i].ToPath, want[i].to) << i;
    EXPECT_EQ(got[i].Status, want[i].status) << i;
    EXPECT_EQ(got[i].IsRename, want[i].rename) << i;
    EXPECT_EQ(got[i].ChangedLineSpans, want[i].spans) << i;
    EXPECT_EQ(got[i].NewMode, want[i].mode) << i;
  }
}

TEST(NormalizeDiffFiles, HeaderForms) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<WantRecord> want;
  };
  // Several rows guard the split of unquoted names. For "a/p b/q b/p b/q" the size is 15, so each
  // name has (15 - 5) / 2 = 5 bytes and both are "p b/q"; cutting at the first " b/" would give
  // "p" and "q b/p b/q" and report a rename. In the gitlink row the index line has no blank, so
  // the mode stays at 160000. The malformed header has no " b/", which leaves no open file for its
  // hunk to attach to.
  const std::vector<Case> cases = {
      {"modified",
       "diff --git a/x.txt b/x.txt\nindex 1..2 100644\n--- a/x.txt\n+++ b/x.txt\n@@ -1,2 +1,3 @@\n a\n+b\n",
       {{"x.txt", "x.txt", "modified", false, {{1, 3}}, "100644"}}},
      {"added",
       "diff --git a/n.txt b/n.txt\nnew file mode 100644\nindex 0..1\n--- /dev/null\n+++ b/n.txt\n@@ -0,0 +1 @@\n+n\n",
       {{"/dev/null", "n.txt", "added", false, {{1, 1}}, "100644"}}},
      {"deleted file in a folder named b",
       "diff --git a/b/x b/b/x\ndeleted file mode 100644\n--- a/b/x\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n",
       {{"b/x", "/dev/null", "deleted", false, {{0, 0}}}}},
      {"hunk lines that look like file lines",
       "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n--- a/evil\n+++ b/evil\n",
       {{"x", "x", "modified", false, {{1, 2}}}}},
      {"blank names are not a rename",
       "diff --git a/my file.txt b/my file.txt\n--- a/my file.txt\t\n+++ b/my file.txt\t\n@@ -1 +1 @@\n",
       {{"my file.txt", "my file.txt", "modified", false, {{1, 1}}}}},
      {"name that would split into an absolute path",
       "diff --git a/x /proc/self/environ b/x /proc/self/environ\nindex 1..2 100644\n",
       {{"x /proc/self/environ", "x /proc/self/environ", "modified", false, {}, "100644"}}},
      {"name holding \" b/\"",
       "diff --git a/p b/q b/p b/q\n",
       {{"p b/q", "p b/q", "modified", false, {}}}},
      {"quoted names",
       "diff --git \"a/caf\\303\\251.txt\" \"b/caf\\303\\251.txt\"\n--- \"a/caf\\303\\251.txt\"\n"
       "+++ \"b/caf\\303\\251.txt\"\n@@ -2 +2,2 @@\n",
       {{"caf\xc3\xa9.txt", "caf\xc3\xa9.txt", "modified", false, {{2, 3}}}}},
      {"quoted names holding a blank get a tab too",
       "diff --git \"a/say \\\"hi\\\".txt\" \"b/say \\\"hi\\\".txt\"\n--- \"a/say \\\"hi\\\".txt\"\t\n"
       "+++ \"b/say \\\"hi\\\".txt\"\t\n",
       {{"say \"hi\".txt", "say \"hi\".txt", "modified", false, {}}}},
      {"rename with quoted old name",
       "diff --git \"a/caf\\303\\251.txt\" b/plain.txt\nsimilarity index 50%\n"
       "rename from \"caf\\303\\251.txt\"\nrename to plain.txt\n",
       {{"caf\xc3\xa9.txt", "plain.txt", "renamed", true, {}}}},
      {"rename with quoted new name",
       "diff --git a/plain.txt \"b/t\\tab\"\nrename from plain.txt\nrename to \"t\\tab\"\n",
       {{"plain.txt", "t\tab", "renamed", true, {}}}},
      {"rename with blanks in both names",
       "diff --git a/old name.txt b/new name.txt\nsimilarity index 100%\nrename from old name.txt\n"
       "rename to new name.txt\n",
       {{"old name.txt", "new name.txt", "renamed", true, {}}}},
      {"gitlink", "diff --git a/sub b/sub\nnew file mode 160000\nindex 0..abc\n--- /dev/null\n+++ b/sub\n"
                  "@@ -0,0 +1 @@\n+Subproject commit abc\n",
       {{"/dev/null", "sub", "added", false, {{1, 1}}, "160000"}}},
      {"mode change", "diff --git a/s.sh b/s.sh\nold mode 100644\nnew mode 100755\n",
       {{"s.sh", "s.sh", "modified", false, {}, "100755"}}},
      {"malformed header drops lines until the next one",
       "diff --git a/lonely\n@@ -1 +1 @@\ndiff --git a/y b/y\n@@ -3 +3 @@\n",
       {{"y", "y", "modified", false, {{3, 3}}}}},
      {"text before the first header",
       "garbage\n@@ -1 +1 @@\ndiff --git a/y b/y\n@@ -3 +3 @@",
       {{"y", "y", "modified", false, {{3, 3}}}}},
      {"carriage returns before line feeds", "diff --git a/y b/y\r\n--- a/y\r\n+++ b/y\r\n@@ -3 +3 @@\r\n",
       {{"y", "y", "modified", false, {{3, 3}}}}},
      {"several files and hunks",
       "diff --git a/a b/a\n@@ -1 +1 @@\n-x\n+y\n@@ -10,2 +10,3 @@\n x\ndiff --git a/b b/b\n@@ -5 +5,2 @@\n",
       {{"a", "a", "modified", false, {{1, 1}, {10, 12}}}, {"b", "b", "modified", false, {{5, 6}}}}},
      {"empty", "\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFiles(c.text, c.want);
  }
}

// The flag has to come from lines outside any hunk. In the last row the same words are file
// content: each line carries a leading blank or '+', and a hunk header has already been seen.
TEST(NormalizeDiffFiles, BinaryFiles) {
  struct Case {
    std::string name;
    std::string text;
    bool binary;
  };
  const std::vector<Case> cases = {
      {"git's notice", "diff --git a/f.pdf b/f.pdf\nindex 1..2 100644\nBinary files a/f.pdf and b/f.pdf differ\n", true},
      {"added", "diff --git a/f.gz b/f.gz\nnew file mode 100644\nindex 0..2\nBinary files /dev/null and b/f.gz differ\n",
       true},
      {"binary patch", "diff --git a/f.ttf b/f.ttf\nindex 1..2 100644\nGIT binary patch\nliteral 3\nKcmZ?wX\n\nliteral 0\n",
       true},
      {"text that quotes the notice",
       "diff --git a/n.txt b/n.txt\n--- a/n.txt\n+++ b/n.txt\n@@ -1 +1,2 @@\n Binary files a and b differ\n"
       "+GIT binary patch\n",
       false},
  };
  for (const Case& c : cases) {
    const std::vector<FileChange> files = normalizeDiffFiles(c.text);
    // files[0] below needs this to hold, so a wrong count stops the test.
    ASSERT_EQ(files.size(), 1u) << c.name;
    EXPECT_EQ(files[0].Binary, c.binary) << c.name;
  }
}

// RawHeader is the header line as received, still quoted and without its line feed, even though
// the paths of the same record are decoded.
TEST(NormalizeDiffFiles, KeepsRawHeader) {
  auto files = normalizeDiffFiles("diff --git \"a/\\303\\251\" \"b/\\303\\251\"\n");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].RawHeader, "diff --git \"a/\\303\\251\" \"b/\\303\\251\"");
}

TEST(NormalizeDiffFiles, LongLinesDoNotHideLaterFiles) {
  // Two content lines of 307200 bytes each stand between the headers. A parser with a fixed line
  // buffer could lose its place there and miss next.txt.
  std::string minified(300 * 1024, 'x');
  std::string text = "diff --git a/min.js b/min.js\n--- a/min.js\n+++ b/min.js\n@@ -1 +1 @@\n-" + minified + "\n+" +
                     minified + "\ndiff --git a/next.txt b/next.txt\n@@ -4 +4,2 @@\n";
  // "+1" without a count covers one line, 1..1, and "+4,2" covers 4..5.
  ExpectFiles(text, {{"min.js", "min.js", "modified", false, {{1, 1}}}, {"next.txt", "next.txt", "modified", false, {{4, 5}}}});
}

}  // namespace
}  // namespace kavenor::diff
