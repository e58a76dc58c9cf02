// The runner: runs the root agent for one user message in a stored session
// and records what the agent reports.
#pragma once

#include <memory>
#include <string>

#include "pkg/agentfw/agent.hpp"
#include "pkg/agentfw/session.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/genai/content.hpp"

namespace kavenor::agentfw {

struct RunnerConfig {
  std::string AppName{};
  AgentPtr Agent{};
  std::shared_ptr<agentfw::SessionService> SessionService{};
};

class Runner {
 public:
  // Fails without an application name, an agent or a session service.
  static errors::Result<Runner> New(RunnerConfig cfg);

  // One invocation of the root agent for message in the session. The user's
  // message is stored first; every non-partial event of the agent is stored
  // (its state changes applied) before the consumer sees it. Errors reach
  // the consumer as they come; the run ends when the consumer stops. The
  // stream is meant to be consumed once.
  EventStream Run(callctx::Context ctx, std::string user_id, std::string session_id, genai::Content message,
                  agentfw::RunConfig run_config = {}) const;

 private:
  explicit Runner(RunnerConfig cfg) : cfg_(std::move(cfg)) {}
  RunnerConfig cfg_;
};

}  // namespace kavenor::agentfw
