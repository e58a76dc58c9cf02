// Credentials end to end: whatever a peer echoes (the agent program, a
// hosted model, a code host), no token or key reaches standard output,
// standard error, a file or a publication, and no agent program inherits a
// code-host token under any name.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "internal/cmd/root.hpp"
#include "internal/cmd/testdata/review_test_support.hpp"
#include "internal/platform/azure/testdata/fake_azure.hpp"
#include "internal/platform/github/testdata/fake_github.hpp"
#include "internal/platform/gitlab/testdata/fake_gitlab.hpp"
#include "pkg/httpclient/httpclient.hpp"
#include "pkg/testutil/fake_server.hpp"
#include "pkg/testutil/scoped_env.hpp"
#include "pkg/testutil/test_repo.hpp"

namespace kavenor::cmd {
namespace {

using azure::testing_support::FakeAzureDevOps;
using gitlab::testing_support::FakeGitLab;
using reviewtest::CliRun;
using testing_support::FakeGitHub;

constexpr const char* kGitHubToken = "ghs_e2eSecretToken0123";
constexpr const char* kSecretGitLabToken = "glpat-e2eSecretToken0123";
constexpr const char* kSecretAzureToken = "adoE2eSecretToken0123";
constexpr const char* kAPIKey = "sk-e2e-SecretKey0123";

// An answer whose texts quote every credential, as an agent that read them
// somewhere might.
std::string LeakyAnswer() {
  const std::string all = std::string(kGitHubToken) + " " + kSecretGitLabToken + " " + kSecretAzureToken + " " + kAPIKey;
  nlohmann::json answer = {
      {"change_summary", {"Compares against the limit " + all}},
      {"findings",
       {{{"rule_id", "correctness.bound-check"}, {"category", "correctness"}, {"severity", "high"},
         {"confidence", 0.9}, {"path", "app.py"}, {"start_line", 3}, {"end_line", 3},
         {"title", "Off by one " + all}, {"message", "The bound admits one too many; saw " + all},
         {"evidence", "if a <= b and c:"}, {"suggestion", "Use < instead of " + all}}}}};
  return answer.dump();
}

std::string AgentScenario(const std::string& answer) {
  const std::string all = std::string(kGitHubToken) + kSecretGitLabToken + kSecretAzureToken + kAPIKey;
  return reviewtest::AgentAnswering(answer, {{"stderr", "agent debug: env has " + all + "\n"}});
}

class ReviewSecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.Write("app.py", "def f(a, b, c):\n    # compare\n    if a < b and c:\n        return 1\n");
    base_ = repo_.Commit("base");
    repo_.Write("app.py", "def f(a, b, c):\n    # compare\n    if a <= b and c:\n        return 1\n");
    head_ = repo_.Commit("head");
    scenario_ = repo_.outside() + "/scenario.json";
    reviewtest::WriteFile(scenario_, AgentScenario(LeakyAnswer()));
    env_.Set("OPENAI_API_KEY", kAPIKey);
  }

  // The scripted agent as the provider, started through a shell that first
  // writes the environment it was given to env_file_.
  void UseAgent(const std::string& extra_config = "") {
    reviewtest::WriteConfig(repo_.root(), "defaults:\n  provider: local\nproviders:\n  local:\n"
                                          "    type: generic_acp\n    generic_acp:\n"
                                          "      cmd: [\"/bin/sh\", \"-c\", \"env > \\\"$0\\\"; exec \\\"$@\\\"\", \"" +
                                              env_file_ + "\", \"" KAVENOR_FAKE_ACP_AGENT "\", \"" + scenario_ +
                                              "\"]\n" + extra_config);
  }

  CliRun Review(std::vector<std::string> args) {
    args.insert(args.begin(), "review");
    args.insert(args.end(), {"--base", base_, "--head", head_, "--context-lines", "0"});
    return reviewtest::RunCli(args);
  }

