#pragma once

#include <filesystem>
#include <string>

namespace kavenor::testutil {

// Runs the process in dir for the object's lifetime, then returns to the
// former working directory. Code under test that resolves default paths
// against the working directory needs this.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;
  ~ScopedChdir();

 private:
  std::filesystem::path previous_;
};

}  // namespace kavenor::testutil
