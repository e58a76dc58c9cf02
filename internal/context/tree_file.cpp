#include "internal/context/tree_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "pkg/files/fd.hpp"
#include "pkg/files/files.hpp"
#include "pkg/files/nofollow.hpp"

namespace kavenor::context {
namespace {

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

std::optional<std::string> treeRelativePath(std::string_view path) {
  if (files::IsAbs(path)) return std::nullopt;
  std::string relative = files::Clean(path);
  if (relative == "." || relative == ".." || relative.starts_with("../")) return std::nullopt;
  return relative;
}

errors::Result<std::optional<std::string>> readTreeFile(std::string_view root, std::string_view path) {
  const std::optional<std::string> inside = treeRelativePath(path);
  if (!inside) return std::nullopt;
  const std::string& relative = *inside;
  const std::string shown = files::Join(root, relative);

  files::Fd root_fd(::open(std::string(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return errors::Fail(files::MakePathError("open", shown, errno));
  auto dir = files::OpenFolderNoFollow(root_fd.get(), files::Dir(relative), root);
  if (!dir) {
    // A symlinked folder may point anywhere; git never stores a file below
    // one, so such a path is not ours to read.
    if (errors::As<files::SymlinkError>(dir.error()) != nullptr) return std::nullopt;
    // The file is what could not be opened, whichever folder on its way failed.
    if (const auto* failed = errors::As<files::PathError>(dir.error())) {
      return errors::Fail(files::MakePathError("open", shown, failed->err_no()));
    }
    return errors::Fail(dir.error());
  }

  const std::string name = files::Base(relative);
  struct stat st {};
  if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errors::Fail(files::MakePathError("open", shown, errno));
  }
  if (S_ISLNK(st.st_mode)) {
    auto link = readLink(dir->get(), name, shown);
    if (!link) return errors::Fail(link.error());
    return std::optional<std::string>(*std::move(link));
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;

  // O_NONBLOCK keeps a file swapped for a FIFO since the check from blocking
  // the open; fstat then confirms what was opened.
  files::Fd file(::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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
