#include "pkg/runtime/agentconfig/agentconfig.hpp"
#include "pkg/runtime/agentconfig/internal.hpp"

namespace kavenor::agentconfig {

errors::Result<ResolvedConfig> NormalizeConfig(const Config&) { return ResolvedConfig{}; }

namespace internal {
std::vector<std::string> resolveTemplatedArgs(const std::vector<std::string>& args, std::string_view) { return args; }
}  // namespace internal

}  // namespace kavenor::agentconfig
