// Input streams: a reader interface, a descriptor reader that another thread
// can interrupt, and a line reader with a bound on the line length.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "pkg/errors/errors.hpp"
#include "pkg/files/fd.hpp"
#include "pkg/stream/stream.hpp"

namespace kavenor::stream {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to size bytes; 0 means the end of the input.
  virtual errors::Result<size_t> Read(char* data, size_t size) = 0;
};

// Reads a descriptor it owns. Interrupt, from any thread, makes a blocked or
// later Read report the end of the input once the bytes already waiting in
// the descriptor are read: the way to stop a reader whose pipe is still held
// open by some other process.
class FdReader final : public Reader {
 public:
  // Errors read "read NAME: reason".
  FdReader(files::Fd fd, std::string name);
  ~FdReader() override;
  FdReader(const FdReader&) = delete;
  FdReader& operator=(const FdReader&) = delete;

  errors::Result<size_t> Read(char* data, size_t size) override;
  void Interrupt();

 private:
  files::Fd fd_;
  std::string name_;
  files::Fd wake_read_;
  files::Fd wake_write_;
};

// Writes to a descriptor it owns until Close, which may come from another
// thread at any time: a write blocked on a full pipe is woken and fails.
// Writes after Close fail with "write NAME: file already closed", and so
// does a second Close.
class ClosableFdWriter final : public Writer {
 public:
  ClosableFdWriter(files::Fd fd, std::string name);
  ~ClosableFdWriter() override;
  ClosableFdWriter(const ClosableFdWriter&) = delete;
  ClosableFdWriter& operator=(const ClosableFdWriter&) = delete;

  errors::Status Write(std::string_view data) override;
  errors::Status Close();

 private:
  std::mutex write_mu_;  // one writer at a time; held across a whole Write
  std::atomic<bool> closing_{false};
  files::Fd fd_;         // guarded by write_mu_
  std::string name_;
  files::Fd wake_read_;
  files::Fd wake_write_;
};

// The error of a line longer than the reader's limit.
const errors::Error& ErrLineTooLong();  // "line too long"

// Splits a stream into lines ending in "\n" (the "\n" is not returned; a
// last line without one is). A line longer than max_line bytes fails with
// an error wrapping ErrLineTooLong().
class LineReader {
 public:
  LineReader(Reader& reader, size_t max_line) : reader_(reader), max_line_(max_line) {}

  // False at the end of the input.
  errors::Result<bool> ReadLine(std::string& line);

 private:
  Reader& reader_;
  size_t max_line_;
  std::string buffer_;
  size_t start_ = 0;  // first byte of buffer_ not yet returned
  bool eof_ = false;
};

}  // namespace kavenor::stream
