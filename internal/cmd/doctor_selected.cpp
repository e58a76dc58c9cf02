// The check of the default provider: defined, complete, and accepted by the
// agent factory. The factory only resolves the definition, prepares a
// session state and looks its MCP servers up as a build would; no agent is
// built and nothing is started.
#include <fmt/format.h>

#include "internal/cmd/doctor_command.hpp"
#include "pkg/runtime/agentconfig/agentconfig.hpp"
#include "pkg/runtime/agentfactory/agentfactory.hpp"
#include "pkg/runtime/mcpregistry/mcpregistry.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::cmd {
namespace {

DoctorCheck failedCheck(std::string failure) { return {{"error: " + failure}, {std::move(failure)}}; }

}  // namespace

DoctorCheck diagnoseSelectedProvider(std::string_view working_dir, bool requires_auth, config::Config cfg) {
  const std::string id = text::TrimSpace(cfg.Defaults.Provider);
  if (id.empty()) return {};
  const auto configured = cfg.Providers.find(id);
  if (configured == cfg.Providers.end()) return failedCheck(fmt::format("selected provider {} is not defined", id));

  // Keys filled from the environment exactly as a review fills them.
  agentfactory::ProviderMap providers = agentconfig::ProvidersWithEnv(cfg.Providers);
  if (std::string missing = hostedProviderMissing(providers.at(id)); !missing.empty()) {
    // The key is needed once a review runs; a local check only warns.
    if (!requires_auth && missing.find("api_key") != std::string::npos) return {{"warn: " + missing}, {}};
    return failedCheck(std::move(missing));
  }

  const agentfactory::Factory factory = agentfactory::New(std::move(providers), mcpregistry::New(cfg.MCPServers));
  if (!factory.ValidateAgent(id)) return failedCheck(fmt::format("selected provider {} failed validation", id));
  if (!factory.BuildSessionState(id, working_dir)) {
    return failedCheck(fmt::format("selected provider {} session state invalid", id));
  }
  // A server the review could not give its agent fails the review as a
  // configuration error, so it fails doctor too.
  DoctorCheck check;
  for (const errors::Error& problem : factory.CheckMCPServers(id, working_dir)) {
    std::string failure = fmt::format("selected provider {}: {}", id, problem.Text());
    check.lines.push_back("error: " + failure);
    check.failures.push_back(std::move(failure));
  }
  if (check.failures.empty()) {
    check.lines.push_back(fmt::format("ok: selected provider {} validated ({})", id, configured->second.Type));
  }
  return check;
}

}  // namespace kavenor::cmd
