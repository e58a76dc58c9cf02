// The client side of the Agent Client Protocol over a local agent program:
// the program runs as a child process in a session and process group of
// its own, the protocol connection runs over its standard input and
// output, and every line read is tapped so that session updates reach the
// prompt in flight in the order they crossed the wire, before the prompt's
// answer.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/acp/connection.hpp"
#include "pkg/acp/types.hpp"
#include "pkg/agentfw/logging.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/chans/chans.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/redact/redact.hpp"
#include "pkg/stream/reader.hpp"
#include "pkg/stream/stream.hpp"

namespace kavenor::process {
class Child;
}

namespace kavenor::acpagent {

// Answers the agent's permission requests. Without one, the first reject
// option is chosen, or the request is cancelled.
using PermissionHandler = std::function<errors::Result<acp::RequestPermissionResponse>(
    const callctx::Context& ctx, const acp::RequestPermissionRequest& request)>;

// One update as the client passes it on: a "session/update" notification,
// or another message of the agent that names a session (then Update is
// empty and Method tells what it was).
struct ExtendedSessionNotification {
  acp::SessionNotification SessionNotification{};
  std::string Raw{};     // the message's params exactly as received
  std::string Method{};  // e.g. "session/update"

  // Every value is valid.
  errors::Status Validate() const { return {}; }
};

// The outcome of one prompt. When Err is set the other fields are empty.
struct PromptResult {
  acp::PromptResponse Response{};
  std::optional<acp::Usage> Usage{};
  std::optional<std::string> Raw{};  // the response encoded again as JSON
  errors::Error Err{};
};

using UpdateQueue = chans::Queue<ExtendedSessionNotification>;
using ResultQueue = chans::Queue<PromptResult>;

// The two streams of one prompt. Read both until they are closed: Updates
// carries the session's updates in wire order, Result exactly one result.
// Updates are handed over with flow control: while Updates is full the
// client stops reading from the agent, and the result comes only after the
// updates before it. A caller that stops reading Updates closes it.
struct PromptStreams {
  std::shared_ptr<UpdateQueue> Updates;
  std::shared_ptr<ResultQueue> Result;
};

inline constexpr size_t kClientUpdateQueueSize = 256;
inline constexpr size_t kDeactivateQueueSize = 256;
inline constexpr size_t kPromptUpdateQueueSize = 64;
inline constexpr std::chrono::milliseconds kUpdateQuietPeriod{20};
inline constexpr std::chrono::milliseconds kCloseGracePeriod{200};

// The five code-host tokens kavenor publishes with; an agent program reads
// untrusted pull-request content and never sees them.
inline constexpr const auto& kWithheldEnvironment = redact::kTokenVariables;

// Whether an agent program or MCP server must not inherit the variable:
// one of kWithheldEnvironment, or any whose value holds one of tokens, so
// that a token reaches no agent under another name or inside another value
// (a clone URL with the job token as password, an extra git header).
bool IsWithheldVariable(std::string_view name, std::string_view value, const std::vector<std::string>& tokens);

// This process's environment ("NAME=value" entries) without the withheld
// variables; tokens are those ctx's run withholds (redact::WithheldIn).
std::vector<std::string> AgentEnvironment(const std::vector<std::string>& tokens);

struct activePrompt;
class wireLoggingWriter;
class wireLoggingReader;
class wireLogBuffer;

class Client final : public acp::ClientHandler {
 public:
  // Starts the agent program (command: program first) and lays the protocol
  // connection over its pipes; nothing is sent yet. The program is killed
  // when ctx ends. stderr_sink receives the program's standard error and
  // the connection's diagnostic lines (null: discarded) and must outlive
  // the Client. Blank client name and version become "runtime-acpagent" and
  // "dev"; logger may be disabled.
  static errors::Result<std::unique_ptr<Client>> NewClient(const callctx::Context& ctx,
                                                           std::vector<std::string> command,
                                                           std::string working_dir, std::string client_name,
                                                           std::string client_version, stream::Writer* stderr_sink,
                                                           PermissionHandler permission_handler,
                                                           agentfw::Logger logger);

  // Closes the client if that has not happened, then joins every task.
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The handshake; fails with "unsupported acp protocol version %d" when the
  // agent speaks another version.
  errors::Result<acp::InitializeResponse> Initialize(const callctx::Context& ctx);

