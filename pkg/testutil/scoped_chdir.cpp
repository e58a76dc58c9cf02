/*
 * Saves the working directory before changing it; the destructor goes back and drops any error
 * instead of throwing.
 */
#include "pkg/testutil/scoped_chdir.hpp"

namespace kavenor::testutil {

ScopedChdir::ScopedChdir(const std::string& dir) : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace kavenor::testutil
