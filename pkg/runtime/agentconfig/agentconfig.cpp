#include "pkg/runtime/agentconfig/agentconfig.hpp"

namespace kavenor::agentconfig {

const ACPConfig* Config::selectedACPBlock() const { return nullptr; }
const LocalAPIConfig* Config::selectedLocalAPIBlock() const { return nullptr; }
std::string Config::Description(std::string_view display_name) const { return std::string(display_name); }
std::string ResolvedConfig::Description(std::string_view display_name) const { return std::string(display_name); }

}  // namespace kavenor::agentconfig
