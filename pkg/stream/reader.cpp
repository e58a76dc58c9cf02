#include "pkg/stream/reader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pkg/files/files.hpp"

namespace kavenor::stream {

FdReader::FdReader(files::Fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_.reset(fds[0]);
    wake_write_.reset(fds[1]);
  }
}

FdReader::~FdReader() = default;

errors::Result<size_t> FdReader::Read(char* data, size_t size) {
  for (;;) {
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    int ready = ::poll(fds, wake_read_ ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(files::MakePathError("read", name_, errno));
    }
    if (wake_read_ && fds[1].revents != 0) return size_t{0};
    ssize_t n = ::read(fd_.get(), data, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR || errno == EAGAIN) continue;
    return errors::Fail(files::MakePathError("read", name_, errno));
  }
}

void FdReader::Interrupt() {
  char byte = 1;
  // The pipe only has to become readable; a full pipe already is.
  [[maybe_unused]] ssize_t ignored = ::write(wake_write_.get(), &byte, 1);
}

const errors::Error& ErrLineTooLong() {
  static const errors::Error err = errors::New("line too long");
  return err;
}

errors::Result<bool> LineReader::ReadLine(std::string& line) {
  constexpr size_t kChunk = 64 * 1024;
  size_t scanned = start_;
  for (;;) {
    size_t newline = buffer_.find('\n', scanned);
    if (newline != std::string::npos) {
      if (newline - start_ > max_line_) {
        start_ = newline + 1;
        return errors::Fail(errors::Wrap(ErrLineTooLong(), fmt::format("read line of more than {} bytes", max_line_)));
      }
      line.assign(buffer_, start_, newline - start_);
      start_ = newline + 1;
      return true;
    }
    scanned = buffer_.size();
    if (buffer_.size() - start_ > max_line_) {
      // Drop what was held so that a runaway line cannot grow the buffer.
      buffer_.clear();
      start_ = 0;
      return errors::Fail(errors::Wrap(ErrLineTooLong(), fmt::format("read line of more than {} bytes", max_line_)));
    }
    if (eof_) {
      if (start_ == buffer_.size()) return false;
      line.assign(buffer_, start_);
      buffer_.clear();
      start_ = 0;
      return true;
    }
    // Compact before growing so the buffer holds at most one line and a chunk.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      scanned -= start_;
      start_ = 0;
    }
    size_t old_size = buffer_.size();
    buffer_.resize(old_size + kChunk);
    auto n = reader_.Read(buffer_.data() + old_size, kChunk);
    if (!n) {
      buffer_.resize(old_size);
      return errors::Fail(n.error());
    }
    buffer_.resize(old_size + *n);
    if (*n == 0) eof_ = true;
  }
}

}  // namespace kavenor::stream
