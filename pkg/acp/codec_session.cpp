// Session requests and responses, with the MCP servers they carry.
#include "pkg/acp/codec.hpp"
#include "pkg/acp/codec_fields.hpp"

namespace kavenor::acp {

using detail::FieldReader;
using detail::ListJson;
using detail::PutMeta;
using detail::PutOptional;
using detail::PutRecord;
using detail::WithMeta;

// Records that occur only inside others.
static errors::Status FromJson(const Json& j, EnvVariable& out);
static errors::Status FromJson(const Json& j, HttpHeader& out);
static errors::Status FromJson(const Json& j, McpServerHttp& out);
static errors::Status FromJson(const Json& j, ModelInfo& out);
static errors::Status FromJson(const Json& j, SessionMode& out);
static Json ToJson(const ModelInfo& v);
static Json ToJson(const SessionMode& v);

namespace {

// Environment variables and HTTP headers share one shape.
template <class T>
errors::Status ReadNameValue(const Json& j, std::string_view record, T& out) {
  FieldReader r(j, record);
  r.RequiredString("name", out.Name);
  r.RequiredString("value", out.Value);
  return r.Done();
}

template <class T>
Json NameValues(const std::vector<T>& pairs) {
  Json list = Json::array();
  for (const T& pair : pairs) list.push_back(Json{{"name", pair.Name}, {"value", pair.Value}});
  return list;
}

Json HttpServerJson(const McpServerHttp& v, std::string_view type) {
  return Json{{"type", type}, {"name", v.Name}, {"url", v.Url}, {"headers", NameValues(v.Headers)}};
}

// The working directory, servers and "_meta" of the three session requests.
template <class T>
void ReadSessionPlace(FieldReader& r, T& out) {
  r.RequiredString("cwd", out.Cwd);
  r.List("mcpServers", out.McpServers, false);
  r.Meta(out.Meta);
}

// Fields shared by the session responses.
template <class T>
void ReadSessionState(FieldReader& r, T& out) {
  r.OptionalRecord("models", out.Models);
  r.OptionalRecord("modes", out.Modes);
  r.Array("configOptions", out.ConfigOptions);
  r.Meta(out.Meta);
}

template <class T>
Json WithSessionState(Json j, const T& v) {
  PutRecord(j, "models", v.Models);
  PutRecord(j, "modes", v.Modes);
  PutOptional(j, "configOptions", v.ConfigOptions);
  PutMeta(j, v.Meta);
  return j;
}

}  // namespace

static errors::Status FromJson(const Json& j, EnvVariable& out) { return ReadNameValue(j, "env variable", out); }

static errors::Status FromJson(const Json& j, HttpHeader& out) { return ReadNameValue(j, "http header", out); }

static errors::Status FromJson(const Json& j, McpServerHttp& out) {
  FieldReader r(j, "mcp server");
  r.RequiredString("name", out.Name);
  r.RequiredString("url", out.Url);
  r.List("headers", out.Headers, false);
  return r.Done();
}

static errors::Status FromJson(const Json& j, ModelInfo& out) {
  FieldReader r(j, "model info");
  r.RequiredString("modelId", out.ModelId);
  r.String("name", out.Name);
  r.String("description", out.Description);
  return r.Done();
}

static errors::Status FromJson(const Json& j, SessionMode& out) {
  FieldReader r(j, "session mode");
  r.RequiredString("id", out.Id);
  r.String("name", out.Name);
  r.String("description", out.Description);
  return r.Done();
}

static Json ToJson(const ModelInfo& v) {
  Json j{{"modelId", v.ModelId}, {"name", v.Name}};
  PutOptional(j, "description", v.Description);
  return j;
}

static Json ToJson(const SessionMode& v) {
  Json j{{"id", v.Id}, {"name", v.Name}};
  PutOptional(j, "description", v.Description);
  return j;
}

Json ToJson(const McpServer& v) {
  if (v.Http) return HttpServerJson(*v.Http, "http");
  if (v.Sse) return HttpServerJson(*v.Sse, "sse");
  if (v.Stdio) {
    return Json{{"name", v.Stdio->Name},
                {"command", v.Stdio->Command},
                {"args", v.Stdio->Args},
                {"env", NameValues(v.Stdio->Env)}};
  }
  return Json::object();
}

errors::Status FromJson(const Json& j, McpServer& out) {
  FieldReader r(j, "mcp server");
  std::string type;
  r.String("type", type);
  if (type == "http" || type == "sse") {
    McpServerHttp server;
    if (auto status = FromJson(j, server); !status) return status;
    (type == "http" ? out.Http : out.Sse) = std::move(server);
    return {};
  }
  McpServerStdio server;
  r.RequiredString("name", server.Name);
  r.RequiredString("command", server.Command);
  r.StringList("args", server.Args);
  r.List("env", server.Env, false);
  if (auto status = r.Done(); !status) return status;
  out.Stdio = std::move(server);
  return {};
}

Json ToJson(const NewSessionRequest& v) {
  return WithMeta(Json{{"cwd", v.Cwd}, {"mcpServers", ListJson(v.McpServers)}}, v.Meta);
}

errors::Status FromJson(const Json& j, NewSessionRequest& out) {
  FieldReader r(j, "session/new request");
  ReadSessionPlace(r, out);
  return r.Done();
}

Json ToJson(const ResumeSessionRequest& v) {
  Json j{{"sessionId", v.SessionId}, {"cwd", v.Cwd}};
  if (!v.McpServers.empty()) j["mcpServers"] = ListJson(v.McpServers);
  return WithMeta(std::move(j), v.Meta);
}

errors::Status FromJson(const Json& j, ResumeSessionRequest& out) {
  FieldReader r(j, "session/resume request");
  r.RequiredString("sessionId", out.SessionId);
  ReadSessionPlace(r, out);
  return r.Done();
}

Json ToJson(const LoadSessionRequest& v) {
  return WithMeta(Json{{"sessionId", v.SessionId}, {"cwd", v.Cwd}, {"mcpServers", ListJson(v.McpServers)}}, v.Meta);
}

errors::Status FromJson(const Json& j, LoadSessionRequest& out) {
  FieldReader r(j, "session/load request");
  r.RequiredString("sessionId", out.SessionId);
  ReadSessionPlace(r, out);
  return r.Done();
}

Json ToJson(const SessionModelState& v) {
  return Json{{"currentModelId", v.CurrentModelId}, {"availableModels", ListJson(v.AvailableModels)}};
}

errors::Status FromJson(const Json& j, SessionModelState& out) {
  FieldReader r(j, "session model state");
  r.RequiredString("currentModelId", out.CurrentModelId);
  r.List("availableModels", out.AvailableModels, false);
  return r.Done();
}

Json ToJson(const SessionModeState& v) {
  return Json{{"currentModeId", v.CurrentModeId}, {"availableModes", ListJson(v.AvailableModes)}};
}

errors::Status FromJson(const Json& j, SessionModeState& out) {
  FieldReader r(j, "session mode state");
  r.RequiredString("currentModeId", out.CurrentModeId);
  r.List("availableModes", out.AvailableModes, false);
  return r.Done();
}

Json ToJson(const NewSessionResponse& v) { return WithSessionState(Json{{"sessionId", v.SessionId}}, v); }

errors::Status FromJson(const Json& j, NewSessionResponse& out) {
  FieldReader r(j, "session/new response");
  r.RequiredString("sessionId", out.SessionId);
  ReadSessionState(r, out);
  return r.Done();
}

Json ToJson(const ResumeSessionResponse& v) { return WithSessionState(Json::object(), v); }

errors::Status FromJson(const Json& j, ResumeSessionResponse& out) {
  FieldReader r(j, "session response");
  ReadSessionState(r, out);
  return r.Done();
}

Json ToJson(const SetSessionModelRequest& v) { return Json{{"sessionId", v.SessionId}, {"modelId", v.ModelId}}; }

errors::Status FromJson(const Json& j, SetSessionModelRequest& out) {
  FieldReader r(j, "session/set_model request");
  r.RequiredString("sessionId", out.SessionId);
  r.RequiredString("modelId", out.ModelId);
  return r.Done();
}

Json ToJson(const SetSessionModeRequest& v) { return Json{{"sessionId", v.SessionId}, {"modeId", v.ModeId}}; }

errors::Status FromJson(const Json& j, SetSessionModeRequest& out) {
  FieldReader r(j, "session/set_mode request");
  r.RequiredString("sessionId", out.SessionId);
  r.RequiredString("modeId", out.ModeId);
  return r.Done();
}

}  // namespace kavenor::acp
