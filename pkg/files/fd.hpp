// An owned file descriptor and the write loop every descriptor writer needs.
#pragma once

#include <cstddef>
#include <string_view>

#include "pkg/errors/errors.hpp"

namespace kavenor::files {

// Closes the descriptor it holds when destroyed or reset.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // Closes now and returns close(2)'s result (0 when nothing was held):
  // after writes its failure is a lost write (NFS, quotas) and must be seen.
  int Close();

 private:
  int fd_ = -1;
};

// Writes all of data, retrying short writes and EINTR. Errors read
// "write NAME: reason".
errors::Status WriteAll(int fd, std::string_view data, std::string_view name);

// WriteAll for the pieces of a new file that is synced once complete: every
// few MiB it asks the kernel to start writing what came so far to the disk,
// so the final sync has only the tail left to wait for. Only starts the
// write-out; durability still comes from the sync. name must outlive it.
class WriteAhead {
 public:
  WriteAhead(int fd, std::string_view name) : fd_(fd), name_(name) {}
  errors::Status operator()(std::string_view piece);

 private:
  static constexpr size_t kStepBytes = size_t{2} << 20;
  int fd_;
  std::string_view name_;
  size_t written_ = 0;
  size_t started_ = 0;  // bytes whose write-out was asked for
};

}  // namespace kavenor::files
