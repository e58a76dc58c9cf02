#pragma once

#include <string>
#include <string_view>

namespace kavenor::testutil {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object dies. The path is canonical, so code that resolves links reports
// the same path the test built.
class TempDir {
 public:
  // Throws std::system_error when no folder can be made: a test cannot go on
  // without one, and GoogleTest reports the exception as the test's failure.
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }

  // path() + "/" + relative, kept byte for byte (a trailing slash stays).
  std::string operator/(std::string_view relative) const;

  // Writes content to path()/relative, creating the folders on the way, and
  // returns the file's path. Throws std::runtime_error on failure.
  std::string Write(std::string_view relative, std::string_view content) const;

 private:
  std::string path_;
};

}  // namespace kavenor::testutil
