// JSON-RPC 2.0 for the protocol: one compact JSON object per line.
//
// A Connection writes each message with one call to its writer, numbers its
// requests with integers and echoes the ids of incoming requests exactly as
// received. A receive task reads lines, matches responses to the requests
// waiting for them and hands the peer's requests and notifications to
// worker tasks, so a slow handler never holds up reading. A call whose
// context ends is abandoned: the peer is sent "$/cancel_request" and the call
// fails with the context's error; a late response to it is ignored. When
// the input ends, every call still waiting fails.
//
// The diagnostic logger receives only method names, ids and sizes: never
// params or results, which carry prompts and credentials.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/acp/codec.hpp"
#include "pkg/acp/types.hpp"
#include "pkg/agentfw/logging.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/chans/chans.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/stream/reader.hpp"
#include "pkg/stream/stream.hpp"

namespace kavenor::acp {

inline constexpr int kErrorParse = -32700;
inline constexpr int kErrorInvalidRequest = -32600;
inline constexpr int kErrorMethodNotFound = -32601;
inline constexpr int kErrorInvalidParams = -32602;
inline constexpr int kErrorInternal = -32603;

// Longest line accepted from the peer.
inline constexpr size_t kMaxLineBytes = 64u << 20;

// Incoming requests that may wait (a permission request asks someone) are
// served by this many worker tasks, started with the connection, from a
// queue of this many places; a full queue holds up reading.
inline constexpr size_t kRequestWorkers = 4;
inline constexpr size_t kRequestQueueSize = 64;

// A JSON-RPC error answer: what the peer sent back for a request, or what a
// handler returns to have it sent. Text: "<message> (code <code>)", then
// ": <data>" when there is data, message and data escaped
// (text::EscapeNonPrintable).
class RequestError final : public errors::Node {
 public:
  RequestError(int code, std::string message, Json data = Json())
      : code_(code), message_(std::move(message)), data_(std::move(data)) {}
  std::string Message() const override;
  int code() const { return code_; }
  const std::string& message() const { return message_; }
  const Json& data() const { return data_; }

 private:
  int code_;
  std::string message_;
  Json data_;
};

errors::Error NewRequestError(int code, std::string message, Json data = Json());
// -32601 "Method not found" with data {"method": method}.
errors::Error MethodNotFound(std::string_view method);
// The RequestError in err's chain, or null.
const RequestError* AsRequestError(const errors::Error& err);

// The failure of every call waiting when the connection ended.
const errors::Error& ErrConnectionClosed();  // "acp connection closed"

// What the peer may ask of this side, one operation per message kind. A
// request's error is sent back as its JSON-RPC error (a RequestError as it
// is, anything else as -32603).
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  virtual errors::Result<Json> HandleRequest(const callctx::Context& ctx, const std::string& method,
                                             const Json& params) = 0;
  virtual void HandleNotification(const callctx::Context& ctx, const std::string& method, const Json& params) = 0;
  // Whether a notification of this method is worth handing to
  // HandleNotification; the others are dropped by the receive task.
  virtual bool WantsNotification(std::string_view /*method*/) const { return true; }
  // Whether a request of this method is answered at once, without waiting
  // on anything (a refusal, say): the receive task then answers it itself
  // instead of queueing it for a worker.
  virtual bool AnswersAtOnce(std::string_view /*method*/) const { return false; }
};

// Sees every non-blank line the receive task reads, trimmed, together with
// its decoding (the parse error when it is not JSON), in order and before
// the connection acts on it: the one decode of the line is shared.
class LineObserver {
 public:
  virtual ~LineObserver() = default;
  virtual void ObserveLine(std::string_view line, const errors::Result<Json>& message) = 0;
};

class Connection {
 public:
  // Nothing runs until Start. reader, writer and the observer (may be null)
  // must outlive the Connection; once started, the reader must reach its
  // end (or be interrupted) before the Connection is destroyed.
  Connection(MessageHandler& handler, stream::Writer& writer, stream::Reader& reader,
             LineObserver* observer = nullptr);
  // Cancels the handlers' context, then joins every task.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts the receive task, the notification task and the request
  // workers; call once, after the handler is fully built. Fails only when
  // the receive or notification task cannot be started (nothing is left
  // running then); fewer workers than asked for still serve requests.
  [[nodiscard]] errors::Status Start();

  void SetLogger(agentfw::Logger logger);
  // The diagnostic logger (disabled until set).
  agentfw::Logger logger() const;

  // Sends a request and waits for its answer: the result, a RequestError, the
  // context's error, a write error or ErrConnectionClosed().
  errors::Result<Json> Call(const callctx::Context& ctx, std::string_view method, Json params);
  errors::Status Notify(std::string_view method, Json params);

  // Fires when the receive task has ended; Err() then tells why (empty for
  // an orderly end of input).
  const chans::Signal& Done() const { return done_; }
  errors::Error Err() const;

