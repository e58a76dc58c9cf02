/*
 * Checks the path functions with input and output pairs, and the file operations on real files in
 * a TempDir. Several write tests list the folder afterwards, because a temporary file left behind
 * would show up as an extra name. Error texts are compared whole, so a change of wording in the
 * code has to be made here as well.
 */
#include "pkg/files/files.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::files {
namespace {

using testutil::TempDir;

// Sorted because readdir promises no order, which lets tests compare against a fixed list. A
// folder that cannot be opened gives an empty list, not a failure.
std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Sets up files without the writer under test. It replaces existing content and does not report a
// failed open.
void WriteRaw(const std::string& path, std::string_view data) { std::ofstream(path) << data; }

TEST(CleanTest, MatchesLexicalRules) {
  // In the longest case two ".." undo def and abc and the third is kept. ghi and jkl are then
  // undone in the same way, the last ".." is added, and mno gives "../../mno". Names such as "..."
  // and "..a" stay, since only a whole element of one or two dots is special.
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"/", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"./", "."},
      {"../", ".."},
      {"//abc//", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      // Rooted ".." stays at the root; lexically_normal would differ here.
      {"/../abc", "/abc"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {"a/../..", ".."},
      {".../x", ".../x"},
      {"..a/b", "..a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.want) << "Clean(\"" << c.in << "\")";
}

TEST(PathPartsTest, JoinDirBase) {
  EXPECT_EQ(Join("a", "b"), "a/b");
  // The joined text is "a//../b", where ".." cancels a.
  EXPECT_EQ(Join("a/", "../b"), "b");
  EXPECT_EQ(Join("", "b/"), "b");
  EXPECT_EQ(Join("a", ""), "a");
  EXPECT_EQ(Join("", ""), "");
  EXPECT_EQ(Join("/", "x"), "/x");

  EXPECT_EQ(Dir("a/b/c.txt"), "a/b");
  EXPECT_EQ(Dir("c.txt"), ".");
  EXPECT_EQ(Dir("/c.txt"), "/");
  // Dir cuts at the last slash even when nothing follows it, so b stays. Base strips such slashes
  // first, so for a path ending in a slash the two do not split it into folder and name.
  EXPECT_EQ(Dir("a//b/"), "a/b");

  EXPECT_EQ(Base("a/b/c.txt"), "c.txt");
  EXPECT_EQ(Base("a/b/"), "b");
  EXPECT_EQ(Base(""), ".");
  EXPECT_EQ(Base("///"), "/");

  EXPECT_TRUE(IsAbs("/x"));
  EXPECT_FALSE(IsAbs("x/y"));
  EXPECT_FALSE(IsAbs(""));
}

TEST(PathErrorTest, TextAndNotExist) {
  errors::Error err = MakePathError("open", "x.json", ENOENT);
  EXPECT_EQ(err.Text(), "open x.json: no such file or directory");
  EXPECT_TRUE(IsNotExist(err));
  EXPECT_TRUE(IsNotExist(errors::Wrap(err, "load")));
  EXPECT_FALSE(IsNotExist(MakePathError("open", "x", EACCES)));
  // The same words without a PathError do not count, as the errno decides and not the text.
  EXPECT_FALSE(IsNotExist(errors::New("no such file or directory")));
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(ErrnoText(ENOSPC), "no space left on device");
}

TEST(StatTest, KindsAndErrors) {
  TempDir dir;
  WriteRaw(dir / "file", "x");
  // A relative link target is resolved from the folder that holds the link, so the bare name is
  // enough.
  ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink("gone", (dir / "dangling").c_str()), 0);

  // value() throws when the result holds an error, so an unexpected failure fails the test.
  EXPECT_EQ(Stat(dir / "file").value(), FileKind::kRegular);
  EXPECT_EQ(Stat(dir.path()).value(), FileKind::kDirectory);
  EXPECT_EQ(Stat(dir / "missing").value(), FileKind::kMissing);
  EXPECT_EQ(Stat(dir / "link").value(), FileKind::kRegular);
  EXPECT_EQ(Lstat(dir / "link").value(), FileKind::kSymlink);
  EXPECT_EQ(Stat(dir / "dangling").value(), FileKind::kMissing);
  EXPECT_EQ(Lstat(dir / "dangling").value(), FileKind::kSymlink);
  EXPECT_EQ(Stat("/dev/null").value(), FileKind::kOther);

  // A file used as a folder is an error, not "missing".
  auto through_file = Stat(dir / "file/inner");
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().Text(), "stat " + (dir / "file/inner") + ": not a directory");
}

TEST(ReadFileTest, ReadsWholeAndEnforcesCap) {
  TempDir dir;
  // 200 KiB is more than three times the 64 KiB read buffer, so ReadFile has to put several reads
  // together.
  std::string big(200 * 1024, 'z');
  WriteRaw(dir / "big", big);

  EXPECT_EQ(ReadFile(dir / "big").value(), big);
  // A cap equal to the size still passes; one byte less, 204799, is refused.
  EXPECT_EQ(ReadFile(dir / "big", big.size()).value(), big);
  auto capped = ReadFile(dir / "big", big.size() - 1);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().Text(), "read " + (dir / "big") + ": file is larger than 204799 bytes");

  // A sparse file claiming far more than the cap fails before any reading.
  const std::string sparse = dir / "sparse";
  WriteRaw(sparse, "");
  // Extends the empty file to 1 TiB without writing data; the cap below is 2^20, or 1048576 bytes.
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{1} << 40), 0);
  auto sparse_capped = ReadFile(sparse, 1 << 20);
  ASSERT_FALSE(sparse_capped);
  EXPECT_EQ(sparse_capped.error().Text(), "read " + sparse + ": file is larger than 1048576 bytes");

  auto missing = ReadFile(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + (dir / "nope") + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(missing.error()));

  // Linux lets a folder be opened for reading and fails only the read, which is why the text
  // starts with "read" and not "open".
  auto folder = ReadFile(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Text(), "read " + dir.path() + ": is a directory");
}

