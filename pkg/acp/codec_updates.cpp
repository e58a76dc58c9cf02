// Session updates and the notification that carries them.
#include "pkg/acp/codec.hpp"
#include "pkg/acp/codec_fields.hpp"

namespace kavenor::acp {

using namespace detail;  // the shared field readers and writers

// Records that occur only inside others.
static errors::Status FromJson(const Json& j, PlanEntry& out);
// These overloads have internal linkage, so code elsewhere reaches the payloads through the
// SessionUpdate and Plan overloads. The definitions stand further down, and a signature changed in
// one place must be changed in both.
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

constexpr auto kNonEmpty = Presence::kNonEmpty;

// The same table goes to WriteTagged and ReadTagged, so an alternative added here is known in both
// directions. An entry pairs a wire tag with the SessionUpdate member that holds its payload:
// "plan" leads to SessionUpdate::Plan. Renaming a tag breaks peers that still send or expect the
// old one.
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

// ReadRecord and WriteRecord both work from this description, so a key changed here changes in
// both directions at once. The same holds for the descriptions below. A chunk without messageId
// still decodes, one without content does not.
constexpr auto kContentChunk =
    Describe("content chunk", Field{"content", &ContentChunk::Content, kRequired},
             Field{"messageId", &ContentChunk::MessageId}, Field{kMetaKey, &ContentChunk::Meta});

// A tool call always has a title; kind and status are sent when known.
constexpr auto kToolCall =
    Describe("tool call", Field{"toolCallId", &ToolCall::ToolCallId, kRequired}, Field{"title", &ToolCall::Title},
             Field{"kind", &ToolCall::Kind, kNonEmpty}, Field{"status", &ToolCall::Status, kNonEmpty},
             Field{"content", &ToolCall::Content}, Field{"locations", &ToolCall::Locations},
             Field{"rawInput", &ToolCall::RawInput}, Field{"rawOutput", &ToolCall::RawOutput},
             Field{kMetaKey, &ToolCall::Meta});

// Unlike in kToolCall, kind and status carry no kNonEmpty here, and nothing but the id is
// required. An update can therefore name just what changed: {"toolCallId": "t1", "title": "Build"}
// decodes without content or status.
constexpr auto kToolCallUpdate =
    Describe("tool call update", Field{"toolCallId", &ToolCallUpdate::ToolCallId, kRequired},
             Field{"title", &ToolCallUpdate::Title}, Field{"kind", &ToolCallUpdate::Kind},
             Field{"status", &ToolCallUpdate::Status}, Field{"content", &ToolCallUpdate::Content},
             Field{"locations", &ToolCallUpdate::Locations}, Field{"rawInput", &ToolCallUpdate::RawInput},
             Field{"rawOutput", &ToolCallUpdate::RawOutput}, Field{kMetaKey, &ToolCallUpdate::Meta});

constexpr auto kPlanEntry = Describe("plan entry", Field{"content", &PlanEntry::Content, kRequired},
                                     Field{"priority", &PlanEntry::Priority}, Field{"status", &PlanEntry::Status},
                                     Field{kMetaKey, &PlanEntry::Meta});

// A plan without entries is accepted, whereas the command and option updates insist on their list.
constexpr auto kPlan = Describe("plan", Field{"entries", &Plan::Entries}, Field{kMetaKey, &Plan::Meta});

constexpr auto kCurrentModeUpdate =
    Describe("current mode update", Field{"currentModeId", &CurrentModeUpdate::CurrentModeId, kRequired},
             Field{kMetaKey, &CurrentModeUpdate::Meta});

// No field is required, so a title or an updatedAt can arrive alone.
constexpr auto kSessionInfoUpdate =
    Describe("session info update", Field{"title", &SessionInfoUpdate::Title},
             Field{"updatedAt", &SessionInfoUpdate::UpdatedAt}, Field{kMetaKey, &SessionInfoUpdate::Meta});

// A usage update that has used but not size, or the reverse, does not decode; cost may be left
// out.
constexpr auto kUsageUpdate =
    Describe("usage update", Field{"used", &UsageUpdate::Used, kRequired},
             Field{"size", &UsageUpdate::Size, kRequired}, Field{"cost", &UsageUpdate::Cost},
             Field{kMetaKey, &UsageUpdate::Meta});

// The update key must be present, but its payload may still fail to decode and be left unset, so
// users of Update must be ready to find no alternative in it.
constexpr auto kSessionNotification =
    Describe("session notification", Field{"sessionId", &SessionNotification::SessionId, kRequired},
             Field{"update", &SessionNotification::Update, kRequired}, Field{kMetaKey, &SessionNotification::Meta});

// An update holding one list, which must be a list.
template <class T>
errors::Status ReadListUpdate(const Json& j, std::string_view record, std::string_view key, T& out, Json& list) {
  // The reader remembers failures and Done reports them at the end, which is why the steps are not
  // checked one by one. After a failure the record may be partly filled, so callers must look at
  // the status first.
  FieldReader r(j, record);
  r.RequiredArray(key, list);
  r.Meta(out.Meta);
  return r.Done();
}

}  // namespace

