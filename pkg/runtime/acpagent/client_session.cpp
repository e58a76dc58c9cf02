// Session requests: create, resume and load sessions, set their model and
// mode, and tell the errors they come back with apart.
#include <fmt/format.h>

#include "pkg/acp/codec.hpp"
#include "pkg/acp/connection.hpp"
#include "pkg/runtime/acpagent/client.hpp"
#include "pkg/runtime/acpagent/client_internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::acpagent {

// Turns anything but a non-empty object into null, so an empty {} and absent metadata look the
// same in a request. An object such as {"a": 1} is copied whole.
nlohmann::json cloneAnyMap(const nlohmann::json& map) {
  if (!map.is_object() || map.empty()) return nlohmann::json();
  return map;
}

// Goes by the error code, not the text. An error that holds no RequestError gives false, so
// callers that put up with an unsupported method still fail on everything else.
bool isACPMethodNotFoundError(const errors::Error& err) {
  const acp::RequestError* request_error = acp::AsRequestError(err);
  return request_error != nullptr && request_error->code() == acp::kErrorMethodNotFound;
}

// Makes error data searchable as text. A string comes back without quotes, null becomes "", and
// other values become compact JSON, so a phrase inside a nested field can be found too.
std::string acpRequestErrorDataString(const nlohmann::json& data) {
  if (data.is_null()) return "";
  if (data.is_string()) return data.get<std::string>();
  return acp::Compact(data);
}

// Judges by wording, ignoring case, and does not look at the error code. Errors that hold no
// RequestError give false.
bool isACPSessionNotFoundError(const errors::Error& err) {
  const acp::RequestError* request_error = acp::AsRequestError(err);
  if (request_error == nullptr) return false;
  const std::string message = text::ToLower(request_error->message());
  const std::string data = text::ToLower(acpRequestErrorDataString(request_error->data()));
  auto either = [&](std::string_view phrase) {
    return message.find(phrase) != std::string::npos || data.find(phrase) != std::string::npos;
  };
  // The message needs only "not found", while the data must say "session not found". So the
  // message "Resource not found" matches, but "Internal error" with the data "file not found" does
  // not. The two "invalid ... id" phrases count in either place.
  return message.find("not found") != std::string::npos || data.find("session not found") != std::string::npos ||
         either("invalid thread id") || either("invalid session id");
}

// Compares wording in lower case as well, and here the same phrase is enough in the message or in
// the data.
bool isACPSessionAlreadyExistsError(const errors::Error& err) {
  const acp::RequestError* request_error = acp::AsRequestError(err);
  if (request_error == nullptr) return false;
  return text::ToLower(request_error->message()).find("already exists") != std::string::npos ||
         text::ToLower(acpRequestErrorDataString(request_error->data())).find("already exists") != std::string::npos;
}

// Prepares the input shared by resume and load. A blank id fails here, before anything is logged
// or sent, and the trimmed id is the one used from then on.
errors::Result<sessionRestoreInput> normalizeSessionRestoreInput(const std::string& session_id,
                                                                 const std::vector<acp::McpServer>& mcp_servers,
                                                                 const nlohmann::json& meta) {
  sessionRestoreInput input;
  input.sessionID = text::TrimSpace(session_id);
  if (input.sessionID.empty()) return errors::Fail(errors::New("acp session id is required"));
  input.mcpServers = mcp_servers;
  input.meta = cloneAnyMap(meta);
  return input;
}

// A snapshot taken under state_mu_. Loading does not consult it: LoadSession sends its request
// either way, so a caller that wants to avoid an unsupported call has to ask first.
bool Client::SupportsSessionLoad() const {
  std::lock_guard lock(state_mu_);
  return agent_caps_.LoadSession;
}

bool Client::SupportsSessionResume() const {
  std::lock_guard lock(state_mu_);
  // The mere presence of the Resume entry means support; its content is not examined.
  return agent_caps_.SessionCapabilities.Resume.has_value();
}

