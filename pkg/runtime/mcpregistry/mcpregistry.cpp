/*
 * Keeps server definitions in a map behind a shared mutex: lookups share the lock and may overlap,
 * while changes hold it alone.
 */
#include "pkg/runtime/mcpregistry/mcpregistry.hpp"

#include <mutex>

namespace kavenor::mcpregistry {

std::optional<agentconfig::MCPServerConfig> MapRegistry::Get(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = servers_.find(id);
  if (it == servers_.end()) return std::nullopt;
  // The copy is made before the lock is released; afterwards another thread may replace or erase
  // the entry.
  return it->second;
}

void MapRegistry::Set(std::string id, agentconfig::MCPServerConfig server) {
  std::unique_lock lock(mu_);
  servers_.insert_or_assign(std::move(id), std::move(server));
}

void MapRegistry::Delete(std::string_view id) {
  std::unique_lock lock(mu_);
  if (auto it = servers_.find(id); it != servers_.end()) servers_.erase(it);
}

std::shared_ptr<MapRegistry> New(const std::map<std::string, agentconfig::MCPServerConfig>& servers) {
  return std::make_shared<MapRegistry>(
      std::map<std::string, agentconfig::MCPServerConfig, std::less<>>(servers.begin(), servers.end()));
}

}  // namespace kavenor::mcpregistry
