#pragma once

#include <optional>
#include <string>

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

}  // namespace kavenor::testutil
