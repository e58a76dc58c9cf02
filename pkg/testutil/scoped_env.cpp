#include "pkg/testutil/scoped_env.hpp"

#include <stdlib.h>

#include <string_view>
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

ScopedEnvCleared::ScopedEnvCleared(const std::vector<std::string>& prefixes) {
  // Collect first: unsetting while walking environ would skip entries.
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('='));
    for (const std::string& prefix : prefixes) {
      if (name.starts_with(prefix)) {
        names.emplace_back(name);
        break;
      }
    }
  }
  for (std::string& name : names) removed_.push_back(std::make_unique<ScopedEnv>(std::move(name), std::nullopt));
}

ScopedEnvCleared::~ScopedEnvCleared() {
  // Restore in reverse order, as nested ScopedEnv objects would.
  while (!removed_.empty()) removed_.pop_back();
}

}  // namespace kavenor::testutil
