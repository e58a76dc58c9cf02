// Session requests and responses, with the MCP servers they carry.
#include "pkg/acp/codec.hpp"
#include "pkg/acp/codec_fields.hpp"

namespace kavenor::acp {

using namespace detail;  // the shared field readers and writers

// Records that occur only inside others.
static errors::Status FromJson(const Json& j, EnvVariable& out);
static errors::Status FromJson(const Json& j, HttpHeader& out);
static errors::Status FromJson(const Json& j, McpServerHttp& out);
static errors::Status FromJson(const Json& j, McpServerStdio& out);
static errors::Status FromJson(const Json& j, ModelInfo& out);
static errors::Status FromJson(const Json& j, SessionMode& out);
static errors::Status FromJson(const Json& j, SessionConfigSelectOption& out);
static errors::Status FromJson(const Json& j, SessionConfigSelectGroup& out);
static Json ToJson(const EnvVariable& v);
static Json ToJson(const HttpHeader& v);
static Json ToJson(const McpServerHttp& v);
static Json ToJson(const McpServerStdio& v);
static Json ToJson(const ModelInfo& v);
static Json ToJson(const SessionMode& v);
static Json ToJson(const SessionConfigSelectOption& v);
static Json ToJson(const SessionConfigSelectGroup& v);

namespace {

// Environment variables travel as a list of name and value pairs, not as an object keyed by name,
// and both halves are required.
constexpr auto kEnvVariable = Describe("env variable", Field{"name", &EnvVariable::Name, kRequired},
                                       Field{"value", &EnvVariable::Value, kRequired});

constexpr auto kHttpHeader = Describe("http header", Field{"name", &HttpHeader::Name, kRequired},
                                      Field{"value", &HttpHeader::Value, kRequired});

// Both kinds of server share the record name: errors read the same
// whichever transport the agent was given.
constexpr auto kMcpServerHttp = Describe("mcp server", Field{"name", &McpServerHttp::Name, kRequired},
                                         Field{"url", &McpServerHttp::Url, kRequired},
                                         Field{"headers", &McpServerHttp::Headers});

// The table has no "type" key. Its absence on the wire is what marks a stdio server, so nothing is
// lost when one is written back.
constexpr auto kMcpServerStdio =
    Describe("mcp server", Field{"name", &McpServerStdio::Name, kRequired},
             Field{"command", &McpServerStdio::Command, kRequired}, Field{"args", &McpServerStdio::Args},
             Field{"env", &McpServerStdio::Env});

// The server list is lenient: an entry that does not decode is skipped, so a session whose only
// server is {"command":"c"}, with no name, decodes with an empty list. That empty list is then
// written as [].
constexpr auto kNewSessionRequest =
    Describe("session/new request", Field{"cwd", &NewSessionRequest::Cwd, kRequired},
             Field{"mcpServers", &NewSessionRequest::McpServers}, Field{kMetaKey, &NewSessionRequest::Meta});

constexpr auto kLoadSessionRequest =
    Describe("session/load request", Field{"sessionId", &LoadSessionRequest::SessionId, kRequired},
             Field{"cwd", &LoadSessionRequest::Cwd, kRequired},
             Field{"mcpServers", &LoadSessionRequest::McpServers}, Field{kMetaKey, &LoadSessionRequest::Meta});

// Only the id is needed to select a model, so a missing name or description does not reject the
// entry.
constexpr auto kModelInfo = Describe("model info", Field{"modelId", &ModelInfo::ModelId, kRequired},
                                     Field{"name", &ModelInfo::Name}, Field{"description", &ModelInfo::Description});

constexpr auto kSessionMode = Describe("session mode", Field{"id", &SessionMode::Id, kRequired},
                                       Field{"name", &SessionMode::Name},
                                       Field{"description", &SessionMode::Description});

// The current id is required, which decides the fate of the whole record inside a session
// response: {"availableModels":[]} does not decode, and the response then carries no models at
// all.
constexpr auto kSessionModelState =
    Describe("session model state", Field{"currentModelId", &SessionModelState::CurrentModelId, kRequired},
             Field{"availableModels", &SessionModelState::AvailableModels});

constexpr auto kSessionModeState =
    Describe("session mode state", Field{"currentModeId", &SessionModeState::CurrentModeId, kRequired},
             Field{"availableModes", &SessionModeState::AvailableModes});

constexpr auto kSetSessionModelRequest =
    Describe("session/set_model request", Field{"sessionId", &SetSessionModelRequest::SessionId, kRequired},
             Field{"modelId", &SetSessionModelRequest::ModelId, kRequired});

constexpr auto kSetSessionModeRequest =
    Describe("session/set_mode request", Field{"sessionId", &SetSessionModeRequest::SessionId, kRequired},
             Field{"modeId", &SetSessionModeRequest::ModeId, kRequired});

// Both the value and its display name are required. An entry lacking either is skipped by the
// option decoder below, not reported.
constexpr auto kSessionConfigSelectOption =
    Describe("session config value", Field{"value", &SessionConfigSelectOption::Value, kRequired},
             Field{"name", &SessionConfigSelectOption::Name, kRequired},
             Field{"description", &SessionConfigSelectOption::Description},
             Field{kMetaKey, &SessionConfigSelectOption::Meta});

// A group needs its own name as well as its id, so {"group":"g","options":[]} does not decode and
// is skipped by the option decoder.
constexpr auto kSessionConfigSelectGroup =
    Describe("session config value group", Field{"group", &SessionConfigSelectGroup::Group, kRequired},
             Field{"name", &SessionConfigSelectGroup::Name, kRequired},
             Field{"options", &SessionConfigSelectGroup::Options}, Field{kMetaKey, &SessionConfigSelectGroup::Meta});

// All three keys are required, since the change makes no sense without the session, the option or
// the new value.
constexpr auto kSetSessionConfigOptionRequest =
    Describe("session/set_config_option request",
             Field{"sessionId", &SetSessionConfigOptionRequest::SessionId, kRequired},
             Field{"configId", &SetSessionConfigOptionRequest::ConfigId, kRequired},
             Field{"value", &SetSessionConfigOptionRequest::Value, kRequired});

// Fields shared by the session responses; "configOptions" counts only as a
// list.
template <class T>
void ReadSessionState(FieldReader& r, T& out) {
  // A models or modes record that does not decode is left unset and raises no error, so a session
  // can still be opened when only this extra state is malformed.
  r.OptionalRecord("models", out.Models);
  r.OptionalRecord("modes", out.Modes);
  r.OptionalList("configOptions", out.ConfigOptions);
  r.Meta(out.Meta);
}

// Tests whether the list is set, not whether it has entries: a list that is set but empty is
// written as [], while an unset one leaves the key out. The two cases stay distinct on the wire.
template <class T>
void PutConfigOptions(Json& j, const std::optional<std::vector<T>>& options) {
  if (options) j["configOptions"] = ListJson(*options);
}

// The counterpart of ReadSessionState, and the two must cover the same keys. The caller passes an
// object already holding the keys of its own response, {"sessionId":...} for a new session or {}
// for a resumed one, and the shared keys are added to that copy.
template <class T>
Json WithSessionState(Json j, const T& v) {
  PutRecord(j, "models", v.Models);
  PutRecord(j, "modes", v.Modes);
  PutConfigOptions(j, v.ConfigOptions);
  PutMeta(j, v.Meta);
  return j;
}

}  // namespace

static errors::Status FromJson(const Json& j, EnvVariable& out) { return ReadRecord(kEnvVariable, j, out); }
static Json ToJson(const EnvVariable& v) { return WriteRecord(kEnvVariable, v); }

static errors::Status FromJson(const Json& j, HttpHeader& out) { return ReadRecord(kHttpHeader, j, out); }
static Json ToJson(const HttpHeader& v) { return WriteRecord(kHttpHeader, v); }

static errors::Status FromJson(const Json& j, McpServerHttp& out) { return ReadRecord(kMcpServerHttp, j, out); }
static Json ToJson(const McpServerHttp& v) { return WriteRecord(kMcpServerHttp, v); }

static errors::Status FromJson(const Json& j, McpServerStdio& out) { return ReadRecord(kMcpServerStdio, j, out); }
static Json ToJson(const McpServerStdio& v) { return WriteRecord(kMcpServerStdio, v); }

static errors::Status FromJson(const Json& j, ModelInfo& out) { return ReadRecord(kModelInfo, j, out); }
static Json ToJson(const ModelInfo& v) { return WriteRecord(kModelInfo, v); }

static errors::Status FromJson(const Json& j, SessionMode& out) { return ReadRecord(kSessionMode, j, out); }
static Json ToJson(const SessionMode& v) { return WriteRecord(kSessionMode, v); }

static errors::Status FromJson(const Json& j, SessionConfigSelectOption& out) {
  return ReadRecord(kSessionConfigSelectOption, j, out);
}
static Json ToJson(const SessionConfigSelectOption& v) { return WriteRecord(kSessionConfigSelectOption, v); }

static errors::Status FromJson(const Json& j, SessionConfigSelectGroup& out) {
  return ReadRecord(kSessionConfigSelectGroup, j, out);
}
static Json ToJson(const SessionConfigSelectGroup& v) { return WriteRecord(kSessionConfigSelectGroup, v); }

// The current value is a value id or a boolean, by the option's type; a
// select lists its values flat or in groups (an item with "group").
errors::Status FromJson(const Json& j, SessionConfigOption& out) {
  // Only the id and name can fail the option through this reader. The other parts are taken when
  // they fit and passed over when they do not.
  FieldReader r(j, "session config option");
  r.RequiredString("id", out.Id);
  r.RequiredString("name", out.Name);
  r.String("description", out.Description);
  r.String("category", out.Category);
  // The type is kept as sent, even one unknown here such as "slider", so the option can be written
  // back unchanged.
  r.String("type", out.Type);
  // The JSON type of the value picks the member; the "type" string is not consulted. "low" sets
  // CurrentValue, false sets CurrentBoolean, and a number sets neither without raising an error.
  if (const Json* current = r.Find("currentValue")) {
    if (current->is_string()) out.CurrentValue = current->get<std::string>();
    if (current->is_boolean()) out.CurrentBoolean = current->get<bool>();
  }
  // A missing or non-array "options" leaves both lists as they were, which is normal for a boolean
  // option.
  if (const Json* options = r.Find("options"); options != nullptr && options->is_array()) {
    for (const Json& item : *options) {
      // The presence of the key alone decides. An item with "group" is tried only as a group and
      // is not retried as a plain value when that fails.
      if (item.is_object() && item.contains("group")) {
        // A fresh local for each item keeps a half-decoded one out of the list. Failures are
        // dropped: from {"name":"no value"} and {"value":"a","name":"A"}, only the second is kept.
        if (SessionConfigSelectGroup group; FromJson(item, group)) out.Groups.push_back(std::move(group));
      } else if (SessionConfigSelectOption value; FromJson(item, value)) {
        // Flat values and groups go to separate lists, so each kind keeps its own order but the
        // order between the two kinds is not recorded.
        out.Options.push_back(std::move(value));
      }
    }
  }
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const SessionConfigOption& v) {
  Json j{{"id", v.Id}, {"name", v.Name}};
  PutOptional(j, "description", v.Description);
  PutOptional(j, "category", v.Category);
  PutNonEmpty(j, "type", v.Type);
  // Both members share one key. The decoder sets at most one of them, and code that builds an
  // option should do the same. Since presence is what counts, a boolean of false is still written.
  PutOptional(j, "currentValue", v.CurrentValue);
  PutOptional(j, "currentValue", v.CurrentBoolean);
  // A select carries "options" even when it has no values, as []. Other types get the key only if
  // there is something to list, so a toggle is written without it.
  if (!v.Options.empty() || !v.Groups.empty() || v.Type == "select") {
    // Flat values come first and the groups follow in the same array, whatever way they were mixed
    // when decoded.
    Json options = ListJson(v.Options);
    for (const SessionConfigSelectGroup& group : v.Groups) options.push_back(ToJson(group));
    j["options"] = std::move(options);
  }
  return WithMeta(std::move(j), v.Meta);
}

Json ToJson(const SetSessionConfigOptionRequest& v) { return WriteRecord(kSetSessionConfigOptionRequest, v); }
errors::Status FromJson(const Json& j, SetSessionConfigOptionRequest& out) {
  return ReadRecord(kSetSessionConfigOptionRequest, j, out);
}

Json ToJson(const SetSessionConfigOptionResponse& v) {
  Json j = Json::object();
  PutConfigOptions(j, v.ConfigOptions);
  return WithMeta(std::move(j), v.Meta);
}

errors::Status FromJson(const Json& j, SetSessionConfigOptionResponse& out) {
  // Tested before the reader is built, since the steps below look for keys in an object. The
  // record stays as it was passed in, so a fresh one is written back as {}.
  if (j.is_null()) return {};  // an agent that answers with nothing
  FieldReader r(j, "session/set_config_option response");
  r.OptionalList("configOptions", out.ConfigOptions);
  r.Meta(out.Meta);
  return r.Done();
}

// An HTTP or SSE server carries its transport in "type"; a server without
// one of those types is a stdio server.
Json ToJson(const McpServer& v) {
  // Takes the record by value and stamps the transport on it afterwards, because HTTP and SSE
  // servers share one table that has no "type" key.
  auto typed = [](Json j, std::string_view type) {
    j["type"] = type;
    return j;
  };
  // The first member set wins, in the order HTTP, SSE, stdio, so exactly one should be set. With
  // none set the result is {}, which the decoder below rejects for want of a name.
  if (v.Http) return typed(ToJson(*v.Http), "http");
  if (v.Sse) return typed(ToJson(*v.Sse), "sse");
  if (v.Stdio) return ToJson(*v.Stdio);
  return Json::object();
}

errors::Status FromJson(const Json& j, McpServer& out) {
  // This reader only peeks at the type. Errors come from the full read of the same JSON below.
  FieldReader r(j, "mcp server");
  std::string type;
  // Any type other than the two tested next, an absent one included, falls through to stdio and so
  // must bring a name and a command.
  r.String("type", type);
  if (type == "http" || type == "sse") {
    McpServerHttp server;
    // Decoding into a local keeps the output untouched on failure: {"type":"http","name":"h"}
    // returns an error about "url" and sets no transport.
    if (auto status = FromJson(j, server); !status) return status;
    (type == "http" ? out.Http : out.Sse) = std::move(server);
    return {};
  }
  McpServerStdio server;
  if (auto status = FromJson(j, server); !status) return status;
  // The other transports are not cleared, so the caller should pass a fresh record; otherwise an
  // earlier Http or Sse would win when it is encoded.
  out.Stdio = std::move(server);
  return {};
}

Json ToJson(const NewSessionRequest& v) { return WriteRecord(kNewSessionRequest, v); }
errors::Status FromJson(const Json& j, NewSessionRequest& out) { return ReadRecord(kNewSessionRequest, j, out); }

// "mcpServers" is left out when empty.
Json ToJson(const ResumeSessionRequest& v) {
  // Written by hand and not from a table, since the new and load requests do send an empty server
  // list as [].
  Json j{{"sessionId", v.SessionId}, {"cwd", v.Cwd}};
  if (!v.McpServers.empty()) j["mcpServers"] = ListJson(v.McpServers);
  return WithMeta(std::move(j), v.Meta);
}

errors::Status FromJson(const Json& j, ResumeSessionRequest& out) {
  FieldReader r(j, "session/resume request");
  r.RequiredString("sessionId", out.SessionId);
  r.RequiredString("cwd", out.Cwd);
  r.List("mcpServers", out.McpServers, false);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const LoadSessionRequest& v) { return WriteRecord(kLoadSessionRequest, v); }
errors::Status FromJson(const Json& j, LoadSessionRequest& out) { return ReadRecord(kLoadSessionRequest, j, out); }

Json ToJson(const SessionModelState& v) { return WriteRecord(kSessionModelState, v); }
errors::Status FromJson(const Json& j, SessionModelState& out) { return ReadRecord(kSessionModelState, j, out); }

Json ToJson(const SessionModeState& v) { return WriteRecord(kSessionModeState, v); }
errors::Status FromJson(const Json& j, SessionModeState& out) { return ReadRecord(kSessionModeState, j, out); }

// The session id is the one key that sets this apart from a resume response; the rest comes from
// the shared helper.
Json ToJson(const NewSessionResponse& v) { return WithSessionState(Json{{"sessionId", v.SessionId}}, v); }

errors::Status FromJson(const Json& j, NewSessionResponse& out) {
  FieldReader r(j, "session/new response");
  // A new session without an id cannot be addressed by later requests, so this is the one strict
  // field here.
  r.RequiredString("sessionId", out.SessionId);
  ReadSessionState(r, out);
  return r.Done();
}

Json ToJson(const ResumeSessionResponse& v) { return WithSessionState(Json::object(), v); }

errors::Status FromJson(const Json& j, ResumeSessionResponse& out) {
  // No key is required, so {} is a valid answer. Malformed extras vanish as well:
  // {"configOptions":{},"models":{"availableModels":[]}} decodes to a record that is written as
  // {}.
  FieldReader r(j, "session response");
  ReadSessionState(r, out);
  return r.Done();
}

Json ToJson(const SetSessionModelRequest& v) { return WriteRecord(kSetSessionModelRequest, v); }
errors::Status FromJson(const Json& j, SetSessionModelRequest& out) {
  return ReadRecord(kSetSessionModelRequest, j, out);
}

Json ToJson(const SetSessionModeRequest& v) { return WriteRecord(kSetSessionModeRequest, v); }
errors::Status FromJson(const Json& j, SetSessionModeRequest& out) {
  return ReadRecord(kSetSessionModeRequest, j, out);
}

}  // namespace kavenor::acp