TEST(MkdirAllTest, CreatesParentsAndRejectsFiles) {
  TempDir dir;
  // Three levels are missing, and the trailing slash must not count as a fourth.
  ASSERT_TRUE(MkdirAll(dir / "a/b/c/"));
  EXPECT_EQ(Stat(dir / "a/b/c").value(), FileKind::kDirectory);
  EXPECT_TRUE(MkdirAll(dir / "a/b"));  // existing is fine

  WriteRaw(dir / "f", "x");
  auto over_file = MkdirAll(dir / "f");
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error().Text(), "mkdir " + (dir / "f") + ": not a directory");
  // Looking up f/g already fails because f is a file, so no folder creation is tried.
  EXPECT_FALSE(MkdirAll(dir / "f/g"));
}

TEST(WriteFileAtomicTest, ReplacesWithModeLessUmask) {
  // The default mode 0644 loses the bits set in the umask: 077 leaves 0600, while 022 takes away
  // nothing that 0644 has.
  const struct {
    mode_t umask;
    mode_t want;
  } cases[] = {{022, 0644}, {077, 0600}, {0, 0644}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir / "out.json";
    // The umask belongs to the whole process, so it is put back before the first assertion that
    // could leave the test early.
    const mode_t old_mask = ::umask(c.umask);
    auto first = WriteFileAtomic(path, "first");
    // The second write meets an existing file, so replacing is tested as well as creating.
    auto second = WriteFileAtomic(path, "second");
    ::umask(old_mask);
    ASSERT_TRUE(first) << first.error().Text();
    ASSERT_TRUE(second) << second.error().Text();

    EXPECT_EQ(ReadFile(path).value(), "second");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want) << "umask " << c.umask;
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.json"});
  }
}

TEST(WriteFileAtomicTest, WritesThroughSymlinks) {
  TempDir dir;
  // Longer than the new text, so a write that failed to truncate would leave a visible tail.
  WriteRaw(dir / "real.json", "old content that is longer");
  ASSERT_EQ(::symlink("real.json", (dir / "link.json").c_str()), 0);
  // made.json does not exist yet; writing through the link has to create it.
  ASSERT_EQ(::symlink("made.json", (dir / "dangling.json").c_str()), 0);

  ASSERT_TRUE(WriteFileAtomic(dir / "link.json", "new"));
  ASSERT_TRUE(WriteFileAtomic(dir / "dangling.json", "made"));

  EXPECT_EQ(Lstat(dir / "link.json").value(), FileKind::kSymlink);
  EXPECT_EQ(ReadFile(dir / "real.json").value(), "new");
  EXPECT_EQ(Lstat(dir / "dangling.json").value(), FileKind::kSymlink);
  EXPECT_EQ(ReadFile(dir / "made.json").value(), "made");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"dangling.json", "link.json", "made.json", "real.json"}));
}

TEST(WriteFileAtomicTest, WritesIntoFifoWithReader) {
  TempDir dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening one end of a FIFO waits for the other, so the reader needs its own thread. value_or
  // keeps a failed read from throwing there, which would end the whole process.
  std::thread reader([&] { received = ReadFile(fifo).value_or("read failed"); });
  auto written = WriteFileAtomic(fifo, "through the pipe");
  // Joined before any assertion, because leaving the test with a running thread object would
  // terminate the program. The reader finishes once the writer has closed its end.
  reader.join();
  ASSERT_TRUE(written) << written.error().Text();
  EXPECT_EQ(received, "through the pipe");
  EXPECT_EQ(Lstat(fifo).value(), FileKind::kOther);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"pipe"});
}

