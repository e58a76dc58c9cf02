// Package-private helpers shared by validation and normalisation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.hpp"
#include "pkg/runtime/agentconfig/agentconfig.hpp"

namespace kavenor::agentconfig::internal {

// Checks that need the whole definition and only make sense once every field
// rule passed; reports the first that applies.
errors::Status validateAgentConfigSemantics(const Config& config);

// Replaces every "{{.Model}}" in each argument with model, as plain text.
std::vector<std::string> resolveTemplatedArgs(const std::vector<std::string>& args, std::string_view model);

}  // namespace kavenor::agentconfig::internal
