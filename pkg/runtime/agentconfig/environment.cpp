/*
 * Copies the provider map and fills blank hosted-model keys in the copy, going by which blocks are
 * present and not by the provider's Type.
 */
#include <cstdlib>

#include "pkg/runtime/agentconfig/agentconfig.hpp"
#include "pkg/text/text.hpp"
#include "pkg/process/process.hpp"

namespace kavenor::agentconfig {
namespace {

void fillBlankKey(std::optional<LocalAPIConfig>& block, const char* variable) {
  // An absent block stays absent, and a key with any visible character is kept exactly as written.
  if (!block || !text::TrimSpaceView(block->APIKey).empty()) return;
  block->APIKey = text::TrimSpace(process::Getenv(variable));
}

}  // namespace

std::map<std::string, Config> ProvidersWithEnv(const std::map<std::string, Config>& providers) {
  std::map<std::string, Config> filled = providers;
  for (auto& [id, provider] : filled) {
    fillBlankKey(provider.OpenAI, "OPENAI_API_KEY");
    fillBlankKey(provider.AIStudio, "GEMINI_API_KEY");
  }
  return filled;
}

}  // namespace kavenor::agentconfig
