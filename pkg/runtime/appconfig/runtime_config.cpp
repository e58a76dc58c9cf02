/*
 * Maps settings keys to the fields of the provider and server records and validates the filled
 * maps as a whole. Each Decode hands its value to a FieldReader and chains one Read per key, with
 * nested records decoded by their own codecs. Decoding does not judge whether the fields fit
 * together; that is left to ValidateRuntimeMaps, which runs separately once the maps are filled.
 */
#include "pkg/runtime/appconfig/runtime_config.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pkg/text/text.hpp"

namespace kavenor::appconfig {

errors::Status RuntimeConfig::Validate() const {
  // An absent map is passed as null, which keeps it distinct from a present but empty one.
  return ValidateRuntimeMaps(Providers ? &*Providers : nullptr, MCPServers);
}

// Collects one message per failing entry instead of stopping at the first, so a single run shows
// the problems of both maps. An empty server map is acceptable; an empty provider map is not.
errors::Status ValidateRuntimeMaps(const ProviderMap* providers, const MCPServerMap& servers) {
  std::vector<std::string> messages;
  if (providers == nullptr) {
    messages.push_back("providers is required");
  } else if (providers->empty()) {
    messages.push_back("providers must be greater than 0");
  } else {
    for (const auto& [id, provider] : *providers) {
      if (errors::Status status = provider.Validate(); !status) {
        messages.push_back(fmt::format("agent {}: {}", text::Quote(id), status.error().Text()));
      }
    }
  }
  for (const auto& [id, server] : servers) {
    if (errors::Status status = agentconfig::ValidateMCPServerConfig(server); !status) {
      messages.push_back(fmt::format("mcp {}: {}", text::Quote(id), status.error().Text()));
    }
  }
  if (messages.empty()) return {};
  // Sorting covers the finished texts, so the "agent" messages come before the "mcp" ones, each
  // group ordered by quoted id.
  std::sort(messages.begin(), messages.end());
  return errors::Fail(errors::Errorf("runtime config validation failed: {}", fmt::join(messages, "; ")));
}

void Codec<agentconfig::ACPConfig>::Decode(Decoder& d, const Value& v, agentconfig::ACPConfig& out) {
  FieldReader(d, v)
      .Read("cmd", out.Cmd)
      .Read("extra_args", out.ExtraArgs)
      .Read("model", out.Model)
      .Read("reasoning_effort", out.ReasoningEffort)
      .Read("mode", out.Mode);
}

void Codec<agentconfig::LocalAPIConfig>::Decode(Decoder& d, const Value& v, agentconfig::LocalAPIConfig& out) {
  FieldReader(d, v).Read("api_key", out.APIKey).Read("model", out.Model);
}

void Codec<agentconfig::PoolConfig>::Decode(Decoder& d, const Value& v, agentconfig::PoolConfig& out) {
  FieldReader(d, v).Read("members", out.Members);
}

// The type and the type-specific blocks are read independently, so a record may come out with no
// block or several; validation refuses that. The "pool" key fills the PoolConfig field.
void Codec<agentconfig::Config>::Decode(Decoder& d, const Value& v, agentconfig::Config& out) {
  FieldReader(d, v)
      .Read("type", out.Type)
      .Read("mcp_servers", out.MCPServers)
      .Read("system_instructions", out.SystemInstructions)
      .Read("generic_acp", out.GenericACP)
      .Read("gemini_acp", out.GeminiACP)
      .Read("codex_acp", out.CodexACP)
      .Read("opencode_acp", out.OpenCodeACP)
      .Read("copilot_acp", out.CopilotACP)
      .Read("claude_code_acp", out.ClaudeCodeACP)
      .Read("openai", out.OpenAI)
      .Read("aistudio", out.AIStudio)
      .Read("pool", out.PoolConfig);
}

// Keys of both stdio and http servers are read whatever the type says; a stdio server without cmd
// is refused by validation, not here.
void Codec<agentconfig::MCPServerConfig>::Decode(Decoder& d, const Value& v, agentconfig::MCPServerConfig& out) {
  FieldReader(d, v)
      .Read("type", out.Type)
      .Read("cmd", out.Cmd)
      .Read("args", out.Args)
      .Read("env", out.Env)
      .Read("working_dir", out.WorkingDir)
      .Read("url", out.URL)
      .Read("headers", out.Headers);
}

void Codec<RuntimeConfig>::Decode(Decoder& d, const Value& v, RuntimeConfig& out) {
  FieldReader(d, v).Read("providers", out.Providers).Read("mcp_servers", out.MCPServers);
}

}  // namespace kavenor::appconfig
