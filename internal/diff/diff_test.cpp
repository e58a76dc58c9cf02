/*
 * Runs Collect and TopLevel against real repositories built for each test, and for two tests
 * against a replacement git found through PATH. Most tests commit a starting state, change it,
 * collect the diff and hand the records to ExpectFiles. Expected spans are whole hunks, so they
 * include the three context lines on either side of a change. Tests that alter PATH must create
 * their Repo first, since building one needs the real git.
 */
#include "internal/diff/diff.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "pkg/testutil/test_repo.hpp"
#include "pkg/testutil/scoped_env.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::diff {
namespace {

using testutil::NumberedLines;
using testutil::Repo;

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

struct Want {
  std::string from;
  std::string to;
  std::string status;
  bool rename;
  std::vector<LineSpan> spans;
};

// The size check returns from this helper alone, which protects the indexing below, but the
// calling test carries on. A caller that indexes the files afterwards needs its own size check.
void ExpectFiles(const std::vector<FileChange>& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].FromPath, want[i].from) << i;
    EXPECT_EQ(got[i].ToPath, want[i].to) << i;
    EXPECT_EQ(got[i].Status, want[i].status) << i;
    EXPECT_EQ(got[i].IsRename, want[i].rename) << i;
    EXPECT_EQ(got[i].ChangedLineSpans, want[i].spans) << i;
    EXPECT_TRUE(got[i].RawHeader.starts_with("diff --git ")) << i;
  }
}

TEST(Collect, WorkingTreeAgainstHeadWithoutRevisions) {
  Repo repo;
  repo.Write("tracked.txt", NumberedLines(30));
  repo.Commit();
  repo.Write("tracked.txt", Replace(NumberedLines(30), "line 12\n", "line twelve\n"));
  repo.Write("staged.txt", "new\n");
  repo.Git({"add", "staged.txt"});
  repo.Write("untracked.txt", "ignored\n");

  auto got = Collect("", "", 0, repo.root());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->BaseSHA, "");
  EXPECT_EQ(got->HeadSHA, repo.Head());
  EXPECT_EQ(got->ChangedFiles, 2);
  ExpectFiles(got->Files, {{"/dev/null", "staged.txt", "added", false, {{1, 1}}},
                           {"tracked.txt", "tracked.txt", "modified", false, {{9, 15}}}});
  EXPECT_TRUE(got->Patch.ends_with("+line twelve\n line 13\n line 14\n line 15\n"));
}

TEST(Collect, BaseAndHeadRange) {
  Repo repo;
  repo.Write("keep.txt", NumberedLines(40));
  repo.Write("gone.txt", "bye\n");
  repo.Write("moved.txt", NumberedLines(10, "moved"));
  repo.Write("b/inside.txt", "in a folder named b\n");
  const std::string base = repo.Commit();
  repo.Write("keep.txt", Replace(Replace(NumberedLines(40), "line 2\n", "line two\n"), "line 30\n", "line 30\nextra\n"));
  repo.Remove("gone.txt");
  repo.Remove("b");
  repo.Git({"mv", "moved.txt", "renamed.txt"});
  repo.Write("added.txt", "a\nb\n");
  const std::string head = repo.Commit();
  // Left uncommitted on purpose: if the working tree leaked into the range, the spans expected for
  // keep.txt would no longer match.
  repo.Write("keep.txt", "working tree changes are not part of base..head\n");

  auto got = Collect(base, head, 0, repo.root());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->BaseSHA, base);
  EXPECT_EQ(got->HeadSHA, head);
  // A deleted file has one hunk with no new lines, which reads as {0, 0}. A rename without edits
  // has no hunk and therefore no spans. The folder named b checks that removing the "b/" prefix
  // does not also eat part of a real path.
  ExpectFiles(got->Files, {{"/dev/null", "added.txt", "added", false, {{1, 2}}},
                           {"b/inside.txt", "/dev/null", "deleted", false, {{0, 0}}},
                           {"gone.txt", "/dev/null", "deleted", false, {{0, 0}}},
                           {"keep.txt", "keep.txt", "modified", false, {{1, 5}, {28, 34}}},
                           {"moved.txt", "renamed.txt", "renamed", true, {}}});
}

