/*
 * Runs EnrichWithWorkingDir against real temporary repositories and compares the paths, snippets,
 * spans and signatures it returns. Most tests commit a state, alter the tree and pass on what
 * diff::Collect reports; others build the change list by hand to reach paths or spans that git
 * would not give. Together they fix where content is read from, which files are silently left out
 * and which failures end the whole call.
 */
#include "internal/context/context.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "pkg/testutil/test_repo.hpp"
#include "pkg/digest/digest.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::context {
namespace {

using diff::FileChange;
using diff::LineSpan;
using testutil::NumberedLines;
using testutil::Repo;

// Wraps hand-made changes without asking git. BaseSHA and HeadSHA are left unset, so the content
// is read from the working tree and not from a commit.
diff::CollectResult Changes(std::vector<FileChange> files) {
  diff::CollectResult result;
  result.Files = std::move(files);
  result.ChangedFiles = static_cast<int64_t>(result.Files.size());
  return result;
}

// Without spans the change names no line, which makes the snippet a window at the top of the file.
FileChange Changed(std::string path, std::vector<LineSpan> spans = {}) {
  FileChange change;
  // Copied before path is moved from on the next line; the other order would leave FromPath
  // unspecified.
  change.FromPath = path;
  change.ToPath = std::move(path);
  change.Status = "modified";
  change.ChangedLineSpans = std::move(spans);
  return change;
}

// Keeps the order of the result, so comparisons also check that files come out in the order of the
// change list.
std::vector<std::string> Paths(const Enrichment& enrichment) {
  std::vector<std::string> paths;
  for (const FileContext& file : enrichment.Files) paths.push_back(file.Path);
  return paths;
}

// Collects the uncommitted changes, from the top of the repository unless dir is given. A failure
// is recorded without ending the test, since a fatal assertion cannot be used in a function that
// returns a value; the caller then goes on with an empty result.
diff::CollectResult CollectAll(const Repo& repo, const std::string& dir = "") {
  auto collected = diff::Collect("", "", 0, dir.empty() ? repo.root() : dir);
  if (!collected) ADD_FAILURE() << collected.error().Text();
  return collected ? *collected : diff::CollectResult{};
}

TEST(EnrichWithWorkingDir, PreparesCollectedFiles) {
  Repo repo;
  repo.Write("src/a.go", NumberedLines(30));
  repo.Write("src/a_test.go", "package a\n");
  // The test-file suffix is matched by case, so this name does not count and the summary below
  // stays at 1.
  repo.Write("src/b_test.GO", "not counted\n");
  // Never changed after the commit, so it must not show up in the result.
  repo.Write("gone.txt", "x\n");
  repo.Commit();
  std::string changed = NumberedLines(30);
  changed.replace(changed.find("line 12\n"), 8, "line twelve\n");
  repo.Write("src/a.go", changed);
  repo.Write("src/a_test.go", "package a\n\nfunc TestA() {}\n");
  repo.Write("src/b_test.GO", "still not counted\n");

  auto got = EnrichWithWorkingDir(repo.root(), CollectAll(repo), 3);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->TestSummary, "tests_in_diff=1");
  ASSERT_EQ(Paths(*got), (std::vector<std::string>{"src/a.go", "src/a_test.go", "src/b_test.GO"}));
  const FileContext& a = got->Files[0];
  // The signature covers the whole file as read, not just the lines in the snippet.
  EXPECT_EQ(a.Signature, digest::Sha1Hex(changed));
  // The diff widened line 12 to 9..15; three more lines of context give 6..18.
  EXPECT_EQ(a.Spans, (std::vector<LineSpan>{{6, 18}}));
  EXPECT_TRUE(a.Snippet.starts_with("@@ lines 6-18 @@\n   6 | line 6\n")) << a.Snippet;
  EXPECT_NE(a.Snippet.find("  12 | line twelve\n"), std::string::npos);

  auto none = EnrichWithWorkingDir(repo.root(), Changes({}), 3);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Files.empty());
  EXPECT_EQ(none->TestSummary, "no_tests_in_diff");
}

