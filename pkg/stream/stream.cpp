#include "pkg/stream/stream.hpp"

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include <fmt/format.h>

#include "pkg/files/files.hpp"

namespace kavenor::stream {

FdWriter::FdWriter(int fd) : fd_(fd), name_(fmt::format("fd {}", fd)) {}

errors::Status FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(files::MakePathError("write", name_, errno));
    }
    // A zero-length write for a non-empty buffer would loop forever.
    if (n == 0) return errors::Fail(files::MakePathError("write", name_, EIO));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Writer& Stdout() {
  static FdWriter writer(STDOUT_FILENO, "/dev/stdout");
  return writer;
}

Writer& Stderr() {
  static FdWriter writer(STDERR_FILENO, "/dev/stderr");
  return writer;
}

void IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace kavenor::stream
