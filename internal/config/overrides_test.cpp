/*
 * Checks how environment variables change a Config built in code, with no file involved. Each test
 * starts from BaseConfig, applies a small map of variables and compares the fields that should
 * change as well as those that should not. Normalize is not called, so expected values are the raw
 * ones left by the overrides.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/config.hpp"

namespace kavenor::config {
namespace {

// Covers the provider shapes the model override has to tell apart: an OpenAI type with odd case
// and padding, an OpenAI type without its block, and another type with a block of its own. The
// policy name is blank, so "default" is the one selected.
Config BaseConfig() {
  Config config;
  config.Defaults = {"fast", ""};
  config.Policies["default"] = {"high"};
  config.Providers["fast"].Type = " OpenAI ";
  config.Providers["fast"].OpenAI = agentconfig::LocalAPIConfig{"key", "gpt"};
  config.Providers["other"].Type = "openai";  // no block: left alone
  config.Providers["gem"].Type = "aistudio";
  config.Providers["gem"].AIStudio = agentconfig::LocalAPIConfig{"k2", "g"};
  config.Review.MaxFiles = 200;
  config.Review.ContextLines = 20;
  config.Review.Language = "en";
  config.Review.Checks = {"bugs"};
  return config;
}

TEST(ApplyEnvOverridesTest, AppliesTrimmedNonEmptyValues) {
  Config config = BaseConfig();
  // "+7" shows that a sign is accepted, and "0" that zero is a real value and not a request to
  // keep the 20 from BaseConfig.
  ASSERT_TRUE(config.ApplyEnvOverrides(appconfig::MapEnv({
      {"KAVENOR_PROVIDER", " gem "},
      {"KAVENOR_POLICY", "strict"},
      {"KAVENOR_BLOCK_ON", " medium "},
      {"KAVENOR_OPENAI_MODEL", "gpt-5"},
      {"KAVENOR_REVIEW_MAX_FILES", "+7"},
      {"KAVENOR_REVIEW_CONTEXT_LINES", "0"},
      {"KAVENOR_REVIEW_LANGUAGE", " Deutsch "},
      {"KAVENOR_REVIEW_CHECKS", " perf, ,Bugs "},
  })));
  EXPECT_EQ(config.Defaults.Provider, "gem");
  EXPECT_EQ(config.Defaults.Policy, "strict");
  // KAVENOR_BLOCK_ON follows the policy KAVENOR_POLICY just selected, which
  // did not exist yet.
  EXPECT_EQ(config.Policies.at("strict").BlockOn, "medium");
  // The policy selected before the override keeps its own value.
  EXPECT_EQ(config.Policies.at("default").BlockOn, "high");
  // Only the model changes; the API key has to survive the rebuilt block.
  EXPECT_EQ(*config.Providers.at("fast").OpenAI, (agentconfig::LocalAPIConfig{"key", "gpt-5"}));
  EXPECT_FALSE(config.Providers.at("other").OpenAI);
  EXPECT_EQ(config.Providers.at("gem").AIStudio->Model, "g");
  EXPECT_EQ(config.Review.MaxFiles, 7);
  EXPECT_EQ(config.Review.ContextLines, 0);
  EXPECT_EQ(config.Review.Language, "Deutsch");
  // The list is split and trimmed but keeps its order and spelling, since canonical names are the
  // work of Normalize.
  EXPECT_EQ(config.Review.Checks, (std::vector<std::string>{"perf", "Bugs"}));
}

TEST(ApplyEnvOverridesTest, IgnoresUnsetAndBlankValues) {
  Config config = BaseConfig();
  ASSERT_TRUE(config.ApplyEnvOverrides(appconfig::MapEnv({
      {"KAVENOR_PROVIDER", ""},
      {"KAVENOR_BLOCK_ON", "  "},
      {"KAVENOR_REVIEW_MAX_FILES", " \t"},
  })));
  EXPECT_EQ(config.Defaults.Provider, "fast");
  EXPECT_EQ(config.Review.MaxFiles, 200);
  // A blank KAVENOR_BLOCK_ON must not create a policy entry, so the count stays at the one from
  // BaseConfig.
  EXPECT_EQ(config.Policies.size(), 1u);
  Config unchanged = BaseConfig();
  EXPECT_EQ(config.Providers, unchanged.Providers);
}

TEST(ApplyEnvOverridesTest, BlockOnWithoutPolicyNameUsesDefault) {
  Config config = BaseConfig();
  // With no policies and no policy name, the override has to create "default" by itself.
  config.Policies.clear();
  ASSERT_TRUE(config.ApplyEnvOverrides(appconfig::MapEnv({{"KAVENOR_BLOCK_ON", "low"}})));
  EXPECT_EQ(config.Policies.at("default").BlockOn, "low");
}

TEST(ApplyEnvOverridesTest, RefusesBadIntegers) {
  struct Case {
    std::string name;
    std::string value;
    std::string want;
  };
  // The message names the variable and quotes its trimmed value, so " 0x10 " is reported as
  // "0x10". A negative number parses and is refused afterwards, which is why its text has no
  // parsing part.
  const Case cases[] = {
      {"KAVENOR_REVIEW_MAX_FILES", "-1", "invalid KAVENOR_REVIEW_MAX_FILES \"-1\": must be non-negative"},
      {"KAVENOR_REVIEW_MAX_FILES", "ten", "invalid KAVENOR_REVIEW_MAX_FILES \"ten\": parsing \"ten\": invalid syntax"},
      {"KAVENOR_REVIEW_CONTEXT_LINES", " 0x10 ",
       "invalid KAVENOR_REVIEW_CONTEXT_LINES \"0x10\": parsing \"0x10\": invalid syntax"},
      {"KAVENOR_REVIEW_CONTEXT_LINES", "99999999999999999999",
       "invalid KAVENOR_REVIEW_CONTEXT_LINES \"99999999999999999999\": parsing \"99999999999999999999\": value out "
       "of range"},
  };
  for (const Case& c : cases) {
    // A fresh Config for each case, since a failed call may leave earlier overrides in place.
    Config config = BaseConfig();
    errors::Status status = config.ApplyEnvOverrides(appconfig::MapEnv({{c.name, c.value}}));
    ASSERT_FALSE(status) << c.value;
    EXPECT_EQ(status.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace kavenor::config