TEST(WriteFileAtomicTest, FailuresLeaveNoTempFileAndKeepTarget) {
  TempDir dir;
  ASSERT_TRUE(MkdirAll(dir / "taken"));
  // Makes the folder non-empty and also serves as the file that a path below wrongly uses as a
  // folder.
  WriteRaw(dir / "taken/keep", "x");

  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      // The folder is what cannot take the file, so the error names it.
      {dir / "missing/out.json", "create temporary file in " + (dir / "missing") + ": no such file or directory"},
      {dir / "taken/keep/out.json", "create temporary file in " + (dir / "taken/keep") + ": not a directory"},
      // rename cannot replace a non-empty folder.
      {dir / "taken", "rename " + (dir / "taken") + ": is a directory"},
  };
  for (const auto& c : cases) {
    auto status = WriteFileAtomic(c.path, "data");
    ASSERT_FALSE(status) << c.path;
    EXPECT_EQ(status.error().Text(), c.want);
  }
  // In the rename case a temporary file was really created in this folder, so the list proves that
  // it was removed again.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(ListDir(dir / "taken"), std::vector<std::string>{"keep"});
}

TEST(WriteFileAtomicWithTest, JoinsPiecesOrKeepsTargetOnFailure) {
  // With no pieces at all the producer still succeeds, so the old text is replaced by an empty
  // file. In the large case the first 3 MiB pass the 2 MiB step at once, and the 1 MiB and one
  // byte that follow stay below the next.
  const struct {
    std::vector<std::string> pieces;
    bool fail_after;
    std::string want;
  } cases[] = {
      {{"one ", "", "two ", "three"}, false, "one two three"},
      {{}, false, ""},
      // Past the size at which the disk is asked to start writing early.
      {{std::string(3 << 20, 'a'), "b", std::string(1 << 20, 'c')},
       false,
       std::string(3 << 20, 'a') + "b" + std::string(1 << 20, 'c')},
      // A producer that fails after writing leaves the old file in place.
      {{"partial"}, true, "old"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir / "out.json";
    WriteRaw(path, "old");
    // The return type is spelled out because the return statements have different types.
    auto status = WriteFileAtomicWith(path, 0644, [&](const WritePiece& write) -> errors::Status {
      for (const std::string& piece : c.pieces) {
        if (auto written = write(piece); !written) return written;
      }
      if (c.fail_after) return errors::Fail(errors::New("encode failed"));
      return {};
    });
    EXPECT_EQ(static_cast<bool>(status), !c.fail_after) << c.want.substr(0, 20);
    if (!status) {
      EXPECT_EQ(status.error().Text(), "encode failed");
    }
    // EXPECT_EQ would print both texts on a failure, and the large case holds about 4 MiB.
    EXPECT_TRUE(ReadFile(path).value() == c.want) << c.want.substr(0, 20);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.json"});
  }
}

TEST(WriteFileAtomicTest, ReadOnlyFolderIsNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  ASSERT_TRUE(MkdirAll(dir / "locked"));
  // Mode 0555 allows looking up names but not adding any, so creating the temporary file is what
  // fails.
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
  auto status = WriteFileAtomic(dir / "locked/out.json", "data");
  ::chmod((dir / "locked").c_str(), 0755);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(), "create temporary file in " + (dir / "locked") + ": permission denied");
}

TEST(SameFileTest, ComparesDeviceAndInode) {
  TempDir dir;
  WriteRaw(dir / "a", "x");
  // Has the same content as a, so only the inode tells the two apart.
  WriteRaw(dir / "b", "x");
  ASSERT_EQ(::link((dir / "a").c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(::symlink("a", (dir / "soft").c_str()), 0);
  // Comparing a missing path with itself gives false, since equal names do not help when no file
  // exists.
  const struct {
    std::string first, second;
    bool same;
  } cases[] = {
      {dir / "a", dir / "a", true},     {dir / "a", dir / "./a", true}, {dir / "a", dir / "hard", true},
      {dir / "soft", dir / "a", true},  {dir / "a", dir / "b", false},  {dir / "a", dir / "missing", false},
      {dir / "missing", dir / "missing", false},
  };
  for (const auto& c : cases) {
    auto same = SameFile(c.first, c.second);
    ASSERT_TRUE(same) << same.error().Text();
    EXPECT_EQ(*same, c.same) << c.first << " " << c.second;
  }
  WriteRaw(dir / "file", "x");
  // A file used as a folder is an error here, whereas a missing name is just false.
  auto through_file = SameFile(dir / "a", dir / "file/x");
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().Text(), "stat " + (dir / "file/x") + ": not a directory");
}

TEST(GetwdTest, MatchesProcessDirectory) {
  char buffer[4096];
  // The folder depends on where the tests are started, so the expected text is asked from the
  // system.
  ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(Getwd().value(), buffer);
}

}  // namespace
}  // namespace kavenor::files
