/*
 * Runs a JSON-RPC 2.0 connection over line streams, one message per line, with calls going both
 * ways. A receive thread sorts incoming lines: answers go to the waiting Call through pending_,
 * notifications to a single notifier thread, and requests to a pool of workers unless the handler
 * answers them at once. mu_ guards the pending calls, the closed state and the logger, while
 * write_mu_ keeps written lines whole. Calls need the receive thread that Start creates, and the
 * destructor waits for it to finish. ClientSideConnection maps method names to the client's
 * handler.
 */
#include "pkg/acp/connection.hpp"

#include <fmt/format.h>

#include <system_error>

#include "pkg/jsontext/jsontext.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::acp {

std::string RequestError::Message() const {
  // The peer's words reach the terminal escaped; message() and data() keep
  // them as sent.
  std::string text = fmt::format("{} (code {})", text::EscapeNonPrintable(message_), code_);
  // String data is shown without quotes, other data as compact JSON, and null data adds nothing.
  // Message "Denied" with code 7 and data "no access" gives: Denied (code 7): no access.
  if (data_.is_string()) {
    text += ": " + text::EscapeNonPrintable(data_.get<std::string>());
  } else if (!data_.is_null()) {
    // JSON escapes only the ASCII controls.
    text += ": " + text::EscapeNonPrintable(Compact(data_));
  }
  return text;
}

errors::Error NewRequestError(int code, std::string message, Json data) {
  return errors::MakeError<RequestError>(code, std::move(message), std::move(data));
}

errors::Error MethodNotFound(std::string_view method) {
  return NewRequestError(kErrorMethodNotFound, "Method not found", Json{{"method", method}});
}

const RequestError* AsRequestError(const errors::Error& err) { return errors::As<RequestError>(err); }

const errors::Error& ErrConnectionClosed() {
  static const errors::Error err = errors::New("acp connection closed");
  return err;
}

struct Connection::Pending {
  // Room for one answer is enough: the entry leaves pending_ under mu_ before it is answered, so a
  // call is answered by handleResponse or by finish, not both, and TryPush finds the place free.
  chans::Queue<errors::Result<Json>> answer{1};
};

namespace {

// The id as it appears in a diagnostic line.
std::string idText(const Json& id) { return id.is_string() ? id.get<std::string>() : Compact(id); }

}  // namespace

Connection::Connection(MessageHandler& handler, stream::Writer& writer, stream::Reader& reader,
                       LineObserver* observer)
    : handler_(handler),
      writer_(writer),
      reader_(reader),
      observer_(observer),
      handler_ctx_(callctx::WithCancel(callctx::Context::Background())) {}

Connection::~Connection() {
  // Handlers waiting on something give up first, so that the receive task,
  // which may wait for a free worker, can reach the end of its input.
  handler_ctx_.second();
  // Releases a receive task blocked in PushFrom on a full request queue. The receiver is joined
  // before the queues are closed because it is the one that fills them.
  stopping_.Fire();
  if (receiver_.joinable()) receiver_.join();
  notifications_.Close();
  if (notifier_.joinable()) notifier_.join();
  stopWorkers();
}

errors::Status Connection::Start() {
  // Workers start before the receiver, so workers_ no longer changes by the time handleIncoming
  // reads it without a lock.
  for (size_t i = 0; i < kRequestWorkers; ++i) {
    try {
      workers_.emplace_back([this] { requestLoop(); });
    } catch (const std::system_error& e) {
      // The workers started so far serve; with none, requests are answered
      // with an error.
      logger().Warn("cannot start acp request worker", {{"error", e.what()}});
      break;
    }
  }
  try {
    notifier_ = std::thread([this] { notificationLoop(); });
    receiver_ = std::thread([this] { receiveLoop(); });
  } catch (const std::system_error& e) {
    // The notifier may already be running when the receiver fails to start. It must be joined
    // here, since destroying a joinable std::thread ends the program.
    notifications_.Close();
    if (notifier_.joinable()) notifier_.join();
    stopWorkers();
    return errors::Fail(errors::Errorf("start acp connection: {}", e.what()));
  }
  return {};
}

