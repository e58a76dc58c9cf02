/*
 * Exercises config loading end to end: the search for the file, then the layering of file, profile
 * and environment, then normalising and validation. Each test writes its YAML under a temporary
 * directory of its own and passes variables in through MapEnv, so expected values can be traced to
 * inputs visible in the test. Failures are checked by message text, which ties these tests to the
 * wording of the validation errors.
 */
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/config/config.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::config {
namespace {

using ::testing::HasSubstr;
using testutil::TempDir;

constexpr const char* kMinimal =
    "defaults: {provider: fast}\n"
    "providers:\n"
    "  fast: {type: openai, openai: {api_key: '${OPENAI_KEY}'}}\n";

// The candidates run from conf/kavenor/config.yaml through conf/config.yaml to
// .config/kavenor/config.yaml. Files are created from the low end of that order upwards, so a
// later write must displace the earlier answer.
TEST(ResolveConfigPathTest, FirstExistingOrLastCandidate) {
  TempDir dir;
  // Finding no file is a success, not an error: the result carries the last candidate's path with
  // Exists false.
  auto none = ResolveConfigPath(dir.path(), "conf");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Exists);
  EXPECT_EQ(none->Path, dir.path() + "/.config/kavenor/config.yaml");

  dir.Write(".config/kavenor/config.yaml", "a: 1\n");
  dir.Write("conf/config.yaml", "a: 1\n");
  auto second = ResolveConfigPath(dir.path(), "conf");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->Exists);
  EXPECT_EQ(second->Path, dir.path() + "/conf/config.yaml");

  dir.Write("conf/kavenor/config.yaml", "a: 1\n");
  EXPECT_EQ(ResolveConfigPath(dir.path(), "conf")->Path, dir.path() + "/conf/kavenor/config.yaml");

  // With neither directory given there is no candidate to name, so the path is empty, yet the call
  // still succeeds.
  auto nothing = ResolveConfigPath("", "");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->Path, "");
  EXPECT_FALSE(nothing->Exists);
}

TEST(LoadConfigWithMetadataTest, LoadsLayersAndNormalises) {
  TempDir dir;
  // The oddities in this YAML feed the expectations below: checks out of order and in mixed case,
  // a padded language, a number written as a string, a single command instead of a list, and a
  // profile that sets max_files.
  std::string path =
      dir.Write(".config/kavenor/config.yaml",
                std::string(kMinimal) +
                    "review: {checks: 'perf,BUG', language: ' fr ', chunking: {max_patch_chars: '5000'}}\n"
                    "mcp_servers:\n"
                    "  docs: {type: stdio, cmd: npx, env: {GitHub_Token: $OPENAI_KEY}}\n"
                    "profiles:\n"
                    "  CI: {review: {max_files: 50}}\n");
  // The profile name arrives padded and in lower case, and still finds the profile the file spells
  // CI.
  auto loaded = LoadConfigWithMetadata(dir.path(), "", "",
                                       appconfig::MapEnv({{"OPENAI_KEY", "sk"}, {"KAVENOR_PROFILE", " ci "}}));
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->Path, path);
  EXPECT_EQ(loaded->Profile, "ci");
  const Config& config = loaded->Config;
  // Version and block_on appear nowhere in the YAML, nor do context_lines and max_files_per_chunk
  // checked further down, so these values show defaults filling the gaps.
  EXPECT_EQ(config.Version, "v1");
  EXPECT_EQ(config.ProviderID(), "fast");
  EXPECT_EQ(config.BlockOn(), "high");
  EXPECT_EQ(config.Providers.at("fast").OpenAI->APIKey, "sk");
  // The review section leaves max_files unset, so 50 shows that the CI profile was merged in.
  EXPECT_EQ(config.Review.MaxFiles, 50);
  EXPECT_EQ(config.Review.ContextLines, 20);
  EXPECT_EQ(config.Review.Language, "fr");
  EXPECT_EQ(config.Review.Checks, (std::vector<std::string>{"bugs", "performance"}));
  EXPECT_EQ(config.Review.Chunking.MaxPatchChars, 5000);
  EXPECT_EQ(config.Review.Chunking.MaxFilesPerChunk, 20);
  EXPECT_EQ(config.MCPServers.at("docs").Cmd, std::vector<std::string>{"npx"});
  // The variable name keeps its case, GitHub_Token, while its value is expanded from $OPENAI_KEY
  // to sk.
  EXPECT_EQ(config.MCPServers.at("docs").Env, (std::map<std::string, std::string>{{"GitHub_Token", "sk"}}));
  EXPECT_TRUE(config.Platforms.GitHub.SummaryCommentEnabled());
}

TEST(LoadConfigWithMetadataTest, ExplicitProfileWinsOverTheEnvironment) {
  TempDir dir;
  dir.Write(".config/kavenor/config.yaml", std::string(kMinimal) + "profiles: {a: {review: {max_files: 1}}}\n");
  // The name passed as an argument is trimmed and beats KAVENOR_PROFILE, whose value names no
  // profile and would fail the load if it were used. OPENAI_KEY is set but empty, which does not
  // count as a missing variable.
  auto loaded = LoadConfigWithMetadata(dir.path(), "", " a ",
                                       appconfig::MapEnv({{"OPENAI_KEY", ""}, {"KAVENOR_PROFILE", "missing"}}));
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->Profile, "a");
  EXPECT_EQ(loaded->Config.Review.MaxFiles, 1);
}

