// Opening and writing below the working directory without following
// symlinks: a repository under review can commit a link at any path kavenor
// reads from or writes to, and a link followed there could make it read or
// overwrite any file the user can reach.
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
  explicit SymlinkError(std::string path) : path_(std::move(path)) {}
  std::string Message() const override { return path_ + " is a symbolic link"; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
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

// Creates the folder path (relative to the working directory, or absolute
// below it) and its missing parents with mode 0755, never following a
// symlink on the way; a symlink fails as in WriteFileNoFollow
// ("mkdir a/b: a is a symbolic link"). "." is already there.
[[nodiscard]] errors::Status MkdirAllNoFollow(std::string_view path);

// Writes data to path, a path relative to the working directory (or an
// absolute one below it), without following any symlink: every folder below
// the working directory is opened with O_NOFOLLOW (missing ones are created
// with mode 0755), the data goes to a temporary file in the file's folder,
// which is then synced and renamed over the file. A symlink at any step,
// the file included, fails with an error naming the path
// ("write a/b.json: a is a symbolic link"); a path that leaves the working
// directory fails as well. The temporary file is removed on every failure.
// New files get perm less the umask. For the files kavenor writes at its own
// default paths; a path the user names is written as given instead.
[[nodiscard]] errors::Status WriteFileNoFollow(std::string_view path, std::string_view data, mode_t perm = 0644);

// WriteFileNoFollow for a text produced piece by piece, as
// WriteFileAtomicWith hands it out: a failure of produce is returned and
// leaves the file as it was.
[[nodiscard]] errors::Status WriteFileNoFollowWith(std::string_view path, mode_t perm,
                                                   const std::function<errors::Status(const WritePiece&)>& produce);

}  // namespace kavenor::files
