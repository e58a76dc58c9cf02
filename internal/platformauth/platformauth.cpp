/*
 * Builds an ordered list of candidates per platform and takes the first whose trimmed value is not
 * empty. Resolve picks the list by platform name, while PublishingTokens walks all three lists and
 * keeps each present value. Both use the same list builders, so a source added to a builder
 * reaches both functions. The lists are rebuilt on each call, which is why a changed variable is
 * seen at once.
 */
#include "internal/platformauth/platformauth.hpp"

#include <cstdlib>
#include <optional>
#include <vector>

#include "pkg/text/text.hpp"
#include "pkg/process/process.hpp"

namespace kavenor::platformauth {
namespace {

// One place a token may come from, in the order of trial.
struct Candidate {
  // Both views point at string literals written in the builders below, so a Candidate may outlive
  // the builder call. A view of a temporary string would dangle here.
  std::string_view kind;
  std::string_view source;
  std::string value;  // untrimmed: the configuration value or the variable
};

Candidate FromConfig(std::string_view kind, std::string_view key, const std::string& value) {
  return Candidate{kind, key, value};
}

Candidate FromEnv(std::string_view kind, std::string_view name) {
  return Candidate{kind, name, process::Getenv(name)};
}

// Position in the list is the whole precedence rule. A blank value such as "  " counts as absent
// and the next candidate is tried; when none is left, missing becomes the complete error text.
errors::Result<Resolved> FirstPresent(std::string_view platform, const std::vector<Candidate>& candidates,
                                      std::string_view missing) {
  for (const Candidate& c : candidates) {
    std::string token = text::TrimSpace(c.value);
    if (token.empty()) continue;
    return Resolved{std::string(platform), std::string(c.kind), std::string(c.source), std::move(token)};
  }
  return errors::Fail(errors::New(std::string(missing)));
}

std::vector<Candidate> gitHubCandidates(const config::Config& cfg) {
  const auto& auth = cfg.Platforms.GitHub.Auth;
  return {FromConfig("github_token", "platforms.github.auth.token", auth.Token), FromEnv("github_token", "GITHUB_TOKEN")};
}

std::vector<Candidate> gitLabCandidates(const config::Config& cfg) {
  const auto& auth = cfg.Platforms.GitLab.Auth;
  // Kind outranks origin: with job_token "job" configured and GITLAB_TOKEN set to "api", the
  // result is "api" of kind gitlab_token.
  return {FromConfig("gitlab_token", "platforms.gitlab.auth.api_token", auth.APIToken),
          FromEnv("gitlab_token", "GITLAB_TOKEN"),
          FromConfig("ci_job_token", "platforms.gitlab.auth.job_token", auth.JobToken),
          FromEnv("ci_job_token", "CI_JOB_TOKEN")};
}

std::vector<Candidate> adoCandidates(const config::Config& cfg) {
  const auto& auth = cfg.Platforms.Azure.Auth;
  // Here too a system access token from the environment comes before a configured pat.
  return {FromConfig("system_access_token", "platforms.azure.auth.system_access_token", auth.SystemAccessToken),
          FromEnv("system_access_token", "SYSTEM_ACCESSTOKEN"), FromConfig("pat", "platforms.azure.auth.pat", auth.PAT),
          FromEnv("pat", "AZURE_DEVOPS_EXT_PAT")};
}

errors::Result<Resolved> resolveGitHub(const config::Config& cfg) {
  return FirstPresent("github", gitHubCandidates(cfg),
                      "platforms.github.auth.token or GITHUB_TOKEN is required for review github");
}

errors::Result<Resolved> resolveGitLab(const config::Config& cfg) {
  return FirstPresent("gitlab", gitLabCandidates(cfg),
                      "platforms.gitlab.auth.api_token, GITLAB_TOKEN, platforms.gitlab.auth.job_token, or "
                      "CI_JOB_TOKEN is required for review gitlab");
}

errors::Result<Resolved> resolveADO(const config::Config& cfg) {
  return FirstPresent("ado", adoCandidates(cfg),
                      "platforms.azure.auth.system_access_token, SYSTEM_ACCESSTOKEN, platforms.azure.auth.pat, or "
                      "AZURE_DEVOPS_EXT_PAT is required for review ado");
}

}  // namespace

errors::Status Resolved::WithToken(const std::function<errors::Status(const std::string& token)>& use) const {
  // The callback sees this object's own string by reference, so it must copy the token to keep it
  // beyond the object's life.
  return use(Token);
}

errors::Result<Resolved> Resolve(std::string_view platform, config::Config cfg) {
  const std::string name = text::ToLower(text::TrimSpaceView(platform));
  if (name == "github") return resolveGitHub(cfg);
  if (name == "gitlab") return resolveGitLab(cfg);
  // Both names give a result whose Platform is "ado".
  if (name == "ado" || name == "azure") return resolveADO(cfg);
  // Quotes the text as the caller gave it, not the trimmed lower-case name.
  return errors::Fail(errors::Errorf("unsupported platform {}", text::Quote(platform)));
}

std::vector<std::string> PublishingTokens(const config::Config& cfg) {
  std::vector<std::string> tokens;
  for (const auto& candidates : {gitHubCandidates(cfg), gitLabCandidates(cfg), adoCandidates(cfg)}) {
    for (const Candidate& c : candidates) {
      std::string token = text::TrimSpace(c.value);
      // Duplicates stay: the same token in the configuration and in the environment is listed
      // twice.
      if (!token.empty()) tokens.push_back(std::move(token));
    }
  }
  return tokens;
}

}  // namespace kavenor::platformauth
