// The client's building blocks, shared by its sources, its tests and the
// rest of the package.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/acp/connection.hpp"
#include "pkg/acp/types.hpp"
#include "pkg/agentfw/logging.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/chans/chans.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/runtime/acpagent/client.hpp"
#include "pkg/stream/reader.hpp"
#include "pkg/stream/stream.hpp"

namespace kavenor::acpagent {

// The last message or thought chunk delivered to a prompt.
struct loggedACPChunk {
  std::string kind{};
  nlohmann::json contentBlock{};
  bool partial = false;
  bool thought = false;
};

struct updateToken {};

// The prompt in flight of one session.
struct activePrompt {
  std::string sessionID{};
  std::shared_ptr<UpdateQueue> updates = std::make_shared<UpdateQueue>(kPromptUpdateQueueSize);
  // Pinged after each delivery; drives the quiet period.
  chans::Queue<updateToken> signal{1};
  agentfw::Logger logger{};
  std::optional<loggedACPChunk> lastChunk{};  // guarded by the client's state lock
};

// The end reason of an orderly end of the connection.
const errors::Error& errEndOfFile();  // "EOF"

// A call context holding true under this key suppresses the last-chunk
// record of its prompt.
callctx::Context withSuppressLastChunkLog(const callctx::Context& parent, bool suppress);
bool suppressLastChunkLogFromContext(const callctx::Context& ctx);

bool isBenignStdinCloseErr(const errors::Error& err);

// Returns after 20 ms without a ping on signal, or when ctx ends.
void waitForUpdateIdle(const callctx::Context& ctx, chans::Queue<updateToken>& signal);

// --- update kinds and log values ---

// "agent_message_chunk", ..., "usage_update", or "unknown".
std::string_view sessionUpdateKind(const acp::SessionUpdate& update);
std::optional<loggedACPChunk> loggedACPChunkFromUpdate(const acp::SessionUpdate& update);
// The text a block shows in a log line: a text block's trimmed text, "image",
// "audio", "resource_link name=%q uri=%q", "resource" or "unknown".
std::string acpContentBlockLogText(const acp::ContentBlock& block);
// The map describing a block in a log record; values left out when empty.
nlohmann::json acpContentBlockLogValue(const acp::ContentBlock& block);
nlohmann::json logACPResourceLinkBlockValue(const acp::ResourceLink& link);
nlohmann::json acpEmbeddedResourceLogValue(const acp::EmbeddedResourceResource& resource);
// The blocks' log texts, trimmed, without empty and "unknown" ones, joined
// by a blank line.
std::string renderACPContentBlocks(const std::vector<acp::ContentBlock>& blocks);
// Adds acp_content_block (and partial/thought for chunks) to a record.
void logACPUpdateChunkFields(const acp::SessionUpdate& update, std::vector<agentfw::Field>& fields);

// --- the wire tap ---

// The JSON-RPC fields of one line.
struct wireEnvelope {
  std::optional<std::string> method{};
  std::optional<std::string> id{};      // raw JSON text
  std::optional<std::string> params{};  // raw JSON text
  std::optional<std::string> result{};  // raw JSON text
  struct errorObject {
    int64_t code = 0;
    std::string message{};
  };
  std::optional<errorObject> error{};
  const nlohmann::json* paramsValue = nullptr;  // into the decoded line; null when absent
};

// The envelope of one line from its decoding; an error when it is not a
// JSON-RPC envelope. paramsValue points into message.
errors::Result<wireEnvelope> decodeWireEnvelope(std::string_view line, const errors::Result<nlohmann::json>& message);

// The trimmed "sessionId" of params, else the trimmed "threadId".
std::optional<std::string> extractPromptScopedSessionID(const nlohmann::json& params);

// Lines of one direction, decoded and logged in order. The send direction
// is fed the bytes written; the receive direction observes the lines the
// connection reads and shares their decoding.
class wireLogBuffer final : public acp::LineObserver {
 public:
  using UpdateCallback = std::function<void(ExtendedSessionNotification&&)>;
  wireLogBuffer(std::string direction, agentfw::Logger logger, UpdateCallback on_update)
      : direction_(std::move(direction)), logger_(std::move(logger)), on_update_(std::move(on_update)) {}

  void append(std::string_view bytes);
  void ObserveLine(std::string_view line, const errors::Result<nlohmann::json>& message) override;

 private:
  void logLine(std::string_view line, const errors::Result<nlohmann::json>& message);

  const std::string direction_;
  const agentfw::Logger logger_;
  const UpdateCallback on_update_;
  std::mutex mu_;
  std::string buf_;  // guarded by mu_
};

// Writes to the program, then hands what was written to the buffer.
class wireLoggingWriter final : public stream::Writer {
 public:
  wireLoggingWriter(stream::Writer& writer, std::unique_ptr<wireLogBuffer> buffer, agentfw::Logger logger)
      : writer_(writer), buffer_(std::move(buffer)), logger_(std::move(logger)) {}
  errors::Status Write(std::string_view data) override;

 private:
  stream::Writer& writer_;
  std::unique_ptr<wireLogBuffer> buffer_;
  agentfw::Logger logger_;
};

// Reads from the program and logs read failures; the lines read reach the
// receive buffer through the connection, which observes each one before it
// acts on it.
class wireLoggingReader final : public stream::Reader {
 public:
  wireLoggingReader(stream::Reader& reader, agentfw::Logger logger) : reader_(reader), logger_(std::move(logger)) {}
  errors::Result<size_t> Read(char* data, size_t size) override;

 private:
  stream::Reader& reader_;
  agentfw::Logger logger_;
};

// The connection's diagnostic logger: one key=value line per record of
// level debug and above, written to sink.
agentfw::Logger newACPConnectionLogger(stream::Writer& sink);

// --- permissions and session requests ---

// "selected", "cancelled" or "unknown".
std::string_view permissionOutcomeLabel(const acp::RequestPermissionResponse& response);
// The first "reject_once" or "reject_always" option, else a cancellation.
acp::RequestPermissionResponse autoRejectPermission(const acp::RequestPermissionRequest& request);

bool isACPMethodNotFoundError(const errors::Error& err);
bool isACPSessionNotFoundError(const errors::Error& err);
bool isACPSessionAlreadyExistsError(const errors::Error& err);
std::string acpRequestErrorDataString(const nlohmann::json& data);

// A shallow copy; null for an absent or empty map.
nlohmann::json cloneAnyMap(const nlohmann::json& map);

struct sessionRestoreInput {
  std::string sessionID{};
  std::vector<acp::McpServer> mcpServers{};
  nlohmann::json meta{};
};
errors::Result<sessionRestoreInput> normalizeSessionRestoreInput(const std::string& session_id,
                                                                 const std::vector<acp::McpServer>& mcp_servers,
                                                                 const nlohmann::json& meta);

}  // namespace kavenor::acpagent
