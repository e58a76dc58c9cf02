#include "pkg/files/nofollow.hpp"

#include <algorithm>
#include <filesystem>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/files/files.hpp"
#include "pkg/testutil/scoped_chdir.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::files {
namespace {

using testutil::ScopedChdir;
using testutil::TempDir;

// Every name below root, folders with a trailing "/", sorted; shows both
// what was written and that no temporary file was left.
std::vector<std::string> Tree(const std::string& root, const std::string& prefix = "") {
  std::vector<std::string> names;
  DIR* dir = ::opendir((root + "/" + prefix).c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string relative = prefix + name;
    if (Lstat(root + "/" + relative).value() == FileKind::kDirectory) {
      names.push_back(relative + "/");
      for (std::string& below : Tree(root, relative + "/")) names.push_back(std::move(below));
    } else {
      names.push_back(relative);
    }
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileInWorkDirTest, CreatesFoldersAndReplacesFiles) {
  TempDir work;
  ScopedChdir in(work.path());
  const mode_t old_mask = ::umask(022);
  auto first = WriteFileInWorkDir(".artifacts/kavenor/findings.json", "first");
  auto second = WriteFileInWorkDir(work / ".artifacts/kavenor/findings.json", "second");
  auto private_file = WriteFileInWorkDir("./top.json", "top", 0600);
  ::umask(old_mask);
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(second) << second.error().Text();
  ASSERT_TRUE(private_file) << private_file.error().Text();

  EXPECT_EQ(ReadFile(work / ".artifacts/kavenor/findings.json").value(), "second");
  EXPECT_EQ(Tree(work.path()),
            (std::vector<std::string>{".artifacts/", ".artifacts/kavenor/", ".artifacts/kavenor/findings.json",
                                      "top.json"}));
  struct stat st {};
  ASSERT_EQ(::stat((work / ".artifacts/kavenor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755);
  ASSERT_EQ(::stat((work / ".artifacts/kavenor/findings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644);
  ASSERT_EQ(::stat((work / "top.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600);
}

#define LEAVES "is a symbolic link that leaves the working directory"

// A change under review can commit a symlink at any step of a default path;
// none that leads out may redirect the write, whether it points at a
// folder, a file or nothing yet.
TEST(WriteFileInWorkDirTest, RefusesSymlinksOutAtEveryStep) {
  const struct {
    const char* link;
    const char* points_to;  // below the outside folder
    const char* want;
  } cases[] = {
      {".artifacts", "", "write .artifacts/kavenor/findings.json: .artifacts " LEAVES},
      {".artifacts/kavenor", "", "write .artifacts/kavenor/findings.json: .artifacts/kavenor " LEAVES},
      {".artifacts/kavenor/findings.json", "victim.json",
       "write .artifacts/kavenor/findings.json: .artifacts/kavenor/findings.json " LEAVES},
      {".artifacts/kavenor/findings.json", "not-yet.json",
       "write .artifacts/kavenor/findings.json: .artifacts/kavenor/findings.json " LEAVES},
  };
  for (const auto& c : cases) {
    TempDir work;
    TempDir outside;
    outside.Write("victim.json", "precious");
    outside.Write("kavenor/findings.json", "precious");
    const std::string link = work / c.link;
    ASSERT_TRUE(MkdirAll(Dir(link)));
    ASSERT_EQ(::symlink((outside / c.points_to).c_str(), link.c_str()), 0);
    const std::vector<std::string> work_before = Tree(work.path());
    const std::vector<std::string> outside_before = Tree(outside.path());

    ScopedChdir in(work.path());
    auto status = WriteFileInWorkDir(".artifacts/kavenor/findings.json", "{}");
    ASSERT_FALSE(status) << c.link;
    EXPECT_EQ(status.error().Text(), c.want);
    EXPECT_NE(errors::As<SymlinkError>(status.error()), nullptr);
    EXPECT_EQ(Tree(work.path()), work_before) << c.link;
    EXPECT_EQ(Tree(outside.path()), outside_before) << c.link;
    EXPECT_EQ(ReadFile(outside / "victim.json").value(), "precious");
    EXPECT_EQ(ReadFile(outside / "kavenor/findings.json").value(), "precious");
  }
}

// A link that stays inside the working directory is walked like the folder
// or file it names, however it gets there; the write lands at its target
// and the links stay links.
TEST(WriteFileInWorkDirTest, FollowsLinksThatStayInside) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // link, target
    const char* lands_at;
  } cases[] = {
      {"folder link", {{".artifacts", "inrepo"}}, "inrepo/kavenor/findings.json"},
      {"link to a folder not made yet", {{".artifacts", "later/out"}}, "later/out/kavenor/findings.json"},
      {"back up and down again", {{".artifacts", "docs/../inrepo"}}, "inrepo/kavenor/findings.json"},
      {"link below a link", {{".artifacts", "inrepo"}, {"inrepo/kavenor", "../shared"}}, "shared/findings.json"},
      {"file link", {{".artifacts/kavenor/findings.json", "../../keep/f.json"}}, "keep/f.json"},
      {"absolute target inside", {{".artifacts", "$WORK/inrepo"}}, "inrepo/kavenor/findings.json"},
      {"out and straight back in", {{".artifacts", "../$NAME/inrepo"}}, "inrepo/kavenor/findings.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const std::string root = std::filesystem::canonical(work.path()).string();
    ASSERT_TRUE(MkdirAll(work / "inrepo"));
    ASSERT_TRUE(MkdirAll(work / "docs"));
    ASSERT_TRUE(MkdirAll(work / "keep"));
    for (const auto& [link, target] : c.links) {
      std::string to = target;
      if (to.starts_with("$WORK")) to.replace(0, 5, root);
      if (const size_t at = to.find("$NAME"); at != std::string::npos) to.replace(at, 5, Base(root));
      ASSERT_TRUE(MkdirAll(Dir(work / link)));
      ASSERT_EQ(::symlink(to.c_str(), (work / link).c_str()), 0) << link;
    }
    ScopedChdir in(root);
    auto status = WriteFileInWorkDir(".artifacts/kavenor/findings.json", "{}");
    ASSERT_TRUE(status) << status.error().Text();
    EXPECT_EQ(ReadFile(work / c.lands_at).value(), "{}");
    for (const auto& [link, target] : c.links) EXPECT_EQ(Lstat(work / link).value(), FileKind::kSymlink) << link;
  }
}

// Links that lead out by ".." or after another link are refused as absolute
// ones are; the link named is the one that leaves.
TEST(WriteFileInWorkDirTest, RefusesLinksThatLeaveByAnyRoute) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;
    const char* want;
  } cases[] = {
      {"up and out", {{".artifacts", "../outside"}},
       "write .artifacts/kavenor/findings.json: .artifacts is a symbolic link that leaves the working directory"},
      {"up and into a folder named alike", {{".artifacts", "../work-other"}},
       "write .artifacts/kavenor/findings.json: .artifacts is a symbolic link that leaves the working directory"},
      {"back in and out again", {{".artifacts", "../work/../outside"}},
       "write .artifacts/kavenor/findings.json: .artifacts is a symbolic link that leaves the working directory"},
      {"out from below a link",
       {{".artifacts", "inrepo"}, {"inrepo/kavenor", "../../outside"}},
       "write .artifacts/kavenor/findings.json: inrepo/kavenor is a symbolic link that leaves the working directory"},
      {"file link up and out", {{".artifacts/kavenor/findings.json", "../../../outside/f.json"}},
       "write .artifacts/kavenor/findings.json: .artifacts/kavenor/findings.json is a symbolic link that leaves the "
       "working directory"},
      {"loop", {{".artifacts", "a"}, {"a", ".artifacts"}},
       "write .artifacts/kavenor/findings.json: open .artifacts: too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir parent;
    ASSERT_TRUE(MkdirAll(parent / "work/inrepo"));
    ASSERT_TRUE(MkdirAll(parent / "outside"));
    const std::string work = parent / "work";
    for (const auto& [link, target] : c.links) {
      ASSERT_TRUE(MkdirAll(Dir(work + "/" + link)));
      ASSERT_EQ(::symlink(target, (work + "/" + link).c_str()), 0) << link;
    }
    const std::vector<std::string> before = Tree(parent.path());
    ScopedChdir in(work);
    for (auto* step : {&CheckWriteInWorkDir, +[](std::string_view path) { return WriteFileInWorkDir(path, "{}"); }}) {
      auto status = step(".artifacts/kavenor/findings.json");
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Text(), c.want);
    }
    EXPECT_EQ(Tree(parent.path()), before);
  }
}

// The check walks as the write does but makes nothing; a link planted after
// it passed is still refused by the write.
TEST(CheckWriteInWorkDirTest, ChecksWithoutMakingAndTheWriteChecksAgain) {
  TempDir work;
  TempDir outside;
  work.Write("plain", "x");
  ASSERT_EQ(::symlink("inrepo", (work / ".artifacts").c_str()), 0);
  ScopedChdir in(work.path());
  const std::vector<std::string> before = Tree(work.path());
  EXPECT_TRUE(CheckWriteInWorkDir(".artifacts/kavenor/findings.json"));  // the link's target is not there yet
  EXPECT_TRUE(CheckWriteInWorkDir("new/folders/file.json"));
  auto plain = CheckWriteInWorkDir("plain/file.json");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text(), "write plain/file.json: open plain: not a directory");
  EXPECT_EQ(Tree(work.path()), before);

  ASSERT_TRUE(MkdirAll(work / "inrepo"));
  ASSERT_EQ(::symlink(outside.path().c_str(), (work / "inrepo/kavenor").c_str()), 0);
  auto status = WriteFileInWorkDir(".artifacts/kavenor/findings.json", "{}");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(),
            "write .artifacts/kavenor/findings.json: inrepo/kavenor " LEAVES);
  EXPECT_TRUE(Tree(outside.path()).empty());
}

TEST(WriteFileInWorkDirTest, FailuresLeaveNothingBehind) {
  TempDir work;
  TempDir elsewhere;
  work.Write("taken/keep", "x");
  work.Write("plain", "x");
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {"../escape.json", "write ../escape.json: path is outside the working directory"},
      {elsewhere / "out.json", "write " + (elsewhere / "out.json") + ": path is outside the working directory"},
      {".", "write .: path is outside the working directory"},
      {"plain/out.json", "write plain/out.json: open plain: not a directory"},
      // rename cannot replace a non-empty folder; the temporary file goes.
      {"taken", "rename taken: is a directory"},
  };
  ScopedChdir in(work.path());
  for (const auto& c : cases) {
    auto status = WriteFileInWorkDir(c.path, "data");
    ASSERT_FALSE(status) << c.path;
    EXPECT_EQ(status.error().Text(), c.want);
  }
  EXPECT_EQ(Tree(work.path()), (std::vector<std::string>{"plain", "taken/", "taken/keep"}));
  EXPECT_TRUE(Tree(elsewhere.path()).empty());
}

TEST(MkdirAllInWorkDirTest, CreatesOnlyInsideTheWorkingDirectory) {
  TempDir work;
  TempDir outside;
  ASSERT_EQ(::symlink(outside.path().c_str(), (work / "link").c_str()), 0);
  ASSERT_EQ(::symlink("a/b", (work / "inside").c_str()), 0);
  ScopedChdir in(work.path());
  const struct {
    std::string path;
    std::string want;  // "" when the folders are made
  } cases[] = {
      {"a/b/c", ""},
      {work / "a/d", ""},
      {".", ""},
      {"link/x", "mkdir link/x: link " LEAVES},
      {"inside/x", ""},
      {"../x", "mkdir ../x: path is outside the working directory"},
  };
  for (const auto& c : cases) {
    auto status = MkdirAllInWorkDir(c.path);
    if (c.want.empty()) {
      EXPECT_TRUE(status) << c.path << ": " << status.error().Text();
    } else {
      ASSERT_FALSE(status) << c.path;
      EXPECT_EQ(status.error().Text(), c.want);
    }
  }
  EXPECT_EQ(Tree(work.path()), (std::vector<std::string>{"a/", "a/b/", "a/b/c/", "a/b/x/", "a/d/", "inside", "link"}));
  EXPECT_TRUE(Tree(outside.path()).empty());
}

TEST(WriteFileInWorkDirTest, ReadOnlyFolderIsNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir work;
  ASSERT_TRUE(MkdirAll(work / "out"));
  ASSERT_EQ(::chmod((work / "out").c_str(), 0555), 0);
  ScopedChdir in(work.path());
  auto status = WriteFileInWorkDir("out/report.sarif", "{}");
  ::chmod((work / "out").c_str(), 0755);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(), "write out/report.sarif: create temporary file in out: permission denied");
}

TEST(OpenFolderNoFollowTest, WalksOnlyRealFolders) {
  TempDir root;
  root.Write("a/b/file", "x");
  ASSERT_EQ(::symlink("a", (root / "link").c_str()), 0);
  Fd root_fd(::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root_fd);

  const struct {
    const char* relative;
    const char* want;  // "" when the folder opens
  } cases[] = {
      {"a/b", ""},
      {"./a//b/", ""},
      {".", ""},
      {"link/b", "shown/link is a symbolic link"},
      {"a/b/file", "open shown/a/b/file: not a directory"},
      {"a/missing", "open shown/a/missing: no such file or directory"},
      {"../a", "open shown/../a: path leaves its root folder"},
      {"/a", "open shown//a: path leaves its root folder"},
  };
  for (const auto& c : cases) {
    auto folder = OpenFolderNoFollow(root_fd.get(), c.relative, "shown");
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(folder) << c.relative << ": " << folder.error().Text();
    } else {
      ASSERT_FALSE(folder) << c.relative;
      EXPECT_EQ(folder.error().Text(), c.want);
    }
  }
  EXPECT_EQ(Lstat(root / "a/missing").value(), FileKind::kMissing);
}

}  // namespace
}  // namespace kavenor::files