void Connection::stopWorkers() {
  requests_.Close();
  for (std::thread& worker : workers_) worker.join();
  // Emptying the list lets the destructor call this again after a failed Start without joining a
  // thread twice.
  workers_.clear();
}

void Connection::SetLogger(agentfw::Logger logger) {
  std::lock_guard lock(mu_);
  logger_ = std::move(logger);
}

agentfw::Logger Connection::logger() const {
  // Takes mu_ and hands out a copy, so the methods here ask for the logger only while not holding
  // mu_.
  std::lock_guard lock(mu_);
  return logger_;
}

errors::Error Connection::Err() const {
  std::lock_guard lock(mu_);
  return err_;
}

void Connection::writeMessage(const Json& message, errors::Status* status) {
  std::string line = Compact(message);
  line.push_back('\n');
  errors::Status written;
  {
    // The line is complete, newline included, before the lock is taken. Workers, callers and the
    // receive thread all write, and the lock keeps their lines from mixing.
    std::lock_guard lock(write_mu_);
    written = writer_.Write(line);
  }
  if (!written) {
    logger().Debug("acp connection write failed", {{"bytes", line.size()}});
  }
  if (status != nullptr) *status = std::move(written);
}

errors::Result<Json> Connection::Call(const callctx::Context& ctx, std::string_view method, Json params) {
  if (errors::Error done = ctx.Err()) return errors::Fail(done);
  const int64_t id = next_id_.fetch_add(1);
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard lock(mu_);
    // finish sets closed_ and takes the map under this same lock, so a call either fails here or
    // is in the map when finish answers it. It cannot slip in between and wait with nobody left to
    // answer.
    if (closed_) return errors::Fail(ErrConnectionClosed());
    // Registered before the request is written, because the answer may arrive before writeMessage
    // returns.
    pending_.emplace(id, pending);
  }
  auto forget = [&] {
    std::lock_guard lock(mu_);
    pending_.erase(id);
  };
  errors::Status written;
  writeMessage(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}, &written);
  if (!written) {
    forget();
    return errors::Fail(written.error());
  }
  std::optional<errors::Result<Json>> answer;
  // Index 0 means the answer queue was ready; an empty answer then means it was closed without a
  // value. The other case is a context that ended first.
  if (chans::Select({chans::Recv(pending->answer, answer), chans::Done(ctx)}) == 0) {
    if (answer) return std::move(*answer);
    return errors::Fail(ErrConnectionClosed());
  }
  // Abandoned: a late answer finds no entry and is dropped.
  forget();
  // Tells the peer to stop working on the request. The result is ignored because the caller gets
  // the context's error either way.
  [[maybe_unused]] auto cancelled = Notify(kMethodCancelRequest, Json{{"requestId", id}});
  return errors::Fail(ctx.Err());
}

errors::Status Connection::Notify(std::string_view method, Json params) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return errors::Fail(ErrConnectionClosed());
  }
  errors::Status written;
  writeMessage(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}}, &written);
  return written;
}

void Connection::receiveLoop() {
  stream::LineReader lines(reader_, kMaxLineBytes);
  std::string line;
  errors::Error reason;
  for (;;) {
    auto got = lines.ReadLine(line);
    if (!got) {
      reason = got.error();
      if (errors::Is(reason, stream::ErrLineTooLong())) {
        logger().Warn("acp line exceeds limit; closing connection", {{"max_bytes", kMaxLineBytes}});
      } else {
        logger().Warn("acp connection read failed", {{"error", reason.Text()}});
      }
      break;
    }
    // A plain end of input leaves reason empty, so Err() reports an error only when reading
    // failed.
    if (!*got) break;
    handleLine(line);
  }
  finish(reason);
  notifications_.Close();
}

void Connection::finish(errors::Error reason) {
  std::map<int64_t, std::shared_ptr<Pending>> pending;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    err_ = std::move(reason);
    pending.swap(pending_);
  }
  // Answered outside mu_ from the swapped-out map. done_ fires last, so whoever waits for it finds
  // Err() set and the pending calls already answered.
  for (auto& [id, call] : pending) {
    call->answer.TryPush(errors::Fail(ErrConnectionClosed()));
    call->answer.Close();
  }
  done_.Fire();
}

