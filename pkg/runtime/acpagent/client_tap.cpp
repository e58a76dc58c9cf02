// The wire tap: every line exchanged with the agent program is decoded once
// and logged; received session updates are handed to the client before the
// connection acts on the line, sharing the connection's decoding of it.
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "pkg/acp/codec.hpp"
#include "pkg/jsontext/jsontext.hpp"
#include "pkg/runtime/acpagent/client_internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::acpagent {
namespace {

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// The end of the string that starts at s[i] (a quote): the first quote
// after it that an odd run of backslashes does not escape.
size_t skipString(std::string_view s, size_t i) {
  for (size_t quote = s.find('"', i + 1); quote != std::string_view::npos; quote = s.find('"', quote + 1)) {
    size_t backslashes = 0;
    while (quote - backslashes > i + 1 && s[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
  }
  return s.size();
}

// The end of the JSON value that starts at s[i].
size_t skipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = skipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
         s[i] != '\r' && s[i] != '\n') {
    ++i;
  }
  return i;
}

// The text of the top-level members of a JSON object known to be valid,
// exactly as written; the last of duplicate keys wins, as in decoding.
struct rawMembers {
  std::optional<std::string_view> id, params, result;
};

rawMembers scanMembers(std::string_view line) {
  rawMembers found;
  size_t i = skipSpace(line, 0);
  if (i >= line.size() || line[i] != '{') return found;
  i = skipSpace(line, i + 1);
  while (i < line.size() && line[i] == '"') {
    const size_t key_start = i;
    size_t key_end = skipString(line, i);
    std::string_view raw_key = line.substr(i + 1, key_end - i - 2);
    i = skipSpace(line, key_end);
    if (i >= line.size() || line[i] != ':') break;
    size_t value_start = skipSpace(line, i + 1);
    size_t value_end = skipValue(line, value_start);
    std::string_view value = line.substr(value_start, value_end - value_start);
    // Keys with escapes are compared after decoding.
    std::string key(raw_key);
    if (raw_key.find('\\') != std::string_view::npos) {
      auto decoded = jsontext::Parse(line.substr(key_start, key_end - key_start));
      if (decoded && decoded->is_string()) key = decoded->get<std::string>();
    }
    if (key == "id") found.id = value;
    if (key == "params") found.params = value;
    if (key == "result") found.result = value;
    i = skipSpace(line, value_end);
    if (i < line.size() && line[i] == ',') i = skipSpace(line, i + 1);
  }
  return found;
}

std::string rpcKind(const wireEnvelope& envelope) {
  if (envelope.method && envelope.id) return "request";
  if (envelope.method) return "notification";
  if (envelope.id) return "response";
  return "unknown";
}

}  // namespace

errors::Result<wireEnvelope> decodeWireEnvelope(std::string_view line,
                                              const errors::Result<nlohmann::json>& decoded) {
  if (!decoded) return errors::Fail(decoded.error());
  if (!decoded->is_object()) return errors::Fail(errors::New("json: cannot unmarshal non-object into wire envelope"));
  wireEnvelope envelope;
  const nlohmann::json& message = *decoded;
  if (auto method = message.find("method"); method != message.end() && !method->is_null()) {
    if (!method->is_string()) return errors::Fail(errors::New("json: cannot unmarshal method into string"));
    envelope.method = method->get<std::string>();
  }
  if (auto error = message.find("error"); error != message.end() && !error->is_null()) {
    if (!error->is_object()) return errors::Fail(errors::New("json: cannot unmarshal error into object"));
    wireEnvelope::errorObject object;
    if (auto code = error->find("code"); code != error->end() && code->is_number_integer()) {
      object.code = code->get<int64_t>();
    }
    if (auto text = error->find("message"); text != error->end() && text->is_string()) {
      object.message = text->get<std::string>();
    }
    envelope.error = std::move(object);
  }
  // Raw members keep the agent's own text; invalid UTF-8 becomes U+FFFD.
  rawMembers raw = scanMembers(line);
  auto keep = [](std::optional<std::string_view> value) -> std::optional<std::string> {
    if (!value || value->empty()) return std::nullopt;
    return text::ValidUTF8(*value) ? std::string(*value) : text::SanitizeUTF8(*value);
  };
  envelope.id = keep(raw.id);
  envelope.params = keep(raw.params);
  envelope.result = keep(raw.result);
  if (auto params = message.find("params"); params != message.end()) envelope.paramsValue = &*params;
  return envelope;
}

std::optional<std::string> extractPromptScopedSessionID(const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  for (const char* key : {"sessionId", "threadId"}) {
    auto value = params.find(key);
    if (value == params.end() || !value->is_string()) continue;
    std::string id = text::TrimSpace(value->get<std::string>());
    if (!id.empty()) return id;
  }
  return std::nullopt;
}

