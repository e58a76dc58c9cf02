/*
 * Runs FdWriter against real descriptors: a pipe drained by another thread, and targets that
 * refuse the data. Together the tests cover complete delivery, the exact error texts and the empty
 * write.
 */
#include "pkg/stream/stream.hpp"

#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kavenor::stream {
namespace {

TEST(FdWriterTest, WritesEverythingThroughAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Bigger than a pipe buffer, so the writer must loop over short writes
  // while the reader drains.
  const std::string data(1 << 20, 'k');
  std::string got;
  std::thread reader([&] {
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
  });
  FdWriter writer(fds[1]);
  EXPECT_TRUE(writer.Write(data));
  ::close(fds[1]);
  // Closing the write end gives the thread its end of input, so the join can return; only after it
  // may got be read here.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, data);
}

TEST(FdWriterTest, FailuresAreErrorValues) {
  // Without this, writing to the pipe whose read end is closed would kill the test process.
  IgnoreSigpipe();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // On Linux, writes to this device fail with ENOSPC, as on a full disk.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);

  struct {
    FdWriter writer;
    std::string want;
  } cases[] = {
      {FdWriter(fds[1], "/dev/stdout"), "write /dev/stdout: broken pipe"},
      {FdWriter(full), "write fd " + std::to_string(full) + ": no space left on device"},
      {FdWriter(-1), "write fd -1: bad file descriptor"},
  };
  for (auto& c : cases) {
    auto status = c.writer.Write("line\n");
    ASSERT_FALSE(status) << c.want;
    EXPECT_EQ(status.error().Text(), c.want);
  }
  ::close(fds[1]);
  ::close(full);
}

TEST(FdWriterTest, EmptyWriteSucceedsWithoutTouchingFd) {
  FdWriter writer(-1);
  // Descriptor -1 would fail with EBADF if write(2) were reached.
  EXPECT_TRUE(writer.Write(""));
}

}  // namespace
}  // namespace kavenor::stream
