/*
 * Owns descriptors and writes whole buffers to them. Moving an Fd hands its number over through
 * release, so a single owner closes it, and WriteAhead counts what WriteAll has written to decide
 * when to start the disk write-out.
 */
#include "pkg/files/fd.hpp"

#include <cerrno>
#include <fcntl.h>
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

// release runs before close, so the destructor cannot close the same number again, even when close
// fails.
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

errors::Status WriteAhead::operator()(std::string_view piece) {
  if (auto status = WriteAll(fd_, piece, name_); !status) return status;
  written_ += piece.size();
  // Pieces of 1.5 MiB and 1 MiB lead to one request covering 2.5 MiB, after the second.
  if (written_ - started_ < kStepBytes) return {};
#if defined(__linux__)
  // Advisory: when it fails, the sync simply does all the work.
  (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                          SYNC_FILE_RANGE_WRITE);
#endif
  started_ = written_;
  return {};
}

}  // namespace kavenor::files