 private:
  struct Pending;
  void receiveLoop();
  void handleLine(std::string_view line);
  void handleResponse(const Json& message);
  void handleIncoming(Json message);
  void notificationLoop();
  void requestLoop();
  // Runs the handler for one request and writes its answer.
  void serveRequest(const Json& message);
  void answerRequest(const Json& id, const errors::Result<Json>& result);
  void writeMessage(const Json& message, errors::Status* status);
  void finish(errors::Error reason);
  void stopWorkers();

  MessageHandler& handler_;
  stream::Writer& writer_;
  stream::Reader& reader_;
  LineObserver* const observer_;

  std::mutex write_mu_;
  mutable std::mutex mu_;  // guards pending_, closed_, err_, logger_
  std::map<int64_t, std::shared_ptr<Pending>> pending_;
  bool closed_ = false;
  errors::Error err_;
  agentfw::Logger logger_;
  std::atomic<int64_t> next_id_{0};

  // Incoming notifications are handled in order by one task; incoming
  // requests by a fixed set of workers.
  chans::Queue<Json> notifications_{1024};
  chans::Queue<Json> requests_{kRequestQueueSize};
  std::pair<callctx::Context, callctx::CancelFunc> handler_ctx_;
  std::vector<std::thread> workers_;
  chans::Signal stopping_;  // fired by the destructor: queueing gives up
  chans::Signal done_;
  std::thread notifier_;
  std::thread receiver_;
};

// The client's answers to the agent's requests, in the protocol's slot
// order. The connection decodes the requests this side acts on and passes
// the others as they came.
class ClientHandler {
 public:
  virtual ~ClientHandler() = default;
  virtual errors::Result<Json> CreateTerminal(const callctx::Context& ctx, const Json& params) = 0;
  virtual errors::Result<Json> KillTerminal(const callctx::Context& ctx, const Json& params) = 0;
  virtual errors::Result<Json> ReadTextFile(const callctx::Context& ctx, const Json& params) = 0;
  virtual errors::Result<Json> ReleaseTerminal(const callctx::Context& ctx, const Json& params) = 0;
  virtual errors::Result<RequestPermissionResponse> RequestPermission(const callctx::Context& ctx,
                                                                      const RequestPermissionRequest& request) = 0;
  virtual errors::Status SessionUpdate(const callctx::Context& ctx, const SessionNotification& notification) = 0;
  // False when SessionUpdate would do nothing: "session/update" is then
  // neither decoded nor handed to a worker.
  virtual bool WantsSessionUpdates() const { return true; }
  // Whether the handler answers requests of this method at once, without
  // waiting on anything.
  virtual bool AnswersAtOnce(std::string_view /*method*/) const { return false; }
  virtual errors::Result<Json> TerminalOutput(const callctx::Context& ctx, const Json& params) = 0;
  virtual errors::Result<Json> WaitForTerminalExit(const callctx::Context& ctx, const Json& params) = 0;
  virtual errors::Result<Json> WriteTextFile(const callctx::Context& ctx, const Json& params) = 0;
};

// The client's end of a protocol connection: typed requests towards the
// agent, and the agent's messages routed to a ClientHandler. Unknown request
// methods are answered -32601 and logged; unknown notifications are ignored.
class ClientSideConnection final : private MessageHandler {
 public:
  ClientSideConnection(ClientHandler& handler, stream::Writer& writer, stream::Reader& reader,
                       LineObserver* observer = nullptr)
      : handler_(handler), conn_(*this, writer, reader, observer) {}

  [[nodiscard]] errors::Status Start() { return conn_.Start(); }
  void SetLogger(agentfw::Logger logger) { conn_.SetLogger(std::move(logger)); }
  Connection& connection() { return conn_; }

  // A typed request: the record is encoded, the answer decoded.
  template <class Response, class RequestRecord>
  errors::Result<Response> Request(const callctx::Context& ctx, std::string_view method, const RequestRecord& request) {
    auto result = conn_.Call(ctx, method, ToJson(request));
    if (!result) return errors::Fail(result.error());
    Response response{};
    if (auto status = FromJson(*result, response); !status) return errors::Fail(status.error());
    return response;
  }
  // A request whose answer carries nothing this side uses.
  errors::Status RequestNoResult(const callctx::Context& ctx, std::string_view method, Json params) {
    auto result = conn_.Call(ctx, method, std::move(params));
    if (!result) return errors::Fail(result.error());
    return {};
  }

 private:
  errors::Result<Json> HandleRequest(const callctx::Context& ctx, const std::string& method,
                                     const Json& params) override;
  void HandleNotification(const callctx::Context& ctx, const std::string& method, const Json& params) override;
  bool WantsNotification(std::string_view method) const override;
  bool AnswersAtOnce(std::string_view method) const override;

  ClientHandler& handler_;
  Connection conn_;
};

}  // namespace kavenor::acp
