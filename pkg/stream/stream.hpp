// Output writers. Every write is checked: a failed write is an error value,
// never a silent loss (writes to a closed pipe report EPIPE because SIGPIPE
// is ignored process-wide by the entry point).
#pragma once

#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"

namespace kavenor::stream {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or returns the error that stopped it.
  virtual errors::Status Write(std::string_view data) = 0;
};

// Writes straight to a file descriptor with write(2), retrying short writes
// and EINTR. Unbuffered, so the order of lines on stdout and stderr holds.
// Errors read "write NAME: reason" (NAME defaults to "fd N"); the writer
// does not own the descriptor.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd);
  FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  errors::Status Write(std::string_view data) override;

 private:
  int fd_;
  std::string name_;
};

// Collects everything written (tests, rendering to memory).
class StringWriter final : public Writer {
 public:
  errors::Status Write(std::string_view data) override {
    text_.append(data);
    return {};
  }
  const std::string& text() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  std::string text_;
};

// Process-wide standard streams.
Writer& Stdout();
Writer& Stderr();

// Ignores SIGPIPE so that writes to a closed pipe fail with EPIPE instead of
// killing the process. Called once by the entry point and by test mains.
void IgnoreSigpipe();

}  // namespace kavenor::stream
