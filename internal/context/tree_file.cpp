#include "internal/context/tree_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "pkg/files/fd.hpp"
#include "pkg/files/files.hpp"

namespace kavenor::context {
namespace {

std::vector<std::string_view> splitComponents(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

bool isSymlinkAt(int dir_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

errors::Result<std::string> readLink(int dir_fd, const std::string& name, const std::string& shown) {
  std::string target(256, '\0');
  while (true) {
    ssize_t n = ::readlinkat(dir_fd, name.c_str(), target.data(), target.size());
    if (n < 0) return errors::Fail(files::MakePathError("readlink", shown, errno));
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

errors::Result<std::string> readAll(int fd, size_t size_hint, const std::string& shown) {
  std::string data;
  // One byte more than the size lets the loop see end of file without
  // growing the buffer. The size is only a hint (a sparse file may claim
  // terabytes), so the head start is bounded and the rest grows as read.
  constexpr size_t kMaxReadAhead = size_t{16} << 20;
  data.resize(std::min(size_hint, kMaxReadAhead) + 1);
  size_t used = 0;
  while (true) {
    if (used == data.size()) data.resize(data.size() * 2);
    ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(files::MakePathError("read", shown, errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  data.resize(used);
  return data;
}

}  // namespace

errors::Result<std::optional<std::string>> readTreeFile(std::string_view root, std::string_view path) {
  if (files::IsAbs(path)) return std::nullopt;
  const std::string relative = files::Clean(path);
  if (relative == "." || relative == ".." || relative.starts_with("../")) return std::nullopt;
  const std::string shown = files::Join(root, relative);

  files::Fd dir(::open(std::string(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errors::Fail(files::MakePathError("open", shown, errno));

  std::vector<std::string_view> parts = splitComponents(relative);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string name(parts[i]);
    files::Fd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      int err = errno;
      // A symlinked folder may point anywhere; git never stores a file
      // below one, so such a path is not ours to read.
      if ((err == ELOOP || err == ENOTDIR) && isSymlinkAt(dir.get(), name)) return std::nullopt;
      return errors::Fail(files::MakePathError("open", shown, err));
    }
    dir = std::move(next);
  }

  const std::string name(parts.back());
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errors::Fail(files::MakePathError("open", shown, errno));
  }
  if (S_ISLNK(st.st_mode)) {
    auto link = readLink(dir.get(), name, shown);
    if (!link) return errors::Fail(link.error());
    return std::optional<std::string>(*std::move(link));
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;

  // O_NONBLOCK keeps a file swapped for a FIFO since the check from blocking
  // the open; fstat then confirms what was opened.
  files::Fd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    int err = errno;
    if (err == ELOOP) return std::nullopt;
    return errors::Fail(files::MakePathError("open", shown, err));
  }
  if (::fstat(file.get(), &st) != 0) return errors::Fail(files::MakePathError("stat", shown, errno));
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  auto data = readAll(file.get(), static_cast<size_t>(st.st_size), shown);
  if (!data) return errors::Fail(data.error());
  return std::optional<std::string>(*std::move(data));
}

}  // namespace kavenor::context
