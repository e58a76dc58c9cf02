#include "pkg/files/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kavenor::files {
namespace {

// A fresh folder below the system temp dir, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = "/tmp/kavenor-files-XXXXXX";
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { [[maybe_unused]] int rc = std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::string Sub(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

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

void WriteRaw(const std::string& path, std::string_view data) { std::ofstream(path) << data; }

TEST(CleanTest, MatchesLexicalRules) {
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
  EXPECT_EQ(Join("a/", "../b"), "b");
  EXPECT_EQ(Join("", "b/"), "b");
  EXPECT_EQ(Join("a", ""), "a");
  EXPECT_EQ(Join("", ""), "");
  EXPECT_EQ(Join("/", "x"), "/x");

  EXPECT_EQ(Dir("a/b/c.txt"), "a/b");
  EXPECT_EQ(Dir("c.txt"), ".");
  EXPECT_EQ(Dir("/c.txt"), "/");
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
  EXPECT_FALSE(IsNotExist(errors::New("no such file or directory")));
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(ErrnoText(ENOSPC), "no space left on device");
}

TEST(StatTest, KindsAndErrors) {
  TempDir dir;
  WriteRaw(dir.Sub("file"), "x");
  ASSERT_EQ(::symlink("file", dir.Sub("link").c_str()), 0);
  ASSERT_EQ(::symlink("gone", dir.Sub("dangling").c_str()), 0);

  EXPECT_EQ(Stat(dir.Sub("file")).value(), FileKind::kRegular);
  EXPECT_EQ(Stat(dir.path()).value(), FileKind::kDirectory);
  EXPECT_EQ(Stat(dir.Sub("missing")).value(), FileKind::kMissing);
  EXPECT_EQ(Stat(dir.Sub("link")).value(), FileKind::kRegular);
  EXPECT_EQ(Lstat(dir.Sub("link")).value(), FileKind::kSymlink);
  EXPECT_EQ(Stat(dir.Sub("dangling")).value(), FileKind::kMissing);
  EXPECT_EQ(Lstat(dir.Sub("dangling")).value(), FileKind::kSymlink);
  EXPECT_EQ(Stat("/dev/null").value(), FileKind::kOther);

  // A file used as a folder is an error, not "missing".
  auto through_file = Stat(dir.Sub("file/inner"));
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().Text(), "stat " + dir.Sub("file/inner") + ": not a directory");
}

TEST(ReadFileTest, ReadsWholeAndEnforcesCap) {
  TempDir dir;
  std::string big(200 * 1024, 'z');
  WriteRaw(dir.Sub("big"), big);

  EXPECT_EQ(ReadFile(dir.Sub("big")).value(), big);
  EXPECT_EQ(ReadFile(dir.Sub("big"), big.size()).value(), big);
  auto capped = ReadFile(dir.Sub("big"), big.size() - 1);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().Text(), "read " + dir.Sub("big") + ": file is larger than 204799 bytes");

  auto missing = ReadFile(dir.Sub("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + dir.Sub("nope") + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(missing.error()));

  auto folder = ReadFile(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Text(), "read " + dir.path() + ": is a directory");
}

TEST(MkdirAllTest, CreatesParentsAndRejectsFiles) {
  TempDir dir;
  ASSERT_TRUE(MkdirAll(dir.Sub("a/b/c/")));
  EXPECT_EQ(Stat(dir.Sub("a/b/c")).value(), FileKind::kDirectory);
  EXPECT_TRUE(MkdirAll(dir.Sub("a/b")));  // existing is fine

  WriteRaw(dir.Sub("f"), "x");
  auto over_file = MkdirAll(dir.Sub("f"));
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error().Text(), "mkdir " + dir.Sub("f") + ": not a directory");
  EXPECT_FALSE(MkdirAll(dir.Sub("f/g")));
}

TEST(WriteFileAtomicTest, WritesWithExactModeAndReplaces) {
  TempDir dir;
  const std::string path = dir.Sub("out.json");
  mode_t old_mask = ::umask(077);
  auto first = WriteFileAtomic(path, "first");
  auto second = WriteFileAtomic(path, "second");
  ::umask(old_mask);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);

  EXPECT_EQ(ReadFile(path).value(), "second");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.json"});
}

TEST(WriteFileAtomicTest, FailuresLeaveNoTempFileAndKeepTarget) {
  TempDir dir;
  ASSERT_TRUE(MkdirAll(dir.Sub("taken")));
  WriteRaw(dir.Sub("taken/keep"), "x");

  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {dir.Sub("missing/out.json"), "open " + dir.Sub("missing/out.json") + ": no such file or directory"},
      // rename cannot replace a non-empty folder.
      {dir.Sub("taken"), "rename " + dir.Sub("taken") + ": is a directory"},
  };
  for (const auto& c : cases) {
    auto status = WriteFileAtomic(c.path, "data");
    ASSERT_FALSE(status) << c.path;
    EXPECT_EQ(status.error().Text(), c.want);
  }
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(ListDir(dir.Sub("taken")), std::vector<std::string>{"keep"});
}

TEST(GetwdTest, MatchesProcessDirectory) {
  char buffer[4096];
  ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(Getwd().value(), buffer);
}

}  // namespace
}  // namespace kavenor::files
