#pragma once

#include <optional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavenor::testutil {

// Sets one environment variable (or, given nullopt, removes it) for the
// object's lifetime, then brings back its former value or its absence.
// Nested objects for the same name unwind correctly in reverse order.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Removes every variable whose name starts with one of the prefixes for the
// object's lifetime, then brings them back. Tests of code that reads CI
// variables use it so that the CI job they run in cannot leak into them:
//   ScopedEnvWithout clean({"GITHUB_", "CI_", "SYSTEM_", "BUILD_"});
class ScopedEnvWithout {
 public:
  explicit ScopedEnvWithout(std::initializer_list<std::string_view> prefixes);
  ScopedEnvWithout(const ScopedEnvWithout&) = delete;
  ScopedEnvWithout& operator=(const ScopedEnvWithout&) = delete;
  ~ScopedEnvWithout();

 private:
  std::vector<std::pair<std::string, std::string>> removed_;
};

}  // namespace kavenor::testutil