errors::Status Client::Authenticate(const callctx::Context& ctx, const std::string& method_id) {
  // A blank method id means there is nothing to authenticate with. That counts as success and
  // sends no request, so callers need no check of their own.
  if (text::TrimSpaceView(method_id).empty()) return {};
  agentfw::Logger logger = loggerForContext(ctx);
  logger.Debug("sending acp authenticate", {{"method_id", method_id}});
  auto sent = conn_->RequestNoResult(ctx, acp::kMethodAuthenticate, acp::ToJson(acp::AuthenticateRequest{method_id}));
  if (!sent) return sent;
  logger.Debug("acp authenticate succeeded", {{"method_id", method_id}});
  return {};
}

errors::Result<acp::NewSessionResponse> Client::NewSession(const callctx::Context& ctx, const std::string& cwd,
                                                           const std::vector<acp::McpServer>& mcp_servers) {
  // Null metadata passes through cloneAnyMap unchanged, so this is the same request as one with an
  // empty object.
  return NewSessionWithMeta(ctx, cwd, mcp_servers, nlohmann::json());
}

// Sends session/new and accepts the answer only if it names a session. The response is returned as
// the agent gave it; the trimmed id serves the check, the record and the log.
errors::Result<acp::NewSessionResponse> Client::NewSessionWithMeta(const callctx::Context& ctx, const std::string& cwd,
                                                                   const std::vector<acp::McpServer>& mcp_servers,
                                                                   const nlohmann::json& meta) {
  agentfw::Logger logger = loggerForContext(ctx);
  logger.Debug("sending acp session/new", {{"cwd", cwd}, {"mcp_servers", mcp_servers.size()}});
  acp::NewSessionRequest request{cwd, mcp_servers, cloneAnyMap(meta)};
  auto response = conn_->Request<acp::NewSessionResponse>(ctx, acp::kMethodSessionNew, request);
  if (!response) return errors::Fail(response.error());
  std::string session_id = text::TrimSpace(response->SessionId);
  // An id of blanks fails even though the request succeeded, because the later calls that set a
  // model or mode or restore a session refuse a blank id.
  if (session_id.empty()) return errors::Fail(errors::New("acp session id is empty"));
  // Must follow the check above, as the options are stored under the session id. Without options
  // in the response nothing is recorded.
  if (response->ConfigOptions) recordConfigOptions(session_id, *response->ConfigOptions);
  logger.Debug("acp session/new succeeded", {{"acp_session_id", session_id}});
  return response;
}

errors::Result<acp::NewSessionResponse> Client::CreateSession(const callctx::Context& ctx, const std::string& cwd,
                                                              const std::string& model, const std::string& mode,
                                                              const std::vector<acp::McpServer>& mcp_servers) {
  return CreateSessionWithMeta(ctx, cwd, model, mode, mcp_servers, nlohmann::json());
}

// Works in two steps: create the session, then apply model and mode to the id that came back. An
// error in either step is returned in place of the response, so a caller sees a session only when
// both went through.
errors::Result<acp::NewSessionResponse> Client::CreateSessionWithMeta(const callctx::Context& ctx,
                                                                      const std::string& cwd, const std::string& model,
                                                                      const std::string& mode,
                                                                      const std::vector<acp::McpServer>& mcp_servers,
                                                                      const nlohmann::json& meta) {
  auto response = NewSessionWithMeta(ctx, cwd, mcp_servers, meta);
  if (!response) return response;
  // The pointers lead into response itself, so a successful change shows up in what is returned
  // below. They are null if the agent reported no models or modes, and are used only during this
  // call.
  auto applied = applySessionModelAndMode(ctx, response->SessionId, model, mode,
                                          response->Models ? &*response->Models : nullptr,
                                          response->Modes ? &*response->Modes : nullptr);
  if (!applied) return errors::Fail(applied.error());
  return response;
}