void Connection::handleLine(std::string_view raw) {
  std::string_view line = text::TrimSpaceView(raw);
  if (line.empty()) {
    logger().Debug("skipping blank acp line", {{"bytes", raw.size()}});
    return;
  }
  auto parsed = jsontext::Parse(line);
  // The observer also sees lines that do not parse, but not blank ones. It must run before the
  // message is moved into handleIncoming.
  if (observer_ != nullptr) observer_->ObserveLine(line, parsed);
  if (!parsed || !parsed->is_object()) {
    logger().Debug("skipping malformed acp line", {{"bytes", line.size()}});
    return;
  }
  Json& message = *parsed;
  auto method = message.find("method");
  const bool has_id = message.contains("id");
  // A string method decides first: with an id it is a request, without one a notification. An id
  // without a string method marks an answer.
  if (method != message.end() && method->is_string()) {
    handleIncoming(std::move(message));
  } else if (has_id) {
    handleResponse(message);
  } else {
    logger().Debug("skipping acp message without method or id", {{"bytes", line.size()}});
  }
}

void Connection::handleResponse(const Json& message) {
  // Indexing a const Json needs the key to exist; handleLine has checked that.
  const Json& id = message["id"];
  if (!id.is_number_integer()) {
    logger().Debug("skipping acp response with unknown id", {{"id", idText(id)}});
    return;
  }
  std::shared_ptr<Pending> call;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id.get<int64_t>());
    if (it == pending_.end()) return;  // abandoned or never sent
    call = std::move(it->second);
    pending_.erase(it);
  }
  auto error = message.find("error");
  if (error != message.end() && error->is_object()) {
    int code = kErrorInternal;
    std::string text;
    if (auto c = error->find("code"); c != error->end() && c->is_number_integer()) code = c->get<int>();
    if (auto m = error->find("message"); m != error->end() && m->is_string()) text = m->get<std::string>();
    Json data = error->contains("data") ? (*error)["data"] : Json();
    call->answer.TryPush(errors::Fail(NewRequestError(code, std::move(text), std::move(data))));
  } else {
    auto result = message.find("result");
    // An answer with neither an error object nor a result counts as success with null.
    call->answer.TryPush(result != message.end() ? *result : Json());
  }
  call->answer.Close();
}

void Connection::handleIncoming(Json message) {
  const std::string& method = message["method"].get_ref<const std::string&>();
  if (!message.contains("id")) {
    // Asked before queueing, so unwanted notifications take no place in the queue.
    if (!handler_.WantsNotification(method)) return;
    // Waits only when a thousand notifications are queued behind a handler.
    notifications_.Push(std::move(message));
    return;
  }
  // A peer may send requests faster than anyone could serve them: those
  // answered at once start nothing, the others wait for a worker, and a
  // request that cannot be queued is still answered.
  if (handler_.AnswersAtOnce(method)) {
    // Runs on the receive thread, and no further line is read until it returns. A handler that
    // answers at once must therefore not wait for a Call of its own, whose answer could not be
    // read.
    serveRequest(message);
    return;
  }
  errors::Error refused;
  try {
    if (workers_.empty()) {
      refused = errors::New("no request worker is running");
    } else if (requests_.PushFrom(message, stopping_) != chans::PushResult::kOk) {
      refused = errors::New("connection is closing");
    }
  } catch (const std::exception& e) {
    refused = errors::Errorf("queue request: {}", e.what());
  }
  if (refused) answerRequest(message["id"], errors::Fail(errors::Wrap(refused, "cannot serve request")));
}

void Connection::requestLoop() {
  while (auto message = requests_.Pop()) serveRequest(*message);
}

void Connection::serveRequest(const Json& message) {
  const Json& id = message["id"];
  errors::Result<Json> result;
  try {
    const std::string& method = message["method"].get_ref<const std::string&>();
    const Json params = message.contains("params") ? message["params"] : Json();
    result = handler_.HandleRequest(handler_ctx_.first, method, params);
  } catch (const std::exception& e) {
    result = errors::Fail(errors::Errorf("serve request: {}", e.what()));
  }
  answerRequest(id, result);
}