// Binary bytes mean nothing to the agent and a file without line feeds
// would go as one line of any size.
TEST(EnrichWithWorkingDir, BinaryFilesAreNotSent) {
  Repo repo;
  repo.Write("text.txt", "a\n");
  // The length is passed because the literal holds NUL bytes, at which a plain conversion would
  // stop.
  repo.Write("logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  repo.Commit();
  repo.Write("text.txt", "a\nb\n");
  repo.Write("logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR more", 21));
  repo.Write("new.gz", std::string("\x1f\x8b\x08\0\0\0\0\0", 8));
  // Registers the path without its content, so that the diff lists a file that was untracked until
  // now.
  repo.Git({"add", "-N", "new.gz"});
  auto got = EnrichWithWorkingDir(repo.root(), CollectAll(repo), 0);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Paths(*got), std::vector<std::string>{"text.txt"});

  // git's verdict aside, a NUL in the first 8000 bytes marks the content
  // binary, as git itself decides.
  struct Case {
    std::string name;
    std::string content;
    bool sent;
  };
  // The probe covers offsets 0 to 7999: a NUL at 7999 is the last one seen, and one at 8000 is
  // just past it.
  const std::vector<Case> cases = {
      {"NUL at byte 7999", std::string(7999, 'x') + std::string(1, '\0'), false},
      {"NUL at byte 8000", std::string(8000, 'x') + std::string(1, '\0'), true},
      {"text", "plain\n", true},
  };
  for (const Case& c : cases) {
    // The change is made by hand and not flagged binary, so the content alone decides.
    repo.Write("probe.dat", c.content);
    auto probed = EnrichWithWorkingDir(repo.root(), Changes({Changed("probe.dat", {{1, 1}})}), 0);
    ASSERT_TRUE(probed) << probed.error().Text();
    EXPECT_EQ(probed->Files.size(), c.sent ? 1u : 0u) << c.name;
  }
  // The reverse: the content is plain text and the flag alone keeps the file out.
  FileChange flagged = Changed("text.txt", {{1, 2}});
  flagged.Binary = true;
  auto skipped = EnrichWithWorkingDir(repo.root(), Changes({flagged}), 0);
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->Files.empty());
}

// A CI job reviewing base..head may have any other commit checked out; the
// agent must see the head commit's lines, and files added there exist only
// in its tree.
TEST(EnrichWithWorkingDir, BetweenCommitsReadsTheHeadCommit) {
  Repo repo;
  repo.Write("mod.txt", "one\ntwo\n");
  repo.Write("same name.txt", "keep\n");
  const std::string base = repo.Commit();
  repo.Write("mod.txt", "one\nTWO in head\nthree\n");
  repo.Write("added.txt", "new in head\n");
  repo.Write("same name.txt", "keep\nmore\n");
  const std::string head = repo.Commit();
  // Leaves three different texts for mod.txt, in base, in head and on disk, and no added.txt on
  // disk, so reading from the wrong place cannot go unnoticed.
  repo.Git({"checkout", "-q", base});
  repo.Write("mod.txt", "working tree text\n");

  auto collected = diff::Collect(base, head, 0, repo.root());
  ASSERT_TRUE(collected) << collected.error().Text();
  // The trailing slash on the working directory must make no difference.
  auto got = EnrichWithWorkingDir(repo.root() + "/", *collected, 0);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(Paths(*got), (std::vector<std::string>{"added.txt", "mod.txt", "same name.txt"}));
  EXPECT_EQ(got->Files[0].Snippet, "@@ lines 1-1 @@\n   1 | new in head\n");
  EXPECT_EQ(got->Files[1].Snippet, "@@ lines 1-3 @@\n   1 | one\n   2 | TWO in head\n   3 | three\n");
  EXPECT_EQ(got->Files[1].Signature, digest::Sha1Hex("one\nTWO in head\nthree\n"));
  EXPECT_EQ(got->Files[2].Snippet, "@@ lines 1-2 @@\n   1 | keep\n   2 | more\n");

  // With the head alone the change runs to the working tree, which is read.
  auto to_worktree = diff::Collect("", head, 0, repo.root());
  ASSERT_TRUE(to_worktree) << to_worktree.error().Text();
  // The tree still holds the files of base, so others differ from head as well; only the one under
  // test is kept.
  std::erase_if(to_worktree->Files, [](const FileChange& file) { return file.ToPath != "mod.txt"; });
  auto worktree = EnrichWithWorkingDir(repo.root(), *to_worktree, 0);
  ASSERT_TRUE(worktree) << worktree.error().Text();
  ASSERT_EQ(Paths(*worktree), std::vector<std::string>{"mod.txt"});
  EXPECT_EQ(worktree->Files[0].Snippet, "@@ lines 1-1 @@\n   1 | working tree text\n");
}

