// The initialize handshake and authentication.
#include "pkg/acp/codec.hpp"
#include "pkg/acp/codec_fields.hpp"

namespace kavenor::acp {

using namespace detail;  // the shared field readers and writers

// Capability records that occur only inside others.
static errors::Status FromJson(const Json& j, FileSystemCapability& out);
static errors::Status FromJson(const Json& j, McpCapabilities& out);
static errors::Status FromJson(const Json& j, PromptCapabilities& out);
static errors::Status FromJson(const Json& j, SessionCapabilities& out);
// Internal linkage: other source files cannot link to these, so a nested capability reaches them
// only inside a client or agent record.
static Json ToJson(const FileSystemCapability& v);
static Json ToJson(const McpCapabilities& v);
static Json ToJson(const PromptCapabilities& v);
static Json ToJson(const SessionCapabilities& v);

namespace {

// ReadRecord and WriteRecord both take this table, so a key added here is read and written with no
// other change. The first string names the record in decode errors, and kRequired turns a missing
// value into an error.
constexpr auto kImplementation = Describe("implementation", Field{"name", &Implementation::Name, kRequired},
                                          Field{"version", &Implementation::Version});

constexpr auto kFileSystemCapability =
    Describe("file system capability", Field{"readTextFile", &FileSystemCapability::ReadTextFile},
             Field{"writeTextFile", &FileSystemCapability::WriteTextFile});

// The "fs" value is a record of its own, handled by the file system overloads further down with
// their own table.
constexpr auto kClientCapabilities = Describe("client capabilities", Field{"fs", &ClientCapabilities::Fs},
                                              Field{"terminal", &ClientCapabilities::Terminal});

// Without a version the request is refused: {"clientCapabilities":{}} fails with missing or
// invalid "protocolVersion".
constexpr auto kInitializeRequest =
    Describe("initialize request", Field{"protocolVersion", &InitializeRequest::ProtocolVersion, kRequired},
             Field{"clientCapabilities", &InitializeRequest::ClientCapabilities},
             Field{"clientInfo", &InitializeRequest::ClientInfo}, Field{kMetaKey, &InitializeRequest::Meta});

constexpr auto kMcpCapabilities =
    Describe("mcp capabilities", Field{"http", &McpCapabilities::Http}, Field{"sse", &McpCapabilities::Sse});

constexpr auto kPromptCapabilities =
    Describe("prompt capabilities", Field{"image", &PromptCapabilities::Image},
             Field{"audio", &PromptCapabilities::Audio},
             Field{"embeddedContext", &PromptCapabilities::EmbeddedContext});

// The flags and nested records are plain values with defaults, so they are written even if the
// agent sent none of them: an absent "loadSession" goes out again as false, and an absent
// "mcpCapabilities" as {"http":false,"sse":false}.
constexpr auto kAgentCapabilities =
    Describe("agent capabilities", Field{"loadSession", &AgentCapabilities::LoadSession},
             Field{"mcpCapabilities", &AgentCapabilities::McpCapabilities},
             Field{"promptCapabilities", &AgentCapabilities::PromptCapabilities},
             Field{"sessionCapabilities", &AgentCapabilities::SessionCapabilities},
             Field{kMetaKey, &AgentCapabilities::Meta});

// There is no metadata entry, so "_meta" on this request is neither kept nor sent.
constexpr auto kAuthenticateRequest =
    Describe("authenticate request", Field{"methodId", &AuthenticateRequest::MethodId, kRequired});

}  // namespace

static errors::Status FromJson(const Json& j, FileSystemCapability& out) {
  return ReadRecord(kFileSystemCapability, j, out);
}
static Json ToJson(const FileSystemCapability& v) { return WriteRecord(kFileSystemCapability, v); }

static errors::Status FromJson(const Json& j, McpCapabilities& out) { return ReadRecord(kMcpCapabilities, j, out); }
static Json ToJson(const McpCapabilities& v) { return WriteRecord(kMcpCapabilities, v); }

static errors::Status FromJson(const Json& j, PromptCapabilities& out) {
  return ReadRecord(kPromptCapabilities, j, out);
}
static Json ToJson(const PromptCapabilities& v) { return WriteRecord(kPromptCapabilities, v); }

// Each capability counts as declared only when it is an object.
static errors::Status FromJson(const Json& j, SessionCapabilities& out) {
  // A value of another type is passed over without an error: {"list":true} leaves List unset and
  // the record still decodes. An object is kept with its content, so {"close":{"x":1}} is written
  // back unchanged.
  FieldReader r(j, "session capabilities");
  r.Object("resume", out.Resume);
  r.Object("list", out.List);
  r.Object("close", out.Close);
  return r.Done();
}

static Json ToJson(const SessionCapabilities& v) {
  // Starting from an object matters when no capability is declared: the result is then {} and not
  // the null of a default Json.
  Json j = Json::object();
  PutOptional(j, "resume", v.Resume);
  PutOptional(j, "list", v.List);
  PutOptional(j, "close", v.Close);
  return j;
}

Json ToJson(const Implementation& v) { return WriteRecord(kImplementation, v); }
errors::Status FromJson(const Json& j, Implementation& out) { return ReadRecord(kImplementation, j, out); }

Json ToJson(const ClientCapabilities& v) { return WriteRecord(kClientCapabilities, v); }
errors::Status FromJson(const Json& j, ClientCapabilities& out) { return ReadRecord(kClientCapabilities, j, out); }

Json ToJson(const InitializeRequest& v) { return WriteRecord(kInitializeRequest, v); }
errors::Status FromJson(const Json& j, InitializeRequest& out) { return ReadRecord(kInitializeRequest, j, out); }

Json ToJson(const AgentCapabilities& v) { return WriteRecord(kAgentCapabilities, v); }
errors::Status FromJson(const Json& j, AgentCapabilities& out) { return ReadRecord(kAgentCapabilities, j, out); }

// "authMethods" is always sent as a list and kept only when it is one.
Json ToJson(const InitializeResponse& v) {
  // The array check runs on the way out as well, so a response built in code with no AuthMethods
  // list still sends [].
  Json j{{"protocolVersion", v.ProtocolVersion},
         {"agentCapabilities", ToJson(v.AgentCapabilities)},
         {"authMethods", v.AuthMethods.is_array() ? v.AuthMethods : Json::array()}};
  // Left out when there is no agent info, unlike the three keys above.
  PutRecord(j, "agentInfo", v.AgentInfo);
  return WithMeta(std::move(j), v.Meta);
}

errors::Status FromJson(const Json& j, InitializeResponse& out) {
  // A failed read does not stop the ones after it. The reader remembers the failure and Done
  // reports it, so Done has to follow the last read.
  FieldReader r(j, "initialize response");
  r.RequiredInt("protocolVersion", out.ProtocolVersion);
  r.Record("agentCapabilities", out.AgentCapabilities, false);
  // Agent info without its required name is dropped, leaving AgentInfo unset, and the response
  // still decodes.
  r.OptionalRecord("agentInfo", out.AgentInfo);
  // An object such as {} is ignored here without an error. The entries of a list stay raw JSON and
  // are not decoded further.
  r.Array("authMethods", out.AuthMethods);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const AuthenticateRequest& v) { return WriteRecord(kAuthenticateRequest, v); }
errors::Status FromJson(const Json& j, AuthenticateRequest& out) { return ReadRecord(kAuthenticateRequest, j, out); }

}  // namespace kavenor::acp