TEST(Collect, RevisionForms) {
  Repo repo;
  repo.Write("f.txt", "1\n");
  const std::string first = repo.Commit();
  repo.Write("f.txt", "2\n");
  const std::string second = repo.Commit();

  // Base alone: from the base to the working tree.
  auto base_only = Collect(first, "", 0, repo.root());
  ASSERT_TRUE(base_only) << base_only.error().Text();
  EXPECT_EQ(base_only->BaseSHA, first);
  EXPECT_EQ(base_only->HeadSHA, second);  // HEAD, resolved because we are in a work tree
  EXPECT_EQ(base_only->ChangedFiles, 1);

  // A symbolic name resolves to its commit; blanks are tested, not trimmed.
  auto named = Collect("HEAD~1", "main", 0, repo.root());
  ASSERT_TRUE(named) << named.error().Text();
  EXPECT_EQ(named->BaseSHA, first);
  EXPECT_EQ(named->HeadSHA, second);

  auto blank = Collect("  ", " \t", 0, repo.root());
  ASSERT_TRUE(blank) << blank.error().Text();
  EXPECT_EQ(blank->BaseSHA, "");
  EXPECT_EQ(blank->HeadSHA, second);
  // An unchanged tree still gives a one-byte Patch, so whether anything changed has to be read
  // from the files, not from an empty Patch.
  EXPECT_EQ(blank->Patch, "\n");  // nothing changed in the working tree
  EXPECT_EQ(blank->ChangedFiles, 0);
  EXPECT_TRUE(blank->Files.empty());

  auto padded = Collect(" HEAD", "", 0, repo.root());
  ASSERT_FALSE(padded);
  // The leading blank reaches git and the message unchanged; only a revision made up entirely of
  // blanks counts as missing.
  EXPECT_EQ(padded.error().Text(), "resolve \" HEAD\": fatal: Needed a single revision");

  auto unknown = Collect("", "no-such-branch", 0, repo.root());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "resolve \"no-such-branch\": fatal: Needed a single revision");
}

TEST(Collect, OutsideRepositoryFailsInGitDiff) {
  testutil::Repo home_setup;  // pins the environment
  testutil::TempDir plain;
  // With both revisions blank and no work tree, nothing is resolved, so git diff is the first
  // command whose failure is reported.
  auto got = Collect("", "", 0, plain.path());
  ASSERT_FALSE(got);
  const std::string text = got.error().Text();
  EXPECT_TRUE(text.starts_with("git diff failed: ")) << text;
  // The first letter is left out so that the check matches the message with a capital or a small
  // "n".
  EXPECT_NE(text.find("ot a git repository"), std::string::npos) << text;
  // git's message only, without the usage text of some 280 lines after it.
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(text.find("usage:"), std::string::npos) << text;
}

TEST(Collect, MaximumKeepsTheFirstFilesInDiffOrder) {
  Repo repo;
  // Gives HEAD a commit to resolve to, so that the five files staged next show up as additions.
  repo.Commit();
  for (char name = 'a'; name <= 'e'; ++name) repo.Write(std::string(1, name) + ".txt", "x\n");
  repo.Git({"add", "-A"});
  struct Case {
    int64_t max;
    std::vector<std::string> want;
  };
  // Zero and negative values mean no maximum, and 9 is larger than the five files there are, so
  // just the first case cuts the list.
  const std::vector<Case> cases = {{2, {"a.txt", "b.txt"}},
                                   {0, {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}},
                                   {-1, {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}},
                                   {9, {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}}};
  for (const Case& c : cases) {
    auto got = Collect("", "", c.max, repo.root());
    ASSERT_TRUE(got) << got.error().Text();
    std::vector<std::string> paths;
    for (const FileChange& file : got->Files) paths.push_back(file.ToPath);
    EXPECT_EQ(paths, c.want) << c.max;
    EXPECT_EQ(got->ChangedFiles, static_cast<int64_t>(c.want.size()));
    // Counted before the cut, so with a maximum of 2 it is still 5 while ChangedFiles is 2.
    EXPECT_EQ(got->DiffFiles, 5) << c.max;
  }
}

