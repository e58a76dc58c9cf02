// Package-private helpers shared by validation and normalisation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.hpp"
#include "pkg/runtime/agentconfig/agentconfig.hpp"

namespace kavenor::agentconfig::internal {

// The slot of the launch block whose key is type, or null when type is not
// an ACP type. type must already be trimmed.
const std::optional<ACPConfig>* acpBlockSlot(const Config& config, std::string_view type);
// The same for the hosted-model types.
const std::optional<LocalAPIConfig>* localAPIBlockSlot(const Config& config, std::string_view type);

// Checks that need the whole definition and only make sense once every field
// rule passed; reports the first that applies.
errors::Status validateAgentConfigSemantics(const Config& config);

// Replaces every "{{.Model}}" in each argument with model, as plain text.
std::vector<std::string> resolveTemplatedArgs(const std::vector<std::string>& args, std::string_view model);

}  // namespace kavenor::agentconfig::internal
