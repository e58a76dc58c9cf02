/*
 * Changes the process environment and undoes the change in the destructors. Both classes copy the
 * old values before they touch anything, since the environment's own strings may not outlive a
 * change. The environment is shared by all threads, so no other thread should use it meanwhile.
 */
#include "pkg/testutil/scoped_env.hpp"

#include <stdlib.h>

#include <utility>

extern char** environ;

namespace kavenor::testutil {
namespace {

void Apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* previous = std::getenv(name_.c_str())) previous_ = previous;
  Apply(name_, value);
}

ScopedEnv::~ScopedEnv() { Apply(name_, previous_); }

}  // namespace kavenor::testutil

namespace kavenor::testutil {

ScopedEnvWithout::ScopedEnvWithout(std::initializer_list<std::string_view> prefixes) {
  // Collect first: unsetenv changes environ under the loop.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view line(*entry);
    // The first '=' ends the name; later ones belong to the value, so "B=two=2" gives "B" and
    // "two=2".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, eq);
    for (std::string_view prefix : prefixes) {
      if (name.starts_with(prefix)) {
        removed_.emplace_back(std::string(name), std::string(line.substr(eq + 1)));
        // One match is enough; going on could record the variable twice when prefixes overlap.
        break;
      }
    }
  }
  for (const auto& [name, value] : removed_) ::unsetenv(name.c_str());
}

ScopedEnvWithout::~ScopedEnvWithout() {
  for (const auto& [name, value] : removed_) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace kavenor::testutil