void Connection::answerRequest(const Json& id, const errors::Result<Json>& result) {
  Json reply{{"jsonrpc", "2.0"}, {"id", id}};
  if (result) {
    reply["result"] = *result;
  } else if (const RequestError* err = AsRequestError(result.error())) {
    // Uses message() and not Message(), so the peer gets the plain text and a separate code. Other
    // errors take the branch below: a failure "disk full" is sent as "Internal error" with that
    // text under details.
    Json error{{"code", err->code()}, {"message", err->message()}};
    if (!err->data().is_null()) error["data"] = err->data();
    reply["error"] = std::move(error);
  } else {
    reply["error"] = Json{{"code", kErrorInternal}, {"message", "Internal error"},
                          {"data", {{"details", result.error().Text()}}}};
  }
  writeMessage(reply, nullptr);
}

void Connection::notificationLoop() {
  // One thread handles the notifications, so a handler gets them one at a time, and a slow one
  // holds up those behind it.
  while (auto message = notifications_.Pop()) {
    const std::string method = (*message)["method"].get<std::string>();
    const Json params = message->contains("params") ? (*message)["params"] : Json();
    handler_.HandleNotification(handler_ctx_.first, method, params);
  }
}

// --- the client's end ---

errors::Result<Json> ClientSideConnection::HandleRequest(const callctx::Context& ctx, const std::string& method,
                                                         const Json& params) {
  if (method == kMethodRequestPermission) {
    RequestPermissionRequest request;
    if (auto status = FromJson(params, request); !status) {
      // Permission params are decoded here, so bad ones are refused before the handler is asked.
      // The methods below receive their params as raw Json.
      return errors::Fail(NewRequestError(kErrorInvalidParams, "Invalid params", Json{{"method", method}}));
    }
    auto response = handler_.RequestPermission(ctx, request);
    if (!response) return errors::Fail(response.error());
    return ToJson(*response);
  }
  if (method == kMethodTerminalCreate) return handler_.CreateTerminal(ctx, params);
  if (method == kMethodTerminalKill) return handler_.KillTerminal(ctx, params);
  if (method == kMethodReadTextFile) return handler_.ReadTextFile(ctx, params);
  if (method == kMethodTerminalRelease) return handler_.ReleaseTerminal(ctx, params);
  if (method == kMethodTerminalOutput) return handler_.TerminalOutput(ctx, params);
  if (method == kMethodTerminalWaitForExit) return handler_.WaitForTerminalExit(ctx, params);
  if (method == kMethodWriteTextFile) return handler_.WriteTextFile(ctx, params);
  conn_.logger().Debug("acp unknown method requested", {{"method", method}});
  return errors::Fail(MethodNotFound(method));
}

bool ClientSideConnection::AnswersAtOnce(std::string_view method) const {
  if (method == kMethodRequestPermission) return handler_.AnswersAtOnce(method);
  // This list must match the methods HandleRequest dispatches. One missing here would count as
  // unknown and run on the receive thread, where slow work stops all reading.
  for (std::string_view known : {kMethodTerminalCreate, kMethodTerminalKill, kMethodReadTextFile,
                                 kMethodTerminalRelease, kMethodTerminalOutput, kMethodTerminalWaitForExit,
                                 kMethodWriteTextFile}) {
    if (method == known) return handler_.AnswersAtOnce(method);
  }
  return true;  // refused below
}

bool ClientSideConnection::WantsNotification(std::string_view method) const {
  return method == kMethodSessionUpdate && handler_.WantsSessionUpdates();
}

void ClientSideConnection::HandleNotification(const callctx::Context& ctx, const std::string& method,
                                              const Json& params) {
  if (method != kMethodSessionUpdate) return;
  SessionNotification notification;
  // A notification has no reply, so one that does not decode is dropped and the handler's own
  // status is ignored.
  if (auto status = FromJson(params, notification); !status) return;
  [[maybe_unused]] auto handled = handler_.SessionUpdate(ctx, notification);
}

}  // namespace kavenor::acp
