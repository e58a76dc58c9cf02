#include "pkg/runtime/agentconfig/agentconfig.hpp"
#include "pkg/runtime/agentconfig/internal.hpp"

namespace kavenor::agentconfig {

errors::Status Config::Validate() const { return {}; }
errors::Status ValidateMCPServerConfig(const MCPServerConfig&) { return {}; }

namespace internal {
errors::Status validateAgentConfigSemantics(const Config&) { return {}; }
}  // namespace internal

}  // namespace kavenor::agentconfig
