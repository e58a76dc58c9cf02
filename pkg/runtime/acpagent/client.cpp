// The agent program's process, the connection over its pipes, the handshake,
// shut-down and the answers to the agent's requests.
#include "pkg/runtime/acpagent/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "pkg/acp/codec.hpp"
#include "pkg/process/process.hpp"
#include "pkg/redact/redact.hpp"
#include "pkg/runtime/acpagent/client_internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::acpagent {
namespace {

using agentfw::Field;

// Runs an agent program as a child process, speaks the protocol over its pipes and brings
// everything to one end. NewClient builds the chain of pipes, taps and connection, then starts the
// dispatcher, the waiter and the connection's own reading. The end normally comes through
// waitLoop: when the process exits, it works out a reason and passes it to failAll, which wakes
// those waiting on closed_ and closes the sessions. Close only provokes that exit and waits for
// it. The callbacks at the end refuse terminal and file requests and answer permission requests
// through the handler or with a rejection.
constexpr std::chrono::milliseconds kKillWait{2500};

// Drops everything written.
class discardWriter final : public stream::Writer {
 public:
  errors::Status Write(std::string_view) override { return {}; }
};

// The lock covers one Write call, so a line stays whole only when it is passed in one piece. The
// wrapped writer is held by reference and must outlive this one.
class lockedWriter final : public stream::Writer {
 public:
  explicit lockedWriter(stream::Writer& writer) : writer_(writer) {}
  errors::Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    return writer_.Write(data);
  }

 private:
  std::mutex mu_;
  stream::Writer& writer_;
};

// Static because lockedWriter keeps a reference to it. Clients can share it, since its Write
// touches no state.
discardWriter& discard() {
  static discardWriter writer;
  return writer;
}

}  // namespace

bool IsWithheldVariable(std::string_view name, std::string_view value, const std::vector<std::string>& tokens) {
  if (std::find(std::begin(kWithheldEnvironment), std::end(kWithheldEnvironment), name) !=
      std::end(kWithheldEnvironment)) {
    return true;
  }
  // A token counts anywhere inside the value, not just when it is the whole value. The minimum
  // length matters because very short strings turn up in unrelated values, and an empty one is
  // found in every string.
  return std::any_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
    return token.size() >= redact::kMinSecretBytes && value.find(token) != std::string_view::npos;
  });
}

std::vector<std::string> AgentEnvironment(const std::vector<std::string>& tokens) {
  std::vector<std::string> entries = process::Environ();
  std::erase_if(entries, [&](const std::string& entry) {
    // Only the first equals sign splits the entry: "A=b=c" has the name "A" and the value "b=c".
    // An entry without one is kept.
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) return false;
    return IsWithheldVariable(std::string_view(entry).substr(0, equals), std::string_view(entry).substr(equals + 1),
                              tokens);
  });
  return entries;
}

// One shared value that stands for an orderly end. waitLoop and abandonProgram store it as the
// reason, and finalizeCloseErr recognises it and reports success.
const errors::Error& errEndOfFile() {
  static const errors::Error err = errors::New("EOF");
  return err;
}

// Recognised by its text, ignoring case. Close can run again after the input was closed, for
// instance from the destructor, and that should not log a warning.
bool isBenignStdinCloseErr(const errors::Error& err) {
  return err && text::ToLower(err.Text()).find("file already closed") != std::string::npos;
}

