#include "pkg/files/nofollow.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <fmt/format.h>

#include "pkg/files/files.hpp"
#include "pkg/files/temp_name.hpp"

namespace kavenor::files {
namespace {

bool isSymlinkAt(int folder_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool leavesRoot(const std::string& cleaned) {
  return IsAbs(cleaned) || cleaned == ".." || cleaned.starts_with("../");
}

// The path relative to the working directory, or an error for one outside it.
errors::Result<std::string> relativeToWorkingDir(std::string_view path) {
  std::string cleaned = Clean(path);
  if (IsAbs(cleaned)) {
    auto wd = Getwd();
    if (!wd) return errors::Fail(wd.error());
    const std::string root = Clean(*wd);
    if (root == "/") {
      cleaned = Clean(cleaned.substr(1));
    } else if (cleaned.starts_with(root + "/")) {
      cleaned = cleaned.substr(root.size() + 1);
    } else {
      return errors::Fail(errors::New("path is outside the working directory"));
    }
  }
  if (leavesRoot(cleaned)) return errors::Fail(errors::New("path is outside the working directory"));
  return cleaned;
}

// A file created in an open folder that is unlinked again unless committed.
class TempFileAt {
 public:
  TempFileAt(int folder_fd, std::string name, Fd fd) : folder_fd_(folder_fd), name_(std::move(name)), fd_(std::move(fd)) {}
  TempFileAt(TempFileAt&&) = delete;
  ~TempFileAt() {
    if (!committed_) ::unlinkat(folder_fd_, name_.c_str(), 0);
  }
  Fd& fd() { return fd_; }
  const std::string& name() const { return name_; }
  void Commit() { committed_ = true; }

 private:
  int folder_fd_;
  std::string name_;
  Fd fd_;
  bool committed_ = false;
};

}  // namespace

errors::Result<Fd> OpenFolderNoFollow(int root_fd, std::string_view relative, std::string_view shown_root,
                                      MissingFolders missing) {
  const std::string cleaned = Clean(relative);
  if (leavesRoot(cleaned)) {
    const std::string shown = shown_root.empty() ? std::string(relative) : fmt::format("{}/{}", shown_root, relative);
    return errors::Fail(errors::Errorf("open {}: path leaves its root folder", shown));
  }
  Fd folder(::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return errors::Fail(MakePathError("open", std::string(shown_root.empty() ? "." : shown_root), errno));
  if (cleaned == ".") return folder;

  std::string walked(shown_root);
  std::string_view rest = cleaned;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    walked = Join(walked, name);

    Fd next(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT && missing == MissingFolders::kCreate) {
      // EEXIST means another writer made it first; the open below decides.
      if (::mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
        return errors::Fail(MakePathError("mkdir", walked, errno));
      }
      next.reset(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next) {
      const int err = errno;
      if ((err == ELOOP || err == ENOTDIR) && isSymlinkAt(folder.get(), name)) {
        return errors::Fail(errors::MakeError<SymlinkError>(walked));
      }
      return errors::Fail(MakePathError("open", walked, err));
    }
    folder = std::move(next);
  }
  return folder;
}

errors::Status MkdirAllNoFollow(std::string_view path) {
  const auto fail = [&](errors::Error err) { return errors::Fail(errors::Wrap(std::move(err), "mkdir " + std::string(path))); };
  auto relative = relativeToWorkingDir(path);
  if (!relative) return fail(relative.error());
  Fd cwd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cwd) return fail(MakePathError("open", ".", errno));
  auto folder = OpenFolderNoFollow(cwd.get(), *relative, "", MissingFolders::kCreate);
  if (!folder) return fail(folder.error());
  return {};
}

errors::Status WriteFileNoFollow(std::string_view path, std::string_view data, mode_t perm) {
  return WriteFileNoFollowWith(path, perm, [data](const WritePiece& write) { return write(data); });
}

errors::Status WriteFileNoFollowWith(std::string_view path, mode_t perm,
                                     const std::function<errors::Status(const WritePiece&)>& produce) {
  const std::string shown(path);
  const auto fail = [&](errors::Error err) { return errors::Fail(errors::Wrap(std::move(err), "write " + shown)); };

  auto relative = relativeToWorkingDir(path);
  if (!relative) return fail(relative.error());
  if (*relative == ".") return fail(errors::New("path is outside the working directory"));
  const std::string folder_path = Dir(*relative);
  const std::string name = Base(*relative);

  Fd cwd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cwd) return fail(MakePathError("open", ".", errno));
  auto folder = OpenFolderNoFollow(cwd.get(), folder_path, "", MissingFolders::kCreate);
  if (!folder) return fail(folder.error());

  // rename would replace a link with the file rather than write through it,
  // but a link planted here is refused as loudly as one on the way.
  if (isSymlinkAt(folder->get(), name)) return fail(errors::MakeError<SymlinkError>(*relative));

  std::unique_ptr<TempFileAt> temp;
  for (int attempt = 0; attempt < detail::kTempNameAttempts && !temp; ++attempt) {
    std::string temp_name = detail::TempNameFor(name);
    Fd fd(::openat(folder->get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm));
    if (fd) {
      temp = std::make_unique<TempFileAt>(folder->get(), std::move(temp_name), std::move(fd));
    } else if (errno != EEXIST || attempt + 1 == detail::kTempNameAttempts) {
      return fail(MakePathError("create temporary file in", folder_path, errno));
    }
  }

  const int fd = temp->fd().get();
  if (auto written = produce(WriteAhead(fd, shown)); !written) return written;
  if (::fsync(temp->fd().get()) != 0) return errors::Fail(MakePathError("sync", shown, errno));
  if (temp->fd().Close() != 0) return errors::Fail(MakePathError("close", shown, errno));
  if (::renameat(folder->get(), temp->name().c_str(), folder->get(), name.c_str()) != 0) {
    return errors::Fail(MakePathError("rename", shown, errno));
  }
  temp->Commit();
  return {};
}

}  // namespace kavenor::files
