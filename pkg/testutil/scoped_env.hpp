#pragma once

#include <memory>
#include <optional>
#include <string>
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

// Removes every environment variable whose name starts with one of the
// prefixes for the object's lifetime, then brings them back. Tests of CI
// integrations use it so that the variables of the CI job running the tests
// cannot leak into them.
class ScopedEnvCleared {
 public:
  explicit ScopedEnvCleared(const std::vector<std::string>& prefixes);
  ScopedEnvCleared(const ScopedEnvCleared&) = delete;
  ScopedEnvCleared& operator=(const ScopedEnvCleared&) = delete;
  ~ScopedEnvCleared();

 private:
  std::vector<std::unique_ptr<ScopedEnv>> removed_;
};

}  // namespace kavenor::testutil
