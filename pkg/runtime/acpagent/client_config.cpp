// Session configuration options: what the agent last offered for each
// session, and the request that sets one.
#include <fmt/format.h>

#include "pkg/acp/codec.hpp"
#include "pkg/runtime/acpagent/client.hpp"
#include "pkg/runtime/acpagent/client_internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::acpagent {

void Client::recordConfigOptions(const std::string& session_id, const nlohmann::json& options) {
  if (!options.is_array()) return;
  std::lock_guard lock(state_mu_);
  config_options_[text::TrimSpace(session_id)] = options;
}

nlohmann::json Client::SessionConfigOptions(const std::string& session_id) const {
  std::lock_guard lock(state_mu_);
  auto it = config_options_.find(text::TrimSpace(session_id));
  return it == config_options_.end() ? nlohmann::json() : it->second;
}

errors::Status Client::SetSessionConfigOption(const callctx::Context& ctx, const std::string& session_id,
                                              const std::string& config_id, const std::string& value) {
  if (text::TrimSpaceView(session_id).empty()) return errors::Fail(errors::New("acp session id is required"));
  agentfw::Logger logger = loggerForContext(ctx);
  const std::vector<agentfw::Field> fields = {{"acp_session_id", session_id}, {"config_id", config_id}, {"value", value}};
  logger.Debug("sending acp session/set_config_option", fields);
  auto answer = conn_->connection().Call(
      ctx, acp::kMethodSessionSetConfigOption,
      nlohmann::json{{"sessionId", session_id}, {"configId", config_id}, {"value", value}});
  if (!answer) return errors::Fail(answer.error());
  if (answer->is_object() && answer->contains("configOptions")) {
    recordConfigOptions(session_id, (*answer)["configOptions"]);
  } else {
    // An answer without the full set: the value is now current.
    std::lock_guard lock(state_mu_);
    auto it = config_options_.find(text::TrimSpace(session_id));
    if (it != config_options_.end()) {
      for (nlohmann::json& option : it->second) {
        if (option.is_object() && option.value("id", nlohmann::json()) == config_id) option["currentValue"] = value;
      }
    }
  }
  logger.Debug("acp session/set_config_option succeeded", fields);
  return {};
}

void Client::WriteDiagnostic(std::string_view line) { [[maybe_unused]] auto written = stderr_sink_->Write(line); }

}  // namespace kavenor::acpagent
