// How the failures of a provider's agent are judged: which are the user's
// configuration to fix, which may pass on a second try, and which the
// provider itself reported as the end of a turn.
#pragma once

#include <string>
#include <string_view>

#include "pkg/agentfw/agent.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/runtime/agentconfig/agentconfig.hpp"

namespace kavenor::reviewer {

// A hosted provider's block must name a model and a key (the engine has
// already filled blank keys from the environment).
[[nodiscard]] errors::Status validateHostedProviderConfig(const agentconfig::Config& provider);

// A failure with an HTTP status: whether the status may pass later (408,
// 429, 5xx). Any other: time-outs, rate limits, answers that failed the
// output schema, and failed model requests.
bool isTransientProviderError(const errors::Error& err);

// A hosted model turned the request down for good (HTTP 400, 401, 403 or
// 404: bad key, unknown model, malformed request); asking again cannot help.
bool isRejectedHostedRequest(const errors::Error& err);

// The provider ended the turn with an error of its own instead of an answer
// (an exhausted quota, say). Its text names the provider's code and
// message, cut and escaped so it can be shown on one line.
class ProviderTurnError final : public errors::Node {
 public:
  ProviderTurnError(std::string_view code, std::string_view message);
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

bool isProviderTurnError(const errors::Error& err);

// Forwards every event of agent, but turns a final event that carries only
// a provider's error into a ProviderTurnError, so the failure is reported
// as what it is instead of as an empty answer.
agentfw::AgentPtr withProviderTurnErrors(agentfw::AgentPtr agent);

}  // namespace kavenor::reviewer
