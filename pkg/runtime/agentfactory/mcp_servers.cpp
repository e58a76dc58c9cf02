// The MCP servers an agent is given, and the environment of those it starts.
#include <fmt/format.h>

#include <algorithm>

#include "pkg/runtime/acpagent/client.hpp"
#include "pkg/runtime/agentfactory/hooks.hpp"
#include "pkg/runtime/agentfactory/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::agentfactory {
namespace {

std::optional<StringMap> cloneStringMap(const StringMap& values) {
  if (values.empty()) return std::nullopt;
  return values;
}

}  // namespace

std::optional<StringMap> envMapFromSlice(const std::vector<std::string>& entries) {
  if (entries.empty()) return std::nullopt;
  StringMap values;
  for (const std::string& entry : entries) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    values.insert_or_assign(entry.substr(0, equals), entry.substr(equals + 1));
  }
  return values;
}

std::optional<StringMap> mergeStringMaps(const std::optional<StringMap>& base,
                                         const std::optional<StringMap>& overlay) {
  const bool base_empty = !base || base->empty();
  const bool overlay_empty = !overlay || overlay->empty();
  if (base_empty && overlay_empty) return std::nullopt;
  StringMap merged = base ? *base : StringMap();
  if (overlay) {
    for (const auto& [name, value] : *overlay) merged.insert_or_assign(name, value);
  }
  return merged;
}

agentconfig::MCPServerConfig hydrateMCPServerConfig(const agentconfig::MCPServerConfig& server,
                                                    const std::vector<std::string>& withheld_tokens) {
  agentconfig::MCPServerConfig copy = server;
  std::optional<StringMap> env = cloneStringMap(server.Env);
  if (server.Type == agentconfig::kMCPServerStdio) {
    std::optional<StringMap> inherited = envMapFromSlice(CurrentHooks().ProcessEnviron());
    if (inherited) {
      std::erase_if(*inherited, [&](const auto& entry) {
        return acpagent::IsWithheldVariable(entry.first, entry.second, withheld_tokens);
      });
    }
    env = mergeStringMaps(inherited, env);
  }
  copy.Env = env.value_or(StringMap());
  return copy;
}

errors::Result<std::optional<MCPServerMap>> resolveMCPServers(const mcpregistry::Reader* registry,
                                                              std::string_view agent_id,
                                                              const std::vector<std::string>& ids,
                                                              const std::vector<std::string>& withheld_tokens) {
  if (ids.empty()) return std::optional<MCPServerMap>();
  MCPServerMap servers;
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string id = text::TrimSpace(ids[i]);
    if (id.empty()) return errors::Fail(errors::Errorf("agent {} has empty mcp_servers[{}]", text::Quote(agent_id), i));
    std::optional<agentconfig::MCPServerConfig> found = registry != nullptr ? registry->Get(id) : std::nullopt;
    if (!found) {
      return errors::Fail(
          errors::Errorf("agent {} references unknown mcp server {}", text::Quote(agent_id), text::Quote(id)));
    }
    servers.insert_or_assign(std::move(id), hydrateMCPServerConfig(*found, withheld_tokens));
  }
  return std::optional<MCPServerMap>(std::move(servers));
}

}  // namespace kavenor::agentfactory
