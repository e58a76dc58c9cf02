/*
 * Supplies variable lookups from two sources, the process environment and a fixed table.
 */
#include "pkg/runtime/appconfig/environment.hpp"

#include <utility>

#include "pkg/process/process.hpp"

namespace kavenor::appconfig {

EnvLookup ProcessEnv() {
  return [](const std::string& name) { return process::LookupEnv(name); };
}

EnvLookup MapEnv(std::map<std::string, std::string> variables) {
  // The closure owns the table, so lookups stay valid after MapEnv returns.
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace kavenor::appconfig