  // Standard output, standard error and every file the run wrote.
  std::vector<std::pair<std::string, std::string>> Outputs(const CliRun& run) const {
    std::vector<std::pair<std::string, std::string>> outputs = {{"stdout", run.out}, {"stderr", run.err}};
    const std::string artifacts = repo_.root() + "/.artifacts";
    if (!std::filesystem::exists(artifacts)) return outputs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(artifacts)) {
      if (entry.is_regular_file()) outputs.emplace_back(entry.path(), reviewtest::ReadFile(entry.path()));
    }
    return outputs;
  }

  // secrets: the credentials the run holds (by default, all of them).
  void ExpectNoCredential(const std::vector<std::pair<std::string, std::string>>& texts,
                          const std::vector<std::string>& secrets = {kGitHubToken, kSecretGitLabToken, kSecretAzureToken,
                                                                     kAPIKey}) const {
    for (const auto& [where, text] : texts) {
      for (const std::string& secret : secrets) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where << ":\n" << text.substr(0, 2000);
      }
    }
  }

  testutil::ScopedEnvWithout clean_{{"GITHUB_", "GITLAB_", "CI_", "SYSTEM_", "BUILD_", "AZURE_", "GH_", "COPILOT_"}};
  testutil::Repo repo_;
  reviewtest::ScopedEnv env_;
  testutil::ScopedChdir chdir_{repo_.root()};
  std::string base_;
  std::string head_;
  std::string scenario_;
  std::string env_file_ = repo_.outside() + "/agent-env.txt";
};

