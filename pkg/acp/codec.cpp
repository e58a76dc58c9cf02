#include "pkg/acp/codec.hpp"

#include <fmt/format.h>

namespace kavenor::acp {

// Overloads for records that only occur inside others.
static errors::Status FromJson(const Json& j, EnvVariable& out);
static errors::Status FromJson(const Json& j, HttpHeader& out);
static errors::Status FromJson(const Json& j, McpServerHttp& out);
static errors::Status FromJson(const Json& j, ModelInfo& out);
static errors::Status FromJson(const Json& j, SessionMode& out);
static errors::Status FromJson(const Json& j, PlanEntry& out);
static errors::Status FromJson(const Json& j, SelectedPermissionOutcome& out);
static Json ToJson(const ModelInfo& v);
static Json ToJson(const SessionMode& v);
static Json ToJson(const PlanEntry& v);

namespace {

// Reads the fields of one JSON object; the first missing or malformed
// required field is remembered and reported by Done.
class FieldReader {
 public:
  FieldReader(const Json& j, std::string_view record) : j_(j), record_(record) {
    if (!j.is_object()) err_ = errors::Errorf("acp: decode {}: not an object", record);
  }

  const Json* Find(std::string_view key) const {
    if (!j_.is_object()) return nullptr;
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  void RequiredString(std::string_view key, std::string& out) {
    const Json* v = Find(key);
    if (v != nullptr && v->is_string()) {
      out = v->get<std::string>();
    } else {
      Fail(key);
    }
  }
  void String(std::string_view key, std::string& out) {
    if (const Json* v = Find(key); v != nullptr && v->is_string()) out = v->get<std::string>();
  }
  void String(std::string_view key, std::optional<std::string>& out) {
    if (const Json* v = Find(key); v != nullptr && v->is_string()) out = v->get<std::string>();
  }
  void Bool(std::string_view key, bool& out) {
    if (const Json* v = Find(key); v != nullptr && v->is_boolean()) out = v->get<bool>();
  }
  bool Int(std::string_view key, int64_t& out) {
    const Json* v = Find(key);
    if (v == nullptr || !v->is_number_integer()) return false;
    out = v->is_number_unsigned() ? static_cast<int64_t>(v->get<uint64_t>()) : v->get<int64_t>();
    return true;
  }
  void RequiredInt(std::string_view key, int64_t& out) {
    if (!Int(key, out)) Fail(key);
  }
  void Int(std::string_view key, std::optional<int64_t>& out) {
    int64_t value = 0;
    if (Int(key, value)) out = value;
  }
  void Uint(std::string_view key, uint64_t& out) {
    if (const Json* v = Find(key); v != nullptr && v->is_number_unsigned()) out = v->get<uint64_t>();
  }
  // The value as received, null when absent.
  void Raw(std::string_view key, Json& out) {
    if (const Json* v = Find(key)) out = *v;
  }
  void Meta(Json& out) {
    if (const Json* v = Find("_meta"); v != nullptr && v->is_object()) out = *v;
  }
  template <class T>
  void Record(std::string_view key, T& out, bool required) {
    const Json* v = Find(key);
    if (v == nullptr) {
      if (required) Fail(key);
      return;
    }
    if (auto status = FromJson(*v, out); !status) {
      if (required && !err_) err_ = status.error();
    }
  }
  template <class T>
  void OptionalRecord(std::string_view key, std::optional<T>& out) {
    const Json* v = Find(key);
    if (v == nullptr) return;
    T value{};
    if (FromJson(*v, value)) out = std::move(value);
  }
  template <class T>
  void List(std::string_view key, std::vector<T>& out, bool required) {
    const Json* v = Find(key);
    if (v == nullptr || !v->is_array()) {
      if (required) Fail(key);
      return;
    }
    for (const Json& item : *v) {
      T value{};
      if (auto status = FromJson(item, value); !status) {
        if (required && !err_) err_ = status.error();
        continue;
      }
      out.push_back(std::move(value));
    }
  }
  void StringList(std::string_view key, std::vector<std::string>& out) {
    const Json* v = Find(key);
    if (v == nullptr || !v->is_array()) return;
    for (const Json& item : *v) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
  }

  void Fail(std::string_view key) {
    if (!err_) err_ = errors::Errorf("acp: decode {}: missing or invalid \"{}\"", record_, key);
  }
  errors::Status Done() {
    if (err_) return errors::Fail(err_);
    return {};
  }

 private:
  const Json& j_;
  std::string_view record_;
  errors::Error err_;
};

void PutMeta(Json& j, const Json& meta) {
  if (meta.is_object()) j["_meta"] = meta;
}

void PutOptional(Json& j, std::string_view key, const std::optional<std::string>& value) {
  if (value) j[std::string(key)] = *value;
}

void PutRaw(Json& j, std::string_view key, const Json& value) {
  if (!value.is_null()) j[std::string(key)] = value;
}

template <class T>
Json ListJson(const std::vector<T>& items) {
  Json list = Json::array();
  for (const T& item : items) list.push_back(ToJson(item));
  return list;
}

Json NameValues(const auto& pairs) {
  Json list = Json::array();
  for (const auto& pair : pairs) list.push_back(Json{{"name", pair.Name}, {"value", pair.Value}});
  return list;
}

}  // namespace

static errors::Status FromJson(const Json& j, EnvVariable& out) {
  FieldReader r(j, "env variable");
  r.RequiredString("name", out.Name);
  r.RequiredString("value", out.Value);
  return r.Done();
}

static errors::Status FromJson(const Json& j, HttpHeader& out) {
  FieldReader r(j, "http header");
  r.RequiredString("name", out.Name);
  r.RequiredString("value", out.Value);
  return r.Done();
}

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

static errors::Status FromJson(const Json& j, PlanEntry& out) {
  FieldReader r(j, "plan entry");
  r.RequiredString("content", out.Content);
  r.String("priority", out.Priority);
  r.String("status", out.Status);
  r.Meta(out.Meta);
  return r.Done();
}

static errors::Status FromJson(const Json& j, SelectedPermissionOutcome& out) {
  FieldReader r(j, "permission outcome");
  r.RequiredString("optionId", out.OptionId);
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

static Json ToJson(const PlanEntry& v) {
  Json j{{"content", v.Content}, {"priority", v.Priority}, {"status", v.Status}};
  PutMeta(j, v.Meta);
  return j;
}

namespace {

Json HttpServerJson(const McpServerHttp& v, std::string_view type) {
  return Json{{"type", type}, {"name", v.Name}, {"url", v.Url}, {"headers", NameValues(v.Headers)}};
}

// Fields shared by the three session responses.
template <class T>
void ReadSessionState(FieldReader& r, T& out) {
  r.OptionalRecord("models", out.Models);
  r.OptionalRecord("modes", out.Modes);
  if (const Json* v = r.Find("configOptions"); v != nullptr && v->is_array()) out.ConfigOptions = *v;
  r.Meta(out.Meta);
}

template <class T>
void WriteSessionState(Json& j, const T& v) {
  if (v.Models) j["models"] = ToJson(*v.Models);
  if (v.Modes) j["modes"] = ToJson(*v.Modes);
  if (v.ConfigOptions) j["configOptions"] = *v.ConfigOptions;
  PutMeta(j, v.Meta);
}

}  // namespace

ContentBlock ContentBlock::FromText(std::string text) {
  ContentBlock block;
  block.Text = TextContent{std::move(text)};
  return block;
}

std::string Compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// --- initialize ---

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
  if (const Json* fs = r.Find("fs")) {
    FieldReader f(*fs, "file system capability");
    f.Bool("readTextFile", out.Fs.ReadTextFile);
    f.Bool("writeTextFile", out.Fs.WriteTextFile);
  }
  r.Bool("terminal", out.Terminal);
  return r.Done();
}

Json ToJson(const InitializeRequest& v) {
  Json j{{"protocolVersion", v.ProtocolVersion}, {"clientCapabilities", ToJson(v.ClientCapabilities)}};
  if (v.ClientInfo) j["clientInfo"] = ToJson(*v.ClientInfo);
  PutMeta(j, v.Meta);
  return j;
}

errors::Status FromJson(const Json& j, InitializeRequest& out) {
  FieldReader r(j, "initialize request");
  int64_t version = 0;
  r.RequiredInt("protocolVersion", version);
  out.ProtocolVersion = static_cast<int>(version);
  r.Record("clientCapabilities", out.ClientCapabilities, false);
  r.OptionalRecord("clientInfo", out.ClientInfo);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const AgentCapabilities& v) {
  Json session = Json::object();
  if (v.SessionCapabilities.Resume) session["resume"] = *v.SessionCapabilities.Resume;
  if (v.SessionCapabilities.List) session["list"] = *v.SessionCapabilities.List;
  if (v.SessionCapabilities.Close) session["close"] = *v.SessionCapabilities.Close;
  Json j{{"loadSession", v.LoadSession},
         {"mcpCapabilities", {{"http", v.McpCapabilities.Http}, {"sse", v.McpCapabilities.Sse}}},
         {"promptCapabilities",
          {{"image", v.PromptCapabilities.Image},
           {"audio", v.PromptCapabilities.Audio},
           {"embeddedContext", v.PromptCapabilities.EmbeddedContext}}},
         {"sessionCapabilities", session}};
  PutMeta(j, v.Meta);
  return j;
}

errors::Status FromJson(const Json& j, AgentCapabilities& out) {
  FieldReader r(j, "agent capabilities");
  r.Bool("loadSession", out.LoadSession);
  if (const Json* mcp = r.Find("mcpCapabilities")) {
    FieldReader m(*mcp, "mcp capabilities");
    m.Bool("http", out.McpCapabilities.Http);
    m.Bool("sse", out.McpCapabilities.Sse);
  }
  if (const Json* prompt = r.Find("promptCapabilities")) {
    FieldReader p(*prompt, "prompt capabilities");
    p.Bool("image", out.PromptCapabilities.Image);
    p.Bool("audio", out.PromptCapabilities.Audio);
    p.Bool("embeddedContext", out.PromptCapabilities.EmbeddedContext);
  }
  if (const Json* session = r.Find("sessionCapabilities")) {
    FieldReader s(*session, "session capabilities");
    auto capability = [&](std::string_view key, std::optional<Json>& into) {
      if (const Json* v = s.Find(key); v != nullptr && v->is_object()) into = *v;
    };
    capability("resume", out.SessionCapabilities.Resume);
    capability("list", out.SessionCapabilities.List);
    capability("close", out.SessionCapabilities.Close);
  }
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const InitializeResponse& v) {
  Json j{{"protocolVersion", v.ProtocolVersion},
         {"agentCapabilities", ToJson(v.AgentCapabilities)},
         {"authMethods", v.AuthMethods.is_array() ? v.AuthMethods : Json::array()}};
  if (v.AgentInfo) j["agentInfo"] = ToJson(*v.AgentInfo);
  PutMeta(j, v.Meta);
  return j;
}

errors::Status FromJson(const Json& j, InitializeResponse& out) {
  FieldReader r(j, "initialize response");
  int64_t version = 0;
  r.RequiredInt("protocolVersion", version);
  out.ProtocolVersion = static_cast<int>(version);
  r.Record("agentCapabilities", out.AgentCapabilities, false);
  r.OptionalRecord("agentInfo", out.AgentInfo);
  if (const Json* v = r.Find("authMethods"); v != nullptr && v->is_array()) out.AuthMethods = *v;
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const AuthenticateRequest& v) { return Json{{"methodId", v.MethodId}}; }

errors::Status FromJson(const Json& j, AuthenticateRequest& out) {
  FieldReader r(j, "authenticate request");
  r.RequiredString("methodId", out.MethodId);
  return r.Done();
}

// --- sessions ---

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
  Json j{{"cwd", v.Cwd}, {"mcpServers", ListJson(v.McpServers)}};
  PutMeta(j, v.Meta);
  return j;
}

errors::Status FromJson(const Json& j, NewSessionRequest& out) {
  FieldReader r(j, "session/new request");
  r.RequiredString("cwd", out.Cwd);
  r.List("mcpServers", out.McpServers, false);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const ResumeSessionRequest& v) {
  Json j{{"sessionId", v.SessionId}, {"cwd", v.Cwd}};
  if (!v.McpServers.empty()) j["mcpServers"] = ListJson(v.McpServers);
  PutMeta(j, v.Meta);
  return j;
}

errors::Status FromJson(const Json& j, ResumeSessionRequest& out) {
  FieldReader r(j, "session/resume request");
  r.RequiredString("sessionId", out.SessionId);
  r.RequiredString("cwd", out.Cwd);
  r.List("mcpServers", out.McpServers, false);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const LoadSessionRequest& v) {
  Json j{{"sessionId", v.SessionId}, {"cwd", v.Cwd}, {"mcpServers", ListJson(v.McpServers)}};
  PutMeta(j, v.Meta);
  return j;
}

errors::Status FromJson(const Json& j, LoadSessionRequest& out) {
  FieldReader r(j, "session/load request");
  r.RequiredString("sessionId", out.SessionId);
  r.RequiredString("cwd", out.Cwd);
  r.List("mcpServers", out.McpServers, false);
  r.Meta(out.Meta);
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

Json ToJson(const NewSessionResponse& v) {
  Json j{{"sessionId", v.SessionId}};
  WriteSessionState(j, v);
  return j;
}

errors::Status FromJson(const Json& j, NewSessionResponse& out) {
  FieldReader r(j, "session/new response");
  r.RequiredString("sessionId", out.SessionId);
  ReadSessionState(r, out);
  return r.Done();
}

Json ToJson(const ResumeSessionResponse& v) {
  Json j = Json::object();
  WriteSessionState(j, v);
  return j;
}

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

// --- content ---

Json ToJson(const ContentBlock& v) {
  Json j;
  if (v.Text) {
    j = Json{{"type", "text"}, {"text", v.Text->Text}};
    PutRaw(j, "annotations", v.Text->Annotations);
    PutMeta(j, v.Text->Meta);
  } else if (v.Image) {
    j = Json{{"type", "image"}, {"data", v.Image->Data}, {"mimeType", v.Image->MimeType}};
    PutOptional(j, "uri", v.Image->Uri);
    PutRaw(j, "annotations", v.Image->Annotations);
    PutMeta(j, v.Image->Meta);
  } else if (v.Audio) {
    j = Json{{"type", "audio"}, {"data", v.Audio->Data}, {"mimeType", v.Audio->MimeType}};
    PutRaw(j, "annotations", v.Audio->Annotations);
    PutMeta(j, v.Audio->Meta);
  } else if (v.ResourceLink) {
    const auto& link = *v.ResourceLink;
    j = Json{{"type", "resource_link"}, {"uri", link.Uri}, {"name", link.Name}};
    PutOptional(j, "mimeType", link.MimeType);
    PutOptional(j, "title", link.Title);
    PutOptional(j, "description", link.Description);
    if (link.Size) j["size"] = *link.Size;
    PutRaw(j, "annotations", link.Annotations);
    PutMeta(j, link.Meta);
  } else if (v.Resource) {
    Json resource = Json::object();
    if (const auto& text = v.Resource->Resource.TextResource) {
      resource = Json{{"uri", text->Uri}, {"text", text->Text}};
      PutOptional(resource, "mimeType", text->MimeType);
    } else if (const auto& blob = v.Resource->Resource.BlobResource) {
      resource = Json{{"uri", blob->Uri}, {"blob", blob->Blob}};
      PutOptional(resource, "mimeType", blob->MimeType);
    }
    j = Json{{"type", "resource"}, {"resource", resource}};
    PutRaw(j, "annotations", v.Resource->Annotations);
    PutMeta(j, v.Resource->Meta);
  }
  return j;
}

errors::Status FromJson(const Json& j, ContentBlock& out) {
  FieldReader r(j, "content block");
  std::string type;
  r.RequiredString("type", type);
  if (auto status = r.Done(); !status) return status;
  if (type == "text") {
    TextContent text;
    r.RequiredString("text", text.Text);
    r.Raw("annotations", text.Annotations);
    r.Meta(text.Meta);
    if (auto status = r.Done(); !status) return status;
    out.Text = std::move(text);
  } else if (type == "image") {
    ImageContent image;
    r.String("data", image.Data);
    r.String("mimeType", image.MimeType);
    r.String("uri", image.Uri);
    r.Raw("annotations", image.Annotations);
    r.Meta(image.Meta);
    out.Image = std::move(image);
  } else if (type == "audio") {
    AudioContent audio;
    r.String("data", audio.Data);
    r.String("mimeType", audio.MimeType);
    r.Raw("annotations", audio.Annotations);
    r.Meta(audio.Meta);
    out.Audio = std::move(audio);
  } else if (type == "resource_link") {
    acp::ResourceLink link;
    r.String("uri", link.Uri);
    r.String("name", link.Name);
    r.String("mimeType", link.MimeType);
    r.String("title", link.Title);
    r.String("description", link.Description);
    r.Int("size", link.Size);
    r.Raw("annotations", link.Annotations);
    r.Meta(link.Meta);
    out.ResourceLink = std::move(link);
  } else if (type == "resource") {
    EmbeddedResource embedded;
    if (const Json* resource = r.Find("resource")) {
      FieldReader rr(*resource, "embedded resource");
      if (rr.Find("text") != nullptr) {
        TextResourceContents text;
        rr.String("uri", text.Uri);
        rr.String("mimeType", text.MimeType);
        rr.String("text", text.Text);
        embedded.Resource.TextResource = std::move(text);
      } else if (rr.Find("blob") != nullptr) {
        BlobResourceContents blob;
        rr.String("uri", blob.Uri);
        rr.String("mimeType", blob.MimeType);
        rr.String("blob", blob.Blob);
        embedded.Resource.BlobResource = std::move(blob);
      }
    }
    r.Raw("annotations", embedded.Annotations);
    r.Meta(embedded.Meta);
    out.Resource = std::move(embedded);
  }
  return {};
}

// --- session updates ---

Json ToJson(const ContentChunk& v) {
  Json j{{"content", ToJson(v.Content)}};
  PutOptional(j, "messageId", v.MessageId);
  PutMeta(j, v.Meta);
  return j;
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
  if (!v.Kind.empty()) j["kind"] = v.Kind;
  if (!v.Status.empty()) j["status"] = v.Status;
  PutRaw(j, "content", v.Content);
  PutRaw(j, "locations", v.Locations);
  PutRaw(j, "rawInput", v.RawInput);
  PutRaw(j, "rawOutput", v.RawOutput);
  PutMeta(j, v.Meta);
  return j;
}

errors::Status FromJson(const Json& j, ToolCall& out) {
  FieldReader r(j, "tool call");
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

Json ToJson(const ToolCallUpdate& v) {
  Json j{{"toolCallId", v.ToolCallId}};
  PutOptional(j, "title", v.Title);
  PutOptional(j, "kind", v.Kind);
  PutOptional(j, "status", v.Status);
  PutRaw(j, "content", v.Content);
  PutRaw(j, "locations", v.Locations);
  PutRaw(j, "rawInput", v.RawInput);
  PutRaw(j, "rawOutput", v.RawOutput);
  PutMeta(j, v.Meta);
  return j;
}

errors::Status FromJson(const Json& j, ToolCallUpdate& out) {
  FieldReader r(j, "tool call update");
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

Json ToJson(const Plan& v) {
  Json j{{"entries", ListJson(v.Entries)}};
  PutMeta(j, v.Meta);
  return j;
}

errors::Status FromJson(const Json& j, Plan& out) {
  FieldReader r(j, "plan");
  r.List("entries", out.Entries, false);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const UsageUpdate& v) {
  Json j{{"used", v.Used}, {"size", v.Size}};
  PutRaw(j, "cost", v.Cost);
  PutMeta(j, v.Meta);
  return j;
}

errors::Status FromJson(const Json& j, UsageUpdate& out) {
  FieldReader r(j, "usage update");
  const Json* used = r.Find("used");
  const Json* size = r.Find("size");
  if (used == nullptr || !used->is_number_unsigned()) r.Fail("used");
  if (size == nullptr || !size->is_number_unsigned()) r.Fail("size");
  r.Uint("used", out.Used);
  r.Uint("size", out.Size);
  r.Raw("cost", out.Cost);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const SessionUpdate& v) {
  auto tagged = [](Json j, std::string_view kind) {
    j["sessionUpdate"] = kind;
    return j;
  };
  if (v.UserMessageChunk) return tagged(ToJson(*v.UserMessageChunk), "user_message_chunk");
  if (v.AgentMessageChunk) return tagged(ToJson(*v.AgentMessageChunk), "agent_message_chunk");
  if (v.AgentThoughtChunk) return tagged(ToJson(*v.AgentThoughtChunk), "agent_thought_chunk");
  if (v.ToolCall) return tagged(ToJson(*v.ToolCall), "tool_call");
  if (v.ToolCallUpdate) return tagged(ToJson(*v.ToolCallUpdate), "tool_call_update");
  if (v.Plan) return tagged(ToJson(*v.Plan), "plan");
  if (v.AvailableCommandsUpdate) {
    Json j{{"availableCommands", v.AvailableCommandsUpdate->AvailableCommands}};
    PutMeta(j, v.AvailableCommandsUpdate->Meta);
    return tagged(std::move(j), "available_commands_update");
  }
  if (v.CurrentModeUpdate) {
    Json j{{"currentModeId", v.CurrentModeUpdate->CurrentModeId}};
    PutMeta(j, v.CurrentModeUpdate->Meta);
    return tagged(std::move(j), "current_mode_update");
  }
  if (v.ConfigOptionUpdate) {
    Json j{{"configOptions", v.ConfigOptionUpdate->ConfigOptions}};
    PutMeta(j, v.ConfigOptionUpdate->Meta);
    return tagged(std::move(j), "config_option_update");
  }
  if (v.SessionInfoUpdate) {
    Json j = Json::object();
    PutOptional(j, "title", v.SessionInfoUpdate->Title);
    PutOptional(j, "updatedAt", v.SessionInfoUpdate->UpdatedAt);
    PutMeta(j, v.SessionInfoUpdate->Meta);
    return tagged(std::move(j), "session_info_update");
  }
  if (v.UsageUpdate) return tagged(ToJson(*v.UsageUpdate), "usage_update");
  return Json();
}

errors::Status FromJson(const Json& j, SessionUpdate& out) {
  FieldReader r(j, "session update");
  std::string kind;
  r.RequiredString("sessionUpdate", kind);
  if (auto status = r.Done(); !status) return status;
  // A variant whose fields do not decode is left unset rather than failing
  // the whole notification: the raw params still carry it.
  auto variant = [&](auto& slot) {
    typename std::remove_reference_t<decltype(slot)>::value_type value{};
    if (FromJson(j, value)) slot = std::move(value);
  };
  if (kind == "user_message_chunk") {
    variant(out.UserMessageChunk);
  } else if (kind == "agent_message_chunk") {
    variant(out.AgentMessageChunk);
  } else if (kind == "agent_thought_chunk") {
    variant(out.AgentThoughtChunk);
  } else if (kind == "tool_call") {
    variant(out.ToolCall);
  } else if (kind == "tool_call_update") {
    variant(out.ToolCallUpdate);
  } else if (kind == "plan") {
    variant(out.Plan);
  } else if (kind == "available_commands_update") {
    AvailableCommandsUpdate update;
    if (const Json* v = r.Find("availableCommands"); v != nullptr && v->is_array()) {
      update.AvailableCommands = *v;
      r.Meta(update.Meta);
      out.AvailableCommandsUpdate = std::move(update);
    }
  } else if (kind == "current_mode_update") {
    CurrentModeUpdate update;
    if (const Json* v = r.Find("currentModeId"); v != nullptr && v->is_string()) {
      update.CurrentModeId = v->get<std::string>();
      r.Meta(update.Meta);
      out.CurrentModeUpdate = std::move(update);
    }
  } else if (kind == "config_option_update") {
    ConfigOptionUpdate update;
    if (const Json* v = r.Find("configOptions"); v != nullptr && v->is_array()) {
      update.ConfigOptions = *v;
      r.Meta(update.Meta);
      out.ConfigOptionUpdate = std::move(update);
    }
  } else if (kind == "session_info_update") {
    SessionInfoUpdate update;
    r.String("title", update.Title);
    r.String("updatedAt", update.UpdatedAt);
    r.Meta(update.Meta);
    out.SessionInfoUpdate = std::move(update);
  } else if (kind == "usage_update") {
    variant(out.UsageUpdate);
  }
  return {};
}

Json ToJson(const SessionNotification& v) {
  Json j{{"sessionId", v.SessionId}, {"update", ToJson(v.Update)}};
  PutMeta(j, v.Meta);
  return j;
}

errors::Status FromJson(const Json& j, SessionNotification& out) {
  FieldReader r(j, "session notification");
  r.RequiredString("sessionId", out.SessionId);
  r.Record("update", out.Update, true);
  r.Meta(out.Meta);
  return r.Done();
}

// --- prompts ---

Json ToJson(const PromptRequest& v) {
  Json j{{"sessionId", v.SessionId}, {"prompt", ListJson(v.Prompt)}};
  PutOptional(j, "messageId", v.MessageId);
  PutMeta(j, v.Meta);
  return j;
}

errors::Status FromJson(const Json& j, PromptRequest& out) {
  FieldReader r(j, "session/prompt request");
  r.RequiredString("sessionId", out.SessionId);
  r.List("prompt", out.Prompt, true);
  r.String("messageId", out.MessageId);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const Usage& v) {
  Json j{{"inputTokens", v.InputTokens}, {"outputTokens", v.OutputTokens}, {"totalTokens", v.TotalTokens}};
  if (v.CachedReadTokens) j["cachedReadTokens"] = *v.CachedReadTokens;
  if (v.CachedWriteTokens) j["cachedWriteTokens"] = *v.CachedWriteTokens;
  if (v.ThoughtTokens) j["thoughtTokens"] = *v.ThoughtTokens;
  return j;
}

errors::Status FromJson(const Json& j, Usage& out) {
  FieldReader r(j, "usage");
  r.RequiredInt("inputTokens", out.InputTokens);
  r.RequiredInt("outputTokens", out.OutputTokens);
  r.RequiredInt("totalTokens", out.TotalTokens);
  r.Int("cachedReadTokens", out.CachedReadTokens);
  r.Int("cachedWriteTokens", out.CachedWriteTokens);
  r.Int("thoughtTokens", out.ThoughtTokens);
  return r.Done();
}

Json ToJson(const PromptResponse& v) {
  Json j{{"stopReason", v.StopReason}};
  if (v.Usage) j["usage"] = ToJson(*v.Usage);
  PutMeta(j, v.Meta);
  return j;
}

errors::Status FromJson(const Json& j, PromptResponse& out) {
  FieldReader r(j, "session/prompt response");
  r.RequiredString("stopReason", out.StopReason);
  r.OptionalRecord("usage", out.Usage);
  r.Meta(out.Meta);
  return r.Done();
}

// --- permissions ---

Json ToJson(const PermissionOption& v) {
  Json j{{"optionId", v.OptionId}, {"name", v.Name}, {"kind", v.Kind}};
  PutMeta(j, v.Meta);
  return j;
}

errors::Status FromJson(const Json& j, PermissionOption& out) {
  FieldReader r(j, "permission option");
  r.RequiredString("optionId", out.OptionId);
  r.String("name", out.Name);
  r.String("kind", out.Kind);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const RequestPermissionRequest& v) {
  Json j{{"sessionId", v.SessionId}, {"toolCall", ToJson(v.ToolCall)}, {"options", ListJson(v.Options)}};
  PutMeta(j, v.Meta);
  return j;
}

errors::Status FromJson(const Json& j, RequestPermissionRequest& out) {
  FieldReader r(j, "permission request");
  r.RequiredString("sessionId", out.SessionId);
  r.Record("toolCall", out.ToolCall, true);
  r.List("options", out.Options, false);
  r.Meta(out.Meta);
  return r.Done();
}

Json ToJson(const RequestPermissionResponse& v) {
  Json outcome{{"outcome", "cancelled"}};
  if (v.Outcome.Selected) outcome = Json{{"outcome", "selected"}, {"optionId", v.Outcome.Selected->OptionId}};
  Json j{{"outcome", outcome}};
  PutMeta(j, v.Meta);
  return j;
}

errors::Status FromJson(const Json& j, RequestPermissionResponse& out) {
  FieldReader r(j, "permission response");
  const Json* outcome = r.Find("outcome");
  if (outcome == nullptr) r.Fail("outcome");
  if (auto status = r.Done(); !status) return status;
  FieldReader o(*outcome, "permission outcome");
  std::string kind;
  o.RequiredString("outcome", kind);
  if (kind == "selected") {
    SelectedPermissionOutcome selected;
    if (auto status = FromJson(*outcome, selected); !status) return status;
    out.Outcome.Selected = std::move(selected);
  } else if (kind == "cancelled") {
    out.Outcome.Cancelled = CancelledPermissionOutcome{};
  } else {
    o.Fail("outcome");
  }
  r.Meta(out.Meta);
  return o.Done();
}

}  // namespace kavenor::acp