TEST(Collect, UnusualNames) {
  Repo repo;
  // These names stress the header parser in different ways. Git writes names with quotes, tabs,
  // backslashes or non-ASCII bytes in quoted, escaped form, but leaves names with plain blanks
  // unquoted, where the end of one path and the start of the next are harder to tell apart.
  const std::vector<std::string> names = {"caf\xc3\xa9.txt", "dir name/file x.txt", "say \"hi\".txt", "tab\there",
                                          "back\\slash", "x /proc/self/environ", "trailing blank "};
  for (const std::string& name : names) repo.Write(name, "one\n");
  repo.Write("old name.txt", NumberedLines(20));
  const std::string base = repo.Commit();
  for (const std::string& name : names) repo.Write(name, "one\ntwo\n");
  repo.Git({"mv", "old name.txt", "new name.txt"});
  const std::string head = repo.Commit();

  auto got = Collect(base, head, 0, repo.root());
  ASSERT_TRUE(got) << got.error().Text();
  std::vector<Want> want;
  for (const std::string& name : names) want.push_back({name, name, "modified", false, {{1, 2}}});
  want.push_back({"old name.txt", "new name.txt", "renamed", true, {}});
  // Both lists are sorted by new path, so the test does not depend on the order in which git lists
  // such names.
  std::sort(want.begin(), want.end(), [](const Want& a, const Want& b) { return a.to < b.to; });
  std::vector<FileChange> files = got->Files;
  std::sort(files.begin(), files.end(), [](const FileChange& a, const FileChange& b) { return a.ToPath < b.ToPath; });
  ExpectFiles(files, want);
}

TEST(Collect, RenameWithChangesAndQuotedName) {
  Repo repo;
  repo.Write("caf\xc3\xa9 menu.txt", NumberedLines(20));
  const std::string base = repo.Commit();
  // Removing one file and writing another records no rename. Git infers it from similar content,
  // and 19 of the 20 lines are unchanged. Only the old name needs quoting, so a single header
  // mixes both forms.
  repo.Remove("caf\xc3\xa9 menu.txt");
  repo.Write("the menu.txt", Replace(NumberedLines(20), "line 10\n", "line ten\n"));
  const std::string head = repo.Commit();
  auto got = Collect(base, head, 0, repo.root());
  ASSERT_TRUE(got) << got.error().Text();
  ExpectFiles(got->Files, {{"caf\xc3\xa9 menu.txt", "the menu.txt", "renamed", true, {{7, 13}}}});
}

TEST(Collect, UserConfigurationDoesNotChangeWhatIsParsed) {
  const std::vector<std::vector<std::string>> settings = {
      {"diff.noprefix", "true"}, {"diff.mnemonicPrefix", "true"}, {"diff.relative", "true"},
      {"color.diff", "always"},  {"diff.renames", "false"},       {"core.quotePath", "false"}};
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting[0]);
    // A new repository for each setting keeps one configuration from affecting the next round.
    Repo repo;
    repo.Write("top.txt", "1\n");
    repo.Write("sub/inner.txt", NumberedLines(5));
    repo.Commit();
    repo.Git({"config", setting[0], setting[1]});
    repo.Write("top.txt", "1\n2\n");
    repo.Git({"mv", "sub/inner.txt", "sub/moved.txt"});

    // Runs from a subfolder because that is where diff.relative matters: it would drop top.txt and
    // shorten the other paths. The result must be the same as from the root.
    auto got = Collect("", "", 0, repo.root() + "/sub");
    ASSERT_TRUE(got) << got.error().Text();
    ExpectFiles(got->Files, {{"sub/inner.txt", "sub/moved.txt", "renamed", true, {}},
                             {"top.txt", "top.txt", "modified", false, {{1, 2}}}});
  }
}

