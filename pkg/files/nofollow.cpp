#include "pkg/files/nofollow.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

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

// Walks a cleaned path below the working directory one name at a time, each
// folder opened from the one before with O_NOFOLLOW. A symlink is read and
// its target walked in its place: a relative one from the link's folder, an
// absolute one from the working directory when it lies below it. ".." goes
// back to the folder the walk came from, never above the working directory.
class workDirWalk {
 public:
  enum Missing { kCheck, kCreate };
  enum Last { kFolder, kFile };

  // Where the walk ended: for kFile the open folder that holds the file and
  // the file's name in it; for kFolder the folder itself. kCheck stops at
  // the first missing folder with an empty place: nothing is in the way.
  struct Place {
    Fd folder;
    std::string folder_path;  // relative to the working directory, for messages
    std::string name;
  };

  static errors::Result<Place> Resolve(const std::string& relative, Missing missing, Last last) {
    workDirWalk walk;
    Fd root(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return errors::Fail(MakePathError("open", ".", errno));
    walk.folders_.push_back({std::move(root), ""});
    walk.Queue(Split(relative));
    while (!walk.todo_.empty()) {
      const std::string name = std::move(walk.todo_.front());
      walk.todo_.pop_front();
      if (name == "..") {
        if (walk.folders_.size() == 1) {
          return errors::Fail(errors::MakeError<SymlinkError>(walk.last_link_, SymlinkError::Reason::kLeavesWorkDir));
        }
        walk.folders_.pop_back();
        continue;
      }
      const int folder = walk.folders_.back().fd.get();
      const std::string at = Join(walk.folders_.back().path, name);
      if (last == kFile && walk.todo_.empty()) {
        if (isSymlinkAt(folder, name)) {
          if (auto followed = walk.Follow(folder, name, at); !followed) return errors::Fail(followed.error());
          continue;
        }
        return Place{std::move(walk.folders_.back().fd), walk.folders_.back().path, name};
      }
      Fd next(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next && errno == ENOENT) {
        if (missing == kCheck) return Place{};
        // EEXIST means another writer made it first; the open below decides.
        if (::mkdirat(folder, name.c_str(), 0755) != 0 && errno != EEXIST) {
          return errors::Fail(MakePathError("mkdir", at, errno));
        }
        next.reset(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      }
      if (!next) {
        const int err = errno;
        if ((err == ELOOP || err == ENOTDIR) && isSymlinkAt(folder, name)) {
          if (auto followed = walk.Follow(folder, name, at); !followed) return errors::Fail(followed.error());
          continue;
        }
        return errors::Fail(MakePathError("open", at, err));
      }
      walk.folders_.push_back({std::move(next), at});
    }
    // A file name that came to nothing but folders ("link -> .").
    if (last == kFile) return errors::Fail(MakePathError("open", walk.folders_.back().path, EISDIR));
    return Place{std::move(walk.folders_.back().fd), walk.folders_.back().path, ""};
  }

 private:
  struct openFolder {
    Fd fd;
    std::string path;
  };

  // The names of a path, without empty ones and ".".
  static std::deque<std::string> Split(std::string_view path) {
    std::deque<std::string> names;
    for (size_t begin = 0; begin <= path.size();) {
      size_t end = path.find('/', begin);
      if (end == std::string_view::npos) end = path.size();
      const std::string_view name = path.substr(begin, end - begin);
      if (!name.empty() && name != ".") names.emplace_back(name);
      begin = end + 1;
    }
    return names;
  }

  // Puts names, from the first one on, in front of what is left to walk.
  void Queue(std::deque<std::string> names, size_t first = 0) {
    todo_.insert(todo_.begin(), std::make_move_iterator(names.begin() + static_cast<ptrdiff_t>(first)),
                 std::make_move_iterator(names.end()));
  }

  errors::Status Follow(int folder, const std::string& name, const std::string& at) {
    if (++links_ > kMaxLinks) return errors::Fail(MakePathError("open", at, ELOOP));
    std::string target(PATH_MAX, '\0');
    const ssize_t size = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (size < 0) return errors::Fail(MakePathError("readlink", at, errno));
    target.resize(static_cast<size_t>(size));
    last_link_ = at;
    if (IsAbs(target)) {
      if (auto read = ReadRoot(); !read) return read;
      const std::string cleaned = Clean(target);
      if (root_ != "/" && cleaned != root_ && !cleaned.starts_with(root_ + "/")) {
        return errors::Fail(errors::MakeError<SymlinkError>(at, SymlinkError::Reason::kLeavesWorkDir));
      }
      folders_.resize(1);
      Queue(Split(std::string_view(cleaned).substr(root_ == "/" ? 1 : root_.size())));
      return {};
    }
    // Not cleaned: ".." after a link must go back from where that link led.
    std::deque<std::string> names = Split(target);
    size_t up = 0;
    while (up < names.size() && names[up] == "..") ++up;
    if (up < folders_.size()) {
      Queue(std::move(names));
      return {};
    }
    // It climbs above the working directory: inside only when the names
    // after the climb lead straight back into it ("../repo/out").
    if (auto read = ReadRoot(); !read) return read;
    std::string path = root_;
    for (size_t level = folders_.size() - 1; level < up; ++level) path = Dir(path);
    size_t next = up;
    while (path != root_ && next < names.size() && names[next] != ".." &&
           (root_ == Join(path, names[next]) || root_.starts_with(Join(path, names[next]) + "/"))) {
      path = Join(path, names[next++]);
    }
    if (path != root_) return errors::Fail(errors::MakeError<SymlinkError>(at, SymlinkError::Reason::kLeavesWorkDir));
    folders_.resize(1);
    Queue(std::move(names), next);
    return {};
  }

  errors::Status ReadRoot() {
    if (!root_.empty()) return {};
    auto wd = Getwd();
    if (!wd) return errors::Fail(wd.error());
    root_ = Clean(*wd);
    return {};
  }

  // As many links as the kernel follows in one path.
  static constexpr int kMaxLinks = 40;

  std::vector<openFolder> folders_;  // from the working directory down
  std::deque<std::string> todo_;
  std::string root_;  // the working directory, read at the first absolute link
  std::string last_link_;
  int links_ = 0;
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

errors::Status MkdirAllInWorkDir(std::string_view path) {
  const auto fail = [&](errors::Error err) {
    return errors::Fail(errors::Wrap(std::move(err), "mkdir " + std::string(path)));
  };
  auto relative = relativeToWorkingDir(path);
  if (!relative) return fail(relative.error());
  auto place = workDirWalk::Resolve(*relative, workDirWalk::kCreate, workDirWalk::kFolder);
  if (!place) return fail(place.error());
  return {};
}

errors::Status CheckWriteInWorkDir(std::string_view path) {
  const auto fail = [&](errors::Error err) {
    return errors::Fail(errors::Wrap(std::move(err), "write " + std::string(path)));
  };
  auto relative = relativeToWorkingDir(path);
  if (!relative) return fail(relative.error());
  if (*relative == ".") return fail(errors::New("path is outside the working directory"));
  auto place = workDirWalk::Resolve(*relative, workDirWalk::kCheck, workDirWalk::kFile);
  if (!place) return fail(place.error());
  return {};
}

errors::Status WriteFileInWorkDir(std::string_view path, std::string_view data, mode_t perm) {
  return WriteFileInWorkDirWith(path, perm, [data](const WritePiece& write) { return write(data); });
}

errors::Status WriteFileInWorkDirWith(std::string_view path, mode_t perm,
                                      const std::function<errors::Status(const WritePiece&)>& produce) {
  const std::string shown(path);
  const auto fail = [&](errors::Error err) { return errors::Fail(errors::Wrap(std::move(err), "write " + shown)); };

  auto relative = relativeToWorkingDir(path);
  if (!relative) return fail(relative.error());
  if (*relative == ".") return fail(errors::New("path is outside the working directory"));
  auto place = workDirWalk::Resolve(*relative, workDirWalk::kCreate, workDirWalk::kFile);
  if (!place) return fail(place.error());
  const int folder = place->folder.get();
  const std::string& name = place->name;

  std::unique_ptr<TempFileAt> temp;
  for (int attempt = 0; attempt < detail::kTempNameAttempts && !temp; ++attempt) {
    std::string temp_name = detail::TempNameFor(name);
    Fd fd(::openat(folder, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm));
    if (fd) {
      temp = std::make_unique<TempFileAt>(folder, std::move(temp_name), std::move(fd));
    } else if (errno != EEXIST || attempt + 1 == detail::kTempNameAttempts) {
      return fail(MakePathError("create temporary file in", place->folder_path, errno));
    }
  }

  const int fd = temp->fd().get();
  if (auto written = produce(WriteAhead(fd, shown)); !written) return written;
  if (::fsync(temp->fd().get()) != 0) return errors::Fail(MakePathError("sync", shown, errno));
  if (temp->fd().Close() != 0) return errors::Fail(MakePathError("close", shown, errno));
  // rename never follows a link: one planted at the name since it was
  // looked at is replaced, not written through.
  if (::renameat(folder, temp->name().c_str(), folder, name.c_str()) != 0) {
    return errors::Fail(MakePathError("rename", shown, errno));
  }
  temp->Commit();
  return {};
}

}  // namespace kavenor::files
