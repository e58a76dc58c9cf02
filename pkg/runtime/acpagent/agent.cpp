#include "pkg/runtime/acpagent/agent.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pkg/process/process.hpp"
#include "pkg/runtime/acpagent/agent_internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::acpagent {
namespace {

// Closes a client whose agent could not be built; the first failure is what
// the caller reports, so a failure to close is only logged.
void closeAfterFailure(Client& client, const agentfw::Logger& logger, std::string_view message) {
  if (auto closed = client.Close(); !closed) logger.Error(message, {{"error", closed.error().Text()}});
}

// Where the agent program finds the server's program: the schema asks for
// an absolute path, and a program that cannot be found would only leave
// the agent without the server, silently. A bare name is looked up on the
// PATH the server is started with, as kavenor looks up its own programs; a
// relative path is taken against the folder the agent program runs in.
errors::Result<std::string> resolveMCPCommand(std::string_view name, const MCPServerConfig& server,
                                              std::string_view working_dir) {
  auto path = server.Env.find("PATH");
  auto found = process::LookPathFrom(working_dir, server.Cmd.front(),
                                     path != server.Env.end() ? path->second : process::Getenv("PATH"));
  if (!found) return errors::Fail(errors::Errorf("mcp server {}: {}", text::Quote(name), found.error().Text()));
  return found;
}

// An agent that does not offer a server's transport ignores the server
// without a word: such a server is left out, and the user told.
std::vector<acp::McpServer> offeredMCPServers(std::vector<acp::McpServer> servers,
                                              const acp::McpCapabilities& offered, Client& client) {
  std::erase_if(servers, [&](const acp::McpServer& server) {
    const bool http = server.Http && !offered.Http;
    const bool sse = server.Sse && !offered.Sse;
    if (!http && !sse) return false;
    const std::string& name = http ? server.Http->Name : server.Sse->Name;
    client.WriteDiagnostic(fmt::format("warning: mcp server {} is not handed to the agent: it does not offer the {} "
                                       "transport\n",
                                       text::Quote(name), http ? "http" : "sse"));
    return true;
  });
  return servers;
}

// One server as New offers it, or why it cannot be offered.
errors::Result<acp::McpServer> convertMCPServer(std::string_view name, const MCPServerConfig& server,
                                                std::string_view working_dir) {
  if (server.Type == kMCPServerSSE || server.Type == kMCPServerHTTP) {
    acp::McpServerHttp remote{
        .Name = std::string(name), .Url = server.URL, .Headers = headersToHttpHeaders(server.Headers)};
    if (server.Type == kMCPServerSSE) return acp::McpServer{.Sse = std::move(remote)};
    return acp::McpServer{.Http = std::move(remote)};
  }
  if (server.Type != kMCPServerStdio) {
    return errors::Fail(errors::Errorf("unsupported mcp server type {}", text::Quote(server.Type)));
  }
  if (server.Cmd.empty()) {
    return errors::Fail(errors::Errorf("mcp server {}: stdio type requires command", text::Quote(name)));
  }
  auto command = resolveMCPCommand(name, server, working_dir);
  if (!command) return errors::Fail(command.error());
  std::vector<std::string> args(server.Cmd.begin() + 1, server.Cmd.end());
  args.insert(args.end(), server.Args.begin(), server.Args.end());
  return acp::McpServer{.Stdio = acp::McpServerStdio{.Name = std::string(name),
                                                     .Command = std::move(*command),
                                                     .Args = std::move(args),
                                                     .Env = envToEnvVars(server.Env)}};
}

}  // namespace

std::vector<acp::EnvVariable> envToEnvVars(const std::map<std::string, std::string>& env) {
  std::vector<acp::EnvVariable> vars;
  vars.reserve(env.size());
  for (const auto& [name, value] : env) vars.push_back({.Name = name, .Value = value});
  return vars;
}

std::vector<acp::HttpHeader> headersToHttpHeaders(const std::map<std::string, std::string>& headers) {
  std::vector<acp::HttpHeader> list;
  list.reserve(headers.size());
  for (const auto& [name, value] : headers) list.push_back({.Name = name, .Value = value});
  return list;
}