// Settings that change the diff's content: a submodule change stays one
// pointer change (diff.submodule=log hid it, =diff listed the submodule's
// own files), and a textconv driver never rewrites the text the spans are
// computed from.
TEST(Collect, SubmoduleAndTextconvSettingsDoNotChangeWhatIsReviewed) {
  Repo repo;
  repo.Write("notes.txt", NumberedLines(10));
  // Assigns the text files to a diff driver named cut. It has no effect until diff.cut.textconv is
  // configured in the last round.
  repo.Write(".gitattributes", "*.txt diff=cut\n");
  repo.Write("sub/inner.txt", "1\n");
  // A repository of its own inside the outer one, so the outer commit records sub as a submodule
  // pointer and not as a folder of files.
  repo.Git({"init", "-q", "-b", "main"}, "sub");
  repo.Git({"add", "inner.txt"}, "sub");
  repo.Git({"commit", "-q", "-m", "inner"}, "sub");
  const std::string base = repo.Commit();
  repo.Write("sub/inner.txt", "1\n2\n");
  repo.Git({"commit", "-q", "-am", "inner change"}, "sub");
  std::string notes = NumberedLines(10);
  notes.replace(notes.find("line 8"), 6, "LINE 8");
  repo.Write("notes.txt", notes);
  const std::string head = repo.Commit();

  const std::vector<std::vector<std::string>> settings = {
      {}, {"diff.submodule", "log"}, {"diff.submodule", "diff"}, {"diff.cut.textconv", "sed 1,5d"}};
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting.empty() ? "none" : setting[0] + "=" + setting[1]);
    if (!setting.empty()) repo.Git({"config", setting[0], setting[1]});
    auto got = Collect(base, head, 0, repo.root());
    if (!got) {
      ADD_FAILURE() << got.error().Text();
      continue;
    }
    ExpectFiles(got->Files, {{"notes.txt", "notes.txt", "modified", false, {{5, 10}}},
                             {"sub", "sub", "modified", false, {{1, 1}}}});
    // Needed because a failed size check in ExpectFiles does not end this test, and Files[1] might
    // not exist.
    if (got->Files.size() == 2u) {
      EXPECT_EQ(got->Files[1].NewMode, std::string(kGitlinkMode));
    }
    // All rounds share one repository, so the setting has to be taken back before the next one.
    if (!setting.empty()) repo.Git({"config", "--unset", setting[0]});
  }
}

TEST(Collect, CarriageReturnLineFeedFiles) {
  Repo repo;
  repo.Write("win.txt", "a\r\nb\r\nc\r\n");
  const std::string base = repo.Commit();
  repo.Write("win.txt", "a\r\nB\r\nc\r\n");
  repo.Commit();
  auto got = Collect(base, "HEAD", 0, repo.root());
  ASSERT_TRUE(got) << got.error().Text();
  // Normalising drops the carriage returns from the patch, so its lines can be matched with plain
  // line feeds. The spans count lines and are not affected by this.
  EXPECT_EQ(got->Patch.find('\r'), std::string::npos);
  EXPECT_NE(got->Patch.find("\n-b\n+B\n c\n"), std::string::npos);
  ExpectFiles(got->Files, {{"win.txt", "win.txt", "modified", false, {{1, 3}}}});
}

TEST(Collect, SingleLineOfTwoHundredKilobytesKeepsLaterFiles) {
  Repo repo;
  repo.Write("a.min.js", std::string(200 * 1024, 'a') + "\n");
  repo.Write("b.txt", "1\n");
  const std::string base = repo.Commit();
  repo.Write("a.min.js", std::string(200 * 1024, 'b') + "\n");
  repo.Write("b.txt", "1\n2\n");
  repo.Commit();
  auto got = Collect(base, "HEAD", 0, repo.root());
  ASSERT_TRUE(got) << got.error().Text();
  // The patch holds the old and the new long line, 200 KiB each, so neither was shortened. Finding
  // b.txt after them shows that parsing went on past the long lines.
  EXPECT_GT(got->Patch.size(), 400u * 1024);
  ExpectFiles(got->Files, {{"a.min.js", "a.min.js", "modified", false, {{1, 1}}},
                           {"b.txt", "b.txt", "modified", false, {{1, 2}}}});
}

