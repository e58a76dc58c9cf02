// Field rules of provider and MCP-server definitions. Each field reports only
// its first failed rule; all messages of one record are sorted and joined so
// that one call shows every problem in a stable order.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/runtime/agentconfig/agentconfig.hpp"
#include "pkg/runtime/agentconfig/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::agentconfig {
namespace {

// Allowed values as the rules write them: separated by single blanks, which
// is also how the "must be one of" message prints them.
constexpr std::string_view kAgentTypes =
    "generic_acp gemini_acp codex_acp opencode_acp copilot_acp claude_code_acp openai aistudio pool";
constexpr std::string_view kReasoningEfforts = "minimal low medium high xhigh";
constexpr std::string_view kMCPServerTypes = "stdio http sse";

// Empty counts as blank too, so callers that treat empty as unset must test for that first.
bool isBlank(std::string_view value) { return text::TrimSpaceView(value).empty(); }

// Compares value with one whole word at a time, case-sensitively and without trimming. For high in
// the effort list it passes minimal, low and medium, then matches. An empty value matches nothing
// as long as the list has single blanks and none at its end.
bool isOneOf(std::string_view value, std::string_view allowed) {
  while (!allowed.empty()) {
    const size_t blank = allowed.find(' ');
    // For the last word blank is npos, and substr then takes the rest of the list.
    if (allowed.substr(0, blank) == value) return true;
    if (blank == std::string_view::npos) break;
    allowed.remove_prefix(blank + 1);
  }
  return false;
}

std::string requiredMessage(std::string_view field) { return fmt::format("{} is required", field); }
std::string oneOfMessage(std::string_view field, std::string_view allowed) {
  return fmt::format("{} must be one of: {}", field, allowed);
}
std::string notBlankMessage(std::string_view field) { return fmt::format("{} must have at least 1 character", field); }

using Messages = std::vector<std::string>;

// An empty value means the field was not set and passes; a value of only blanks was set and fails.
void checkNotBlankWhenSet(Messages& out, std::string_view field, std::string_view value) {
  if (!value.empty() && isBlank(value)) out.push_back(notBlankMessage(field));
}

// The value is not trimmed, so " high" is refused here although normalization would trim it.
void checkOneOfWhenSet(Messages& out, std::string_view field, std::string_view value, std::string_view allowed) {
  if (!value.empty() && !isOneOf(value, allowed)) out.push_back(oneOfMessage(field, allowed));
}

// Unlike the single-field check, an empty element fails as well, since its place in the list shows
// it was given. Indexes start at 0, and an empty list adds nothing.
void checkEachNotBlank(Messages& out, std::string_view field, const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (isBlank(values[i])) out.push_back(notBlankMessage(fmt::format("{}[{}]", field, i)));
  }
}

// Messages name the field but not the block, so two blocks with the same mistake yield two equal
// messages.
void checkBlock(Messages& out, const ACPConfig& block) {
  checkEachNotBlank(out, "cmd", block.Cmd);
  checkEachNotBlank(out, "extra_args", block.ExtraArgs);
  checkNotBlankWhenSet(out, "model", block.Model);
  checkOneOfWhenSet(out, "reasoning_effort", block.ReasoningEffort, kReasoningEfforts);
  checkNotBlankWhenSet(out, "mode", block.Mode);
}

void checkBlock(Messages& out, const LocalAPIConfig& block) { checkNotBlankWhenSet(out, "model", block.Model); }

void checkBlock(Messages& out, const PoolConfig& block) { checkEachNotBlank(out, "members", block.Members); }

// The checkBlock overloads must stay above this template. Its call finds them by ordinary lookup
// at this point, and argument-dependent lookup does not search the unnamed namespace they live in.
template <class Block>
void checkBlockWhenPresent(Messages& out, const std::optional<Block>& block) {
  if (block) checkBlock(out, *block);
}

// Every block of Config has to be listed here; one left out would not count towards the
// exactly-one rule.
size_t presentBlockCount(const Config& config) {
  const bool present[] = {
      config.GenericACP.has_value(),  config.GeminiACP.has_value(),  config.CodexACP.has_value(),
      config.OpenCodeACP.has_value(), config.CopilotACP.has_value(), config.ClaudeCodeACP.has_value(),
      config.OpenAI.has_value(),      config.AIStudio.has_value(),   config.PoolConfig.has_value(),
  };
  return static_cast<size_t>(std::count(std::begin(present), std::end(present), true));
}

// A non-null slot settles the answer, even when it holds no value; only types without a slot reach
// the pool test.
bool ownBlockPresent(const Config& config, std::string_view type) {
  if (const auto* acp = internal::acpBlockSlot(config, type)) return acp->has_value();
  if (const auto* api = internal::localAPIBlockSlot(config, type)) return api->has_value();
  return type == kTypePool && config.PoolConfig.has_value();
}