errors::Result<std::unique_ptr<Client>> Client::NewClient(const callctx::Context& ctx,
                                                          std::vector<std::string> command, std::string working_dir,
                                                          std::string client_name, std::string client_version,
                                                          stream::Writer* stderr_sink,
                                                          PermissionHandler permission_handler,
                                                          agentfw::Logger logger) {
  // The code below takes command[0] and begins the arguments one past it, so at least one element
  // is needed.
  if (command.empty()) return errors::Fail(errors::New("acp command is required"));
  std::unique_ptr<Client> client(new Client());
  client->ctx_ = ctx;
  client->logger_ = logger.Enabled() ? logger.With({agentfw::Subcomponent("acpagent.client")}) : agentfw::Logger();
  client->client_name_ = text::TrimSpace(client_name);
  if (client->client_name_.empty()) client->client_name_ = "runtime-acpagent";
  client->client_version_ = text::TrimSpace(client_version);
  if (client->client_version_.empty()) client->client_version_ = "dev";
  // Made before the process starts, because the process gets a pointer to it and the connection's
  // logger writes to it as well.
  client->stderr_sink_ = std::make_unique<lockedWriter>(stderr_sink != nullptr ? *stderr_sink : discard());
  client->permission_handler_ = std::move(permission_handler);

  process::StartOptions options;
  options.argv = command;
  options.dir = working_dir;
  options.env = AgentEnvironment(redact::WithheldIn(ctx));
  options.stdin_mode = process::Stdio::kPipe;
  options.stdout_mode = process::Stdio::kPipe;
  options.stderr_writer = client->stderr_sink_.get();
  // A session of its own leaves the program no controlling terminal: one
  // talked into it cannot queue input for the shell that started kavenor.
  options.new_session = true;
  // The same context is kept in ctx_, where waitLoop looks to tell a cancelled run from a crash.
  options.context = ctx;
  std::vector<std::string> args(command.begin() + 1, command.end());
  client->logger_.Debug("starting acp process", {{"binary", command[0]}, {"args", args}, {"cwd", working_dir}});
  auto child = process::Child::Start(options);
  // cmd_ is still null here, so the destructor returns at once.
  if (!child) return errors::Fail(errors::Wrap(child.error(), "start acp process"));
  client->cmd_ = std::make_unique<process::Child>(std::move(*child));
  client->logger_.Debug("acp process started", {{"pid", client->cmd_->pid()}});

  client->stdin_ = std::make_unique<stream::ClosableFdWriter>(std::move(client->cmd_->stdin_pipe()), "|1");
  client->stdout_ = std::make_unique<stream::FdReader>(std::move(client->cmd_->stdout_pipe()), "|0");
  // The tap and both threads keep this pointer. Returning the unique_ptr does not move the object,
  // and the destructor joins the threads before the members go.
  Client* raw = client.get();
  client->send_tap_ = std::make_unique<wireLoggingWriter>(
      *client->stdin_, std::make_unique<wireLogBuffer>("send", client->logger_, nullptr), client->logger_);
  client->recv_tap_ = std::make_unique<wireLoggingReader>(*client->stdout_, client->logger_);
  // Session updates branch off here, line by line as they are read, and reach the prompts through
  // the dispatcher. The SessionUpdate callback is not part of that route.
  client->recv_lines_ = std::make_unique<wireLogBuffer>(
      "recv", client->logger_, [raw](ExtendedSessionNotification&& n) { raw->enqueueUpdateFromWire(n); });
  client->conn_ = std::make_unique<acp::ClientSideConnection>(*client, *client->send_tap_, *client->recv_tap_,
                                                              client->recv_lines_.get());
  client->conn_->SetLogger(newACPConnectionLogger(*client->stderr_sink_));

  // Every task starts once the client is whole; a task that cannot start
  // fails the client instead of the process.
  try {
    client->dispatcher_ = std::thread([raw] { raw->dispatchUpdates(); });
    client->waiter_ = std::thread([raw] { raw->waitLoop(); });
  } catch (const std::system_error& e) {
    client->abandonProgram();
    return errors::Fail(errors::Errorf("start acp client: {}", e.what()));
  }
  // On failure both threads are already running, and destroying client closes the program and
  // joins them.
  if (auto started = client->conn_->Start(); !started) return errors::Fail(started.error());
  return client;
}

// Close comes first because the threads end only once the client is closed. The waiter is joined
// next, so failAll has finished closing the sessions before the rest is taken down.
Client::~Client() {
  if (!cmd_) return;  // nothing was started
  [[maybe_unused]] auto closed = Close();
  if (waiter_.joinable()) waiter_.join();
  if (dispatcher_.joinable()) dispatcher_.join();
  std::vector<std::thread> tasks;
  {
    std::lock_guard lock(prompt_tasks_mu_);
    // Taken out under the lock but joined without it, so a task that needs the lock can still
    // finish.
    tasks.swap(prompt_tasks_);
  }
  for (std::thread& task : tasks) task.join();
  // The connection's receive task has reached the end of the output: the
  // waiter interrupted the reader when the program exited.
  conn_.reset();
}

void Client::abandonProgram() {
  // failAll waits for this signal, and without a dispatcher nobody else would fire it: the wait
  // would never end.
  if (!dispatcher_.joinable()) dispatch_done_.Fire();
  cmd_->Kill();
  if (!waiter_.joinable()) {
    // Does the waiter's work in its place: collects the exit status and ends the client. The kill
    // has to come first, or this would block until the program stopped by itself.
    [[maybe_unused]] process::ExitStatus status = cmd_->Wait();
    failAll(errEndOfFile());
  }
}

int Client::pid() const { return cmd_->pid(); }

agentfw::Logger Client::loggerForContext(const callctx::Context& ctx) const {
  agentfw::Logger carried = agentfw::LoggerFromContext(ctx);
  if (carried.Enabled()) return carried.With({agentfw::Subcomponent("acpagent.client")});
  return logger_;
}