// The first file is readable, yet no partial result comes back: one missing file turns the whole
// call into an error that names the full path.
TEST(EnrichWithWorkingDir, MissingFileFailsWholeCall) {
  Repo repo;
  repo.Write("here.txt", "x\n");
  auto got = EnrichWithWorkingDir(repo.root(), Changes({Changed("here.txt", {{1, 1}}), Changed("dir/gone.txt", {{1, 1}})}), 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "open " + repo.root() + "/dir/gone.txt: no such file or directory");
}

TEST(EnrichWithWorkingDir, UnreadableFileFails) {
  // Permission bits do not stop root, so the open below would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Repo repo;
  repo.Write("locked.txt", "x\n");
  ::chmod((repo.root() + "/locked.txt").c_str(), 0);
  auto got = EnrichWithWorkingDir(repo.root(), Changes({Changed("locked.txt")}), 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "open " + repo.root() + "/locked.txt: permission denied");
}

// Paths come from the reviewed change; none may lead the reviewer to read,
// and send to the agent, anything outside the work tree.
TEST(EnrichWithWorkingDir, PathsOutsideTheTreeAreNotRead) {
  Repo repo;
  repo.Write("inside.txt", "inside\n");
  testutil::TempDir elsewhere;
  // Absolute paths, paths that climb out directly or after a detour ("a/../../secret.txt" ends
  // above the root), the root itself and an empty path. Each is skipped without an error.
  const std::vector<std::string> escaping = {"/proc/self/environ", "/etc/passwd", "../secret.txt",
                                             "a/../../secret.txt", "..", ".", ""};
  std::vector<FileChange> changes;
  for (const std::string& path : escaping) changes.push_back(Changed(path, {{1, 1}}));
  // Placed last to show that the skipped paths do not end the loop.
  changes.push_back(Changed("inside.txt", {{1, 1}}));
  auto got = EnrichWithWorkingDir(repo.root(), Changes(changes), 0);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Paths(*got), std::vector<std::string>{"inside.txt"});
  EXPECT_EQ(got->TestSummary, "no_tests_in_diff");
}

// The folder is named "x" plus a space, so the text after that space looks like an absolute path.
// Splitting the name there would read the process environment instead of the file in the
// repository.
TEST(EnrichWithWorkingDir, NameThatSplitsIntoAnAbsolutePathStaysInside) {
  Repo repo;
  repo.Write("x /proc/self/environ", "harmless\n");
  repo.Commit();
  repo.Write("x /proc/self/environ", "harmless\nstill harmless\n");
  auto got = EnrichWithWorkingDir(repo.root(), CollectAll(repo), 0);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(Paths(*got), std::vector<std::string>{"x /proc/self/environ"});
  EXPECT_EQ(got->Files[0].Snippet, "@@ lines 1-2 @@\n   1 | harmless\n   2 | still harmless\n");
}

