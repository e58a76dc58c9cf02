// The seams through which the factory reaches other packages' constructors
// and the process environment. Production uses the defaults; tests swap in
// fakes with ScopedHooks, so every constructor can be driven without
// starting programs or contacting hosted models.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pkg/agentfw/agent.hpp"
#include "pkg/agentfw/model.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/runtime/acpagent/agent.hpp"

namespace kavenor::agentfactory {

struct Hooks {
  std::function<errors::Result<agentfw::AgentPtr>(acpagent::AgentSettings settings)> NewACPAgent{};
  std::function<errors::Result<agentfw::AgentPtr>(std::string name, std::string description, std::string instruction,
                                                  std::string global_instruction, agentfw::ModelPtr model)>
      NewHostedAgent{};
  std::function<errors::Result<agentfw::ModelPtr>(std::string api_key, std::string model)> NewOpenAIModel{};
  std::function<errors::Result<agentfw::ModelPtr>(const callctx::Context& ctx, std::string api_key,
                                                  std::string model)>
      NewAIStudioModel{};
  // Entries "NAME=value".
  std::function<std::vector<std::string>()> ProcessEnviron{};
};

// The real constructors and environment.
Hooks DefaultHooks();

// The hooks in use.
const Hooks& CurrentHooks();

// Replaces the hooks for its lifetime; the members left empty keep the
// hooks in use. Not for concurrent use with builds.
class ScopedHooks {
 public:
  explicit ScopedHooks(Hooks replacement);
  ScopedHooks(const ScopedHooks&) = delete;
  ScopedHooks& operator=(const ScopedHooks&) = delete;
  ~ScopedHooks();

 private:
  Hooks previous_;
};

}  // namespace kavenor::agentfactory
