#include "pkg/files/fd.hpp"

#include <cerrno>
#include <unistd.h>

#include "pkg/files/files.hpp"

namespace kavenor::files {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Fd::Close() { return fd_ < 0 ? 0 : ::close(release()); }

errors::Status WriteAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(MakePathError("write", std::string(name), errno));
    }
    // A zero-length write for a non-empty buffer would loop forever.
    if (n == 0) return errors::Fail(MakePathError("write", std::string(name), EIO));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace kavenor::files
