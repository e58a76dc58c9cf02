// Provider and MCP-server definitions as written in the configuration, their
// validation, and the normalisation of a provider into the resolved form the
// agent factory builds from.
//
// The records are plain data; the settings loader decodes them by the keys
// noted beside each field. Maps are std::map so iteration is deterministic.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.hpp"

namespace kavenor::agentconfig {

// Provider types; each is also the key of the type's own block.
inline constexpr std::string_view kTypeGenericACP = "generic_acp";
inline constexpr std::string_view kTypeGeminiACP = "gemini_acp";
inline constexpr std::string_view kTypeCodexACP = "codex_acp";
inline constexpr std::string_view kTypeOpenCodeACP = "opencode_acp";
inline constexpr std::string_view kTypeCopilotACP = "copilot_acp";
inline constexpr std::string_view kTypeClaudeCodeACP = "claude_code_acp";
inline constexpr std::string_view kTypeOpenAI = "openai";
inline constexpr std::string_view kTypeAIStudio = "aistudio";
inline constexpr std::string_view kTypePool = "pool";

// npm packages run through `npx -y` for the bridged flavours. Exact versions,
// never tags: a moving tag would run whatever was published last.
inline constexpr std::string_view kCodexACPPackage = "@zed-industries/codex-acp";
inline constexpr std::string_view kCodexACPVersion = "0.16.0";
inline constexpr std::string_view kClaudeCodeACPPackage = "@zed-industries/claude-code-acp";
inline constexpr std::string_view kClaudeCodeACPVersion = "0.16.2";

// The only placeholder recognised in launch arguments.
inline constexpr std::string_view kModelPlaceholder = "{{.Model}}";

// Launch block of a local agent program.
struct ACPConfig {
  std::vector<std::string> Cmd{};        // "cmd": program and arguments
  std::vector<std::string> ExtraArgs{};  // "extra_args": appended to the command line
  std::string Model{};                   // "model"
  std::string ReasoningEffort{};         // "reasoning_effort"
  std::string Mode{};                    // "mode"

  friend bool operator==(const ACPConfig&, const ACPConfig&) = default;
};

// Block of a hosted-model type.
struct LocalAPIConfig {
  std::string APIKey{};  // "api_key"
  std::string Model{};   // "model"

  friend bool operator==(const LocalAPIConfig&, const LocalAPIConfig&) = default;
};

struct PoolConfig {
  std::vector<std::string> Members{};  // "members": provider ids

  friend bool operator==(const PoolConfig&, const PoolConfig&) = default;
};

// One provider definition. A block is present when its optional holds a
// value; an absent block is never validated or read.
struct Config {
  std::string Type{};                                   // "type"
  std::vector<std::string> MCPServers{};                // "mcp_servers": MCP server ids
  std::string SystemInstructions{};                     // "system_instructions"
  std::optional<ACPConfig> GenericACP{};                // "generic_acp"
  std::optional<ACPConfig> GeminiACP{};                 // "gemini_acp"
  std::optional<ACPConfig> CodexACP{};                  // "codex_acp"
  std::optional<ACPConfig> OpenCodeACP{};               // "opencode_acp"
  std::optional<ACPConfig> CopilotACP{};                // "copilot_acp"
  std::optional<ACPConfig> ClaudeCodeACP{};             // "claude_code_acp"
  std::optional<LocalAPIConfig> OpenAI{};               // "openai"
  std::optional<LocalAPIConfig> AIStudio{};             // "aistudio"
  std::optional<agentconfig::PoolConfig> PoolConfig{};  // "pool"

  // Every message of every failed rule, sorted and joined under
  // "agent config schema validation failed: ".
  errors::Status Validate() const;

  // "<display_name>: type=.. model=.. mode=..", or display_name alone when
  // there is nothing to describe.
  std::string Description(std::string_view display_name) const;

  // The type's own launch block (by the trimmed type), or null when the type
  // is not an ACP type or its block is absent.
  const ACPConfig* selectedACPBlock() const;
  // The type's own hosted-model block, or null.
  const LocalAPIConfig* selectedLocalAPIBlock() const;

  friend bool operator==(const Config&, const Config&) = default;
};

// "stdio", "http" or "sse".
using MCPServerType = std::string;
inline constexpr std::string_view kMCPServerStdio = "stdio";
inline constexpr std::string_view kMCPServerHTTP = "http";
inline constexpr std::string_view kMCPServerSSE = "sse";

// One MCP server handed to local agents. The keys of Env and Headers are
// data (environment names, header names) and keep their case.
struct MCPServerConfig {
  MCPServerType Type{};                          // "type"
  std::vector<std::string> Cmd{};                // "cmd": program and arguments
  std::vector<std::string> Args{};               // "args"
  std::map<std::string, std::string> Env{};      // "env"
  std::string WorkingDir{};                      // "working_dir"
  std::string URL{};                             // "url"
  std::map<std::string, std::string> Headers{};  // "headers"

  friend bool operator==(const MCPServerConfig&, const MCPServerConfig&) = default;
};

// Every message of every failed rule, sorted and joined under
// "mcp server config validation failed: ".
errors::Status ValidateMCPServerConfig(const MCPServerConfig& server);

// A provider after normalisation. Every ACP flavour resolves to
// "generic_acp" with its full launch command line; fields that do not apply
// to the resolved type stay empty.
struct ResolvedConfig {
  std::string Type{};
  std::vector<std::string> MCPServers{};
  std::string SystemInstructions{};
  std::string ReasoningEffort{};       // ACP: trimmed
  std::vector<std::string> Command{};  // ACP: program and arguments
  std::string APIKey{};                // hosted
  std::string Model{};                 // ACP and hosted, as written
  std::string Mode{};                  // ACP, as written
  std::vector<std::string> PoolMembers{};

  // "<display_name>: type=.. model=.. mode=..", or display_name alone.
  std::string Description(std::string_view display_name) const;

  friend bool operator==(const ResolvedConfig&, const ResolvedConfig&) = default;
};

// The providers with each blank hosted-model key filled from OPENAI_API_KEY
// or GEMINI_API_KEY, trimmed (a key read from a file often ends in a line
// feed). A copy, so the caller's configuration never holds secrets from the
// environment. Every caller that checks or builds providers uses this one.
std::map<std::string, Config> ProvidersWithEnv(const std::map<std::string, Config>& providers);

// Resolves a definition that passed Validate. Repeats only the semantic
// check and the presence of the block the type needs.
errors::Result<ResolvedConfig> NormalizeConfig(const Config& config);

}  // namespace kavenor::agentconfig
