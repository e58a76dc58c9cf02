/*
 * Runs ReadEventFile against real files, a device, a folder and a missing path, and compares the
 * full error text of each failure.
 */
#include "internal/platform/platformapi/event_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::platformapi {
namespace {

// A file of the given size that takes no disk space.
std::string SparseFile(const testutil::TempDir& dir, std::string_view name, off_t size) {
  const std::string path = dir.Write(name, "");
  // Growing an empty file by truncate leaves a hole that reads as zero bytes, so 32 MiB cases need
  // no data written.
  if (::truncate(path.c_str(), size) != 0) throw std::runtime_error("truncate failed");
  return path;
}

TEST(ReadEventFileTest, BoundsTheFileAndNamesItAndTheLimitOnFailure) {
  testutil::TempDir dir;
  const off_t limit = static_cast<off_t>(kMaxEventFileBytes);
  struct Case {
    const char* name;
    std::string path;
    std::string want_error;  // empty: the read succeeds
  };
  // The limit is inclusive: 33554432 bytes pass and one more fails. The device never reaches an
  // end, so only a bound on the bytes actually read can stop it. The folder row passes a trailing
  // "/./" and expects the bare folder path in both parts of the message.
  const Case cases[] = {
      {"at the limit", SparseFile(dir, "full.json", limit), ""},
      {"one byte over", SparseFile(dir, "over.json", limit + 1),
       "read event file " + dir / "over.json" + " (limit 32 MiB): read " + dir / "over.json" +
           ": file is larger than 33554432 bytes"},
      {"an endless device", "/dev/zero",
       "read event file /dev/zero (limit 32 MiB): read /dev/zero: file is larger than 33554432 bytes"},
      {"missing", dir / "absent.json",
       "read event file " + dir / "absent.json" + " (limit 32 MiB): open " + dir / "absent.json" +
           ": no such file or directory"},
      {"a folder, path cleaned", dir.path() + "/./",
       "read event file " + dir.path() + " (limit 32 MiB): read " + dir.path() + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors::Result<std::string> got = ReadEventFile(c.path);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->size(), kMaxEventFileBytes);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want_error);
    }
  }
}

}  // namespace
}  // namespace kavenor::platformapi
