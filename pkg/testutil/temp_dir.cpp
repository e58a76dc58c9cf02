/*
 * Makes a uniquely named folder, hands out paths below it and deletes the tree at the end.
 */
#include "pkg/testutil/temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "pkg/files/files.hpp"

namespace kavenor::testutil {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kavenor-test-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  std::error_code error;
  const fs::path canonical = fs::canonical(pattern, error);
  // If the path cannot be resolved, the folder is still usable under the name it was made with.
  path_ = error ? pattern : canonical.string();
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view relative) const {
  std::string joined = path_;
  joined.push_back('/');
  joined.append(relative);
  return joined;
}

std::string TempDir::Write(std::string_view relative, std::string_view content) const {
  std::string full = *this / relative;
  // Parent folders come first: for "a/b/c.txt", a/b must exist before the file is written.
  if (auto made = files::MkdirAll(files::Dir(full)); !made) throw std::runtime_error(made.error().Text());
  if (auto written = files::WriteFileAtomic(full, content); !written) throw std::runtime_error(written.error().Text());
  return full;
}

}  // namespace kavenor::testutil
