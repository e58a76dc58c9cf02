// The agent's fixed settings and the steps of its turn, shared by the
// agent's sources and tests.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/acp/types.hpp"
#include "pkg/agentfw/agent.hpp"
#include "pkg/agentfw/event.hpp"
#include "pkg/agentfw/logging.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/genai/content.hpp"
#include "pkg/runtime/acpagent/agent.hpp"
#include "pkg/runtime/acpagent/client.hpp"
#include "pkg/runtime/acpagent/client_internal.hpp"
#include "pkg/runtime/acpagent/instructions.hpp"
#include "pkg/runtime/acpagent/session_state.hpp"
#include "pkg/runtime/acpagent/updates.hpp"

namespace kavenor::acpagent {

inline constexpr std::string_view kAgentSubcomponent = "acpagent.agent";

// Set once by New and only read afterwards, so turns share it without a lock.
struct AgentImpl {
  // Declared before the client, which writes into it until it is destroyed.
  std::shared_ptr<stream::Writer> stderrSink{};
  std::unique_ptr<Client> client{};
  std::string workingDir{};
  std::string sessionModel{};
  std::string sessionMode{};
  std::string reasoningEffort{};
  std::string outputKey{};
  instructionSources instructions{};
  agentfw::Logger logger{};
  // Sorted by name.
  std::vector<acp::McpServer> mcpServers{};
};

// --- MCP servers ---

// One description per server, in name order; the first bad server fails with
// "mcp server %q: stdio type requires command", "mcp server %q: " and why
// its command is not found, or "unsupported mcp server type %q". A stdio
// command is sent as the absolute path it is found at, a relative path
// taken against working_dir, the agent program's folder.
errors::Result<std::vector<acp::McpServer>> convertMCPServers(const std::map<std::string, MCPServerConfig>& servers,
                                                              std::string_view working_dir);
std::vector<acp::EnvVariable> envToEnvVars(const std::map<std::string, std::string>& env);
std::vector<acp::HttpHeader> headersToHttpHeaders(const std::map<std::string, std::string>& headers);

// --- the remote session ---

// The ACP session a turn prompts.
struct remoteSessionBinding {
  std::string sessionID{};
  std::string metaJSON{};
  // Whether this binding or recovery created the session.
  bool created = false;
  // When created: the turn's combined instructions, trimmed.
  std::string instructions{};
};

// Reuses the session bound in the state, or creates one with the turn's
// instructions in its _meta. Either way the binding is written into the live
// session state before anything is prompted.
errors::Result<remoteSessionBinding> ensureRemoteSession(const AgentImpl& agent,
                                                         const agentfw::InvocationContextPtr& ctx,
                                                         const callctx::Context& call, const agentfw::Logger& logger);

// After a prompt failed because the agent does not know the session:
// resumes it when the agent can (keeping it when the agent says it is
// already active), otherwise creates a new one.
errors::Result<remoteSessionBinding> recoverRemoteSession(const AgentImpl& agent,
                                                          const agentfw::InvocationContextPtr& ctx,
                                                          const callctx::Context& call,
                                                          const errors::Error& prompt_err,
                                                          const agentfw::Logger& logger);

errors::Result<remoteSessionBinding> createRemoteSession(const AgentImpl& agent,
                                                         const agentfw::InvocationContextPtr& ctx,
                                                         const callctx::Context& call, std::string_view instructions,
                                                         const agentfw::Logger& logger,
                                                         const acpSessionConfig& config);

// --- the turn ---

// The user's text: the texts of the parts in order, trimmed.
std::string extractPromptText(const std::optional<genai::Content>& content);

// What one prompt produced beyond the events already passed on: only what
// the final event needs.
struct promptOutcome {
  std::optional<PromptResult> result{};
  std::string answer{};
  std::optional<nlohmann::json> plan{};
  std::optional<terminalPromptError> terminalError{};
  // Where each message after the first begins in answer: the only thing
  // kept per message, whatever the number of updates.
  std::vector<size_t> messageStarts{};
  // The next message chunk begins a message: set by anything the agent
  // sends that is not a message chunk; a chunk's id is compared as well.
  bool messageBreakPending = false;
  nlohmann::json lastMessageID{};
  // The consumer declined an event: the turn ends without a final event.
  bool consumerStopped = false;
};

// Appends the visible text of one message chunk to the answer byte for
// byte, noting where it begins when it begins a new message.
void appendMessageText(promptOutcome& outcome, std::string_view text, const nlohmann::json& message_id);

// Sends one prompt and passes each of its updates on as an event as it
// comes, until both of its streams have ended or the consumer stops; the
// invocation's end fails it at once.
errors::Result<promptOutcome> runPromptOnce(const AgentImpl& agent, const agentfw::InvocationContextPtr& ctx,
                                            const callctx::Context& call, const std::string& session_id,
                                            std::string prompt, const agentfw::Logger& logger,
                                            const agentfw::EventYield& yield);

// The turn: the run function of the framework agent.
void runTurn(const AgentImpl& agent, const agentfw::InvocationContextPtr& ctx, const agentfw::EventYield& yield);

std::string mapACPStopReasonToFinishReason(std::string_view stop_reason);
std::optional<genai::UsageMetadata> mapACPUsageToUsageMetadata(const std::optional<acp::Usage>& usage);

// Adds the answer under the output key to a final event (not for partial
// events, empty answers or without a key).
void maybeSaveOutputToState(const AgentImpl& agent, const agentfw::EventPtr& event, const std::string& text);
// Adds "acp_session" to a non-partial event.
void persistSessionStateDelta(const agentfw::EventPtr& event, std::string_view session_id,
                              std::string_view meta_json);

// The logger carried by the call context when it is enabled, else the
// agent's own.
agentfw::Logger invocationLogger(const AgentImpl& agent, const callctx::Context& ctx);
// The call context for the turn's ACP requests, whose logger names the
// framework session.
callctx::Context sessionLogger(const callctx::Context& ctx, const agentfw::Logger& logger,
                               std::string_view session_id);

}  // namespace kavenor::acpagent