// Applies the model first and then the mode, skipping a blank value. An agent that lacks the
// method is tolerated with a log entry; any other error stops here, so a failed model means that
// the mode is never tried.
errors::Status Client::applySessionModelAndMode(const callctx::Context& ctx, const std::string& session_id,
                                                const std::string& model, const std::string& mode,
                                                acp::SessionModelState* model_state,
                                                acp::SessionModeState* mode_state) {
  agentfw::Logger logger = loggerForContext(ctx);
  const std::string trimmed_model = text::TrimSpace(model);
  if (!trimmed_model.empty()) {
    if (auto set = SetSessionModel(ctx, session_id, trimmed_model); !set) {
      // Choosing a model is treated as optional for the agent. With model "m1" and an agent that
      // does not know the method, the session goes on with its own model and the mode is still
      // applied.
      if (!isACPMethodNotFoundError(set.error())) {
        return errors::Fail(errors::Wrap(set.error(), "set acp session model"));
      }
      logger.Debug("acp session/set_model unsupported; continuing",
                   {{"acp_session_id", session_id}, {"model", trimmed_model}});
    } else if (model_state != nullptr) {
      // Updated only after the agent accepted the change. If the method is unsupported, the state
      // keeps what the agent reported.
      model_state->CurrentModelId = trimmed_model;
    }
  }
  const std::string trimmed_mode = text::TrimSpace(mode);
  if (!trimmed_mode.empty()) {
    if (auto set = SetSessionMode(ctx, session_id, trimmed_mode); !set) {
      if (!isACPMethodNotFoundError(set.error())) {
        // The wrapper says which of the two settings failed, as both go through the same request
        // code.
        return errors::Fail(errors::Wrap(set.error(), "set acp session mode"));
      }
      logger.Debug("acp session/set_mode unsupported; continuing",
                   {{"acp_session_id", session_id}, {"mode", trimmed_mode}});
    } else if (mode_state != nullptr) {
      mode_state->CurrentModeId = trimmed_mode;
    }
  }
  return {};
}

namespace {

// What "session/set_model" and "session/set_mode" share: the checks, the
// records and the request.
struct sessionSetting {
  // Does three jobs: it selects the request type, names the log field and fills the error text. It
  // must fit the method, since nothing checks the pair.
  std::string_view name;    // "model" or "mode"
  std::string_view method;  // the ACP method
};

}  // namespace

// Validates, logs and sends either setting. The value is sent trimmed, while the session id is
// only tested for blanks and goes out as given. Both checks come before the request, so bad input
// never reaches the agent.
static errors::Status setSessionSetting(acp::ClientSideConnection& conn, const agentfw::Logger& logger,
                                        const callctx::Context& ctx, const sessionSetting& setting,
                                        const std::string& session_id, const std::string& value_id) {
  if (text::TrimSpaceView(session_id).empty()) return errors::Fail(errors::New("acp session id is required"));
  const std::string value = text::TrimSpace(value_id);
  // For the model setting this reads "acp model is required".
  if (value.empty()) return errors::Fail(errors::Errorf("acp {} is required", setting.name));
  const std::vector<agentfw::Field> fields = {{"acp_session_id", session_id}, {std::string(setting.name), value}};
  logger.Debug(fmt::format("sending acp {}", setting.method), fields);
  // Model and mode have request types of their own. Any name other than "model" takes the mode
  // branch, so a third setting would need its own case here.
  const nlohmann::json params = setting.name == "model"
                                    ? acp::ToJson(acp::SetSessionModelRequest{session_id, value})
                                    : acp::ToJson(acp::SetSessionModeRequest{session_id, value});
  auto sent = conn.RequestNoResult(ctx, setting.method, params);
  // Returned unwrapped, which lets applySessionModelAndMode recognise a method the agent does not
  // know and carry on.
  if (!sent) return sent;
  logger.Debug(fmt::format("acp {} succeeded", setting.method), fields);
  return {};
}

errors::Status Client::SetSessionModel(const callctx::Context& ctx, const std::string& session_id,
                                       const std::string& model_id) {
  // Name and method are passed as a pair here and in SetSessionMode, the two places that build a
  // sessionSetting.
  return setSessionSetting(*conn_, loggerForContext(ctx), ctx, {"model", acp::kMethodSessionSetModel}, session_id,
                           model_id);
}

