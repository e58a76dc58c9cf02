/*
 * Wraps file descriptors so that a blocked read or write can be ended from another thread, and
 * splits a byte stream into lines. Reader and writer each make their descriptor non-blocking and,
 * when it is not ready, poll it together with a wake pipe. Interrupt and Close write to that pipe.
 * LineReader pulls chunks from a reader and hands out one line per call.
 */
#include "pkg/stream/reader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pkg/files/files.hpp"

namespace kavenor::stream {

namespace {

// A non-blocking pipe whose read end becomes readable to wake a poll.
void makeWakePipe(files::Fd& read_end, files::Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
}

void wake(const files::Fd& write_end) {
  char byte = 1;
  // The pipe only has to become readable; a full pipe already is.
  [[maybe_unused]] ssize_t ignored = ::write(write_end.get(), &byte, 1);
}

// Checks without waiting and does not consume the byte, so once woken a pipe stays readable for
// good.
bool woken(const files::Fd& read_end) {
  pollfd fd{read_end.get(), POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0;
}

}  // namespace

// Non-blocking mode is what makes an empty descriptor return EAGAIN, so that Read waits in poll
// and not in read. The flag belongs to the open file, so duplicates of the descriptor share it.
FdReader::FdReader(files::Fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {
  makeWakePipe(wake_read_, wake_write_);
  ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
}

FdReader::~FdReader() = default;

// Returns 0 at the end of the data or after an interrupt. Data already waiting is delivered first,
// since the wake pipe is checked only when read finds nothing.
errors::Result<size_t> FdReader::Read(char* data, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), data, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return errors::Fail(files::MakePathError("read", name_, errno));
    // Nothing waiting: the end, if interrupted, else wait for either.
    if (woken(wake_read_)) return size_t{0};
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return errors::Fail(files::MakePathError("poll", name_, errno));
  }
}

void FdReader::Interrupt() { wake(wake_write_); }

ClosableFdWriter::ClosableFdWriter(files::Fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {
  makeWakePipe(wake_read_, wake_write_);
  ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
}

ClosableFdWriter::~ClosableFdWriter() = default;

// Sends everything or fails, possibly after part of the data has gone out. The lock keeps
// concurrent writes from mixing.
errors::Status ClosableFdWriter::Write(std::string_view data) {
  std::lock_guard lock(write_mu_);
  auto closed = [&] { return errors::Fail(errors::Errorf("write {}: file already closed", name_)); };
  while (!data.empty()) {
    // Checked on every round, so a writer woken from poll by Close stops here.
    if (closing_.load() || !fd_) return closed();
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return errors::Fail(files::MakePathError("write", name_, errno));
    if (n < 0 && errno == EAGAIN) {
      pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {wake_read_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return errors::Fail(files::MakePathError("poll", name_, errno));
    }
  }
  return {};
}

errors::Status ClosableFdWriter::Close() {
  // The flag and the wake must come before the lock: a writer waiting in poll holds the lock and
  // would otherwise keep Close waiting.
  if (closing_.exchange(true)) return errors::Fail(errors::Errorf("close {}: file already closed", name_));
  wake(wake_write_);
  std::lock_guard lock(write_mu_);
  if (fd_.Close() != 0) return errors::Fail(files::MakePathError("close", name_, errno));
  return {};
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
      // A line of exactly max_line_ bytes passes. A longer one is skipped, and the next call
      // continues after it.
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
    // A last line without a newline is still returned; the call after that reports the end.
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
      // Removes the unused space, so text already held survives a failed read.
      buffer_.resize(old_size);
      return errors::Fail(n.error());
    }
    buffer_.resize(old_size + *n);
    // The loop goes round once more to hand out what is left.
    if (*n == 0) eof_ = true;
  }
}

}  // namespace kavenor::stream
