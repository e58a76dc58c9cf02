// The builder of every local agent program: all ACP flavours have resolved
// to one command line by now.
#include "pkg/agentfw/logging.hpp"
#include "pkg/runtime/agentfactory/hooks.hpp"
#include "pkg/runtime/agentfactory/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::agentfactory {
namespace {

std::map<std::string, acpagent::MCPServerConfig> toRuntimeMCPServers(const std::optional<MCPServerMap>& servers) {
  std::map<std::string, acpagent::MCPServerConfig> converted;
  if (!servers) return converted;
  for (const auto& [id, server] : *servers) converted.emplace(id, toRuntimeMCPServer(server));
  return converted;
}

}  // namespace

errors::Result<agentfw::AgentPtr> constructors::genericACP(const callctx::Context& ctx, const Factory& factory,
                                                           const std::optional<MCPServerMap>& servers,
                                                           const agentconfig::ResolvedConfig& resolved,
                                                           const BuildRequest& req) {
  if (resolved.Command.empty()) return errors::Fail(errors::New("generic_acp agent requires cmd"));
  auto definition = factory.GetAgentConfig(req.AgentID);
  if (!definition) return errors::Fail(definition.error());
  auto effort = effectiveReasoningEffort(req, resolved, definition->Type);
  if (!effort) return errors::Fail(effort.error());

  return CurrentHooks().NewACPAgent(acpagent::AgentSettings{
      .Ctx = ctx,
      .Name = effectiveName(req),
      .Description = effectiveDescription(req, resolved),
      .Model = resolved.Model,
      .Mode = resolved.Mode,
      .Instruction = effectiveInstruction(req, resolved),
      .GlobalInstruction = effectiveGlobalInstruction(req),
      .ReasoningEffort = std::move(*effort),
      .Command = resolved.Command,
      .WorkingDir = req.WorkingDirectory,
      .Stderr = stderrWriter(ctx, factory),
      // No handler: the client refuses the agent's permission requests itself.
      .PermissionHandler = {},
      .Logger = agentfw::LoggerFromContext(ctx),
      .MCPServers = toRuntimeMCPServers(servers),
      .OutputKey = text::TrimSpace(req.OutputKey),
  });
}

}  // namespace kavenor::agentfactory
