// The initialize handshake and authentication.
#include "pkg/acp/codec.hpp"
#include "pkg/acp/codec_fields.hpp"

namespace kavenor::acp {

using detail::FieldReader;
using detail::PutOptional;
using detail::PutRecord;
using detail::WithMeta;

// Capability records that occur only inside others.
static errors::Status FromJson(const Json& j, FileSystemCapability& out);
static errors::Status FromJson(const Json& j, McpCapabilities& out);
static errors::Status FromJson(const Json& j, PromptCapabilities& out);
static errors::Status FromJson(const Json& j, SessionCapabilities& out);

static errors::Status FromJson(const Json& j, FileSystemCapability& out) {
  FieldReader r(j, "file system capability");
  r.Bool("readTextFile", out.ReadTextFile);
  r.Bool("writeTextFile", out.WriteTextFile);
  return r.Done();
}

static errors::Status FromJson(const Json& j, McpCapabilities& out) {
  FieldReader r(j, "mcp capabilities");
  r.Bool("http", out.Http);
  r.Bool("sse", out.Sse);
  return r.Done();
}

static errors::Status FromJson(const Json& j, PromptCapabilities& out) {
  FieldReader r(j, "prompt capabilities");
  r.Bool("image", out.Image);
  r.Bool("audio", out.Audio);
  r.Bool("embeddedContext", out.EmbeddedContext);
  return r.Done();
}

static errors::Status FromJson(const Json& j, SessionCapabilities& out) {
  FieldReader r(j, "session capabilities");
  r.Object("resume", out.Resume);
  r.Object("list", out.List);
  r.Object("close", out.Close);
  return r.Done();
}

static Json ToJson(const SessionCapabilities& v) {
  Json j = Json::object();
  PutOptional(j, "resume", v.Resume);
  PutOptional(j, "list", v.List);
  PutOptional(j, "close", v.Close);
  return j;
}

Json ToJson(const Implementation& v) { return Json{{"name", v.Name}, {"version", v.Version}}; }

errors::Status FromJson(const Json& j, Implementation& out) {
  FieldReader r(j, "implementation");
  r.RequiredString("name", out.Name);
  r.String("version", out.Version);
  return r.Done();
}

Json ToJson(const ClientCapabilities& v) {
  return Json{{"fs", {{"readTextFile", v.Fs.ReadTextFile}, {"writeTextFile", v.Fs.WriteTextFile}}},
              {"terminal", v.Terminal}};
}

errors::Status FromJson(const Json& j, ClientCapabilities& out) {
  FieldReader r(j, "client capabilities");
  r.Record("fs", out.Fs, false);
  r.Bool("terminal", out.Terminal);
  return r.Done();
}

Json ToJson(const InitializeRequest& v) {
  Json j{{"protocolVersion", v.ProtocolVersion}, {"clientCapabilities", ToJson(v.ClientCapabilities)}};
  PutRecord(j, "clientInfo", v.ClientInfo);
  return WithMeta(std::move(j), v.Meta);
}

errors::Status FromJson(const Json& j, InitializeRequest& out) {
  FieldReader r(j, "initialize request");
  r.RequiredInt("protocolVersion", out.ProtocolVersion);
  r.Record("clientCapabilities", out.ClientCapabilities, false);
  r.OptionalRecord("clientInfo", out.ClientInfo);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const AgentCapabilities& v) {
  return WithMeta(Json{{"loadSession", v.LoadSession},
                       {"mcpCapabilities", {{"http", v.McpCapabilities.Http}, {"sse", v.McpCapabilities.Sse}}},
                       {"promptCapabilities",
                        {{"image", v.PromptCapabilities.Image},
                         {"audio", v.PromptCapabilities.Audio},
                         {"embeddedContext", v.PromptCapabilities.EmbeddedContext}}},
                       {"sessionCapabilities", ToJson(v.SessionCapabilities)}},
                  v.Meta);
}

errors::Status FromJson(const Json& j, AgentCapabilities& out) {
  FieldReader r(j, "agent capabilities");
  r.Bool("loadSession", out.LoadSession);
  r.Record("mcpCapabilities", out.McpCapabilities, false);
  r.Record("promptCapabilities", out.PromptCapabilities, false);
  r.Record("sessionCapabilities", out.SessionCapabilities, false);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const InitializeResponse& v) {
  Json j{{"protocolVersion", v.ProtocolVersion},
         {"agentCapabilities", ToJson(v.AgentCapabilities)},
         {"authMethods", v.AuthMethods.is_array() ? v.AuthMethods : Json::array()}};
  PutRecord(j, "agentInfo", v.AgentInfo);
  return WithMeta(std::move(j), v.Meta);
}

errors::Status FromJson(const Json& j, InitializeResponse& out) {
  FieldReader r(j, "initialize response");
  r.RequiredInt("protocolVersion", out.ProtocolVersion);
  r.Record("agentCapabilities", out.AgentCapabilities, false);
  r.OptionalRecord("agentInfo", out.AgentInfo);
  r.Array("authMethods", out.AuthMethods);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const AuthenticateRequest& v) { return Json{{"methodId", v.MethodId}}; }

errors::Status FromJson(const Json& j, AuthenticateRequest& out) {
  FieldReader r(j, "authenticate request");
  r.RequiredString("methodId", out.MethodId);
  return r.Done();
}

}  // namespace kavenor::acp