errors::Result<acp::InitializeResponse> Client::Initialize(const callctx::Context& ctx) {
  agentfw::Logger logger = loggerForContext(ctx);
  logger.Debug("sending acp initialize");
  acp::InitializeRequest request;
  request.ProtocolVersion = acp::kProtocolVersion;
  request.ClientInfo = acp::Implementation{client_name_, client_version_};
  auto response = conn_->Request<acp::InitializeResponse>(ctx, acp::kMethodInitialize, request);
  if (!response) return errors::Fail(response.error());
  // The version must match exactly. The capabilities are stored only after this check, so a
  // rejected agent leaves none behind.
  if (response->ProtocolVersion != acp::kProtocolVersion) {
    return errors::Fail(errors::Errorf("unsupported acp protocol version {}", response->ProtocolVersion));
  }
  {
    std::lock_guard lock(state_mu_);
    agent_caps_ = response->AgentCapabilities;
  }
  logger.Debug("acp initialize succeeded", {{"protocol_version", response->ProtocolVersion}});
  return response;
}

void Client::waitLoop() {
  process::ExitStatus status = cmd_->Wait();
  // The program and its group are gone: what is left in the output pipe is
  // read, then the connection reaches its end even if a stray process still
  // holds the pipe.
  stdout_->Interrupt();
  errors::Error exit_err = process::ExitErrorOf(status);
  errors::Error reason;
  // The order of the cases decides what Close reports. If Close had to kill the program, the exit
  // status is an error, but closing_ is already set, so the reason becomes the orderly end and
  // Close succeeds. A cancelled context gives its own error instead of the exit status it caused,
  // and only what remains counts as a crash.
  if (!exit_err) {
    logger_.Debug("acp process exited");
    reason = errEndOfFile();
  } else if (closing_.load()) {
    logger_.Debug("acp process exited during close", {{"error", exit_err.Text()}});
    reason = errEndOfFile();
  } else if (errors::Error done = ctx_.Err()) {
    logger_.Debug("acp process exited due to context cancellation", {{"error", exit_err.Text()}});
    reason = done;
  } else {
    logger_.Warn("acp process exited with error", {{"error", exit_err.Text()}});
    reason = errors::Wrap(exit_err, "acp process exit");
  }
  failAll(std::move(reason));
}

void Client::failAll(errors::Error reason) {
  // The first reason wins, and later calls change nothing. close_err_ is written before closed_
  // fires because Close reads it right after that signal without a lock. The sessions are closed
  // only when the dispatcher is done, so it is no longer delivering updates to them.
  std::call_once(close_once_, [&] {
    close_err_ = std::move(reason);
    closed_.Fire();
    dispatch_done_.Wait();
    closeAllActiveSessions();
  });
}

// Call only after closed_ has fired, since close_err_ is not settled before that.
errors::Status Client::finalizeCloseErr() const {
  if (!close_err_ || errors::Is(close_err_, errEndOfFile())) return {};
  return errors::Fail(errors::Wrap(close_err_, "acp client close"));
}

errors::Status Client::Close() {
  std::lock_guard serial(close_mu_);
  // Set before the input is closed: the program may exit because of that, and waitLoop must
  // already see the exit as wanted.
  closing_.store(true);
  if (auto closed = stdin_->Close(); !closed && !isBenignStdinCloseErr(closed.error())) {
    logger_.Warn("failed to close stdin", {{"error", closed.error().Text()}});
  }
  // A program that stops when its input ends needs no kill. Otherwise the waits add up to 200 +
  // 2500 + 2500 = 5200 ms before Close gives up with an error.
  if (!closed_.WaitFor(kCloseGracePeriod)) {
    // The whole group: launchers leave helpers that hold the pipes.
    cmd_->Kill();
    if (!closed_.WaitFor(kKillWait)) {
      logger_.Warn("failed to kill acp process", {{"error", "still running after kill; retrying"}});
      cmd_->Kill();
      if (!closed_.WaitFor(kKillWait)) {
        return errors::Fail(errors::New("acp client close: acp process still running after kill"));
      }
    }
  }
  return finalizeCloseErr();
}

// --- the agent's requests ---

errors::Result<acp::Json> Client::CreateTerminal(const callctx::Context&, const acp::Json&) {
  // This and the other terminal and file methods refuse with "method not found" without reading
  // the parameters.
  return errors::Fail(acp::MethodNotFound(acp::kMethodTerminalCreate));
}

errors::Result<acp::Json> Client::KillTerminal(const callctx::Context&, const acp::Json&) {
  return errors::Fail(acp::MethodNotFound(acp::kMethodTerminalKill));
}

errors::Result<acp::Json> Client::ReadTextFile(const callctx::Context&, const acp::Json&) {
  return errors::Fail(acp::MethodNotFound(acp::kMethodReadTextFile));
}

