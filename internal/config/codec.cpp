/*
 * Ties each configuration record to its keys in the settings tree, one Codec specialisation per
 * record. Decoding starts at Config and descends through the nested records:
 * platforms.github.auth.token passes PlatformConfigs, GitHubPlatformConfig and GitHubAuthConfig in
 * turn. The specialisations run from the leaves to the root because C++ wants each one declared
 * before a use that would instantiate it. The one for Config is declared in internal.hpp, so that
 * load.cpp can decode into it.
 */
#include <optional>
#include <utility>

#include "internal/config/internal.hpp"

namespace kavenor::appconfig {

// The strings are the key names users write in config.yaml, so renaming one breaks existing files.
// A member added to a record also needs a Read here, or decoding never fills it.
template <>
struct Codec<config::DefaultsConfig> {
  static void Decode(Decoder& d, const Value& v, config::DefaultsConfig& out) {
    FieldReader(d, v).Read("provider", out.Provider).Read("policy", out.Policy);
  }
};

template <>
struct Codec<config::PolicyConfig> {
  static void Decode(Decoder& d, const Value& v, config::PolicyConfig& out) {
    FieldReader(d, v).Read("block_on", out.BlockOn);
  }
};

template <>
struct Codec<config::ChunkingConfig> {
  static void Decode(Decoder& d, const Value& v, config::ChunkingConfig& out) {
    FieldReader(d, v).Read("max_patch_chars", out.MaxPatchChars).Read("max_files_per_chunk", out.MaxFilesPerChunk);
  }
};

template <>
struct Codec<config::ReviewConfig> {
  static void Decode(Decoder& d, const Value& v, config::ReviewConfig& out) {
    FieldReader(d, v)
        .Read("context_lines", out.ContextLines)
        .Read("max_files", out.MaxFiles)
        .Read("language", out.Language)
        .Read("checks", out.Checks)
        .Read("chunking", out.Chunking);
  }
};

template <>
struct Codec<config::GitHubAuthConfig> {
  static void Decode(Decoder& d, const Value& v, config::GitHubAuthConfig& out) {
    FieldReader(d, v).Read("token", out.Token);
  }
};

template <>
struct Codec<config::GitHubSummaryCommentConfig> {
  static void Decode(Decoder& d, const Value& v, config::GitHubSummaryCommentConfig& out) {
    // Enabled is an optional, so a missing key can stay distinct from an explicit false;
    // SummaryCommentEnabled turns the missing case into true.
    FieldReader(d, v).Read("enabled", out.Enabled);
  }
};

template <>
struct Codec<config::GitHubPlatformConfig> {
  static void Decode(Decoder& d, const Value& v, config::GitHubPlatformConfig& out) {
    FieldReader(d, v).Read("auth", out.Auth).Read("summary_comment", out.SummaryComment);
  }
};

template <>
struct Codec<config::GitLabAuthConfig> {
  static void Decode(Decoder& d, const Value& v, config::GitLabAuthConfig& out) {
    FieldReader(d, v).Read("job_token", out.JobToken).Read("api_token", out.APIToken);
  }
};

template <>
struct Codec<config::GitLabPlatformConfig> {
  static void Decode(Decoder& d, const Value& v, config::GitLabPlatformConfig& out) {
    FieldReader(d, v).Read("auth", out.Auth);
  }
};

template <>
struct Codec<config::AzureAuthConfig> {
  static void Decode(Decoder& d, const Value& v, config::AzureAuthConfig& out) {
    FieldReader(d, v).Read("system_access_token", out.SystemAccessToken).Read("pat", out.PAT);
  }
};

template <>
struct Codec<config::AzurePlatformConfig> {
  static void Decode(Decoder& d, const Value& v, config::AzurePlatformConfig& out) {
    FieldReader(d, v).Read("auth", out.Auth);
  }
};

template <>
struct Codec<config::PlatformConfigs> {
  static void Decode(Decoder& d, const Value& v, config::PlatformConfigs& out) {
    FieldReader(d, v).Read("github", out.GitHub).Read("gitlab", out.GitLab).Read("azure", out.Azure);
  }
};

// Providers take a detour through an optional, since a map alone cannot tell a missing section
// from an empty one.
void Codec<config::Config>::Decode(Decoder& d, const Value& v, config::Config& out) {
  std::optional<appconfig::ProviderMap> providers;
  // Providers already in the record become the starting value, so decoding over a filled record
  // begins with what it holds. For a fresh record the optional starts without a value.
  if (out.HasProvidersSection || !out.Providers.empty()) providers = std::move(out.Providers);
  FieldReader(d, v)
      .Read("version", out.Version)
      .Read("defaults", out.Defaults)
      .Read("providers", providers)
      .Read("policies", out.Policies)
      .Read("review", out.Review)
      .Read("platforms", out.Platforms)
      .Read("mcp_servers", out.MCPServers);
  // A map with no entries still counts as a section here, because the optional then has a value.
  out.HasProvidersSection = providers.has_value();
  if (providers) out.Providers = std::move(*providers);
}

}  // namespace kavenor::appconfig
