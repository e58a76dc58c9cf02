// The texts `init` writes.
#include <algorithm>

#include "internal/initcmd/initcmd.hpp"

namespace kavenor::initcmd {
namespace {

// Lines joined by line breaks, ending with one.
std::string joinLines(std::initializer_list<std::string_view> lines) {
  // Each item gets its own line break, so an empty item produces a blank line.
  std::string text;
  for (std::string_view line : lines) {
    text.append(line);
    text.push_back('\n');
  }
  return text;
}

// Appends one entry below "providers:", indented by two spaces. The type appears twice, as the
// value of "type" and as the name of the nested block holding its settings, and the two must
// agree.
void appendProviderBlock(std::string& text, const std::string& key) {
  text += "  " + key + ":\n";
  if (key == "copilot-acp") {
    text += "    type: copilot_acp\n    copilot_acp:\n      model: gpt-5-mini\n";
  } else if (key == "openai-fast") {
    // This key has to be caught before the last branch, because providerTypeForKey would give it
    // "generic_acp".
    text += "    type: openai\n    openai:\n      model: gpt-5.4-mini\n";
  } else {
    // For "gemini-acp" this writes "type: gemini_acp" and a "gemini_acp" block with an empty mode.
    const std::string type = providerTypeForKey(key);
    text += "    type: " + type + "\n    " + type + ":\n      mode: \"\"\n";
  }
}

}  // namespace

// For "openai-fast" and "copilot-acp" the result is "copilot-acp" although it comes second; for
// "openai-fast" and "gemini-acp" it is "openai-fast". An empty list gives an empty string.
std::string selectedDefaultProvider(const std::vector<std::string>& provider_keys) {
  if (std::ranges::find(provider_keys, "copilot-acp") != provider_keys.end()) return "copilot-acp";
  return provider_keys.empty() ? std::string() : provider_keys.front();
}

std::string providerTypeForKey(std::string_view key) {
  if (key == "codex-acp") return "codex_acp";
  if (key == "gemini-acp") return "gemini_acp";
  if (key == "copilot-acp") return "copilot_acp";
  if (key == "claude-code-acp") return "claude_code_acp";
  // Any key not named above ends here, so a new program with a type of its own needs a line before
  // this one.
  return "generic_acp";
}

std::string composeConfig(const std::vector<std::string>& provider_keys) {
  // With the fallback in place the list is never empty, so the default provider chosen below
  // always has a block under "providers:".
  const std::vector<std::string> keys = provider_keys.empty() ? std::vector<std::string>{"copilot-acp"} : provider_keys;
  std::string text = "version: v1\n\ndefaults:\n";
  text += "  provider: " + selectedDefaultProvider(keys) + "\n";
  text += "  policy: default\n\nproviders:\n";
  // Blocks follow the order of the keys. A key listed twice would be written twice, so the keys
  // should be distinct.
  for (const std::string& key : keys) appendProviderBlock(text, key);
  // The empty first item separates the last provider block from "policies:".
  text += joinLines({
      "",
      "policies:",
      "  default:",
      "    block_on: high",
      "",
      "review:",
      "  context_lines: 20",
      "  max_files: 200",
      "  language: en",
      "  checks:",
      "    - bugs",
      "    - performance",
      "    - best-practices",
      "  chunking:",
      "    max_patch_chars: 12000",
      "    max_files_per_chunk: 20",
  });
  return text;
}

// The placeholders such as ${GITHUB_TOKEN} are written out literally; nothing is expanded here.
// InitWorkspace writes the files and reports their paths in this order.
std::vector<configTemplate> configTemplates() {
  return {
      {"hosted-openai-envsubst.yaml",
       joinLines({
           "# Copy the relevant fields into config.yaml when you want envsubst-backed hosted config.",
           "# Config loading expands $VAR and ${VAR} before YAML parsing; missing vars fail config load.",
           "providers:",
           "  openai-fast:",
           "    type: openai",
           "    openai:",
           "      model: \"${KAVENOR_OPENAI_MODEL}\"",
           "      api_key: \"${OPENAI_API_KEY}\"",
       })},
      {"platform-auth.yaml",
       joinLines({
           "# Copy a platform block into config.yaml when enabling host publish modes.",
           "# These fields use envsubst values. Keep the placeholders quoted.",
           "platforms:",
           "  github:",
           "    auth:",
           "      token: \"${GITHUB_TOKEN}\"",
           "  gitlab:",
           "    auth:",
           "      job_token: \"${CI_JOB_TOKEN}\"",
           "      api_token: \"${GITLAB_TOKEN}\"",
           "  azure:",
           "    auth:",
           "      system_access_token: \"${SYSTEM_ACCESSTOKEN}\"",
           "      pat: \"${AZURE_DEVOPS_EXT_PAT}\"",
       })},
      {"profiles.yaml",
       joinLines({
           "# Copy profiles into config.yaml when you need scenario-specific overrides.",
           "profiles:",
           "  ci:",
           "    defaults:",
           "      policy: default",
           "    policies:",
           "      default:",
           "        block_on: high",
           "    review:",
           "      context_lines: 20",
           "      max_files: 200",
       })},
  };
}

}  // namespace kavenor::initcmd