TEST(Collect, SymlinkAndGitlinkStayInTheList) {
  Repo repo;
  repo.Write("f.txt", "x\n");
  const std::string base = repo.Commit();
  // The link points outside the repository, but the diff carries only the link text, and the
  // record is told apart by its mode.
  repo.Symlink(repo.outside() + "/secret.txt", "link");
  repo.Git({"add", "link"});
  // Writes the pointer entry straight into the index, without a nested repository. The base commit
  // serves merely as a well-formed object id.
  repo.Git({"update-index", "--add", "--cacheinfo", "160000," + base + ",vendor/sub"});
  repo.Git({"commit", "-q", "-m", "links"});
  auto got = Collect(base, "HEAD", 0, repo.root());
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->Files.size(), 2u);
  EXPECT_EQ(got->Files[0].ToPath, "link");
  EXPECT_EQ(got->Files[0].NewMode, "120000");
  EXPECT_EQ(got->Files[1].ToPath, "vendor/sub");
  EXPECT_EQ(got->Files[1].Status, "added");
  EXPECT_EQ(got->Files[1].NewMode, std::string(kGitlinkMode));
}

// Puts a folder first on PATH for the life of the returned object.
testutil::ScopedEnv PathPrefix(const std::string& dir) {
  // The value is copied into the new string before ScopedEnv changes the variable, after which
  // this pointer might no longer be valid.
  const char* old = ::getenv("PATH");
  return testutil::ScopedEnv("PATH", dir + ":" + (old != nullptr ? old : ""));
}

// A stand-in git that floods both output streams and checks that its input
// is /dev/null: a runner that reads the streams one after the other, or that
// hands git our own input, fails or hangs here.
TEST(Collect, GitRunsWithoutInputAndBothStreamsDrained) {
  Repo repo;
  // Held in a named variable so that the changed PATH lasts until the test ends; a discarded
  // result would restore it at once.
  auto fake = PathPrefix(std::string(KAVENOR_TESTDATA_DIR) + "/fake-git");
  auto got = Collect("", "", 0, repo.root());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->HeadSHA, "");
  // The full count, together with the correct span of the last file, shows that the output was
  // read to its end.
  EXPECT_EQ(got->ChangedFiles, 2000);
  EXPECT_EQ(got->Files.back().ChangedLineSpans, (std::vector<LineSpan>{{1, 2}}));
}

TEST(Collect, GitFailureTexts) {
  Repo repo;
  {
    // The inner block limits both variables to this half, so the real PATH is back before the next
    // one replaces it.
    auto fake = PathPrefix(std::string(KAVENOR_TESTDATA_DIR) + "/fake-git");
    testutil::ScopedEnv silent_exit("FAKE_GIT_SILENT_EXIT", "7");
    auto got = Collect("", "", 0, repo.root());
    ASSERT_FALSE(got);
    // With no message from git to quote, the error falls back to the exit status.
    EXPECT_EQ(got.error().Text(), "git diff failed: exit status 7");
  }
  testutil::TempDir empty;
  // The only folder on PATH is empty, so git cannot be started at all. The failed work tree check
  // counts as "not inside one", and the error therefore surfaces from the diff.
  testutil::ScopedEnv no_git("PATH", empty.path());
  auto got = Collect("", "", 0, repo.root());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "git diff failed: exec: \"git\": executable file not found in $PATH");
}

TEST(TopLevel, FromSubdirectoryAndOutside) {
  Repo repo;
  repo.Write("a/b/c.txt", "x\n");
  auto top = TopLevel(repo.root() + "/a/b");
  ASSERT_TRUE(top) << top.error().Text();
  // Equality also proves that the line feed git prints after the path was removed.
  EXPECT_EQ(*top, repo.root());
  testutil::TempDir plain;
  EXPECT_FALSE(TopLevel(plain.path()));
}

}  // namespace
}  // namespace kavenor::diff