errors::Result<acp::Json> Client::ReleaseTerminal(const callctx::Context&, const acp::Json&) {
  return errors::Fail(acp::MethodNotFound(acp::kMethodTerminalRelease));
}

errors::Result<acp::Json> Client::TerminalOutput(const callctx::Context&, const acp::Json&) {
  return errors::Fail(acp::MethodNotFound(acp::kMethodTerminalOutput));
}

errors::Result<acp::Json> Client::WaitForTerminalExit(const callctx::Context&, const acp::Json&) {
  return errors::Fail(acp::MethodNotFound(acp::kMethodTerminalWaitForExit));
}

errors::Result<acp::Json> Client::WriteTextFile(const callctx::Context&, const acp::Json&) {
  return errors::Fail(acp::MethodNotFound(acp::kMethodWriteTextFile));
}

// With a handler set, a permission request gives false and the rest true. The handler is the
// caller's code and may take its time, while the other answers need no waiting.
bool Client::AnswersAtOnce(std::string_view method) const {
  // Refusals, and the automatic answer to a permission request.
  return method != acp::kMethodRequestPermission || !permission_handler_;
}

bool Client::WantsSessionUpdates() const {
  // The connection calls back with a context of its own, which carries no
  // logger: the record would go to the client's.
  return logger_.Enabled(agentfw::Level::kTrace);
}

errors::Status Client::SessionUpdate(const callctx::Context& ctx, const acp::SessionNotification& notification) {
  agentfw::Logger logger = loggerForContext(ctx);
  // Logging is all this callback does, so below trace level it has nothing to do, and
  // WantsSessionUpdates can decline the calls without losing an update.
  if (!logger.Enabled(agentfw::Level::kTrace)) return {};
  std::vector<Field> fields = {{"acp_session_id", notification.SessionId},
                               {"update_kind", std::string(sessionUpdateKind(notification.Update))}};
  logACPUpdateChunkFields(notification.Update, fields);
  logger.Trace("received acp session update callback", std::move(fields));
  return {};
}

std::string_view permissionOutcomeLabel(const acp::RequestPermissionResponse& response) {
  if (response.Outcome.Selected) return "selected";
  if (response.Outcome.Cancelled) return "cancelled";
  return "unknown";
}

// Takes the first reject option in the agent's order and does not prefer one kind: from
// allow_once, reject_always, reject_once it picks reject_always. With no reject option, or an
// empty list, the request is cancelled, so this never grants anything.
acp::RequestPermissionResponse autoRejectPermission(const acp::RequestPermissionRequest& request) {
  acp::RequestPermissionResponse response;
  for (const acp::PermissionOption& option : request.Options) {
    if (option.Kind == "reject_once" || option.Kind == "reject_always") {
      response.Outcome.Selected = acp::SelectedPermissionOutcome{option.OptionId};
      return response;
    }
  }
  response.Outcome.Cancelled = acp::CancelledPermissionOutcome{};
  return response;
}

errors::Result<acp::RequestPermissionResponse> Client::RequestPermission(
    const callctx::Context& ctx, const acp::RequestPermissionRequest& request) {
  agentfw::Logger logger = loggerForContext(ctx);
  logger.Debug("received acp permission request", {{"acp_session_id", request.SessionId},
                                                    {"title", request.ToolCall.Title.value_or("")},
                                                    {"option_count", request.Options.size()}});
  if (permission_handler_) {
    auto response = permission_handler_(ctx, request);
    if (!response) {
      logger.Error("permission handler failed",
                   {{"error", response.error().Text()}, {"acp_session_id", request.SessionId}});
      // A failing handler is passed on as an error and is not turned into an automatic rejection.
      return errors::Fail(response.error());
    }
    logger.Debug("permission handler returned",
                 {{"acp_session_id", request.SessionId}, {"outcome", std::string(permissionOutcomeLabel(*response))}});
    return response;
  }
  acp::RequestPermissionResponse response = autoRejectPermission(request);
  if (response.Outcome.Selected) {
    std::string kind;
    // The response carries only the option's id, so its kind is looked up again for the log
    // record.
    for (const auto& option : request.Options) {
      if (option.OptionId == response.Outcome.Selected->OptionId) {
        kind = option.Kind;
        break;
      }
    }
    logger.Debug("permission auto-selected reject option", {{"acp_session_id", request.SessionId},
                                                             {"option_id", response.Outcome.Selected->OptionId},
                                                             {"option_kind", kind}});
  } else {
    logger.Debug("permission auto-cancelled", {{"acp_session_id", request.SessionId}});
  }
  return response;
}

}  // namespace kavenor::acpagent
