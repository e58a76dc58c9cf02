// The review configuration: the record read from config.yaml (layered over
// built-in defaults, with a profile and KAVENOR_ environment overrides), its
// checks, normalisation and the accessors the rest of the system reads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.hpp"
#include "pkg/runtime/agentconfig/agentconfig.hpp"
#include "pkg/runtime/appconfig/environment.hpp"
#include "pkg/runtime/appconfig/settings.hpp"

namespace kavenor::config {

struct DefaultsConfig {
  std::string Provider;  // "provider": provider id
  std::string Policy;    // "policy": policy name
};

struct PolicyConfig {
  std::string BlockOn;  // "block_on": "low", "medium", "high" or "critical"
};

struct ChunkingConfig {
  int64_t MaxPatchChars = 0;     // "max_patch_chars"
  int64_t MaxFilesPerChunk = 0;  // "max_files_per_chunk"
};

struct ReviewConfig {
  int64_t ContextLines = 0;         // "context_lines"
  int64_t MaxFiles = 0;             // "max_files"
  std::string Language;             // "language"
  std::vector<std::string> Checks;  // "checks"
  ChunkingConfig Chunking;          // "chunking"
};

struct GitHubAuthConfig {
  std::string Token;  // "token"
};

struct GitHubSummaryCommentConfig {
  std::optional<bool> Enabled;  // "enabled": absent differs from false
};

struct GitHubPlatformConfig {
  GitHubAuthConfig Auth;                      // "auth"
  GitHubSummaryCommentConfig SummaryComment;  // "summary_comment"

  // summary_comment.enabled when given, true otherwise.
  bool SummaryCommentEnabled() const;
};

struct GitLabAuthConfig {
  std::string JobToken;  // "job_token"
  std::string APIToken;  // "api_token"
};

struct GitLabPlatformConfig {
  GitLabAuthConfig Auth;  // "auth"
};

struct AzureAuthConfig {
  std::string SystemAccessToken;  // "system_access_token"
  std::string PAT;                // "pat"
};

struct AzurePlatformConfig {
  AzureAuthConfig Auth;  // "auth"
};

struct PlatformConfigs {
  GitHubPlatformConfig GitHub;  // "github"
  GitLabPlatformConfig GitLab;  // "gitlab"
  AzurePlatformConfig Azure;    // "azure"

  // A credential that is present but blank is refused; all such messages
  // are sorted and joined under "platform config validation failed: ".
  // Empty credentials pass (the matching environment variable is used).
  errors::Status Validate() const;
};

struct Config {
  std::string Version;                                             // "version": empty or "v1"
  DefaultsConfig Defaults;                                         // "defaults"
  std::map<std::string, agentconfig::Config> Providers;            // "providers"
  std::map<std::string, PolicyConfig> Policies;                    // "policies"
  ReviewConfig Review;                                             // "review"
  PlatformConfigs Platforms;                                       // "platforms"
  std::map<std::string, agentconfig::MCPServerConfig> MCPServers;  // "mcp_servers"
  // Set by decoding when the settings hold a provider map, even an empty
  // one: an absent map and an empty one are reported differently.
  bool HasProvidersSection = false;

  // Stops at the first failing check.
  errors::Status Validate() const;
  // Brings review.language and review.checks into canonical form; on
  // failure the record is left as it was.
  errors::Status Normalize();
  // Applies the KAVENOR_ variables (trimmed; empty ones ignored).
  errors::Status ApplyEnvOverrides(const appconfig::EnvLookup& env = appconfig::ProcessEnv());

  // Trimmed defaults.provider.
  std::string ProviderID() const;
  // Trimmed defaults.policy, or "default".
  std::string PolicyName() const;
  // Trimmed block_on of the selected policy; empty when it does not exist.
  std::string BlockOn() const;
  // The block-on severity a review uses: given, trimmed, when it is not
  // blank; otherwise BlockOn; otherwise kDefaultBlockOn.
  std::string ReviewBlockOn(std::string_view given = {}) const;
  // Normalised review.language, or kDefaultReviewLanguage when it is not
  // valid.
  std::string ReviewLanguage() const;
  // Normalised review.checks, or the default checks when they are not valid.
  std::vector<std::string> ReviewChecks() const;
};

struct LoadedConfig {
  config::Config Config;
  std::string Profile;  // the profile applied; "default" when none was asked for
  std::string Path;     // the file found, else the last search candidate
};

// The block-on severity when neither the options nor the selected policy
// name one.
inline constexpr std::string_view kDefaultBlockOn = "high";
// The review language when none is named.
inline constexpr std::string_view kDefaultReviewLanguage = "en";

// The severities a policy may block on.
bool IsValidSeverity(std::string_view severity);

// A fresh copy of the default (and canonical) order of review checks:
// "bugs", "performance", "best-practices".
std::vector<std::string> DefaultReviewChecks();

// The built-in document every configuration file is merged over.
std::string_view DefaultConfigYAML();

// Trimmed; kDefaultReviewLanguage when empty; refuses line breaks. Case is
// kept.
errors::Result<std::string> NormalizeReviewLanguage(std::string_view language);

// Splits entries at ",", maps aliases to canonical checks and returns the
// named ones in canonical order, each once; all three when none is named.
errors::Result<std::vector<std::string>> NormalizeReviewChecks(const std::vector<std::string>& checks);

// The configuration file: the first existing search candidate, or the last
// candidate (flagged as missing) when none exists.
struct ConfigPath {
  std::string Path;
  bool Exists = false;
};
errors::Result<ConfigPath> ResolveConfigPath(std::string_view working_dir, std::string_view config_dir);

// Finds, layers, checks, decodes, overrides, normalises and validates the
// configuration. The profile comes from the argument or KAVENOR_PROFILE.
errors::Result<LoadedConfig> LoadConfigWithMetadata(std::string_view working_dir, std::string_view config_dir,
                                                    std::string_view profile,
                                                    const appconfig::EnvLookup& env = appconfig::ProcessEnv());
errors::Result<Config> LoadConfig(std::string_view working_dir, std::string_view config_dir, std::string_view profile,
                                  const appconfig::EnvLookup& env = appconfig::ProcessEnv());

}  // namespace kavenor::config
