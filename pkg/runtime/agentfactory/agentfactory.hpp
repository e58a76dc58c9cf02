// Builds one framework agent per request from the configured providers: a
// local agent program over ACP, a hosted-model agent, or a pool whose
// members are built again through the same factory.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/agentfw/agent.hpp"
#include "pkg/agentfw/session.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/runtime/agentconfig/agentconfig.hpp"
#include "pkg/runtime/mcpregistry/mcpregistry.hpp"
#include "pkg/stream/stream.hpp"

namespace kavenor::agentfactory {

// What the caller wants built. Validation names fields by the keys noted.
struct BuildRequest {
  std::string AgentID{};            // "agent_id": provider id; required
  std::string Name{};               // "name"; blank: the agent id
  std::string Description{};        // "description"; blank: the provider's
  std::string Instruction{};        // "instruction"; blank: system_instructions
  std::string GlobalInstruction{};  // "global_instruction"
  std::string ReasoningEffort{};    // "reasoning_effort"; blank: the provider's
  std::string WorkingDirectory{};   // "working_directory"; required
  // "mcp_server_ids": when present, even empty, replaces the provider's list.
  std::optional<std::vector<std::string>> MCPServerIDs{};
  std::string OutputKey{};  // "output_key": ACP agents only

  // Every failed rule, sorted and joined under
  // "build request validation failed: ".
  [[nodiscard]] errors::Status Validate() const;
};

using ProviderMap = std::map<std::string, agentconfig::Config>;
using MCPServerMap = std::map<std::string, agentconfig::MCPServerConfig>;

class Factory;
using Option = std::function<void(Factory&)>;

// Immutable after New; cheap to copy, and copies may be used from several
// threads at once. The agents it builds belong to the caller, who closes
// those that offer agentfw::Closer.
class Factory {
 public:
  // The provider definition stored under exactly this id.
  [[nodiscard]] errors::Result<agentconfig::Config> GetAgentConfig(std::string_view id) const;

  // Whether the provider resolves to a buildable type. Pool members and MCP
  // servers are not looked at; nothing is started.
  [[nodiscard]] errors::Status ValidateAgent(std::string_view id) const;

  [[nodiscard]] errors::Result<agentfw::AgentPtr> Build(const callctx::Context& ctx, BuildRequest req) const;

  // What Build would meet with the MCP servers of the provider (trimmed id)
  // or, for a pool, of each of its members, found without starting
  // anything: every unknown or blank server id, and every server the ACP
  // agent would refuse, a stdio program missing from the server's PATH or a
  // path naming no executable file included (acpagent::CheckMCPServer); a
  // relative path is taken against working_directory, as Build's
  // BuildRequest.WorkingDirectory. One error per problem, in the order
  // Build meets them, with Build's texts; a member's are prefixed with
  // "pool member %q: ", each member checked once. Only MCP servers are
  // looked at: a provider Build refuses outright, or a pool whose member
  // list it refuses, has nothing checked (ValidateAgent and Build say why).
  [[nodiscard]] std::vector<errors::Error> CheckMCPServers(std::string_view id,
                                                           std::string_view working_directory) const;

  // The initial session state for the provider: {"cwd": absolute directory}.
  [[nodiscard]] errors::Result<agentfw::StateMap> BuildSessionState(std::string_view id,
                                                                    std::string_view working_directory) const;

 private:
  friend Factory New(ProviderMap providers, std::shared_ptr<const mcpregistry::Reader> mcp_registry,
                     std::vector<Option> options);
  friend struct constructors;

  Factory() = default;

  std::shared_ptr<const ProviderMap> registry_;
  std::shared_ptr<const mcpregistry::Reader> mcp_registry_;  // may be null
  std::shared_ptr<stream::Writer> stderr_writer_;            // the agent programs' standard error
};

// A factory over a copy of providers. mcp_registry may be null: then no
// provider can name an MCP server.
Factory New(ProviderMap providers, std::shared_ptr<const mcpregistry::Reader> mcp_registry,
            std::vector<Option> options = {});

}  // namespace kavenor::agentfactory
