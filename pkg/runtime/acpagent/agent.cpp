#include "pkg/runtime/acpagent/agent.hpp"

namespace kavenor::acpagent {

struct AgentImpl {};

Agent::Agent() = default;
Agent::~Agent() = default;

errors::Status Agent::Close() { return {}; }

errors::Result<std::shared_ptr<Agent>> New(AgentSettings /*settings*/) {
  return errors::Fail(errors::New("acp agent is not available in this build yet"));
}

}  // namespace kavenor::acpagent
