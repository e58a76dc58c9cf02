/*
 * Decides whether a typed Config can be used, and answers questions about its effective values.
 * Validate changes nothing and returns the first problem, ending with PlatformConfigs::Validate,
 * which instead gathers all its messages. The accessors trim and fall back to defaults, so they
 * give an answer even for a Config that would not pass validation.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/config/config.hpp"
#include "pkg/runtime/appconfig/runtime_config.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::config {

errors::Status Config::Validate() const {
  // An empty version is accepted, so a Config built without one still validates.
  if (!Version.empty() && Version != "v1") {
    return errors::Fail(errors::Errorf("unsupported config version {}", text::Quote(Version)));
  }
  // A null pointer means there was no providers section, while a pointer to an empty map means it
  // was there with nothing in it. The two lead to different errors: the empty list in the load
  // tests gives "providers must be greater than 0".
  const bool has_providers = HasProvidersSection || !Providers.empty();
  if (errors::Status status = appconfig::ValidateRuntimeMaps(has_providers ? &Providers : nullptr, MCPServers);
      !status) {
    return errors::Fail(errors::Wrap(status.error(), "validate runtime config"));
  }
  const std::string provider = ProviderID();
  if (provider.empty()) return errors::Fail(errors::New("defaults.provider is required"));
  // The selected name is trimmed but the map keys are not, so a key has to match the trimmed name
  // exactly.
  if (!Providers.contains(provider)) {
    return errors::Fail(errors::Errorf("unknown defaults.provider {}", text::Quote(provider)));
  }
  const std::string policy_name = PolicyName();
  auto policy = Policies.find(policy_name);
  if (policy == Policies.end()) {
    return errors::Fail(errors::Errorf("unknown defaults.policy {}", text::Quote(policy_name)));
  }
  // block_on is compared exactly: "High" is refused rather than guessed at.
  const std::string& block_on = policy->second.BlockOn;
  if (block_on.empty()) return errors::Fail(errors::Errorf("policies.{}.block_on is required", policy_name));
  if (!IsValidSeverity(block_on)) {
    return errors::Fail(errors::Errorf("invalid policies.{}.block_on {}", policy_name, text::Quote(block_on)));
  }
  // The normalised values are thrown away, since this method is const; only success or failure
  // counts. Validation therefore gives the same verdict on these fields before and after
  // Normalize.
  if (auto language = NormalizeReviewLanguage(Review.Language); !language) return errors::Fail(language.error());
  if (auto checks = NormalizeReviewChecks(Review.Checks); !checks) return errors::Fail(checks.error());
  return Platforms.Validate();
}

errors::Status PlatformConfigs::Validate() const {
  struct Credential {
    // A reference into the PlatformConfigs being checked, which outlives the table, so no
    // credential is copied.
    const std::string& value;
    const char* key;
  };
  const Credential credentials[] = {
      {GitHub.Auth.Token, "platforms.github.auth.token"},
      {GitLab.Auth.JobToken, "platforms.gitlab.auth.job_token"},
      {GitLab.Auth.APIToken, "platforms.gitlab.auth.api_token"},
      {Azure.Auth.SystemAccessToken, "platforms.azure.auth.system_access_token"},
      {Azure.Auth.PAT, "platforms.azure.auth.pat"},
  };
  std::vector<std::string> messages;
  for (const Credential& credential : credentials) {
    // An empty credential means not configured and is allowed; one made only of spaces is an
    // error.
    if (!credential.value.empty() && text::TrimSpace(credential.value).empty()) {
      messages.push_back(fmt::format("{} must not be blank", credential.key));
    }
  }
  if (messages.empty()) return {};
  // Sorting makes the text independent of the table order. With both GitLab tokens blank,
  // api_token is reported before job_token, although the table lists them the other way round.
  std::sort(messages.begin(), messages.end());
  return errors::Fail(errors::Errorf("platform config validation failed: {}", fmt::join(messages, "; ")));
}

// Unset counts as enabled; only an explicit false turns the summary comment off.
bool GitHubPlatformConfig::SummaryCommentEnabled() const { return SummaryComment.Enabled.value_or(true); }

std::string Config::ProviderID() const { return text::TrimSpace(Defaults.Provider); }

std::string Config::PolicyName() const {
  std::string name = text::TrimSpace(Defaults.Policy);
  return name.empty() ? "default" : name;
}

std::string Config::BlockOn() const {
  // find is used so that asking about a missing policy adds no entry; the answer is then an empty
  // string.
  auto policy = Policies.find(PolicyName());
  return policy == Policies.end() ? std::string() : text::TrimSpace(policy->second.BlockOn);
}

// A language that cannot be normalised yields the default instead of an error, so callers who need
// to know about it must run Validate.
std::string Config::ReviewLanguage() const {
  errors::Result<std::string> language = NormalizeReviewLanguage(Review.Language);
  return language ? *language : std::string(kDefaultReviewLanguage);
}

// The first non-blank value wins: the argument, then the selected policy, then the built-in
// default. The argument is not checked to be a known severity.
std::string Config::ReviewBlockOn(std::string_view given) const {
  std::string block_on = text::TrimSpace(given);
  if (block_on.empty()) block_on = BlockOn();
  return block_on.empty() ? std::string(kDefaultBlockOn) : block_on;
}

std::vector<std::string> Config::ReviewChecks() const {
  errors::Result<std::vector<std::string>> checks = NormalizeReviewChecks(Review.Checks);
  // One unknown name discards the whole configured list: perf with lint gives all the default
  // checks, not just performance.
  return checks ? *checks : DefaultReviewChecks();
}

}  // namespace kavenor::config
