// Opening and writing below the working directory without following
// symlinks out of it: a repository under review can commit a link at any
// path kavenor reads from or writes to, and a link followed there could make
// it read or overwrite any file the user can reach.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "pkg/errors/errors.hpp"
#include "pkg/files/fd.hpp"
#include "pkg/files/files.hpp"

namespace kavenor::files {

// A symlink stood where a folder or file was to be opened. path names the
// link as the caller spelled the whole path, up to and including the link.
class SymlinkError final : public errors::Node {
 public:
  enum class Reason { kAny, kLeavesWorkDir };
  explicit SymlinkError(std::string path, Reason reason = Reason::kAny) : path_(std::move(path)), reason_(reason) {}
  std::string Message() const override {
    if (reason_ == Reason::kAny) return path_ + " is a symbolic link";
    return path_ + " is a symbolic link that leaves the working directory";
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  Reason reason_;
};

enum class MissingFolders { kFail, kCreate };

// Opens the folder `relative` below the open folder root_fd one name at a
// time, each with O_NOFOLLOW, so no symlink on the way is followed. relative
// is cleaned first and must stay below the root (not absolute, no leading
// ".."); "." opens the root again. A symlink on the way fails with a
// SymlinkError. Missing folders fail with "open <path>: no such file or
// directory", or are created with mode 0755 (less the umask) when asked.
// Paths in errors are Join(shown_root, the names walked so far).
[[nodiscard]] errors::Result<Fd> OpenFolderNoFollow(int root_fd, std::string_view relative, std::string_view shown_root,
                                                    MissingFolders missing = MissingFolders::kFail);

// Writing at the paths kavenor picks itself inside the working directory
// (the tree under review): a symlink on the way is followed while its
// target stays inside the working directory, so a folder linked elsewhere in
// the tree works as it would in a shell, and one that leads out (by an
// absolute target or by "..") fails with a SymlinkError naming the link
// ("write a/b.json: a is a symbolic link that leaves the working
// directory"). Every step opens a folder from the folder before it with
// O_NOFOLLOW and reads each link itself, so nothing swapped in between a
// check and a write can send the write elsewhere. A path that leaves the
// working directory itself fails as well. Paths are relative to the working
// directory, or absolute below it.

// Creates the folder path and its missing parents with mode 0755 (less the
// umask). "." is already there.
[[nodiscard]] errors::Status MkdirAllInWorkDir(std::string_view path);

// Writes data to path: the data goes to a temporary file in the folder the
// path ends in, which is synced and renamed over the file; missing folders
// are created with mode 0755. A file that is a link inside the working
// directory has its target replaced, the link stays. The temporary file is
// removed on every failure. New files get perm less the umask.
[[nodiscard]] errors::Status WriteFileInWorkDir(std::string_view path, std::string_view data, mode_t perm = 0644);

// WriteFileInWorkDir for a text produced piece by piece, as
// WriteFileAtomicWith hands it out: a failure of produce is returned and
// leaves the file as it was.
[[nodiscard]] errors::Status WriteFileInWorkDirWith(std::string_view path, mode_t perm,
                                                    const std::function<errors::Status(const WritePiece&)>& produce);

// Fails as WriteFileInWorkDir(path) would on its way to the file (a link
// that leaves the working directory, a file where a folder belongs),
// without creating or writing anything; a missing folder passes, the write
// creates it. For checking an output location before costly work; the write
// checks again.
[[nodiscard]] errors::Status CheckWriteInWorkDir(std::string_view path);

}  // namespace kavenor::files
