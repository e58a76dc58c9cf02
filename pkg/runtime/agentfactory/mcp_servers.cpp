// The MCP servers an agent is given, and the environment of those it starts.
#include <fmt/format.h>

#include <algorithm>

#include "pkg/runtime/acpagent/agent.hpp"
#include "pkg/runtime/acpagent/client.hpp"
#include "pkg/runtime/agentfactory/hooks.hpp"
#include "pkg/runtime/agentfactory/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::agentfactory {
namespace {

// An empty map becomes no value, which mergeStringMaps treats as nothing to add.
std::optional<StringMap> cloneStringMap(const StringMap& values) {
  if (values.empty()) return std::nullopt;
  return values;
}

}  // namespace

// Each entry is split at its first "=", so "A=b=c" gives A the value "b=c". A name that occurs
// twice keeps its last value. An empty list gives no value, while entries that all lack "=" give
// an empty map.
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

// Overlay wins where both hold a name: {A:1, B:2} under {B:3} gives {A:1, B:3}. Both arguments
// stay unchanged.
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

// Works on a copy, so the caller's config keeps just its own variables. Only a stdio server also
// gets this process's environment.
agentconfig::MCPServerConfig hydrateMCPServerConfig(const agentconfig::MCPServerConfig& server,
                                                    const std::vector<std::string>& withheld_tokens) {
  agentconfig::MCPServerConfig copy = server;
  std::optional<StringMap> env = cloneStringMap(server.Env);
  if (server.Type == agentconfig::kMCPServerStdio) {
    std::optional<StringMap> inherited = envMapFromSlice(CurrentHooks().ProcessEnviron());
    if (inherited) {
      // Filtering comes before the merge and touches inherited variables alone: one the server's
      // own config sets is kept, even if it would be withheld when inherited.
      std::erase_if(*inherited, [&](const auto& entry) {
        return acpagent::IsWithheldVariable(entry.first, entry.second, withheld_tokens);
      });
    }
    env = mergeStringMaps(inherited, env);
  }
  copy.Env = env.value_or(StringMap());
  return copy;
}

// The returned key is the trimmed id, so " fs " and "fs" name the same server. The index serves
// only to point at a blank entry in the error.
errors::Result<std::pair<std::string, agentconfig::MCPServerConfig>> resolveMCPServer(
    const mcpregistry::Reader* registry, std::string_view agent_id, size_t index, std::string_view raw_id,
    const std::vector<std::string>& withheld_tokens) {
  std::string id = text::TrimSpace(raw_id);
  if (id.empty()) {
    return errors::Fail(errors::Errorf("agent {} has empty mcp_servers[{}]", text::Quote(agent_id), index));
  }
  // Without a registry every id counts as unknown, instead of the pointer being followed.
  std::optional<agentconfig::MCPServerConfig> found = registry != nullptr ? registry->Get(id) : std::nullopt;
  if (!found) {
    return errors::Fail(
        errors::Errorf("agent {} references unknown mcp server {}", text::Quote(agent_id), text::Quote(id)));
  }
  return std::pair(std::move(id), hydrateMCPServerConfig(*found, withheld_tokens));
}

// Stops at the first id that fails and returns no partial map. An empty id list is a success with
// no value, and a repeated id ends up as one entry.
errors::Result<std::optional<MCPServerMap>> resolveMCPServers(const mcpregistry::Reader* registry,
                                                              std::string_view agent_id,
                                                              const std::vector<std::string>& ids,
                                                              const std::vector<std::string>& withheld_tokens) {
  if (ids.empty()) return std::optional<MCPServerMap>();
  MCPServerMap servers;
  for (size_t i = 0; i < ids.size(); ++i) {
    auto server = resolveMCPServer(registry, agent_id, i, ids[i], withheld_tokens);
    if (!server) return errors::Fail(server.error());
    servers.insert_or_assign(std::move(server->first), std::move(server->second));
  }
  return std::optional<MCPServerMap>(std::move(servers));
}

acpagent::MCPServerConfig toRuntimeMCPServer(const agentconfig::MCPServerConfig& server) {
  // The kinds share their names, and an unknown type is carried over for
  // the agent to reject with its own message.
  return acpagent::MCPServerConfig{
      .Type = server.Type,
      .Cmd = server.Cmd,
      .Args = server.Args,
      .Env = server.Env,
      .WorkingDir = server.WorkingDir,
      .URL = server.URL,
      .Headers = server.Headers,
  };
}

}  // namespace kavenor::agentfactory