errors::Status Client::SetSessionMode(const callctx::Context& ctx, const std::string& session_id,
                                      const std::string& mode_id) {
  return setSessionSetting(*conn_, loggerForContext(ctx), ctx, {"mode", acp::kMethodSessionSetMode}, session_id,
                           mode_id);
}

// Shared path of resume and load: normalize the input, send the request type that fits the method,
// and record the config options. Response and method must belong together, which the two WithMeta
// callers ensure. As the template body lives in this source file, another file could use it only
// with an explicit instantiation.
template <class Response>
errors::Result<Response> Client::restoreSession(const callctx::Context& ctx, std::string_view method,
                                                const std::string& session_id, const std::string& cwd,
                                                const nlohmann::json& meta,
                                                const std::vector<acp::McpServer>& mcp_servers) {
  auto input = normalizeSessionRestoreInput(session_id, mcp_servers, meta);
  if (!input) return errors::Fail(input.error());
  agentfw::Logger logger = loggerForContext(ctx);
  logger.Debug(fmt::format("sending acp {}", method),
               {{"acp_session_id", input->sessionID}, {"cwd", cwd}, {"mcp_servers", input->mcpServers.size()}});
  errors::Result<Response> response;
  // Resume has its own request type; every other method is sent as a load request. Both carry the
  // same four values.
  if (method == acp::kMethodSessionResume) {
    acp::ResumeSessionRequest request{input->sessionID, cwd, input->mcpServers, input->meta};
    response = conn_->Request<Response>(ctx, method, request);
  } else {
    acp::LoadSessionRequest request{input->sessionID, cwd, input->mcpServers, input->meta};
    response = conn_->Request<Response>(ctx, method, request);
  }
  // The error goes back unchanged, so the caller can still test it with isACPSessionNotFoundError.
  if (!response) return response;
  // Stored under the trimmed id that was asked for, in the same way as for a new session.
  if (response->ConfigOptions) recordConfigOptions(input->sessionID, *response->ConfigOptions);
  logger.Debug(fmt::format("acp {} succeeded", method), {{"acp_session_id", input->sessionID}});
  return response;
}

errors::Result<acp::ResumeSessionResponse> Client::ResumeSession(const callctx::Context& ctx,
                                                                 const std::string& session_id,
                                                                 const std::string& cwd,
                                                                 const std::vector<acp::McpServer>& mcp_servers) {
  return ResumeSessionWithMeta(ctx, session_id, cwd, nlohmann::json(), mcp_servers);
}

// Metadata comes before the server list here and in LoadSessionWithMeta, whereas
// NewSessionWithMeta takes it last.
errors::Result<acp::ResumeSessionResponse> Client::ResumeSessionWithMeta(
    const callctx::Context& ctx, const std::string& session_id, const std::string& cwd, const nlohmann::json& meta,
    const std::vector<acp::McpServer>& mcp_servers) {
  return restoreSession<acp::ResumeSessionResponse>(ctx, acp::kMethodSessionResume, session_id, cwd, meta,
                                                    mcp_servers);
}

errors::Result<acp::LoadSessionResponse> Client::LoadSession(const callctx::Context& ctx,
                                                             const std::string& session_id, const std::string& cwd,
                                                             const std::vector<acp::McpServer>& mcp_servers) {
  // Passing null metadata gives the same request as an empty object, since the normalizing step
  // reduces both to null.
  return LoadSessionWithMeta(ctx, session_id, cwd, nlohmann::json(), mcp_servers);
}

errors::Result<acp::LoadSessionResponse> Client::LoadSessionWithMeta(const callctx::Context& ctx,
                                                                     const std::string& session_id,
                                                                     const std::string& cwd, const nlohmann::json& meta,
                                                                     const std::vector<acp::McpServer>& mcp_servers) {
  // Fixes the response type and the method together. A blank session id comes back from here as an
  // error without a request.
  return restoreSession<acp::LoadSessionResponse>(ctx, acp::kMethodSessionLoad, session_id, cwd, meta, mcp_servers);
}

}  // namespace kavenor::acpagent
