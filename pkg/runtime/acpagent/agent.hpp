// The ACP agent: a local agent program that speaks the Agent Client Protocol,
// presented as an agent of the agent framework. One run is one user turn:
// the user's text goes as one prompt into the ACP session bound to the
// framework session, the agent's updates become events, and a final
// turn-complete event carries the answer, its usage and the binding.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/agentfw/agent.hpp"
#include "pkg/agentfw/logging.hpp"
#include "pkg/agentfw/readonly.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/runtime/acpagent/client.hpp"
#include "pkg/stream/stream.hpp"

namespace kavenor::acpagent {

// Computes an instruction for one turn from a read-only view of the
// invocation.
using InstructionProvider = std::function<errors::Result<std::string>(const agentfw::ReadonlyContext&)>;

using MCPServerType = std::string;
inline constexpr std::string_view kMCPServerStdio = "stdio";
inline constexpr std::string_view kMCPServerHTTP = "http";
inline constexpr std::string_view kMCPServerSSE = "sse";

// One MCP server offered to every ACP session the agent creates or resumes.
struct MCPServerConfig {
  MCPServerType Type{};
  // The server program and its leading arguments (stdio).
  std::vector<std::string> Cmd{};
  std::vector<std::string> Args{};
  std::map<std::string, std::string> Env{};
  // Kept for the factory's field-for-field copy; the ACP session has no use for it.
  std::string WorkingDir{};
  std::string URL{};
  std::map<std::string, std::string> Headers{};
};

// Why New would refuse to offer this server to the agent, found as New finds
// it and without starting anything: "mcp server %q: stdio type requires
// command", "mcp server %q: " and why its program is not found, or
// "unsupported mcp server type %q" (New adds "convert mcp servers: "). A
// bare command name is looked up on the server's PATH (its Env's when set,
// else this process's); a command with a "/" must name an executable
// regular file, a relative one taken against working_dir, the agent
// program's AgentSettings.WorkingDir ("" for this process's current folder).
[[nodiscard]] errors::Status CheckMCPServer(std::string_view name, const MCPServerConfig& server,
                                            std::string_view working_dir);

// The name used when AgentSettings.Name is blank.
inline constexpr std::string_view kDefaultAgentName = "ACPAgent";
// The description used when AgentSettings.Description is blank.
inline constexpr std::string_view kDefaultAgentDescription = "ACP runtime exposed via agentfw";

struct AgentSettings {
  // Bounds the agent program's life and the initialize request; absent: a
  // context that never ends.
  std::optional<callctx::Context> Ctx{};
  // Blank: kDefaultAgentName.
  std::string Name{};
  // Blank: kDefaultAgentDescription.
  std::string Description{};
  std::vector<agentfw::BeforeAgentCallback> BeforeAgentCallbacks{};
  std::vector<agentfw::AfterAgentCallback> AfterAgentCallbacks{};
  // Requested for each session created or resumed; empty: the agent's own.
  std::string Model{};
  std::string Mode{};
  // The local instruction; FallbackInstruction stands in when it is blank.
  std::string Instruction{};
  std::string GlobalInstruction{};
  // Sent to the agent in the session's _meta; empty: none.
  std::string ReasoningEffort{};
  // Compute the instructions per turn instead of the static texts.
  acpagent::InstructionProvider InstructionProvider{};
  acpagent::InstructionProvider GlobalInstructionProvider{};
  std::string FallbackInstruction{};
  // Announced in initialize; blank: "runtime-acpagent" and "dev".
  std::string ClientName{};
  std::string ClientVersion{};
  // The agent program's command line, program first; required.
  std::vector<std::string> Command{};
  // The program's working directory and the default cwd of ACP sessions.
  std::string WorkingDir{};
  // Receives the program's standard error and the connection's debug log;
  // absent: discarded.
  std::shared_ptr<stream::Writer> Stderr{};
  // Absent: every permission request is refused automatically.
  acpagent::PermissionHandler PermissionHandler{};
  // Base of the agent's and the client's loggers; default: logging off.
  agentfw::Logger Logger{};
  std::map<std::string, MCPServerConfig> MCPServers{};
  // When not blank, the final answer is also stored under this state key.
  std::string OutputKey{};
};

struct AgentImpl;

// The framework agent for one agent program. Close ends the program.
class Agent final : public agentfw::ForwardingAgent, public agentfw::Closer {
 public:
  ~Agent() override;
  errors::Status Close() override;

  // For the package's own helpers.
  const AgentImpl& impl() const { return *impl_; }

 private:
  friend errors::Result<std::shared_ptr<Agent>> New(AgentSettings settings);
  Agent();
  std::unique_ptr<AgentImpl> impl_;
};

// Starts the agent program, completes the initialize handshake and builds
// the agent. Errors: the client's own start errors unchanged,
// "initialize acp client: ...", "convert mcp servers: ...".
errors::Result<std::shared_ptr<Agent>> New(AgentSettings settings);

}  // namespace kavenor::acpagent
