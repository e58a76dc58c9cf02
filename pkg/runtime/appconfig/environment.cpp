#include "pkg/runtime/appconfig/environment.hpp"

#include <cstdlib>
#include <utility>

namespace kavenor::appconfig {

EnvLookup ProcessEnv() {
  return [](const std::string& name) -> std::optional<std::string> {
    // A name with a NUL byte would be cut short by getenv and name another
    // variable.
    if (name.find('\0') != std::string::npos) return std::nullopt;
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

EnvLookup MapEnv(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace kavenor::appconfig