static errors::Status FromJson(const Json& j, PlanEntry& out) { return ReadRecord(kPlanEntry, j, out); }
static Json ToJson(const PlanEntry& v) { return WriteRecord(kPlanEntry, v); }

// The commands stay a raw Json array: their entries are not decoded here, so whoever uses them
// must check their shape.
static errors::Status FromJson(const Json& j, AvailableCommandsUpdate& out) {
  return ReadListUpdate(j, "available commands update", "availableCommands", out, out.AvailableCommands);
}
// Puts the stored array back as it is, so command fields unknown to this program survive a read
// followed by a write.
static Json ToJson(const AvailableCommandsUpdate& v) {
  return WithMeta(Json{{"availableCommands", v.AvailableCommands}}, v.Meta);
}

static errors::Status FromJson(const Json& j, CurrentModeUpdate& out) {
  return ReadRecord(kCurrentModeUpdate, j, out);
}
static Json ToJson(const CurrentModeUpdate& v) { return WriteRecord(kCurrentModeUpdate, v); }

// The list is required; options in it that do not decode are skipped.
static errors::Status FromJson(const Json& j, ConfigOptionUpdate& out) {
  FieldReader r(j, "config option update");
  // Checks the list itself before its items: a missing key or a value such as {} fails the record,
  // while [] passes and yields no options.
  if (const Json* list = r.Find("configOptions"); list == nullptr || !list->is_array()) r.Fail("configOptions");
  r.List("configOptions", out.ConfigOptions, false);
  r.Meta(out.Meta);
  return r.Done();
}
static Json ToJson(const ConfigOptionUpdate& v) {
  // Writes the decoded options rather than the received ones, so an option skipped on reading is
  // gone: three received with one undecodable are written as two.
  return WithMeta(Json{{"configOptions", ListJson(v.ConfigOptions)}}, v.Meta);
}

static errors::Status FromJson(const Json& j, SessionInfoUpdate& out) {
  return ReadRecord(kSessionInfoUpdate, j, out);
}
static Json ToJson(const SessionInfoUpdate& v) { return WriteRecord(kSessionInfoUpdate, v); }

Json ToJson(const ContentChunk& v) { return WriteRecord(kContentChunk, v); }
errors::Status FromJson(const Json& j, ContentChunk& out) { return ReadRecord(kContentChunk, j, out); }

Json ToJson(const ToolCall& v) { return WriteRecord(kToolCall, v); }
errors::Status FromJson(const Json& j, ToolCall& out) { return ReadRecord(kToolCall, j, out); }

Json ToJson(const ToolCallUpdate& v) { return WriteRecord(kToolCallUpdate, v); }
errors::Status FromJson(const Json& j, ToolCallUpdate& out) { return ReadRecord(kToolCallUpdate, j, out); }

Json ToJson(const Plan& v) { return WriteRecord(kPlan, v); }
errors::Status FromJson(const Json& j, Plan& out) { return ReadRecord(kPlan, j, out); }

Json ToJson(const UsageUpdate& v) { return WriteRecord(kUsageUpdate, v); }
errors::Status FromJson(const Json& j, UsageUpdate& out) { return ReadRecord(kUsageUpdate, j, out); }

// The tag key written here must stay the same as the one FromJson below reads first.
Json ToJson(const SessionUpdate& v) { return WriteTagged(v, "sessionUpdate", kUpdateKinds); }

errors::Status FromJson(const Json& j, SessionUpdate& out) {
  FieldReader r(j, "session update");
  std::string kind;
  r.RequiredString("sessionUpdate", kind);
  // The tag is needed to choose an alternative, so a missing or non-string one fails here. That is
  // stricter than for a bad payload: {"title": "x"} fails, while {"sessionUpdate": "usage_update"}
  // without its counts succeeds with nothing set.
  if (auto status = r.Done(); !status) return status;
  // An update whose fields do not decode is left unset rather than failing
  // the whole notification: the raw params still carry it.
  return ReadTagged(j, kind, out, BadAlternative::kReadsAsUnknown, kUpdateKinds);
}

Json ToJson(const SessionNotification& v) { return WriteRecord(kSessionNotification, v); }
// Decoding descends from here: the update field goes through FromJson for SessionUpdate, which
// picks the payload's own overload by its tag.
errors::Status FromJson(const Json& j, SessionNotification& out) { return ReadRecord(kSessionNotification, j, out); }

}  // namespace kavenor::acp