TEST(EnrichWithWorkingDir, SymlinksAreNotFollowed) {
  Repo repo;
  const std::string secret = repo.outside() + "/secret.txt";
  {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // anything reads it.
    std::ofstream(secret) << "TOP SECRET\n";
  }
  repo.Commit();
  repo.Symlink(secret, "link");
  repo.Symlink(repo.outside(), "linked-dir");
  // Only this link is staged; the linked folder stays untracked, which is why a single file is
  // collected below.
  repo.Git({"add", "link"});

  auto collected = CollectAll(repo);
  ASSERT_EQ(collected.Files.size(), 1u);
  // Added by hand because git does not list files behind a symlinked folder. The target exists and
  // is readable, so only the path check keeps it out.
  collected.Files.push_back(Changed("linked-dir/secret.txt", {{1, 1}}));
  auto got = EnrichWithWorkingDir(repo.root(), collected, 0);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(Paths(*got), std::vector<std::string>{"link"});
  // A symlink's content is its link text, as git stores it.
  EXPECT_EQ(got->Files[0].Snippet, "@@ lines 1-1 @@\n   1 | " + secret + "\n");
  // The link text has no line feed; the one in the snippet comes from the formatting.
  EXPECT_EQ(got->Files[0].Signature, digest::Sha1Hex(secret));
}

TEST(EnrichWithWorkingDir, NonRegularFilesAreLeftOut) {
  Repo repo;
  repo.Write("f.txt", "x\n");
  const std::string base = repo.Commit();
  repo.Write("f.txt", "x\ny\n");
  repo.Git({"add", "f.txt"});
  // Mode 160000 marks a submodule pointer. Writing the index entry directly avoids setting up a
  // second repository, and the base commit's hash serves as the commit pointed to.
  repo.Git({"update-index", "--add", "--cacheinfo", "160000," + base + ",vendor/sub"});
  repo.Git({"commit", "-q", "-m", "submodule pointer"});
  // Created after the commit, so the pipe and the folder exist only on disk and matter only to the
  // second half of the test.
  ASSERT_EQ(::mkfifo((repo.root() + "/pipe").c_str(), 0644), 0);
  std::filesystem::create_directories(repo.root() + "/folder");

  auto collected = diff::Collect(base, "HEAD", 0, repo.root());
  ASSERT_TRUE(collected) << collected.error().Text();
  // The submodule pointer names no file; it must not be looked for.
  ASSERT_EQ(collected->Files.size(), 2u);
  auto committed = EnrichWithWorkingDir(repo.root(), *collected, 0);
  ASSERT_TRUE(committed) << committed.error().Text();
  EXPECT_EQ(Paths(*committed), std::vector<std::string>{"f.txt"});

  // A FIFO in the working tree must be skipped, not opened: opening it
  // would wait for a writer.
  const diff::CollectResult worktree =
      Changes({Changed("f.txt", {{1, 2}}), Changed("pipe", {{1, 1}}), Changed("folder", {{1, 1}})});
  // The task borrows repo and worktree. Both are declared before the future, whose destructor
  // waits for the task, so they outlive it even if an assertion returns early.
  auto future = std::async(std::launch::async, [&] { return EnrichWithWorkingDir(repo.root(), worktree, 0); });
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto got = future.get();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Paths(*got), std::vector<std::string>{"f.txt"});
}

TEST(EnrichWithWorkingDir, EmptiedFileGetsNoSpans) {
  Repo repo;
  repo.Write("emptied.txt", "a\nb\nc\n");
  repo.Write("blank.txt", "a\n");
  const std::string base = repo.Commit();
  // Zero bytes make a file without lines, whereas the single line feed written next makes one
  // empty line; the two must give different snippets.
  repo.Write("emptied.txt", "");
  repo.Write("blank.txt", "\n");
  const std::string head = repo.Commit();
  // The working tree no longer matches the diff: the diff names lines of a
  // file that is empty on disk now.
  auto collected = diff::Collect(base, head, 0, repo.root());
  ASSERT_TRUE(collected) << collected.error().Text();
  collected->Files.push_back(Changed("emptied.txt", {{1, 3}}));
  auto got = EnrichWithWorkingDir(repo.root(), *collected, 5);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(Paths(*got), (std::vector<std::string>{"blank.txt", "emptied.txt", "emptied.txt"}));
  EXPECT_EQ(got->Files[0].Snippet, "@@ lines 1-1 @@\n   1 | \n");
  EXPECT_EQ(got->Files[0].Spans, (std::vector<LineSpan>{{1, 1}}));
  // Both entries stay listed with the signature of empty content, although there is nothing to
  // show.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(got->Files[i].Snippet, "");
    EXPECT_TRUE(got->Files[i].Spans.empty());
    EXPECT_EQ(got->Files[i].Signature, digest::Sha1Hex(""));
  }
}

