/*
 * Keeps one process-wide set of hooks, filled with the real constructors on first use. Builders
 * read it through CurrentHooks at each call, and ScopedHooks overwrites members in place and puts
 * the earlier set back when destroyed. No lock guards it.
 */
#include "pkg/runtime/agentfactory/hooks.hpp"

#include "pkg/runtime/hostedagent/hostedagent.hpp"

// Declared outside the namespaces so that it names the C library's global variable.
extern char** environ;

namespace kavenor::agentfactory {
namespace {

// A local static is built on first call, so it is ready even for code running during static
// initialization.
Hooks& installed() {
  static Hooks hooks = DefaultHooks();
  return hooks;
}

std::vector<std::string> processEnvironment() {
  std::vector<std::string> entries;
  // The array ends with a null pointer, and environ itself may be null when the environment was
  // cleared. Entries are copied, so later changes to the environment do not affect them.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace

Hooks DefaultHooks() {
  return Hooks{
      .NewACPAgent = [](acpagent::AgentSettings settings) -> errors::Result<agentfw::AgentPtr> {
        auto created = acpagent::New(std::move(settings));
        if (!created) return errors::Fail(created.error());
        return agentfw::AgentPtr(std::move(*created));
      },
      .NewHostedAgent =
          [](std::string name, std::string description, std::string instruction, std::string global_instruction,
             agentfw::ModelPtr model) {
            return hostedagent::New(std::move(name), std::move(description), instruction, global_instruction,
                                    std::move(model));
          },
      .NewOpenAIModel = [](std::string api_key, std::string model) -> errors::Result<agentfw::ModelPtr> {
        auto created = hostedagent::NewOpenAIModel(std::move(api_key), std::move(model));
        if (!created) return errors::Fail(created.error());
        return agentfw::ModelPtr(std::move(*created));
      },
      .NewAIStudioModel =
          [](const callctx::Context& ctx, std::string api_key, std::string model) {
            return hostedagent::NewAIStudioModel(ctx, std::move(api_key), std::move(model));
          },
      .ProcessEnviron = processEnvironment,
  };
}

const Hooks& CurrentHooks() { return installed(); }

// previous_ copies the whole set before any member is replaced.
ScopedHooks::ScopedHooks(Hooks replacement) : previous_(installed()) {
  Hooks& hooks = installed();
  if (replacement.NewACPAgent) hooks.NewACPAgent = std::move(replacement.NewACPAgent);
  if (replacement.NewHostedAgent) hooks.NewHostedAgent = std::move(replacement.NewHostedAgent);
  if (replacement.NewOpenAIModel) hooks.NewOpenAIModel = std::move(replacement.NewOpenAIModel);
  if (replacement.NewAIStudioModel) hooks.NewAIStudioModel = std::move(replacement.NewAIStudioModel);
  if (replacement.ProcessEnviron) hooks.ProcessEnviron = std::move(replacement.ProcessEnviron);
}

// Restores the whole saved set, so nested scopes must end in reverse order. If an outer one ended
// first, the inner one would later bring the outer one's replacements back.
ScopedHooks::~ScopedHooks() { installed() = std::move(previous_); }

}  // namespace kavenor::agentfactory
