// Read access to environment variables, injectable so that loading can be
// exercised without touching the process environment.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kavenor::appconfig {

// The value of a variable, or no value when it is not set at all (a
// variable set to the empty text is set).
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Looks variables up in the process environment.
EnvLookup ProcessEnv();

// Looks variables up in a fixed table (tests, callers with their own
// environment).
EnvLookup MapEnv(std::map<std::string, std::string> variables);

}  // namespace kavenor::appconfig
