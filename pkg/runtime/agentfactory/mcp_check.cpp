// The MCP servers a provider's agent would be given, checked the way Build
// gives them but with nothing built: for doctor, which must find what would
// fail a review without starting a program.
#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

#include "pkg/runtime/acpagent/agent.hpp"
#include "pkg/runtime/agentfactory/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::agentfactory {
namespace {

void checkProviderMCPServers(const ProviderMap& registry, const mcpregistry::Reader* mcp_registry,
                             const std::string& id, const std::string& working_directory,
                             std::vector<errors::Error>& problems) {
  auto resolved = resolveBuildable(registry, id);
  if (!resolved) return;

  // Build stops at the first id that does not resolve; every one is a
  // problem worth reporting at once. No variables are withheld here: that
  // cannot move a program, as a server without an inherited PATH is looked
  // up on this process's, the same value.
  MCPServerMap servers;
  for (size_t i = 0; i < resolved->MCPServers.size(); ++i) {
    auto server = resolveMCPServer(mcp_registry, id, i, resolved->MCPServers[i]);
    if (!server) {
      problems.push_back(server.error());
      continue;
    }
    servers.insert_or_assign(std::move(server->first), std::move(server->second));
  }

  if (resolved->Type == agentconfig::kTypeGenericACP) {
    for (const auto& [name, server] : servers) {
      if (errors::Status offered = acpagent::CheckMCPServer(name, toRuntimeMCPServer(server), working_directory);
          !offered) {
        problems.push_back(offered.error());
      }
    }
    return;
  }
  // A pool's own servers are resolved but handed to no one; its members
  // are built with theirs.
  if (resolved->Type != agentconfig::kTypePool) return;
  auto members = validatePoolMembers(id, resolved->PoolMembers, registry);
  if (!members) return;
  std::set<std::string> checked;
  for (const poolMemberConfig& member : *members) {
    if (!checked.insert(member.Name).second) continue;
    std::vector<errors::Error> found;
    checkProviderMCPServers(registry, mcp_registry, member.Name, working_directory, found);
    for (errors::Error& problem : found) {
      problems.push_back(errors::Wrap(std::move(problem), fmt::format("pool member {}", text::Quote(member.Name))));
    }
  }
}

}  // namespace

std::vector<errors::Error> Factory::CheckMCPServers(std::string_view id, std::string_view working_directory) const {
  std::vector<errors::Error> problems;
  // A folder's name may end with a space: only a blank one means this
  // process's current folder.
  const std::string dir = text::TrimSpaceView(working_directory).empty() ? "" : std::string(working_directory);
  checkProviderMCPServers(*registry_, mcp_registry_.get(), text::TrimSpace(id), dir, problems);
  return problems;
}

}  // namespace kavenor::agentfactory
