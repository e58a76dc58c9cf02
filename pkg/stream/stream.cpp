/*
 * Writes to plain descriptors through files::WriteAll and provides the shared standard output and
 * error writers, each built on its first call.
 */
#include "pkg/stream/stream.hpp"

#include <csignal>
#include <unistd.h>

#include <fmt/format.h>

#include "pkg/files/fd.hpp"

namespace kavenor::stream {

FdWriter::FdWriter(int fd) : fd_(fd), name_(fmt::format("fd {}", fd)) {}

errors::Status FdWriter::Write(std::string_view data) { return files::WriteAll(fd_, data, name_); }

Writer& Stdout() {
  static FdWriter writer(STDOUT_FILENO, "/dev/stdout");
  return writer;
}

Writer& Stderr() {
  static FdWriter writer(STDERR_FILENO, "/dev/stderr");
  return writer;
}

// The setting holds for the whole process, not just for these writers.
void IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace kavenor::stream