// The type must carry exactly its own block, shaped as the type needs: the
// flavours with a built-in launch command must not set one, the generic one
// must. Copilot may go without a block, and ignores another type's block.
// Returns the explanation when the rule fails.
std::optional<std::string> agentBlocksProblem(const Config& config) {
  constexpr std::string_view kExactlyOne = "exactly one type-specific block must be set";
  const std::string_view type = text::TrimSpaceView(config.Type);
  const size_t count = presentBlockCount(config);
  // Must come before the count test, which would refuse a Copilot definition without blocks.
  if (count == 0 && type == kTypeCopilotACP) return std::nullopt;
  // Covers no block as well as several, even when the type's own block is among them; this holds
  // for Copilot too.
  if (count != 1) return std::string(kExactlyOne);

  const bool own = ownBlockPresent(config, type);
  // The single block belongs to another type, so its contents play no part in Copilot's rules.
  if (type == kTypeCopilotACP && !own) return std::nullopt;
  if (!own) return fmt::format("{} block is required for type {}", type, type);

  if (type == kTypePool) {
    // PoolConfig can be dereferenced because own is true and the type is pool.
    if (config.PoolConfig->Members.empty()) return std::string("pool.members is required for type pool");
    return std::nullopt;
  }
  const ACPConfig* launch = config.selectedACPBlock();
  if (launch == nullptr) return std::nullopt;  // hosted types need nothing more
  if (type == kTypeGenericACP) {
    if (launch->Cmd.empty()) return fmt::format("cmd is required for type {}", type);
    return std::nullopt;
  }
  if (!launch->Cmd.empty()) return fmt::format("cmd must be omitted for type {}", type);
  return std::nullopt;
}

// The chain adds at most one message, and the block rule runs only for a listed type. A type of "
// " is not empty, so it gets the list message instead of the required one.
void checkType(Messages& out, const Config& config) {
  if (config.Type.empty()) {
    out.push_back(requiredMessage("type"));
  } else if (!isOneOf(config.Type, kAgentTypes)) {
    out.push_back(oneOfMessage("type", kAgentTypes));
  } else if (auto problem = agentBlocksProblem(config)) {
    out.push_back(std::move(*problem));
  }
}

void checkType(Messages& out, const MCPServerConfig& server) {
  if (server.Type.empty()) {
    out.push_back(requiredMessage("type"));
  } else if (!isOneOf(server.Type, kMCPServerTypes)) {
    out.push_back(oneOfMessage("type", kMCPServerTypes));
  } else if (server.Type == kMCPServerStdio) {
    // Only a missing command is reported here; a blank element such as cmd[0] is left to
    // checkEachNotBlank.
    if (server.Cmd.empty()) out.push_back("cmd is required for stdio type");
  } else if (isBlank(server.URL)) {
    out.push_back("url is required for http/sse type");
  }
}

// No messages means success. Sorting is by byte value and keeps duplicates, so "cmd must be
// omitted" comes before "cmd[0] must have", a blank being lower than a bracket.
errors::Status failWith(std::string_view prefix, Messages messages) {
  if (messages.empty()) return {};
  std::sort(messages.begin(), messages.end());
  return errors::Fail(errors::Errorf("{}: {}", prefix, fmt::join(messages, "; ")));
}

}  // namespace

namespace internal {

// Rules across fields, shared by Config::Validate and NormalizeConfig so that both refuse the same
// combinations. It stops at the first broken rule, and trims the type itself because
// NormalizeConfig passes it as written.
errors::Status validateAgentConfigSemantics(const Config& config) {
  const std::string_view type = text::TrimSpaceView(config.Type);
  if ((type == kTypeOpenAI || type == kTypeAIStudio) && !config.MCPServers.empty()) {
    return errors::Fail(errors::Errorf("mcp_servers is not supported for type {}", type));
  }
  const ACPConfig* launch = config.selectedACPBlock();
  // A blank effort passes for any type, as normalization trims it down to nothing.
  if (launch != nullptr && !isBlank(launch->ReasoningEffort) && type != kTypeCodexACP) {
    return errors::Fail(errors::Errorf("reasoning_effort is only supported for type {}", kTypeCodexACP));
  }
  return {};
}

}  // namespace internal

// Gathers messages from all field rules before failing, so one broken field does not hide another.
errors::Status Config::Validate() const {
  Messages messages;
  checkType(messages, *this);
  checkEachNotBlank(messages, "mcp_servers", MCPServers);
  checkNotBlankWhenSet(messages, "system_instructions", SystemInstructions);
  // Each present block is checked, including one that does not belong to the type.
  checkBlockWhenPresent(messages, GenericACP);
  checkBlockWhenPresent(messages, GeminiACP);
  checkBlockWhenPresent(messages, CodexACP);
  checkBlockWhenPresent(messages, OpenCodeACP);
  checkBlockWhenPresent(messages, CopilotACP);
  checkBlockWhenPresent(messages, ClaudeCodeACP);
  checkBlockWhenPresent(messages, OpenAI);
  checkBlockWhenPresent(messages, AIStudio);
  checkBlockWhenPresent(messages, PoolConfig);
  // The shared rules run only on a definition whose fields all passed. For aistudio with a blank
  // server name, only mcp_servers[0] is reported, not that servers are unsupported.
  if (messages.empty()) {
    if (auto semantic = internal::validateAgentConfigSemantics(*this); !semantic) {
      messages.push_back(semantic.error().Text());
    }
  }
  return failWith("agent config schema validation failed", std::move(messages));
}

// Element checks on cmd and args apply to every server type, so an http server with a blank cmd
// element fails too.
errors::Status ValidateMCPServerConfig(const MCPServerConfig& server) {
  Messages messages;
  checkType(messages, server);
  checkEachNotBlank(messages, "cmd", server.Cmd);
  checkEachNotBlank(messages, "args", server.Args);
  checkNotBlankWhenSet(messages, "working_dir", server.WorkingDir);
  return failWith("mcp server config validation failed", std::move(messages));
}

}  // namespace kavenor::agentconfig