  // Closes the program's input, kills its process group after 200 ms and
  // reports how the connection ended: none for an orderly end, else
  // "acp client close: %w". May be called more than once.
  errors::Status Close();

  // --- prompts ---
  // The text is moved into the request: a prompt can be large.
  errors::Result<PromptStreams> Prompt(const callctx::Context& ctx, const std::string& session_id, std::string text);
  errors::Result<PromptStreams> PromptWithContent(const callctx::Context& ctx, const std::string& session_id,
                                                  std::vector<acp::ContentBlock> blocks);

  // --- sessions ---
  bool SupportsSessionLoad() const;
  bool SupportsSessionResume() const;
  errors::Status Authenticate(const callctx::Context& ctx, const std::string& method_id);
  errors::Result<acp::NewSessionResponse> NewSession(const callctx::Context& ctx, const std::string& cwd,
                                                     const std::vector<acp::McpServer>& mcp_servers);
  errors::Result<acp::NewSessionResponse> NewSessionWithMeta(const callctx::Context& ctx, const std::string& cwd,
                                                             const std::vector<acp::McpServer>& mcp_servers,
                                                             const nlohmann::json& meta);
  errors::Result<acp::NewSessionResponse> CreateSession(const callctx::Context& ctx, const std::string& cwd,
                                                        const std::string& model, const std::string& mode,
                                                        const std::vector<acp::McpServer>& mcp_servers);
  errors::Result<acp::NewSessionResponse> CreateSessionWithMeta(const callctx::Context& ctx, const std::string& cwd,
                                                                const std::string& model, const std::string& mode,
                                                                const std::vector<acp::McpServer>& mcp_servers,
                                                                const nlohmann::json& meta);
  errors::Result<acp::ResumeSessionResponse> ResumeSession(const callctx::Context& ctx,
                                                           const std::string& session_id, const std::string& cwd,
                                                           const std::vector<acp::McpServer>& mcp_servers);
  errors::Result<acp::ResumeSessionResponse> ResumeSessionWithMeta(const callctx::Context& ctx,
                                                                   const std::string& session_id,
                                                                   const std::string& cwd, const nlohmann::json& meta,
                                                                   const std::vector<acp::McpServer>& mcp_servers);
  errors::Result<acp::LoadSessionResponse> LoadSession(const callctx::Context& ctx, const std::string& session_id,
                                                       const std::string& cwd,
                                                       const std::vector<acp::McpServer>& mcp_servers);
  errors::Result<acp::LoadSessionResponse> LoadSessionWithMeta(const callctx::Context& ctx,
                                                               const std::string& session_id, const std::string& cwd,
                                                               const nlohmann::json& meta,
                                                               const std::vector<acp::McpServer>& mcp_servers);
  errors::Status SetSessionModel(const callctx::Context& ctx, const std::string& session_id,
                                 const std::string& model_id);
  errors::Status SetSessionMode(const callctx::Context& ctx, const std::string& session_id,
                                const std::string& mode_id);
  // Sets the model, then the mode, where they are not blank; an agent that
  // does not offer a method (-32601) keeps its own. The given states get
  // the new current ids.
  errors::Status applySessionModelAndMode(const callctx::Context& ctx, const std::string& session_id,
                                          const std::string& model, const std::string& mode,
                                          acp::SessionModelState* model_state, acp::SessionModeState* mode_state);

  // The configuration options the agent last offered for a session, from
  // the answers to session/new, session/load, session/resume and
  // session/set_config_option and from config_option_update (also before
  // any prompt); empty when it offered none.
  std::vector<acp::SessionConfigOption> SessionConfigOptions(const std::string& session_id) const;
  // Sends session/set_config_option with a value id.
  errors::Status SetSessionConfigOption(const callctx::Context& ctx, const std::string& session_id,
                                        const std::string& config_id, const std::string& value);
  // Writes a line to the standard-error sink, between the program's writes.
  void WriteDiagnostic(std::string_view line);

  // The logger of ctx when it carries an enabled one (with this client's
  // subcomponent), else the client's own.
  agentfw::Logger loggerForContext(const callctx::Context& ctx) const;

