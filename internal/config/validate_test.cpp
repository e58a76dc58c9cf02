/*
 * Pins down how a configuration is judged and read. One group of tests breaks a valid Config and
 * compares the full error text of Validate, which fixes both the wording and the order of the
 * checks. The other calls the accessors on configs that were not validated and expects trimmed
 * values or defaults instead of errors.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/config.hpp"

namespace kavenor::config {
namespace {

// A baseline that Validate accepts, so a case fails only for what it changes. The padded " fast "
// has to match the provider key "fast", and the blank policy has to resolve to "default".
Config ValidConfig() {
  Config config;
  config.Version = "v1";
  config.Defaults = {" fast ", ""};
  config.Providers["fast"].Type = "openai";
  config.Providers["fast"].OpenAI = agentconfig::LocalAPIConfig{};
  config.Policies["default"] = {"high"};
  config.Review.Language = "en";
  return config;
}

TEST(ConfigValidateTest, StopsAtTheFirstFailure) {
  struct Case {
    std::string name;
    std::function<void(Config&)> change;
    std::string want;  // empty: valid
  };
  const Case cases[] = {
      {"valid", [](Config&) {}, ""},
      {"empty version", [](Config& c) { c.Version = ""; }, ""},
      {"version", [](Config& c) { c.Version = "v2"; }, "unsupported config version \"v2\""},
      {"version before providers",
       [](Config& c) {
         // Two faults at once, one message: the version is checked before the providers, and its
         // comparison is case-sensitive.
         c.Version = "V1";
         c.Providers.clear();
       },
       "unsupported config version \"V1\""},
      {"no providers", [](Config& c) { c.Providers.clear(); },
       "validate runtime config: runtime config validation failed: providers is required"},
      {"empty provider map",
       [](Config& c) {
         c.Providers.clear();
         // The flag tells a section that is present but empty from one that is absent, so the
         // message differs from the case above although the map is empty in both.
         c.HasProvidersSection = true;
       },
       "validate runtime config: runtime config validation failed: providers must be greater than 0"},
      {"bad mcp server", [](Config& c) { c.MCPServers["docs"].Type = "http"; },
       "validate runtime config: runtime config validation failed: mcp \"docs\": mcp server config validation "
       "failed: url is required for http/sse type"},
      {"blank provider", [](Config& c) { c.Defaults.Provider = "  "; }, "defaults.provider is required"},
      {"unknown provider", [](Config& c) { c.Defaults.Provider = " slow "; }, "unknown defaults.provider \"slow\""},
      {"unknown policy", [](Config& c) { c.Defaults.Policy = " strict "; }, "unknown defaults.policy \"strict\""},
      {"empty block_on", [](Config& c) { c.Policies["default"].BlockOn = ""; },
       "policies.default.block_on is required"},
      {"block_on case", [](Config& c) { c.Policies["default"].BlockOn = "High"; },
       "invalid policies.default.block_on \"High\""},
      {"block_on untrimmed", [](Config& c) { c.Policies["default"].BlockOn = " high"; },
       "invalid policies.default.block_on \" high\""},
      {"language", [](Config& c) { c.Review.Language = "a\nb"; }, "review.language must be a single line"},
      {"checks", [](Config& c) { c.Review.Checks = {"style"}; },
       "invalid review.checks value \"style\"; supported values are bugs, performance, best-practices"},
      {"blank tokens",
       [](Config& c) {
         // Whitespace alone counts as blank, while the empty JobToken counts as not set and goes
         // unreported. Azure is listed before GitHub whatever the order of assignment here.
         c.Platforms.GitHub.Auth.Token = "   ";
         c.Platforms.Azure.Auth.PAT = "\t";
         c.Platforms.GitLab.Auth.JobToken = "";
       },
       "platform config validation failed: platforms.azure.auth.pat must not be blank; "
       "platforms.github.auth.token must not be blank"},
  };
  for (const Case& c : cases) {
    Config config = ValidConfig();
    c.change(config);
    errors::Status status = config.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(status) << c.name << ": " << status.error().Text();
    } else {
      // The test must stop here on success, because the next line reads the error.
      ASSERT_FALSE(status) << c.name;
      EXPECT_EQ(status.error().Text(), c.want) << c.name;
    }
  }
}

TEST(PlatformConfigsValidateTest, ReportsEveryBlankCredential) {
  PlatformConfigs platforms;
  // Set in a different order from the expected text: the messages come sorted by platform and then
  // by field, and all five are joined into one error.
  platforms.GitHub.Auth.Token = " ";
  platforms.GitLab.Auth.JobToken = " ";
  platforms.GitLab.Auth.APIToken = " ";
  platforms.Azure.Auth.SystemAccessToken = " ";
  platforms.Azure.Auth.PAT = " ";
  errors::Status status = platforms.Validate();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(),
            "platform config validation failed: platforms.azure.auth.pat must not be blank; "
            "platforms.azure.auth.system_access_token must not be blank; "
            "platforms.github.auth.token must not be blank; "
            "platforms.gitlab.auth.api_token must not be blank; "
            "platforms.gitlab.auth.job_token must not be blank");
}

TEST(ConfigAccessorsTest, NeverFail) {
  Config config;
  config.Defaults = {" fast ", " "};
  config.Policies["default"] = {" medium "};
  // Validate rejects a language with a line break and an unknown check; the accessors answer "en"
  // and the full list of checks.
  config.Review.Language = "x\ny";
  config.Review.Checks = {"nope"};
  EXPECT_EQ(config.ProviderID(), "fast");
  EXPECT_EQ(config.PolicyName(), "default");
  EXPECT_EQ(config.BlockOn(), "medium");
  EXPECT_EQ(config.ReviewLanguage(), "en");
  EXPECT_EQ(config.ReviewChecks(), (std::vector<std::string>{"bugs", "performance", "best-practices"}));

  // A policy that is named but not defined gives an empty threshold and does not fall back to
  // "default".
  config.Defaults.Policy = "strict";
  // "perf" is accepted as a short form and comes back as "performance".
  config.Review = {0, 0, " fr ", {"perf"}, {}};
  EXPECT_EQ(config.BlockOn(), "");
  EXPECT_EQ(config.ReviewLanguage(), "fr");
  EXPECT_EQ(config.ReviewChecks(), std::vector<std::string>{"performance"});

  GitHubPlatformConfig github;
  // Summary comments are on until Enabled is set to false.
  EXPECT_TRUE(github.SummaryCommentEnabled());
  github.SummaryComment.Enabled = false;
  EXPECT_FALSE(github.SummaryCommentEnabled());
}

// A given value wins once trimmed, with its case kept; a blank one yields to the policy, and
// without a policy the answer is "high".
TEST(ConfigAccessorsTest, ReviewBlockOnFallsBackToPolicyThenDefault) {
  const struct {
    std::string_view given;
    std::string policy_block_on;  // of the selected policy; none when empty
    std::string want;
  } cases[] = {
      {" Critical ", "medium", "Critical"},
      {"", " medium ", "medium"},
      {" \t", "low", "low"},
      {"", "", "high"},
  };
  for (const auto& c : cases) {
    Config config;
    // An empty entry adds no policy at all, so the last case reaches the built-in default through
    // a missing policy, not a blank threshold.
    if (!c.policy_block_on.empty()) config.Policies["default"] = {c.policy_block_on};
    EXPECT_EQ(config.ReviewBlockOn(c.given), c.want) << c.given << "/" << c.policy_block_on;
  }
}

}  // namespace
}  // namespace kavenor::config