// The agent quotes every credential in its answer and on its standard
// error, and the host refuses a later request with an answer that echoes
// the request's headers: the run fails in the live pass, and neither its
// outputs, its files nor what it published show a credential.
TEST_F(ReviewSecretsTest, NoCredentialReachesOutputsFilesOrPublications) {
  const std::string echo_prefix = "proxy error; request headers were: ";
  FakeGitHub github(kGitHubToken);
  github.FailRequest("POST", "/comments", {502, echo_prefix + "Authorization: Bearer " + kGitHubToken});
  FakeGitLab gitlab("Private-Token", kSecretGitLabToken, "group%2Fapp", 3);
  gitlab.FailPost(2, 502, echo_prefix + "Private-Token: " + kSecretGitLabToken);
  FakeAzureDevOps azure("Bearer " + std::string(kSecretAzureToken));
  azure.FailPullRequestCall(3, 502, echo_prefix + "Authorization: Bearer " + kSecretAzureToken);

  const std::string event = repo_.outside() + "/event.json";
  reviewtest::WriteFile(event, reviewtest::PullRequestEvent(base_, head_));
  env_.Set("GITHUB_EVENT_NAME", "pull_request");
  env_.Set("GITHUB_EVENT_PATH", event);
  env_.Set("GITHUB_REPOSITORY", "octo/app");
  env_.Set("GITHUB_TOKEN", kGitHubToken);
  env_.Set("KAVENOR_GITHUB_API_URL", github.BaseURL());
  env_.Set("KAVENOR_GITLAB_API_URL", gitlab.APIBase());
  env_.Set("CI_PROJECT_PATH", "group/app");
  env_.Set("CI_MERGE_REQUEST_IID", "3");
  env_.Set("GITLAB_TOKEN", kSecretGitLabToken);
  env_.Set("SYSTEM_COLLECTIONURI", azure.CollectionURI());
  env_.Set("SYSTEM_TEAMPROJECT", "Team Project");
  env_.Set("BUILD_REPOSITORY_ID", "repo-guid");
  env_.Set("SYSTEM_PULLREQUEST_PULLREQUESTID", "12");
  env_.Set("SYSTEM_ACCESSTOKEN", kSecretAzureToken);
  UseAgent();

  struct Case {
    std::string host;
    std::function<std::vector<std::string>()> received;  // the bodies the host accepted
  };
  const Case cases[] = {
      {"github",
       [&] {
         std::vector<std::string> bodies;
         for (const auto& request : github.requests()) bodies.push_back(request.body);
         return bodies;
       }},
      {"gitlab", [&] { return gitlab.posted(); }},
      {"ado",
       [&] {
         std::vector<std::string> bodies;
         for (const auto& sent : azure.bodies()) bodies.push_back(sent.body);
         return bodies;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::filesystem::remove_all(repo_.root() + "/.artifacts");
    const CliRun run = Review({c.host});
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_NE(run.err.find(echo_prefix), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("xxxxx"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("agent debug: env has xxxxx"), std::string::npos) << run.err;
    ExpectNoCredential(Outputs(run));
    const std::vector<std::string> received = c.received();
    ASSERT_FALSE(received.empty());
    std::vector<std::pair<std::string, std::string>> published;
    for (const std::string& body : received) published.emplace_back(c.host + " request", body);
    ExpectNoCredential(published);
  }
}

// Every variable whose value holds a token kavenor could publish with stays
// out of the agent's environment, whatever its name; the Copilot CLI's own
// sign-in variables pass when they hold something else.
TEST_F(ReviewSecretsTest, AgentsInheritNoPublishingTokenUnderAnyName) {
  struct Case {
    std::string name, value;
    bool passes;
  };
  const Case cases[] = {
      {"MY_PAT", "pat-from-config-0123", false},       // named by the configuration
      {"GH_TOKEN", "pat-from-config-0123", false},     // the same token under another name
      {"GITLAB_TOKEN", kSecretGitLabToken, false},           // one of the host variables
      {"GL_ALIAS", std::string(kSecretGitLabToken) + "\n", false},  // its value, read with a line feed
      {"CI_JOB_TOKEN", "job-token-0123", false},
      // GitLab's clone URL carries the job token as password.
      {"CI_REPOSITORY_URL", "https://gitlab-ci-token:job-token-0123@gitlab.example.com/g/p.git", false},
      {"GIT_CONFIG_PARAMETERS", "'http.extraheader=AUTHORIZATION: bearer pat-from-config-0123'", false},
      {"COPILOT_GITHUB_TOKEN", "copilot-signin-0123", true},
      {"KAVENOR_TEST_PLAIN", "plain-value", true},
  };
  for (const Case& c : cases) env_.Set(c.name, c.value);
  UseAgent("platforms:\n  github:\n    auth:\n      token: \"${MY_PAT}\"\n");

  const CliRun run = Review({"local"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string seen = reviewtest::ReadFile(env_file_);
  ASSERT_FALSE(seen.empty());
  for (const Case& c : cases) {
    EXPECT_EQ(seen.find("\n" + c.name + "=") != std::string::npos, c.passes) << c.name;
  }
  EXPECT_EQ(seen.find("pat-from-config-0123"), std::string::npos);
  EXPECT_EQ(seen.find(kSecretGitLabToken), std::string::npos);
  EXPECT_EQ(seen.find("job-token-0123"), std::string::npos);
  // Only these are the run's to hide; the agent also quotes tokens it
  // could not have been given.
  ExpectNoCredential(Outputs(run), {kSecretGitLabToken, kAPIKey});
}

// A hosted model stand-in that answers every request with status and body.
class FailingModel {
 public:
  FailingModel(int status, std::string body) {
    fake_.server().Post(".*", [status, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "text/plain");
    });
  }
  std::string URL() const { return fake_.URL(""); }

 private:
  testutil::FakeServer fake_;
};

// What a failing hosted model says reaches standard error cut and masked,
// and so does the URL of a model that cannot be reached, user information
// and all.
TEST_F(ReviewSecretsTest, HostedModelFailuresAreCutAndMasked) {
  FailingModel echoing(401, std::string("Authorization: Bearer ") + kAPIKey + " " + std::string(8 << 20, 'x'));
  struct Case {
    std::string name, base_url, want_in_err;
  };
  const Case cases[] = {
      {"8 MB answer echoing the key", echoing.URL(), "openai request failed: Authorization: xxxxx xxx"},
      {"token as URL user", std::string("http://") + kGitHubToken + "@127.0.0.1:9", "\"http://xxxxx@127.0.0.1:9"},
      {"one-slash URL with a password", "http:/user:urlPassw0rd-123@127.0.0.1:9", "\"http:/xxxxx@127.0.0.1:9"},
  };
  reviewtest::WriteConfig(repo_.root(),
                          "defaults:\n  provider: gpt\nproviders:\n  gpt:\n    type: openai\n    openai:\n"
                          "      model: gpt-test\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Set("KAVENOR_OPENAI_API_URL", c.base_url);
    const CliRun run = Review({"local"});
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.err.find(c.want_in_err), std::string::npos) << run.err.substr(0, 2000);
    // Reported twice (the parser's line and the final one), each cut.
    EXPECT_LT(run.err.size(), 4 * httpclient::kMaxQuotedBytes) << run.err.substr(0, 2000);
    ExpectNoCredential(Outputs(run), {kAPIKey, kGitHubToken, "urlPassw0rd-123"});
  }
}

}  // namespace
}  // namespace kavenor::cmd
