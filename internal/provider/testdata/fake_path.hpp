// A search path made for a test: PATH points at a fresh folder holding only
// the programs the test puts there, for the object's lifetime.
#pragma once

#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "pkg/testutil/scoped_env.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::providertest {

class FakePath {
 public:
  FakePath() = default;

  // An executable shell script named name that exits with 0 (or the
  // script given).
  void AddProgram(std::string_view name, std::string_view script = "#!/bin/sh\nexit 0\n") {
    AddFile(name, script, 0755);
  }

  // A file with the given mode: 0644 gives a name that exists on PATH but
  // cannot be run.
  void AddFile(std::string_view name, std::string_view content, mode_t mode) {
    const std::string path = dir_.Write(name, content);
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path);
  }

  const std::string& dir() const { return dir_.path(); }

 private:
  testutil::TempDir dir_;
  testutil::ScopedEnv path_{"PATH", dir_.path()};
};

}  // namespace kavenor::providertest