void wireLogBuffer::append(std::string_view bytes) {
  std::lock_guard lock(mu_);
  buf_.append(bytes);
  size_t start = 0;
  for (;;) {
    size_t newline = buf_.find('\n', start);
    if (newline == std::string::npos) break;
    std::string_view line = text::TrimSpaceView(std::string_view(buf_).substr(start, newline - start));
    start = newline + 1;
    if (!line.empty()) logLine(line, jsontext::Parse(line));
  }
  buf_.erase(0, start);
}

void wireLogBuffer::ObserveLine(std::string_view line, const errors::Result<nlohmann::json>& message) {
  std::lock_guard lock(mu_);
  logLine(line, message);
}

void wireLogBuffer::logLine(std::string_view line, const errors::Result<nlohmann::json>& message) {
  auto envelope = decodeWireEnvelope(line, message);
  if (!envelope) {
    logger_.Warn("failed to decode acp wire payload", {{"direction", direction_}, {"error", envelope.error().Text()}});
    return;
  }
  const bool trace = logger_.Enabled(agentfw::Level::kTrace);
  if (direction_ == "recv" && on_update_ && envelope->params && envelope->paramsValue != nullptr) {
    const std::string method = envelope->method.value_or("");
    if (method == acp::kMethodSessionUpdate) {
      auto notification = acp::Decode<acp::SessionNotification>(*envelope->paramsValue);
      if (!notification) {
        logger_.Warn("failed to decode ordered session update", {{"error", notification.error().Text()}});
      } else {
        // The raw params are needed again only by the trace record below.
        std::string raw = trace ? *envelope->params : std::move(*envelope->params);
        on_update_(ExtendedSessionNotification{std::move(*notification), std::move(raw), method});
      }
    } else if (auto session_id = extractPromptScopedSessionID(*envelope->paramsValue)) {
      ExtendedSessionNotification forwarded;
      forwarded.SessionNotification.SessionId = std::move(*session_id);
      forwarded.Raw = *envelope->params;
      forwarded.Method = method;
      on_update_(std::move(forwarded));
    }
  }
  if (!trace) return;
  std::vector<agentfw::Field> fields = {{"direction", direction_}, {"rpc_kind", rpcKind(*envelope)}};
  if (envelope->method) fields.push_back({"method", *envelope->method});
  if (envelope->id) fields.push_back({"id", text::TrimSpace(*envelope->id)});
  auto embed = [&](const char* key, const std::optional<std::string>& raw) {
    if (!raw) return;
    auto value = jsontext::Parse(*raw);
    fields.push_back({key, value ? *value : nlohmann::json(*raw)});
  };
  embed("params", envelope->params);
  embed("result", envelope->result);
  if (envelope->error) {
    fields.push_back({"error_code", envelope->error->code});
    fields.push_back({"error_message", envelope->error->message});
  }
  logger_.Trace("acp wire", std::move(fields));
}

errors::Status wireLoggingWriter::Write(std::string_view data) {
  // The writer writes all or fails; a failed write is not passed on.
  errors::Status written = writer_.Write(data);
  if (!written) {
    logger_.Warn("failed to write acp stream", {{"error", written.error().Text()}});
    return written;
  }
  // What was sent is decoded only to be traced; a prompt can carry a whole
  // change, and buffering and parsing it costs as much memory again.
  if (logger_.Enabled(agentfw::Level::kTrace)) buffer_->append(data);
  return written;
}

errors::Result<size_t> wireLoggingReader::Read(char* data, size_t size) {
  auto n = reader_.Read(data, size);
  if (!n) logger_.Warn("failed to read acp stream", {{"error", n.error().Text()}});
  return n;
}

namespace {

// One key=value line per record: time, level, msg, then the fields.
class textHandler final : public agentfw::Handler {
 public:
  explicit textHandler(stream::Writer& sink) : sink_(sink) {}
  bool Enabled(agentfw::Level level) const override { return level >= agentfw::Level::kDebug; }
  void Handle(const agentfw::Record& record) override {
    std::string line = "time=" + timestamp(record.Time) + " level=" + std::string(agentfw::LevelName(record.Level)) +
                       " msg=" + quoteIfNeeded(record.Message);
    for (const agentfw::Field& field : record.Fields) {
      line += " " + field.Key + "=";
      line += field.Value.is_string() ? quoteIfNeeded(field.Value.get<std::string>()) : acp::Compact(field.Value);
    }
    line += "\n";
    [[maybe_unused]] auto written = sink_.Write(line);
  }

 private:
  // Values may be the agent's words (an unknown method, a stray id): any
  // character that is not printable has them quoted, and so escaped.
  static std::string quoteIfNeeded(const std::string& value) {
    const bool plain = !value.empty() && value.find_first_of(" =\"") == std::string::npos &&
                       text::EscapeNonPrintable(value) == value;
    return plain ? value : text::Quote(value);
  }
  static std::string timestamp(std::chrono::system_clock::time_point when) {
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, millis % 1000);
  }

  stream::Writer& sink_;
};

}  // namespace

agentfw::Logger newACPConnectionLogger(stream::Writer& sink) {
  return agentfw::Logger(std::make_shared<textHandler>(sink));
}

}  // namespace kavenor::acpagent