TEST(EnrichWithWorkingDir, SpansPastTheEndOfAShorterWorkingTreeFileAreDropped) {
  Repo repo;
  repo.Write("long.txt", NumberedLines(90));
  repo.Commit();
  repo.Write("long.txt", NumberedLines(84) + "changed 85\n" + NumberedLines(90).substr(
                                                                              NumberedLines(85).size()));
  auto collected = diff::Collect("", "", 0, repo.root());
  ASSERT_TRUE(collected) << collected.error().Text();
  // The file shrinks between the diff and the read.
  repo.Write("long.txt", NumberedLines(3));
  ASSERT_EQ(collected->Files.size(), 1u);
  ASSERT_EQ(collected->Files[0].ChangedLineSpans, (std::vector<LineSpan>{{82, 88}}));  // the hunk

  // The span starts at 82 and the file now has 3 lines, so it is dropped. The change did name
  // lines, so the window at the top does not stand in either.
  auto got = EnrichWithWorkingDir(repo.root(), *collected, 3);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(Paths(*got), std::vector<std::string>{"long.txt"});
  EXPECT_EQ(got->Files[0].Snippet, "");
  EXPECT_TRUE(got->Files[0].Spans.empty());
}

TEST(EnrichWithWorkingDir, PathsAreRelativeToTheTopLevel) {
  Repo repo;
  repo.Write("root.txt", "root\n");
  repo.Write("sub/inner.txt", "inner\n");
  // Without this file, resolving "root.txt" against the subfolder would fail loudly; with it, the
  // mistake would return the wrong text, which the snippet check catches.
  repo.Write("sub/root.txt", "decoy in the subfolder\n");
  repo.Commit();
  repo.Write("root.txt", "root\nchanged\n");
  repo.Write("sub/inner.txt", "inner\nchanged\n");
  const std::string sub = repo.root() + "/sub";
  // Both steps start in the subfolder, yet the paths still count from the top of the repository.
  auto got = EnrichWithWorkingDir(sub, CollectAll(repo, sub), 0);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(Paths(*got), (std::vector<std::string>{"root.txt", "sub/inner.txt"}));
  EXPECT_EQ(got->Files[0].Snippet, "@@ lines 1-2 @@\n   1 | root\n   2 | changed\n");
  EXPECT_EQ(got->Files[1].Snippet, "@@ lines 1-2 @@\n   1 | inner\n   2 | changed\n");
}

TEST(EnrichWithWorkingDir, OutsideARepositoryReadsFromTheWorkingDirectory) {
  testutil::TempDir dir;
  {
    std::ofstream(dir.path() + "/plain.txt") << "one\ntwo\n";
  }
  // No repository is found here, so the given directory serves as the root. With no context and a
  // hand-made span of 2 to 2, exactly the second line is shown.
  auto got = EnrichWithWorkingDir(dir.path(), Changes({Changed("plain.txt", {{2, 2}})}), 0);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(Paths(*got), std::vector<std::string>{"plain.txt"});
  EXPECT_EQ(got->Files[0].Snippet, "@@ lines 2-2 @@\n   2 | two\n");
}

TEST(EnrichWithWorkingDir, CarriageReturnFiles) {
  Repo repo;
  repo.Write("win.txt", "a\r\nb\r\n");
  repo.Commit();
  repo.Write("win.txt", "a\r\nB\r\n");
  auto got = EnrichWithWorkingDir(repo.root(), CollectAll(repo), 0);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->Files.size(), 1u);
  // The carriage returns belong to the line breaks and are dropped from the snippet, while the
  // signature below still covers them.
  EXPECT_EQ(got->Files[0].Snippet, "@@ lines 1-2 @@\n   1 | a\n   2 | B\n");
  EXPECT_EQ(got->Files[0].Signature, digest::Sha1Hex("a\r\nB\r\n"));
}

}  // namespace
}  // namespace kavenor::context