errors::Result<std::vector<acp::McpServer>> convertMCPServers(const std::map<std::string, MCPServerConfig>& servers,
                                                              std::string_view working_dir) {
  std::vector<acp::McpServer> converted;
  converted.reserve(servers.size());
  // std::map walks the names in byte order.
  for (const auto& [name, server] : servers) {
    auto one = convertMCPServer(name, server, working_dir);
    if (!one) return errors::Fail(one.error());
    converted.push_back(std::move(*one));
  }
  return converted;
}

errors::Status CheckMCPServer(std::string_view name, const MCPServerConfig& server, std::string_view working_dir) {
  if (auto converted = convertMCPServer(name, server, working_dir); !converted) {
    return errors::Fail(converted.error());
  }
  return {};
}

Agent::Agent() = default;
Agent::~Agent() = default;

errors::Status Agent::Close() {
  if (auto closed = impl_->client->Close(); !closed) {
    return errors::Fail(errors::Wrap(closed.error(), "close acp client"));
  }
  return {};
}

errors::Result<std::shared_ptr<Agent>> New(AgentSettings settings) {
  std::string name = text::TrimSpaceView(settings.Name).empty() ? std::string(kDefaultAgentName) : settings.Name;
  std::string description = text::TrimSpaceView(settings.Description).empty()
                                ? std::string(kDefaultAgentDescription)
                                : settings.Description;
  const callctx::Context ctx = settings.Ctx.value_or(callctx::Context::Background());

  auto impl = std::make_unique<AgentImpl>();
  impl->logger = settings.Logger.Enabled()
                     ? settings.Logger.With({agentfw::Subcomponent(kAgentSubcomponent)})
                     : agentfw::Logger();
  impl->stderrSink = std::move(settings.Stderr);

  auto client = Client::NewClient(ctx, std::move(settings.Command), settings.WorkingDir, settings.ClientName,
                                  settings.ClientVersion, impl->stderrSink.get(),
                                  std::move(settings.PermissionHandler), settings.Logger);
  if (!client) return errors::Fail(client.error());
  impl->client = std::move(*client);

  auto initialized = impl->client->Initialize(ctx);
  if (!initialized) {
    closeAfterFailure(*impl->client, impl->logger, "failed to close acp client after initialize failure");
    return errors::Fail(errors::Wrap(initialized.error(), "initialize acp client"));
  }
  auto servers = convertMCPServers(settings.MCPServers, settings.WorkingDir);
  if (!servers) {
    closeAfterFailure(*impl->client, impl->logger, "failed to close acp client after mcp config conversion failure");
    return errors::Fail(errors::Wrap(servers.error(), "convert mcp servers"));
  }

  impl->workingDir = settings.WorkingDir;
  impl->sessionModel = text::TrimSpace(settings.Model);
  impl->sessionMode = text::TrimSpace(settings.Mode);
  impl->reasoningEffort = text::TrimSpace(settings.ReasoningEffort);
  impl->outputKey = text::TrimSpace(settings.OutputKey);
  impl->instructions = instructionSources{
      .globalInstruction = text::TrimSpace(settings.GlobalInstruction),
      .globalInstructionProvider = std::move(settings.GlobalInstructionProvider),
      .instruction = normalizeInstruction(settings.Instruction, settings.FallbackInstruction),
      .instructionProvider = std::move(settings.InstructionProvider),
  };
  impl->mcpServers =
      offeredMCPServers(std::move(*servers), initialized->AgentCapabilities.McpCapabilities, *impl->client);

  // The run function refers to the settings through a pointer: the agent owns
  // both the settings and the framework agent that calls it.
  const AgentImpl* fixed = impl.get();
  auto inner = agentfw::New({
      .Name = std::move(name),
      .Description = std::move(description),
      .BeforeAgentCallbacks = std::move(settings.BeforeAgentCallbacks),
      .Run = [fixed](const agentfw::InvocationContextPtr& invocation,
                     const agentfw::EventYield& yield) { runTurn(*fixed, invocation, yield); },
      .AfterAgentCallbacks = std::move(settings.AfterAgentCallbacks),
  });
  if (!inner) {
    closeAfterFailure(*impl->client, impl->logger, "failed to close acp client after agent creation failure");
    return errors::Fail(errors::Wrap(inner.error(), "create agentfw acp agent"));
  }

  std::shared_ptr<Agent> agent(new Agent());
  agent->impl_ = std::move(impl);
  agent->set_inner(std::move(*inner));
  return agent;
}

}  // namespace kavenor::acpagent