  // --- callbacks of the agent's requests (acp::ClientHandler) ---
  errors::Result<acp::Json> CreateTerminal(const callctx::Context& ctx, const acp::Json& params) override;
  errors::Result<acp::Json> KillTerminal(const callctx::Context& ctx, const acp::Json& params) override;
  errors::Result<acp::Json> ReadTextFile(const callctx::Context& ctx, const acp::Json& params) override;
  errors::Result<acp::Json> ReleaseTerminal(const callctx::Context& ctx, const acp::Json& params) override;
  errors::Result<acp::RequestPermissionResponse> RequestPermission(
      const callctx::Context& ctx, const acp::RequestPermissionRequest& request) override;
  errors::Status SessionUpdate(const callctx::Context& ctx, const acp::SessionNotification& notification) override;
  bool WantsSessionUpdates() const override;
  bool AnswersAtOnce(std::string_view method) const override;
  errors::Result<acp::Json> TerminalOutput(const callctx::Context& ctx, const acp::Json& params) override;
  errors::Result<acp::Json> WaitForTerminalExit(const callctx::Context& ctx, const acp::Json& params) override;
  errors::Result<acp::Json> WriteTextFile(const callctx::Context& ctx, const acp::Json& params) override;

  // The pid of the agent program (its process group id as well).
  int pid() const;

 private:
  Client() = default;

  // Process and connection.
  void waitLoop();
  // Kills the program and ends the client when its tasks could not start.
  void abandonProgram();
  void failAll(errors::Error reason);
  errors::Status finalizeCloseErr() const;

  // Prompts and the update stream.
  errors::Result<PromptStreams> promptWithBlocks(const callctx::Context& ctx, const std::string& session_id,
                                                 std::vector<acp::ContentBlock> blocks, size_t prompt_len);
  void runPrompt(callctx::Context ctx, std::string session_id, std::vector<acp::ContentBlock> blocks,
                 std::shared_ptr<activePrompt> prompt, std::shared_ptr<ResultQueue> result);
  void enqueueUpdateFromWire(ExtendedSessionNotification& notification);
  void dispatchUpdates();
  // Moves the notification into its prompt's queue when delivered.
  void dispatchSessionUpdate(ExtendedSessionNotification& notification);
  void clearActive(const std::string& session_id);
  void closeActiveSession(const std::string& session_id);
  void closeAllActiveSessions();
  void logLastChunkInSeries(const std::string& session_id);
  void recordConfigOptions(const std::string& session_id, std::vector<acp::SessionConfigOption> options);

  template <class Response>
  errors::Result<Response> restoreSession(const callctx::Context& ctx, std::string_view method,
                                          const std::string& session_id, const std::string& cwd,
                                          const nlohmann::json& meta, const std::vector<acp::McpServer>& mcp_servers);

  callctx::Context ctx_;
  // The caller's sink behind one lock: the program's standard error and the
  // connection's diagnostic lines are written from different tasks.
  std::unique_ptr<stream::Writer> stderr_sink_;
  std::unique_ptr<process::Child> cmd_;
  std::unique_ptr<stream::ClosableFdWriter> stdin_;
  std::unique_ptr<stream::FdReader> stdout_;
  std::unique_ptr<wireLoggingWriter> send_tap_;
  std::unique_ptr<wireLoggingReader> recv_tap_;
  std::unique_ptr<wireLogBuffer> recv_lines_;  // sees each line read before the connection acts on it
  std::unique_ptr<acp::ClientSideConnection> conn_;
  PermissionHandler permission_handler_;
  std::string client_name_;
  std::string client_version_;
  agentfw::Logger logger_;

  mutable std::mutex state_mu_;
  std::map<std::string, std::shared_ptr<activePrompt>> active_by_session_;
  UpdateQueue updates_{kClientUpdateQueueSize};
  chans::Queue<std::string> deactivate_{kDeactivateQueueSize};
  acp::AgentCapabilities agent_caps_;
  std::map<std::string, std::vector<acp::SessionConfigOption>> config_options_;  // by trimmed session id

  chans::Signal closed_;
  chans::Signal dispatch_done_;
  std::once_flag close_once_;
  errors::Error close_err_;  // written once, before closed_ fires
  std::atomic<bool> closing_{false};

  std::mutex close_mu_;  // serialises Close
  std::thread dispatcher_;
  std::thread waiter_;
  std::mutex prompt_tasks_mu_;
  std::vector<std::thread> prompt_tasks_;

  friend struct clientAccess;
};

}  // namespace kavenor::acpagent
