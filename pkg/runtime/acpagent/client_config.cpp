// Session configuration options: what the agent last offered for each
// session, and the request that sets one.
#include <fmt/format.h>

#include "pkg/acp/codec.hpp"
#include "pkg/runtime/acpagent/client.hpp"
#include "pkg/runtime/acpagent/client_internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::acpagent {

// Both the key stored here and the key looked up below are trimmed, so " s1 " and "s1" share one
// entry. The new list replaces the old one whole, and an empty list is kept as an entry. The
// function takes state_mu_ itself, so call it without that lock held.
void Client::recordConfigOptions(const std::string& session_id, std::vector<acp::SessionConfigOption> options) {
  std::lock_guard lock(state_mu_);
  config_options_[text::TrimSpace(session_id)] = std::move(options);
}

// Hands out a copy made under the lock, which the caller can keep while a later update replaces
// the entry. An unknown session and one recorded with no options look the same: an empty vector.
std::vector<acp::SessionConfigOption> Client::SessionConfigOptions(const std::string& session_id) const {
  std::lock_guard lock(state_mu_);
  auto it = config_options_.find(text::TrimSpace(session_id));
  return it == config_options_.end() ? std::vector<acp::SessionConfigOption>() : it->second;
}

errors::Status Client::SetSessionConfigOption(const callctx::Context& ctx, const std::string& session_id,
                                              const std::string& config_id, const std::string& value) {
  // Only a blank id is refused. The request carries the id as given, untrimmed.
  if (text::TrimSpaceView(session_id).empty()) return errors::Fail(errors::New("acp session id is required"));
  agentfw::Logger logger = loggerForContext(ctx);
  const std::vector<agentfw::Field> fields = {{"acp_session_id", session_id}, {"config_id", config_id}, {"value", value}};
  logger.Debug("sending acp session/set_config_option", fields);
  acp::SetSessionConfigOptionRequest request{.SessionId = session_id, .ConfigId = config_id, .Value = value};
  auto answer =
      conn_->Request<acp::SetSessionConfigOptionResponse>(ctx, acp::kMethodSessionSetConfigOption, request);
  // A failed request leaves the recorded options as they were.
  if (!answer) return errors::Fail(answer.error());
  if (answer->ConfigOptions) {
    recordConfigOptions(session_id, std::move(*answer->ConfigOptions));
  } else {
    // An answer without the full set: the value is now current.
    std::lock_guard lock(state_mu_);
    auto it = config_options_.find(text::TrimSpace(session_id));
    // A session with nothing recorded gets no entry, and an unmatched config_id changes nothing.
    if (it != config_options_.end()) {
      for (acp::SessionConfigOption& option : it->second) {
        if (option.Id == config_id) option.CurrentValue = value;
      }
    }
  }
  logger.Debug("acp session/set_config_option succeeded", fields);
  return {};
}

void Client::WriteDiagnostic(std::string_view line) { [[maybe_unused]] auto written = stderr_sink_->Write(line); }

}  // namespace kavenor::acpagent
