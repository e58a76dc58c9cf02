// Session updates and the notification that carries them.
#include "pkg/acp/codec.hpp"
#include "pkg/acp/codec_fields.hpp"

namespace kavenor::acp {

using detail::Alternative;
using detail::FieldReader;
using detail::ListJson;
using detail::PutNonEmpty;
using detail::PutOptional;
using detail::PutRaw;
using detail::WithMeta;

// Records that occur only inside others.
static errors::Status FromJson(const Json& j, PlanEntry& out);
static errors::Status FromJson(const Json& j, AvailableCommandsUpdate& out);
static errors::Status FromJson(const Json& j, CurrentModeUpdate& out);
static errors::Status FromJson(const Json& j, ConfigOptionUpdate& out);
static errors::Status FromJson(const Json& j, SessionInfoUpdate& out);
static Json ToJson(const PlanEntry& v);
static Json ToJson(const AvailableCommandsUpdate& v);
static Json ToJson(const CurrentModeUpdate& v);
static Json ToJson(const ConfigOptionUpdate& v);
static Json ToJson(const SessionInfoUpdate& v);

namespace {

const auto kUpdateKinds = std::tuple{
    Alternative{"user_message_chunk", &SessionUpdate::UserMessageChunk},
    Alternative{"agent_message_chunk", &SessionUpdate::AgentMessageChunk},
    Alternative{"agent_thought_chunk", &SessionUpdate::AgentThoughtChunk},
    Alternative{"tool_call", &SessionUpdate::ToolCall},
    Alternative{"tool_call_update", &SessionUpdate::ToolCallUpdate},
    Alternative{"plan", &SessionUpdate::Plan},
    Alternative{"available_commands_update", &SessionUpdate::AvailableCommandsUpdate},
    Alternative{"current_mode_update", &SessionUpdate::CurrentModeUpdate},
    Alternative{"config_option_update", &SessionUpdate::ConfigOptionUpdate},
    Alternative{"session_info_update", &SessionUpdate::SessionInfoUpdate},
    Alternative{"usage_update", &SessionUpdate::UsageUpdate},
};

// A tool call and its update share everything after the title, kind and
// status.
template <class T>
Json WithToolCallDetails(Json j, const T& v) {
  PutRaw(j, "content", v.Content);
  PutRaw(j, "locations", v.Locations);
  PutRaw(j, "rawInput", v.RawInput);
  PutRaw(j, "rawOutput", v.RawOutput);
  return WithMeta(std::move(j), v.Meta);
}

template <class T>
errors::Status ReadToolCall(const Json& j, std::string_view record, T& out) {
  FieldReader r(j, record);
  r.RequiredString("toolCallId", out.ToolCallId);
  r.String("title", out.Title);
  r.String("kind", out.Kind);
  r.String("status", out.Status);
  r.Raw("content", out.Content);
  r.Raw("locations", out.Locations);
  r.Raw("rawInput", out.RawInput);
  r.Raw("rawOutput", out.RawOutput);
  r.Meta(out.Meta);
  return r.Done();
}

}  // namespace

static errors::Status FromJson(const Json& j, PlanEntry& out) {
  FieldReader r(j, "plan entry");
  r.RequiredString("content", out.Content);
  r.String("priority", out.Priority);
  r.String("status", out.Status);
  r.Meta(out.Meta);
  return r.Done();
}

static Json ToJson(const PlanEntry& v) {
  return WithMeta(Json{{"content", v.Content}, {"priority", v.Priority}, {"status", v.Status}}, v.Meta);
}

static errors::Status FromJson(const Json& j, AvailableCommandsUpdate& out) {
  FieldReader r(j, "available commands update");
  r.RequiredArray("availableCommands", out.AvailableCommands);
  r.Meta(out.Meta);
  return r.Done();
}

static Json ToJson(const AvailableCommandsUpdate& v) {
  return WithMeta(Json{{"availableCommands", v.AvailableCommands}}, v.Meta);
}

static errors::Status FromJson(const Json& j, CurrentModeUpdate& out) {
  FieldReader r(j, "current mode update");
  r.RequiredString("currentModeId", out.CurrentModeId);
  r.Meta(out.Meta);
  return r.Done();
}

static Json ToJson(const CurrentModeUpdate& v) { return WithMeta(Json{{"currentModeId", v.CurrentModeId}}, v.Meta); }

static errors::Status FromJson(const Json& j, ConfigOptionUpdate& out) {
  FieldReader r(j, "config option update");
  r.RequiredArray("configOptions", out.ConfigOptions);
  r.Meta(out.Meta);
  return r.Done();
}

static Json ToJson(const ConfigOptionUpdate& v) { return WithMeta(Json{{"configOptions", v.ConfigOptions}}, v.Meta); }

static errors::Status FromJson(const Json& j, SessionInfoUpdate& out) {
  FieldReader r(j, "session info update");
  r.String("title", out.Title);
  r.String("updatedAt", out.UpdatedAt);
  r.Meta(out.Meta);
  return r.Done();
}

static Json ToJson(const SessionInfoUpdate& v) {
  Json j = Json::object();
  PutOptional(j, "title", v.Title);
  PutOptional(j, "updatedAt", v.UpdatedAt);
  return WithMeta(std::move(j), v.Meta);
}

Json ToJson(const ContentChunk& v) {
  Json j{{"content", ToJson(v.Content)}};
  PutOptional(j, "messageId", v.MessageId);
  return WithMeta(std::move(j), v.Meta);
}

errors::Status FromJson(const Json& j, ContentChunk& out) {
  FieldReader r(j, "content chunk");
  r.Record("content", out.Content, true);
  r.String("messageId", out.MessageId);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const ToolCall& v) {
  Json j{{"toolCallId", v.ToolCallId}, {"title", v.Title}};
  PutNonEmpty(j, "kind", v.Kind);
  PutNonEmpty(j, "status", v.Status);
  return WithToolCallDetails(std::move(j), v);
}

errors::Status FromJson(const Json& j, ToolCall& out) { return ReadToolCall(j, "tool call", out); }

Json ToJson(const ToolCallUpdate& v) {
  Json j{{"toolCallId", v.ToolCallId}};
  PutOptional(j, "title", v.Title);
  PutOptional(j, "kind", v.Kind);
  PutOptional(j, "status", v.Status);
  return WithToolCallDetails(std::move(j), v);
}

errors::Status FromJson(const Json& j, ToolCallUpdate& out) { return ReadToolCall(j, "tool call update", out); }

Json ToJson(const Plan& v) { return WithMeta(Json{{"entries", ListJson(v.Entries)}}, v.Meta); }

errors::Status FromJson(const Json& j, Plan& out) {
  FieldReader r(j, "plan");
  r.List("entries", out.Entries, false);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const UsageUpdate& v) {
  Json j{{"used", v.Used}, {"size", v.Size}};
  PutRaw(j, "cost", v.Cost);
  return WithMeta(std::move(j), v.Meta);
}

errors::Status FromJson(const Json& j, UsageUpdate& out) {
  FieldReader r(j, "usage update");
  r.RequiredUint("used", out.Used);
  r.RequiredUint("size", out.Size);
  r.Raw("cost", out.Cost);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const SessionUpdate& v) { return detail::WriteTagged(v, "sessionUpdate", kUpdateKinds); }

errors::Status FromJson(const Json& j, SessionUpdate& out) {
  FieldReader r(j, "session update");
  std::string kind;
  r.RequiredString("sessionUpdate", kind);
  if (auto status = r.Done(); !status) return status;
  // An update whose fields do not decode is left unset rather than failing
  // the whole notification: the raw params still carry it.
  return detail::ReadTagged(j, kind, out, detail::BadAlternative::kReadsAsUnknown, kUpdateKinds);
}

Json ToJson(const SessionNotification& v) {
  return WithMeta(Json{{"sessionId", v.SessionId}, {"update", ToJson(v.Update)}}, v.Meta);
}

errors::Status FromJson(const Json& j, SessionNotification& out) {
  FieldReader r(j, "session notification");
  r.RequiredString("sessionId", out.SessionId);
  r.Record("update", out.Update, true);
  r.Meta(out.Meta);
  return r.Done();
}

}  // namespace kavenor::acp
