// An owned file descriptor and the write loop every descriptor writer needs.
#pragma once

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

}  // namespace kavenor::files
