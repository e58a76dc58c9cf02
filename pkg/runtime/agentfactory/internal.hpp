// Package-private steps of the factory, shared by its sources and tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/runtime/acpagent/agent.hpp"
#include "pkg/runtime/agentfactory/agentfactory.hpp"
#include "pkg/runtime/poolagent/poolagent.hpp"

namespace kavenor::agentfactory {

using StringMap = std::map<std::string, std::string>;

// "NAME=value" entries as a map: an entry without "=" is skipped, a later
// entry wins; absent for no entries.
std::optional<StringMap> envMapFromSlice(const std::vector<std::string>& entries);

// base with overlay written over it; absent when both are empty.
std::optional<StringMap> mergeStringMaps(const std::optional<StringMap>& base, const std::optional<StringMap>& overlay);

// A deep copy; a stdio server also gets this process's environment under
// its configured entries. The variables that agent programs never see
// (acpagent::IsWithheldVariable with withheld_tokens, the code-host tokens
// of the run) are left out of what it inherits: the server runs for an
// agent that reads untrusted change content. A token written into the
// server's own env still passes.
agentconfig::MCPServerConfig hydrateMCPServerConfig(const agentconfig::MCPServerConfig& server,
                                                    const std::vector<std::string>& withheld_tokens = {});

// The id at index of agent_id's mcp_servers, trimmed, and the server it
// names, hydrated.
errors::Result<std::pair<std::string, agentconfig::MCPServerConfig>> resolveMCPServer(
    const mcpregistry::Reader* registry, std::string_view agent_id, size_t index, std::string_view raw_id,
    const std::vector<std::string>& withheld_tokens = {});

// The servers named by ids, by trimmed id; absent for no ids. Stops at the
// first id that does not resolve.
errors::Result<std::optional<MCPServerMap>> resolveMCPServers(const mcpregistry::Reader* registry,
                                                              std::string_view agent_id,
                                                              const std::vector<std::string>& ids,
                                                              const std::vector<std::string>& withheld_tokens = {});

// The server as the ACP agent takes it.
acpagent::MCPServerConfig toRuntimeMCPServer(const agentconfig::MCPServerConfig& server);

// The provider stored under exactly id, resolved to a type the factory
// builds, or why Build refuses it.
errors::Result<agentconfig::ResolvedConfig> resolveBuildable(const ProviderMap& registry, const std::string& id);

// The trimmed, absolute, existing directory.
errors::Result<std::string> normalizeSessionCWD(std::string_view directory);

struct poolMemberConfig {
  std::string Name;
  agentconfig::Config Cfg;
};

// The members in configured order; stops at the first bad one.
errors::Result<std::vector<poolMemberConfig>> validatePoolMembers(std::string_view pool_id,
                                                                  const std::vector<std::string>& member_ids,
                                                                  const ProviderMap& registry);

// The pool's AgentCreator: builds each member through the factory.
class factoryAgentCreator final : public poolagent::AgentCreator {
 public:
  factoryAgentCreator(Factory factory, std::string global_instruction)
      : factory_(std::move(factory)), global_instruction_(std::move(global_instruction)) {}

  errors::Result<agentfw::AgentPtr> CreateAgent(const callctx::Context& ctx, std::string_view member_id,
                                                const poolagent::AgentRequest& req) override;

 private:
  Factory factory_;
  // The pool's own global instruction: members review under the same rules
  // as a single agent would.
  std::string global_instruction_;
};

// The pieces every builder shares.
std::string effectiveName(const BuildRequest& req);
std::string effectiveDescription(const BuildRequest& req, const agentconfig::ResolvedConfig& resolved);
std::string effectiveInstruction(const BuildRequest& req, const agentconfig::ResolvedConfig& resolved);
std::string effectiveGlobalInstruction(const BuildRequest& req);
// Only Codex takes a reasoning effort; definition_type is the provider's
// type as configured, since every ACP flavour resolves to generic_acp.
errors::Result<std::string> effectiveReasoningEffort(const BuildRequest& req,
                                                     const agentconfig::ResolvedConfig& resolved,
                                                     std::string_view definition_type);

// The per-type builders, reached by the resolved type.
struct constructors {
  using constructor = errors::Result<agentfw::AgentPtr> (*)(const callctx::Context& ctx, const Factory& factory,
                                                            const std::optional<MCPServerMap>& servers,
                                                            const agentconfig::ResolvedConfig& resolved,
                                                            const BuildRequest& req);
  // Null for a type that cannot be built.
  static constructor find(std::string_view resolved_type);

  static errors::Result<agentfw::AgentPtr> genericACP(const callctx::Context& ctx, const Factory& factory,
                                                      const std::optional<MCPServerMap>& servers,
                                                      const agentconfig::ResolvedConfig& resolved,
                                                      const BuildRequest& req);
  static errors::Result<agentfw::AgentPtr> openAI(const callctx::Context& ctx, const Factory& factory,
                                                  const std::optional<MCPServerMap>& servers,
                                                  const agentconfig::ResolvedConfig& resolved,
                                                  const BuildRequest& req);
  static errors::Result<agentfw::AgentPtr> aiStudio(const callctx::Context& ctx, const Factory& factory,
                                                    const std::optional<MCPServerMap>& servers,
                                                    const agentconfig::ResolvedConfig& resolved,
                                                    const BuildRequest& req);
  static errors::Result<agentfw::AgentPtr> pool(const callctx::Context& ctx, const Factory& factory,
                                                const std::optional<MCPServerMap>& servers,
                                                const agentconfig::ResolvedConfig& resolved, const BuildRequest& req);

  static const ProviderMap& registry(const Factory& factory) { return *factory.registry_; }
  static const mcpregistry::Reader* mcpRegistry(const Factory& factory) { return factory.mcp_registry_.get(); }
  // The run's masked standard error when ctx carries one, else the factory's.
  static std::shared_ptr<stream::Writer> stderrWriter(const callctx::Context& ctx, const Factory& factory);
};

}  // namespace kavenor::agentfactory
