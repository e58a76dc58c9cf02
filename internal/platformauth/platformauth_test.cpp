/*
 * Checks the order of token sources, the trimming and the error texts through the public functions
 * alone. Expected values assume that no token variable of the surrounding machine is visible, so
 * tests that read the environment first set up a ScopedEnvWithout and then add their own
 * variables. Sources describes one setup: ConfigOf turns its configuration values into a Config,
 * and the table test applies its env map separately.
 */
#include "internal/platformauth/platformauth.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "pkg/testutil/scoped_env.hpp"

namespace kavenor::platformauth {
namespace {

// The three messages are spelled out again here instead of being shared with the code, so a change
// of wording there fails the table test until both places agree.
const char* const kGitHubMissing = "platforms.github.auth.token or GITHUB_TOKEN is required for review github";
const char* const kGitLabMissing =
    "platforms.gitlab.auth.api_token, GITLAB_TOKEN, platforms.gitlab.auth.job_token, or CI_JOB_TOKEN is required "
    "for review gitlab";
const char* const kADOMissing =
    "platforms.azure.auth.system_access_token, SYSTEM_ACCESSTOKEN, platforms.azure.auth.pat, or AZURE_DEVOPS_EXT_PAT "
    "is required for review ado";

// An unset field stays empty and so counts as an absent token. The cases use designated
// initializers, which C++ requires in declaration order, so moving a field here can stop them from
// compiling.
struct Sources {
  // Configuration values.
  std::string github{};
  std::string gitlab_api{};
  std::string gitlab_job{};
  std::string azure_system{};
  std::string azure_pat{};
  // Variable name to value. ConfigOf ignores this map; a test has to put the entries into the
  // environment itself.
  std::map<std::string, std::string> env{};
};

// Copies the values untrimmed, so that the blanks in a case such as " cfg-tok " reach Resolve.
config::Config ConfigOf(const Sources& s) {
  config::Config cfg;
  cfg.Platforms.GitHub.Auth.Token = s.github;
  cfg.Platforms.GitLab.Auth.APIToken = s.gitlab_api;
  cfg.Platforms.GitLab.Auth.JobToken = s.gitlab_job;
  cfg.Platforms.Azure.Auth.SystemAccessToken = s.azure_system;
  cfg.Platforms.Azure.Auth.PAT = s.azure_pat;
  return cfg;
}

// The rows pin down precedence by setting two sources at once and naming the winner. For example,
// GITLAB_TOKEN "api" must win over a configured job token "job", while that job token must win
// over CI_JOB_TOKEN "ci".
TEST(ResolveTest, CandidatesInOrderConfigurationBeforeEnvironment) {
  struct Case {
    const char* name;
    std::string platform;
    Sources sources;
    Resolved want;  // empty Token: want_error instead
    // Decides which half of the checks runs: a non-empty text means Resolve must fail with exactly
    // this message, and want is then ignored.
    std::string want_error;
  };
  const Case cases[] = {
      {"github from configuration beats the variable", "github", {.github = " cfg-tok ", .env = {{"GITHUB_TOKEN", "env"}}},
       {"github", "github_token", "platforms.github.auth.token", "cfg-tok"}, ""},
      {"blank configured token falls back to GITHUB_TOKEN", "github", {.github = "  ", .env = {{"GITHUB_TOKEN", "env"}}},
       {"github", "github_token", "GITHUB_TOKEN", "env"}, ""},
      {"blank everywhere", "github", {.github = " ", .env = {{"GITHUB_TOKEN", "\n"}}}, {}, kGitHubMissing},
      {"platform with capitals and blanks", "  GitHub ", {.env = {{"GITHUB_TOKEN", "tok\n"}}},
       {"github", "github_token", "GITHUB_TOKEN", "tok"}, ""},
      {"gitlab api token from the environment beats a configured job token", "gitlab",
       {.gitlab_job = "job", .env = {{"GITLAB_TOKEN", "api"}}}, {"gitlab", "gitlab_token", "GITLAB_TOKEN", "api"}, ""},
      {"gitlab configured api token first", "gitlab",
       {.gitlab_api = "cfg-api", .gitlab_job = "job", .env = {{"GITLAB_TOKEN", "api"}}},
       {"gitlab", "gitlab_token", "platforms.gitlab.auth.api_token", "cfg-api"}, ""},
      {"gitlab configured job token before CI_JOB_TOKEN", "gitlab",
       {.gitlab_job = "job", .env = {{"CI_JOB_TOKEN", "ci"}}},
       {"gitlab", "ci_job_token", "platforms.gitlab.auth.job_token", "job"}, ""},
      {"gitlab only CI_JOB_TOKEN", "gitlab", {.env = {{"CI_JOB_TOKEN", "ci"}}},
       {"gitlab", "ci_job_token", "CI_JOB_TOKEN", "ci"}, ""},
      {"gitlab nothing", "gitlab", {}, {}, kGitLabMissing},
      {"ado system token from the environment beats a configured pat", "ado",
       {.azure_pat = "pat", .env = {{"SYSTEM_ACCESSTOKEN", "sys"}}},
       {"ado", "system_access_token", "SYSTEM_ACCESSTOKEN", "sys"}, ""},
      {"azure in capitals resolves as ado", "AZURE", {.azure_system = "cfg-sys"},
       {"ado", "system_access_token", "platforms.azure.auth.system_access_token", "cfg-sys"}, ""},
      {"ado configured pat", "ado", {.azure_pat = "p", .env = {{"AZURE_DEVOPS_EXT_PAT", "e"}}},
       {"ado", "pat", "platforms.azure.auth.pat", "p"}, ""},
      {"ado only AZURE_DEVOPS_EXT_PAT", "ado", {.env = {{"AZURE_DEVOPS_EXT_PAT", "e"}}},
       {"ado", "pat", "AZURE_DEVOPS_EXT_PAT", "e"}, ""},
      {"azure nothing names review ado", "azure", {}, {}, kADOMissing},
      {"local is not a code host", "local", {.github = "x"}, {}, "unsupported platform \"local\""},
      {"unsupported platform quoted as given", " Bit\tBucket ", {}, {}, "unsupported platform \" Bit\\tBucket \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the case's own variables are set. Locals are destroyed in reverse order, so
    // at the end of a row, or on continue, the variables in env go first and this guard last.
    testutil::ScopedEnvWithout clean({"GITHUB_", "GITLAB_", "CI_", "SYSTEM_", "AZURE_", "BUILD_"});
    // Held by pointer so that the vector can grow without moving or copying a guard.
    std::vector<std::unique_ptr<testutil::ScopedEnv>> env;
    for (const auto& [name, value] : c.sources.env) env.push_back(std::make_unique<testutil::ScopedEnv>(name, value));

    auto got = Resolve(c.platform, ConfigOf(c.sources));

    if (!c.want_error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want_error);
      // A failed result holds no value, so the field checks below must not run.
      continue;
    }
    // ASSERT rather than EXPECT, because the lines below dereference got. A failure here ends the
    // whole table, not just this row.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->Platform, c.want.Platform);
    EXPECT_EQ(got->Kind, c.want.Kind);
    EXPECT_EQ(got->Source, c.want.Source);
    EXPECT_EQ(got->Token, c.want.Token);
  }
}

TEST(ResolvedTest, WithTokenHandsOverTheTokenAndTheResult) {
  const Resolved auth{"github", "github_token", "GITHUB_TOKEN", "tok"};
  std::vector<std::string> seen;
  auto ok = auth.WithToken([&](const std::string& token) -> errors::Status {
    seen.push_back(token);
    // Fails on purpose: a distinct error shows that the callback's own status comes back, not a
    // fixed success.
    return errors::Fail(errors::New("publish failed"));
  });
  // One entry proves both the token passed and that the callback ran once.
  EXPECT_EQ(seen, std::vector<std::string>{"tok"});
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().Text(), "publish failed");
}

TEST(PublishingTokensTest, EveryPresentCandidateOfEveryHost) {
  testutil::ScopedEnvWithout clean({"GITHUB_", "GITLAB_", "CI_", "SYSTEM_", "AZURE_", "BUILD_"});
  testutil::ScopedEnv github("GITHUB_TOKEN", " env-gh\n");
  testutil::ScopedEnv job("CI_JOB_TOKEN", "env-job");
  // Blank after trimming, so it must be missing from both lists below.
  testutil::ScopedEnv pat("AZURE_DEVOPS_EXT_PAT", "  ");
  const Sources configured{.github = "cfg-gh", .gitlab_api = "cfg-api", .azure_system = " cfg-sys "};
  // Hosts come in the order GitHub, GitLab, Azure, and within a kind the configured value precedes
  // the variable. " env-gh\n" and " cfg-sys " appear trimmed.
  EXPECT_EQ(PublishingTokens(ConfigOf(configured)),
            (std::vector<std::string>{"cfg-gh", "env-gh", "cfg-api", "env-job", "cfg-sys"}));
  // With an empty configuration just the two non-blank variables remain.
  EXPECT_EQ(PublishingTokens(config::Config{}), (std::vector<std::string>{"env-gh", "env-job"}));
}

}  // namespace
}  // namespace kavenor::platformauth
