// Turns a provider definition into the resolved form the agent factory
// builds from. Every local agent flavour becomes one launch command line, so
// the factory needs a single constructor for all of them.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "pkg/runtime/agentconfig/agentconfig.hpp"
#include "pkg/runtime/agentconfig/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::agentconfig {
namespace {

std::string npmPackage(std::string_view name, std::string_view version) { return fmt::format("{}@{}", name, version); }

// The flavour's built-in command, before the extra arguments.
std::vector<std::string> defaultCommand(std::string_view type, const ACPConfig& block) {
  if (type == kTypeGeminiACP) {
    std::vector<std::string> command = {"gemini", "--acp"};
    // Flag and value are added together or not at all; extra arguments are appended later, so
    // gemini --acp --model m comes before them.
    if (!block.Model.empty()) command.insert(command.end(), {"--model", block.Model});
    return command;
  }
  if (type == kTypeCodexACP) return {"npx", "-y", npmPackage(kCodexACPPackage, kCodexACPVersion)};
  if (type == kTypeOpenCodeACP) return {"opencode", "acp"};
  if (type == kTypeCopilotACP) return {"copilot", "--acp", "--stdio"};
  // Catches whatever no branch above matched, so a new ACP flavour needs its own branch or it
  // launches this package.
  return {"npx", "-y", npmPackage(kClaudeCodeACPPackage, kClaudeCodeACPVersion)};
}

// Takes over the shared fields already in resolved and adds the launch ones. Extra arguments
// follow the command, and both have the placeholder replaced.
ResolvedConfig resolveACPConfig(ResolvedConfig resolved, const ACPConfig& launch) {
  resolved.Type = std::string(kTypeGenericACP);
  resolved.Model = launch.Model;
  // Only the effort is trimmed; Model and Mode stay as written, so a mode of " p " keeps its
  // blanks.
  resolved.ReasoningEffort = text::TrimSpace(launch.ReasoningEffort);
  resolved.Mode = launch.Mode;
  resolved.Command = internal::resolveTemplatedArgs(launch.Cmd, launch.Model);
  for (std::string& arg : internal::resolveTemplatedArgs(launch.ExtraArgs, launch.Model)) {
    resolved.Command.push_back(std::move(arg));
  }
  return resolved;
}

errors::Error blockRequired(std::string_view type) { return errors::Errorf("{} block is required", type); }

}  // namespace

namespace internal {

// Replaces placeholders by plain text search and returns one output per input, so a model with
// blanks in it stays a single argument.
std::vector<std::string> resolveTemplatedArgs(const std::vector<std::string>& args, std::string_view model) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::string& arg : args) {
    std::string replaced;
    size_t from = 0;
    // The search runs over arg, not over replaced, so a placeholder inside the model text is not
    // expanded again. For {{.Model}}:{{.Model}} and m, hits at 0 and 11 move from to 10 and 21,
    // giving m:m.
    for (size_t at = arg.find(kModelPlaceholder); at != std::string::npos; at = arg.find(kModelPlaceholder, from)) {
      replaced.append(arg, from, at - from).append(model);
      from = at + kModelPlaceholder.size();
    }
    replaced.append(arg, from);
    out.push_back(std::move(replaced));
  }
  return out;
}

}  // namespace internal

errors::Result<ResolvedConfig> NormalizeConfig(const Config& config) {
  // Runs before the block checks, so a rule broken here is reported even when the block is missing
  // too.
  if (auto semantic = internal::validateAgentConfigSemantics(config); !semantic) {
    return errors::Fail(semantic.error());
  }
  ResolvedConfig resolved;
  resolved.MCPServers = config.MCPServers;
  resolved.SystemInstructions = config.SystemInstructions;

  const std::string type = text::TrimSpace(config.Type);
  if (type == kTypePool) {
    if (!config.PoolConfig) return errors::Fail(blockRequired(type));
    resolved.Type = type;
    resolved.PoolMembers = config.PoolConfig->Members;
    return resolved;
  }
  // A null slot means the type is not a hosted one; a non-null slot without a value means its
  // block is missing.
  if (const auto* api = internal::localAPIBlockSlot(config, type)) {
    if (!api->has_value()) return errors::Fail(blockRequired(type));
    resolved.Type = type;
    resolved.APIKey = (*api)->APIKey;
    resolved.Model = (*api)->Model;
    return resolved;
  }
  const auto* acp = internal::acpBlockSlot(config, type);
  if (acp == nullptr) return errors::Fail(errors::Errorf("unsupported agent type {}", text::Quote(config.Type)));
  if (type == kTypeGenericACP) {
    if (!acp->has_value()) return errors::Fail(blockRequired(type));
    return resolveACPConfig(std::move(resolved), **acp);
  }
  // Copilot needs nothing from its block, so going without one is allowed.
  if (!acp->has_value() && type != kTypeCopilotACP) return errors::Fail(blockRequired(type));
  // Works on a copy, because Cmd is overwritten and config must stay unchanged; a Cmd set in the
  // block is dropped.
  ACPConfig launch = acp->value_or(ACPConfig{});
  launch.Cmd = defaultCommand(type, launch);
  return resolveACPConfig(std::move(resolved), launch);
}

}  // namespace kavenor::agentconfig
