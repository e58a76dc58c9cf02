/*
 * Finds the block that belongs to a provider's type and builds one-line descriptions from it. The
 * slot functions map a type name to a member of Config, the selected...Block methods trim the type
 * and unwrap the slot, and Config::Description reads model and mode through them.
 * ResolvedConfig::Description uses its own flat fields instead.
 */
#include "pkg/runtime/agentconfig/agentconfig.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pkg/runtime/agentconfig/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::agentconfig {
namespace {

std::string describe(std::string_view display_name, const std::vector<std::string>& parts) {
  if (parts.empty()) return std::string(display_name);
  return fmt::format("{}: {}", display_name, fmt::join(parts, " "));
}

}  // namespace

namespace internal {

// The result points into config and must not outlive it. A non-null pointer to an empty optional
// means that the type is known but its block is absent.
const std::optional<ACPConfig>* acpBlockSlot(const Config& config, std::string_view type) {
  if (type == kTypeGenericACP) return &config.GenericACP;
  if (type == kTypeGeminiACP) return &config.GeminiACP;
  if (type == kTypeCodexACP) return &config.CodexACP;
  if (type == kTypeOpenCodeACP) return &config.OpenCodeACP;
  if (type == kTypeCopilotACP) return &config.CopilotACP;
  if (type == kTypeClaudeCodeACP) return &config.ClaudeCodeACP;
  return nullptr;
}

const std::optional<LocalAPIConfig>* localAPIBlockSlot(const Config& config, std::string_view type) {
  if (type == kTypeOpenAI) return &config.OpenAI;
  if (type == kTypeAIStudio) return &config.AIStudio;
  return nullptr;
}

}  // namespace internal

const ACPConfig* Config::selectedACPBlock() const {
  // The slot lookup compares exactly, so a type written as " codex_acp " finds its block only
  // because of this trim.
  const auto* slot = internal::acpBlockSlot(*this, text::TrimSpaceView(Type));
  return slot != nullptr && slot->has_value() ? &**slot : nullptr;
}

const LocalAPIConfig* Config::selectedLocalAPIBlock() const {
  const auto* slot = internal::localAPIBlockSlot(*this, text::TrimSpaceView(Type));
  return slot != nullptr && slot->has_value() ? &**slot : nullptr;
}

std::string Config::Description(std::string_view display_name) const {
  std::vector<std::string> parts;
  // Prints the type as written, untrimmed. The two lookups below accept disjoint types, so at most
  // one adds a model: "Main: type=openai model=m".
  if (!Type.empty()) parts.push_back("type=" + Type);
  if (const ACPConfig* acp = selectedACPBlock()) {
    if (!acp->Model.empty()) parts.push_back("model=" + acp->Model);
    if (!acp->Mode.empty()) parts.push_back("mode=" + acp->Mode);
  }
  if (const LocalAPIConfig* api = selectedLocalAPIBlock()) {
    if (!api->Model.empty()) parts.push_back("model=" + api->Model);
  }
  return describe(display_name, parts);
}

std::string ResolvedConfig::Description(std::string_view display_name) const {
  std::vector<std::string> parts;
  if (!Type.empty()) parts.push_back("type=" + Type);
  if (!Model.empty()) parts.push_back("model=" + Model);
  if (!Mode.empty()) parts.push_back("mode=" + Mode);
  return describe(display_name, parts);
}

}  // namespace kavenor::agentconfig
