// Finds the token with which kavenor speaks to a code host: from the
// `platforms` block of the configuration, else from the host's usual
// environment variable. No network access and no check that a token works.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::platformauth {

// A code-host credential. Never written anywhere: only Token is secret, and
// only the adapters' request headers carry it.
struct Resolved {
  std::string Platform{};  // "github", "gitlab" or "ado"
  std::string Kind{};      // "github_token", "gitlab_token", "ci_job_token", "system_access_token" or "pat"
  std::string Source{};    // configuration key path or environment variable name
  std::string Token{};     // trimmed, never empty in a successful result

  // Calls use once with the token and returns its result unchanged.
  [[nodiscard]] errors::Status WithToken(const std::function<errors::Status(const std::string& token)>& use) const;
};

// The first present candidate of the platform ("github", "gitlab", "ado" or
// "azure", without regard to case and surrounding blanks); each
// configuration key is tried before its environment variable. Every call
// reads the environment afresh.
[[nodiscard]] errors::Result<Resolved> Resolve(std::string_view platform, config::Config cfg);

// Every token kavenor could publish with, on any host: each present
// candidate of Resolve, trimmed, configured or from the environment.
std::vector<std::string> PublishingTokens(const config::Config& cfg);

}  // namespace kavenor::platformauth