TEST(LoadConfigWithMetadataTest, Failures) {
  struct Case {
    std::string name;
    std::string yaml;  // empty: no file at all
    std::map<std::string, std::string> env;
    // Only a part of the error text, matched with HasSubstr, so outer wrapping can change without
    // breaking a case.
    std::string want;
  };
  const std::string minimal = kMinimal;
  // Supplies the variable kMinimal refers to; without it a case would carry a missing variable as
  // a second fault.
  const std::map<std::string, std::string> key{{"OPENAI_KEY", "k"}};
  // Some inputs separate near neighbours. An empty or null providers value counts as absent, and
  // the runtime refusal comes before the report of missing providers. The profile named other is
  // refused although nothing selects it. The last case asks for CI in capitals and is not found,
  // while the first loading test reaches a profile spelled the same way as ci.
  const Case cases[] = {
      {"no file", "", {}, "config key \"providers\" is required"},
      {"empty providers", "providers: {}\n", {}, "config key \"providers\" is required"},
      {"bare providers", "providers:\n", {}, "config key \"providers\" is required"},
      {"runtime section",
       "runtime: {providers: {fast: {}}, a: 1}\nproviders: {}\n",
       {},
       "top-level key \"runtime\" is not supported; use defaults, providers, policies, review, and platforms"},
      {"no default provider",
       "providers: {fast: {type: openai, openai: {model: m}}}\n",
       {},
       "defaults.provider is required"},
      {"unset variable", minimal, {}, "missing environment variable(s): OPENAI_KEY"},
      {"case-colliding keys", minimal + "Review: {max_files: 1}\nreview: {max_files: 2}\n", key,
       "map keys \"Review\" (line 4) and \"review\" differ only in case"},
      {"decode", minimal + "review: {max_files: many}\n", key,
       "decode config: decode settings: 1 error(s) decoding:\n\n* cannot parse 'review.max_files' as int: "
       "parsing \"many\": invalid syntax"},
      {"block_on case", minimal + "policies: {default: {block_on: High}}\n", key,
       "invalid policies.default.block_on \"High\""},
      {"negative env integer",
       minimal,
       {{"OPENAI_KEY", "k"}, {"KAVENOR_REVIEW_MAX_FILES", "-1"}},
       "invalid KAVENOR_REVIEW_MAX_FILES \"-1\": must be non-negative"},
      {"language over two lines", minimal + "review: {language: \"a\\nb\"}\n", key,
       "review.language must be a single line"},
      {"unknown check", minimal + "review: {checks: [security]}\n", key,
       "invalid review.checks value \"security\"; supported values are bugs, performance, best-practices"},
      {"blank token", minimal + "platforms: {github: {auth: {token: '   '}}}\n", key,
       "platform config validation failed: platforms.github.auth.token must not be blank"},
      {"enabled key", minimal + "platforms: {github: {enabled: true}}\n", key,
       "platforms.github.enabled is not supported"},
      {"unselected profile", minimal + "profiles: {other: {platforms: {github: {auth: {pat: x}}}}}\n", key,
       "profiles.other.platforms.github.auth.pat is not supported"},
      {"missing profile",
       minimal + "profiles: {CI: {review: {max_files: 1}}}\n",
       {{"OPENAI_KEY", "k"}, {"KAVENOR_PROFILE", "CI"}},
       "top-level profile \"CI\" not found"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (!c.yaml.empty()) dir.Write(".config/kavenor/config.yaml", c.yaml);
    auto loaded = LoadConfigWithMetadata(dir.path(), "", "", appconfig::MapEnv(c.env));
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_THAT(loaded.error().Text(), HasSubstr(c.want)) << c.name;
  }
}

// An empty list is treated differently from {}: the section counts as present, so the error is
// about its size and not about a required key. Validate draws that line with HasProvidersSection.
TEST(LoadConfigWithMetadataTest, ProviderMapWrittenAsEmptyListIsPresentButEmpty) {
  TempDir dir;
  dir.Write(".config/kavenor/config.yaml", "defaults: {provider: fast}\nproviders: []\n");
  auto loaded = LoadConfigWithMetadata(dir.path(), "", "", appconfig::MapEnv({}));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Text(),
            "validate runtime config: runtime config validation failed: providers must be greater than 0");
}

TEST(LoadConfigWithMetadataTest, EnvironmentCanCompleteTheConfiguration) {
  TempDir dir;
  dir.Write("conf/config.yaml",
            "providers: {fast: {type: openai, openai: {model: m}}}\n"
            "defaults: {policy: strict}\n");
  // The first argument is empty, so the file is found through the second alone, as
  // conf/config.yaml. It names no provider and defines no strict policy: KAVENOR_PROVIDER supplies
  // the first, and KAVENOR_BLOCK_ON creates the second with critical as its block_on.
  auto config =
      LoadConfig("", dir.path() + "/conf", "",
                 appconfig::MapEnv(
                     {{"KAVENOR_PROVIDER", "fast"}, {"KAVENOR_BLOCK_ON", "critical"}, {"KAVENOR_OPENAI_MODEL", "m2"}}));
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ(config->PolicyName(), "strict");
  EXPECT_EQ(config->BlockOn(), "critical");
  EXPECT_EQ(config->Providers.at("fast").OpenAI->Model, "m2");
}

}  // namespace
}  // namespace kavenor::config
