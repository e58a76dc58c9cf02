/*
 * Lays KAVENOR_ environment variables over a loaded Config. Values go through Read, so an unset or
 * blank variable cannot erase a setting. Strings are stored without checking that the provider,
 * severity or check exists, which is left to Normalize and Validate; only the two counts can fail
 * here.
 */
#include <optional>
#include <string>
#include <string_view>

#include "internal/config/config.hpp"
#include "internal/config/internal.hpp"
#include "pkg/runtime/appconfig/weak_parse.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::config {
namespace {

// The trimmed value of a variable; no value when it is unset or blank.
std::optional<std::string> Read(const appconfig::EnvLookup& env, const std::string& name) {
  std::optional<std::string> value = env(name);
  if (!value) return std::nullopt;
  std::string trimmed = text::TrimSpace(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Sets field from a non-negative integer variable; an unset or blank one
// leaves it alone.
errors::Status overrideCount(const appconfig::EnvLookup& env, const std::string& name, int64_t& field) {
  const std::optional<std::string> value = Read(env, name);
  if (!value) return {};
  // Base 10 is fixed, so "+7" gives 7 while "0x10" is a syntax error.
  errors::Result<int64_t> parsed = appconfig::ParseInt(*value, 10);
  if (!parsed)
    return errors::Fail(errors::Wrap(parsed.error(), fmt::format("invalid {} {}", name, text::Quote(*value))));
  if (*parsed < 0) return errors::Fail(errors::Errorf("invalid {} {}: must be non-negative", name, text::Quote(*value)));
  field = *parsed;
  return {};
}

void setSelectedBlockOn(Config& config, const std::string& block_on) {
  // operator[] creates the policy when it does not exist yet, so a policy named only in the
  // environment gains an entry with this block_on.
  config.Policies[config.PolicyName()].BlockOn = block_on;
}

void setOpenAIModel(Config& config, const std::string& model) {
  // The model goes to every OpenAI provider that has an openai block, whether or not it is the
  // selected one. A provider without a block is skipped, because there is no API key to carry
  // over.
  for (auto& [id, provider] : config.Providers) {
    if (text::ToLower(text::TrimSpace(provider.Type)) != "openai" || !provider.OpenAI) continue;
    provider.OpenAI = agentconfig::LocalAPIConfig{provider.OpenAI->APIKey, model};
  }
}

}  // namespace

errors::Status Config::ApplyEnvOverrides(const appconfig::EnvLookup& env) {
  if (auto value = Read(env, "KAVENOR_PROVIDER")) Defaults.Provider = *value;
  // The policy first: KAVENOR_BLOCK_ON applies to the policy selected here.
  if (auto value = Read(env, "KAVENOR_POLICY")) Defaults.Policy = *value;
  if (auto value = Read(env, "KAVENOR_BLOCK_ON")) setSelectedBlockOn(*this, *value);
  if (auto value = Read(env, "KAVENOR_OPENAI_MODEL")) setOpenAIModel(*this, *value);
  // A bad count returns at once, and the overrides applied above it stay in the record.
  if (auto status = overrideCount(env, "KAVENOR_REVIEW_MAX_FILES", Review.MaxFiles); !status) return status;
  if (auto status = overrideCount(env, "KAVENOR_REVIEW_CONTEXT_LINES", Review.ContextLines); !status) return status;
  if (auto value = Read(env, "KAVENOR_REVIEW_LANGUAGE")) Review.Language = *value;
  // A value such as "," is not blank, so it replaces the list with an empty one, which Normalize
  // later turns into the default checks.
  if (auto value = Read(env, "KAVENOR_REVIEW_CHECKS")) Review.Checks = splitCommaList(*value);
  return {};
}

}  // namespace kavenor::config
