#include "internal/cmd/load_config.hpp"

#include <string>

#include <gtest/gtest.h>

#include "internal/cmd/exit.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::cmd {
namespace {

class LoadRequiredConfigTest : public ::testing::Test {
 protected:
  void WriteConfig(const std::string& content) { temp_.Write("kavenor/config.yaml", content); }

  testutil::TempDir temp_;
  const std::string dir_ = temp_.path();
};

TEST_F(LoadRequiredConfigTest, LoadsFromTheConfigDir) {
  WriteConfig(
      "defaults: {provider: fast}\n"
      "providers: {fast: {type: openai, openai: {model: m}}}\n"
      "profiles: {ci: {review: {max_files: 3}}}\n");
  auto config = loadRequiredConfig(dir_, "ci", appconfig::MapEnv({}));
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ(config->ProviderID(), "fast");
  EXPECT_EQ(config->Review.MaxFiles, 3);
}

TEST_F(LoadRequiredConfigTest, EveryFailureCarriesExitCodeTwo) {
  struct Case {
    std::string yaml;
    std::string profile;
    std::string want;
  };
  const Case cases[] = {
      {"defaults: {provider: fast}\nproviders: {fast: {type: openai, openai: {model: $UNSET_KEY}}}\n", "",
       "expand config file \"" + dir_ + "/kavenor/config.yaml\": missing environment variable(s): UNSET_KEY"},
      {"defaults: {provider: slow}\nproviders: {fast: {type: openai, openai: {model: m}}}\n", "",
       "unknown defaults.provider \"slow\""},
      {"defaults: {provider: fast}\nproviders: {fast: {type: openai, openai: {model: m}}}\n", "ci",
       ""},  // no profiles section: the name is accepted
      {"providers: {fast: {type: openai, openai: {model: m}}}\nprofiles: {}\n", "", "defaults.provider is required"},
      {"a: [\n", "", "parse config file \"" + dir_ + "/kavenor/config.yaml\": line 2: end of sequence flow not found"},
  };
  for (const Case& c : cases) {
    WriteConfig(c.yaml);
    auto config = loadRequiredConfig(dir_, c.profile, appconfig::MapEnv({}));
    if (c.want.empty()) {
      EXPECT_TRUE(config) << c.yaml << config.error().Text();
      continue;
    }
    ASSERT_FALSE(config) << c.yaml;
    EXPECT_EQ(config.error().Text(), c.want);
    EXPECT_EQ(ExitCodeOf(config.error()), 2) << c.yaml;
  }
}

}  // namespace
}  // namespace kavenor::cmd
