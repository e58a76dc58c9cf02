// `kavenor doctor` through the command line: a search path made for each
// test (with the real git linked in where a case wants it), throw-away
// repositories and an environment without credentials.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/cmd/doctor_command.hpp"
#include "internal/cmd/root.hpp"
#include "internal/cmd/testdata/review_test_support.hpp"
#include "pkg/testutil/test_repo.hpp"
#include "internal/provider/testdata/fake_path.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/process/process.hpp"
#include "pkg/testutil/scoped_env.hpp"

namespace kavenor::cmd {
namespace {

namespace fs = std::filesystem;

// Each expected report starts with this line. It fixes the suite to a Linux build, since the name
// is chosen at compile time.
constexpr char kRuntimeLine[] = "doctor runtime: goos=linux\n";

// A program that leaves a mark when it runs: doctor must never start one.
constexpr char kMarkingProgram[] = "#!/bin/sh\ntouch \"$0.ran\"\n";

// A generic_acp provider "fake" launching fake-agent, the default.
constexpr std::string_view kGenericConfig = reviewtest::kMinimalConfig;

// The default provider "hosted" of type openai with the given lines in its
// openai block.
std::string OpenAIConfig(std::string_view block) {
  // The block is appended unchanged, so each line passed in needs its own newline and six spaces
  // of indentation to land inside "openai:". A line such as "      model: gpt-5.4-mini\n" fits.
  return std::string(
             "defaults:\n"
             "  provider: hosted\n"
             "providers:\n"
             "  hosted:\n"
             "    type: openai\n"
             "    openai:\n") +
         std::string(block);
}

// kGenericConfig with the MCP servers of the given ids for "fake", and the
// server definitions given below "mcp_servers:".
std::string MCPConfig(std::string_view ids, std::string_view servers) {
  // The first added line is indented by four spaces to continue the "fake" provider, so
  // kGenericConfig has to end inside that provider. The ids are passed as a YAML list, such as
  // "[docs]", and the server definitions must be indented by two spaces to fall under the
  // top-level key.
  return std::string(kGenericConfig) + "    mcp_servers: " + std::string(ids) + "\nmcp_servers:\n" +
         std::string(servers);
}

// Indented to be appended wherever a text ends inside the top-level "mcp_servers:" section, which
// MCPConfig and kTeamConfig both do. Whether the case passes then depends on docs-mcp-server being
// among its programs.
constexpr char kDocsServer[] =
    "  docs:\n"
    "    type: stdio\n"
    "    cmd: [docs-mcp-server, --stdio]\n";

// Servers a review can give its agent: "sh" on the PATH the server starts
// with, a command with a path, remote servers.
constexpr char kUsableServers[] =
    "  shell:\n"
    "    type: stdio\n"
    "    cmd: [sh]\n"
    "    env:\n"
    "      PATH: /bin\n"
    "  fixed:\n"
    "    type: stdio\n"
    "    cmd: [/bin/sh]\n"
    "  web:\n"
    "    type: http\n"
    "    url: https://mcp.example/mcp\n"
    "  events:\n"
    "    type: sse\n"
    "    url: https://mcp.example/sse\n";

// The pool "team" of "fake" alone, selected.
constexpr char kTeamConfig[] =
    "defaults:\n"
    "  provider: team\n"
    "providers:\n"
    "  team:\n"
    "    type: pool\n"
    "    pool:\n"
    "      members: [fake]\n"
    "    mcp_servers: [pools-own]\n"
    "  fake:\n"
    "    type: generic_acp\n"
    "    generic_acp:\n"
    "      cmd: [fake-agent]\n"
    "    mcp_servers: [docs]\n"
    "mcp_servers:\n"
    "  pools-own:\n"
    "    type: stdio\n"
    "    cmd: [pools-own-mcp-server]\n";

// Starts at the top level, so it can follow kGenericConfig directly. The case using it sets no
// variable, which leaves the file as the only source of the credential.
constexpr char kGitLabJobToken[] =
    "platforms:\n"
    "  gitlab:\n"
    "    auth:\n"
    "      job_token: glcbt-in-file\n";

// Placed in GITHUB_TOKEN by the credential cases and searched for in both output streams after
// each run.
constexpr char kSecretToken[] = "ghs-do-not-print-me";

// Lines that many cases share.
constexpr char kGitFound[] = "provider_hint: git detected on PATH";
// Expected even in cases that put fake-agent on the path, because a generic agent is not one of
// the programs these hints look for. Adding codex replaces this line with a detection line.
constexpr char kNoAgentPrograms[] = "provider_warning: no optional ACP providers detected in PATH";
// Comes from the check over all providers, which looks the program up on the path. The next
// constant comes from the check of the selected provider, so a usable "fake" produces both lines.
constexpr char kFakeFound[] = "ok: provider fake executable available: fake-agent";
// Does not depend on the agent program being found: the case without fake-agent on the path still
// expects this line, next to the warning that the program is missing.
constexpr char kFakeValidated[] = "ok: selected provider fake validated (generic_acp)";
// Depends on the environment alone. It is expected even where the file holds an api_key, as in the
// case with the missing model.
constexpr char kHostedExpectsKey[] = "warn: hosted provider hosted expects OPENAI_API_KEY";
constexpr char kLocalMode[] = "ok: local mode does not require platform authorization";
constexpr char kInsideWorkTree[] = "ok: inside git work tree";
// Kept without a prefix because the same text is used three ways: after "warn: " in local mode,
// after "error: " in a host mode, and inside the joined failure message.
constexpr char kOpenAIKeyMissing[] = "selected provider openai.api_key is required or OPENAI_API_KEY must be set";
// A bare program name is searched on the path, so the message ends with the path lookup's wording.
// A name with a slash is checked as a file instead and gives the stat wording of the next
// constant.
constexpr char kDocsMissing[] =
    "selected provider fake: mcp server \"docs\": exec: \"docs-mcp-server\": executable file not found in $PATH";
// The case using this text also puts a docs-mcp-server on the path. The failure shows that a
// command with a directory in it is not searched for by its last part.
constexpr char kDocsPathMissing[] =
    "selected provider fake: mcp server \"docs\": exec: \"/nowhere/docs-mcp-server\": stat /nowhere/docs-mcp-server: "
    "no such file or directory";
// Escaped where the path is shown too: one line that cannot drive a terminal.
constexpr char kDocsPathWithControls[] =
    R"(selected provider fake: mcp server "docs": exec: "/nowhere/x\x1b]0;t\a\ny": stat "/nowhere/x\x1b]0;t\a\ny": )"
    "no such file or directory";
// The count is that of the pool's members, here "fake" alone. Both cases with a team expect this
// line, since the pool's size says nothing about whether its members can run.
constexpr char kTeam[] = "ok: pool provider team configured with 1 entries";
// No prefix, because it serves both as a report line after "error: " and as the second half of the
// joined failures in the ado case.
constexpr char kAzureCredentialMissing[] =
    "platforms.azure.auth.system_access_token, SYSTEM_ACCESSTOKEN, platforms.azure.auth.pat, or AZURE_DEVOPS_EXT_PAT "
    "is required for review ado";

using reviewtest::CliRun;
using reviewtest::RunCli;

// Finds git on the path that is in force when it is called, so it has to run before a test
// replaces that path. It throws because it fills a fixture member and returns a value, where an
// ASSERT macro cannot be used; GoogleTest then reports the test as failed.
std::string RealGit() {
  const errors::Result<std::string> git = process::LookPath("git");
  if (!git) throw std::runtime_error(git.error().Text());
  return *git;
}

// Cases name their fields with designated initialisers, which C++ accepts only in declaration
// order: .git has to come before .lines, for example. Moving a field here breaks the cases that
// set it. Omitted fields keep the defaults, which describe a successful run inside a repository
// with git and no configuration.
struct DoctorCase {
  std::string name{};
  std::optional<std::string> config{};            // config.yaml below the workspace; none when absent
  std::vector<std::string> programs{};            // agent programs on PATH
  bool git = true;                                // git on PATH
  bool in_repository = true;                      // workspace inside a git work tree
  std::map<std::string, std::string> env{};       // variables set for the run
  std::vector<std::string> args{};                // after "doctor"
  std::vector<std::string> lines{};               // after the runtime line; "$CONFIG" is the config path
  // Written without the "Error: " and "kavenor: " prefixes, which the test adds itself. When this
  // is empty the error stream must be empty too.
  std::string failure{};                          // the error text; empty for success
  int code = 0;
};

// GoogleTest finds this by argument lookup when it prints a parameter. Without it a failing case
// would be shown as raw bytes instead of by its name.
void PrintTo(const DoctorCase& test, std::ostream* out) { *out << test.name; }

// Members are built in declaration order and destroyed in reverse, and the order matters. The
// environment is cleared first, the real git is located while the original path still holds, and
// the replacement path comes last. The outside folder and the ceiling both need the repository to
// exist already.
class DoctorCommandTest : public ::testing::TestWithParam<DoctorCase> {
 protected:
  // Names the prefixes of variables that could change a report. An inherited GITHUB_TOKEN, common
  // on build machines, would turn the missing-credential case into a success, and an inherited
  // OPENAI_API_KEY would do the same to the missing-key cases.
  testutil::ScopedEnvWithout clean_{
      {"KAVENOR_", "OPENAI_", "GEMINI_", "GITHUB_", "GITLAB_", "CI_", "SYSTEM_", "AZURE_", "GIT_CEILING"}};
  // Must stay above path_: once the path holds only the test's folder, this lookup would no longer
  // find the installed git.
  const std::string real_git_ = RealGit();
  testutil::Repo repo_;
  // Below the repository's parent but outside its work tree; the ceiling
  // keeps git from finding any repository the temporary folder sits in.
  const std::string outside_ = repo_.outside() + "/workspace";
  testutil::ScopedEnv ceiling_{"GIT_CEILING_DIRECTORIES", repo_.outside()};
  providertest::FakePath path_;
};

// Builds the workspace a case describes, runs doctor through the command line and compares
// standard output in full. A missing, extra or reordered line therefore fails the case, not only a
// wrong one.
TEST_P(DoctorCommandTest, ReportsLinesAndExitCode) {
  const DoctorCase& test = GetParam();
  const std::string workspace = test.in_repository ? repo_.root() : outside_;
  fs::create_directories(workspace);
  // Doctor takes its workspace from the process's current directory, so the test has to move there
  // before the run. Everything else in the setup uses full paths.
  testutil::ScopedChdir chdir(workspace);
  const std::string config_path = workspace + "/.config/kavenor/config.yaml";
  // With no configuration the file is not created at all, which is what leads to the "not found"
  // warning. An empty string would be a different case: a file that exists but is empty.
  if (test.config) reviewtest::WriteFile(config_path, *test.config);
  if (test.git) {
    // One link exposes git and nothing else. Adding git's own folder to the path could bring in
    // agent programs installed next to it and change the detection lines. A failed link stops the
    // test, since the rest would only report misleading differences.
    ASSERT_EQ(::symlink(real_git_.c_str(), (path_.dir() + "/git").c_str()), 0);
  }
  for (const std::string& program : test.programs) path_.AddProgram(program, kMarkingProgram);
  reviewtest::ScopedEnv env;
  // These are set after the fixture has cleared the inherited variables, so a case sees exactly
  // the credentials it lists.
  for (const auto& [name, value] : test.env) env.Set(name, value);

  // The list begins with the subcommand, without a program name. A case's own arguments follow it,
  // for example {"doctor", "--mode", "github"}.
  std::vector<std::string> args = {"doctor"};
  args.insert(args.end(), test.args.begin(), test.args.end());
  const CliRun outcome = RunCli(args);

  std::string expected = kRuntimeLine;
  for (std::string line : test.lines) {
    // The path is known only once the workspace exists, so cases write "$CONFIG" and it is filled
    // in here. The 7 is the length of that marker, and only its first occurrence in a line is
    // replaced. The loop takes each line by value because the parameter itself is const.
    if (const size_t at = line.find("$CONFIG"); at != std::string::npos) line.replace(at, 7, config_path);
    expected += line + "\n";
  }
  EXPECT_EQ(outcome.out, expected);
  EXPECT_EQ(outcome.code, test.code);
  if (test.failure.empty()) {
    EXPECT_EQ(outcome.err, "");
  } else {
    // Only the two ends of the error text are compared: the message followed by the start of the
    // usage, and the final line that repeats the message. The option list between them can change
    // without breaking these cases. The text is printed on failure because the comparison alone
    // gives just true or false.
    EXPECT_TRUE(outcome.err.starts_with("Error: " + test.failure + "\nUsage:\n  kavenor doctor")) << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with("\nkavenor: " + test.failure + "\n")) << outcome.err;
  }
  // Standard output was already compared in full. The search matters more for the error stream,
  // where the part between the compared beginning and end is otherwise unchecked.
  EXPECT_EQ(outcome.out.find(kSecretToken), std::string::npos);
  EXPECT_EQ(outcome.err.find(kSecretToken), std::string::npos);
  for (const fs::directory_entry& entry : fs::directory_iterator(path_.dir())) {
    EXPECT_NE(entry.path().extension(), ".ran") << entry.path() << " was started";
  }
}

// Expected lines follow the order runDoctor gathers them: detection hints, one line per configured
// provider, the selected provider, the platform, then the workspace. Failures repeat the "error:"
// lines in that order without the prefix, joined by "; ". A "warn:" line never adds a failure or
// changes the exit code, so a case with only warnings ends with 0. Each case name becomes part of
// the test name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Doctor, DoctorCommandTest,
    ::testing::Values(
        DoctorCase{
            .name = "no_configuration_and_no_git",
            .git = false,
            .in_repository = false,
            .lines = {"provider_warning: git missing from PATH", kNoAgentPrograms, kLocalMode,
                      "warn: $CONFIG not found; run `kavenor init`",
                      "warn: git is not available; diff collection and SCM context will fail"},
        },
        DoctorCase{
            .name = "valid_configuration",
            .config = std::string(kGenericConfig),
            .programs = {"fake-agent", "codex"},
            .lines = {kGitFound, "provider_detected: OpenAI Codex ACP via codex", kFakeFound, kFakeValidated,
                      kLocalMode, kInsideWorkTree},
        },
        DoctorCase{
            .name = "program_missing_from_path_only_warns",
            .config = std::string(kGenericConfig),
            .lines = {kGitFound, kNoAgentPrograms, "warn: provider fake executable missing: fake-agent", kFakeValidated,
                      kLocalMode, kInsideWorkTree},
        },
        DoctorCase{
            .name = "outside_a_git_work_tree",
            .config = std::string(kGenericConfig),
            .programs = {"fake-agent"},
            .in_repository = false,
            .lines = {kGitFound, kNoAgentPrograms, kFakeFound, kFakeValidated, kLocalMode,
                      "warn: not inside a git work tree; review and SCM-aware commands are unsupported"},
        },
        DoctorCase{
            .name = "missing_code_host_credential",
            .config = std::string(kGenericConfig),
            .programs = {"fake-agent"},
            .args = {"--mode", "github"},
            .lines = {kGitFound, kNoAgentPrograms, kFakeFound, kFakeValidated,
                      "error: platforms.github.auth.token or GITHUB_TOKEN is required for review github",
                      kInsideWorkTree},
            .failure = "doctor failures: platforms.github.auth.token or GITHUB_TOKEN is required for review github",
            .code = 2,
        },
        DoctorCase{
            // The mode is trimmed and lower-cased; the line names where the
            // token comes from, never the token.
            .name = "credential_names_its_source_only",
            .config = std::string(kGenericConfig),
            .programs = {"fake-agent"},
            .env = {{"GITHUB_TOKEN", kSecretToken}},
            .args = {"--mode", " GitHub "},
            .lines = {kGitFound, kNoAgentPrograms, kFakeFound, kFakeValidated,
                      "ok: github auth resolved via GITHUB_TOKEN (github_token)", kInsideWorkTree},
        },
        DoctorCase{
            .name = "credential_from_the_configuration",
            .config = std::string(kGenericConfig) + kGitLabJobToken,
            .programs = {"fake-agent"},
            .args = {"--mode", "gitlab"},
            .lines = {kGitFound, kNoAgentPrograms, kFakeFound, kFakeValidated,
                      "ok: gitlab auth resolved via platforms.gitlab.auth.job_token (ci_job_token)", kInsideWorkTree},
        },
        DoctorCase{
            .name = "unknown_mode",
            .config = std::string(kGenericConfig),
            .programs = {"fake-agent"},
            .args = {"--mode", "bitbucket"},
            .lines = {kGitFound, kNoAgentPrograms, kFakeFound, kFakeValidated,
                      "error: unsupported platform \"bitbucket\"", kInsideWorkTree},
            .failure = "doctor failures: unsupported platform \"bitbucket\"",
            .code = 2,
        },
        DoctorCase{
            .name = "hosted_key_missing_warns_in_local_mode",
            .config = OpenAIConfig("      model: gpt-5.4-mini\n"),
            .lines = {kGitFound, kNoAgentPrograms, kHostedExpectsKey, std::string("warn: ") + kOpenAIKeyMissing,
                      kLocalMode, kInsideWorkTree},
        },
        DoctorCase{
            .name = "hosted_key_missing_fails_in_a_host_mode",
            .config = OpenAIConfig("      model: gpt-5.4-mini\n"),
            .env = {{"GITHUB_TOKEN", kSecretToken}},
            .args = {"--mode", "github"},
            .lines = {kGitFound, kNoAgentPrograms, kHostedExpectsKey, std::string("error: ") + kOpenAIKeyMissing,
                      "ok: github auth resolved via GITHUB_TOKEN (github_token)", kInsideWorkTree},
            .failure = std::string("doctor failures: ") + kOpenAIKeyMissing,
            .code = 2,
        },
        DoctorCase{
            .name = "hosted_key_from_the_environment",
            .config = OpenAIConfig("      model: gpt-5.4-mini\n"),
            .env = {{"OPENAI_API_KEY", "sk-from-env"}},
            .lines = {kGitFound, kNoAgentPrograms, "ok: hosted provider hosted auth via OPENAI_API_KEY",
                      "ok: selected provider hosted validated (openai)", kLocalMode, kInsideWorkTree},
        },
        DoctorCase{
            .name = "hosted_model_missing_fails_in_every_mode",
            .config = OpenAIConfig("      api_key: sk-in-file\n"),
            .lines = {kGitFound, kNoAgentPrograms, kHostedExpectsKey,
                      "error: selected provider openai.model is required", kLocalMode, kInsideWorkTree},
            .failure = "doctor failures: selected provider openai.model is required",
            .code = 2,
        },
        DoctorCase{
            .name = "two_failures_are_joined",
            .config = OpenAIConfig("      model: gpt-5.4-mini\n"),
            .args = {"--mode", "ado"},
            .lines = {kGitFound, kNoAgentPrograms, kHostedExpectsKey, std::string("error: ") + kOpenAIKeyMissing,
                      std::string("error: ") + kAzureCredentialMissing, kInsideWorkTree},
            .failure = std::string("doctor failures: ") + kOpenAIKeyMissing + "; " + kAzureCredentialMissing,
            .code = 2,
        },
        DoctorCase{
            // As a review would fail; the program is named, not started.
            .name = "mcp_server_program_missing_fails",
            .config = MCPConfig("[docs]", kDocsServer),
            .programs = {"fake-agent"},
            .lines = {kGitFound, kNoAgentPrograms, kFakeFound, std::string("error: ") + kDocsMissing, kLocalMode,
                      kInsideWorkTree},
            .failure = std::string("doctor failures: ") + kDocsMissing,
            .code = 2,
        },
        DoctorCase{
            .name = "mcp_server_path_to_no_program_fails",
            .config = MCPConfig("[docs]", "  docs:\n    type: stdio\n    cmd: [/nowhere/docs-mcp-server]\n"),
            .programs = {"fake-agent", "docs-mcp-server"},
            .lines = {kGitFound, kNoAgentPrograms, kFakeFound, std::string("error: ") + kDocsPathMissing, kLocalMode,
                      kInsideWorkTree},
            .failure = std::string("doctor failures: ") + kDocsPathMissing,
            .code = 2,
        },
        DoctorCase{
            .name = "mcp_server_path_with_controls_fails_on_one_line",
            .config = MCPConfig("[docs]", "  docs:\n    type: stdio\n    cmd: [\"/nowhere/x\\e]0;t\\a\\ny\"]\n"),
            .programs = {"fake-agent"},
            .lines = {kGitFound, kNoAgentPrograms, kFakeFound, std::string("error: ") + kDocsPathWithControls, kLocalMode,
                      kInsideWorkTree},
            .failure = std::string("doctor failures: ") + kDocsPathWithControls,
            .code = 2,
        },
        DoctorCase{
            // The run's PATH holds the test's folder alone, with docs's
            // program; the other servers need none of it.
            .name = "mcp_servers_the_review_can_use",
            .config = MCPConfig("[docs, shell, fixed, web, events]", std::string(kDocsServer) + kUsableServers),
            .programs = {"fake-agent", "docs-mcp-server"},
            .lines = {kGitFound, kNoAgentPrograms, kFakeFound, kFakeValidated, kLocalMode, kInsideWorkTree},
        },
        DoctorCase{
            .name = "every_mcp_server_problem_is_a_failure",
            .config = MCPConfig("[docs, ghost]", kDocsServer),
            .programs = {"fake-agent"},
            .lines = {kGitFound, kNoAgentPrograms, kFakeFound,
                      "error: selected provider fake: agent \"fake\" references unknown mcp server \"ghost\"",
                      std::string("error: ") + kDocsMissing, kLocalMode, kInsideWorkTree},
            .failure = std::string("doctor failures: selected provider fake: agent \"fake\" references unknown mcp "
                                   "server \"ghost\"; ") +
                       kDocsMissing,
            .code = 2,
        },
        DoctorCase{
            // The pool's own servers are handed to no one; its members'
            // are.
            .name = "pool_member_mcp_server_program_missing_fails",
            .config = std::string(kTeamConfig) + kDocsServer,
            .programs = {"fake-agent"},
            .lines = {kGitFound, kNoAgentPrograms, kFakeFound, kTeam,
                      "error: selected provider team: pool member \"fake\": mcp server \"docs\": exec: "
                      "\"docs-mcp-server\": executable file not found in $PATH",
                      kLocalMode, kInsideWorkTree},
            .failure = "doctor failures: selected provider team: pool member \"fake\": mcp server \"docs\": exec: "
                       "\"docs-mcp-server\": executable file not found in $PATH",
            .code = 2,
        },
        DoctorCase{
            .name = "pool_member_mcp_server_program_on_path",
            .config = std::string(kTeamConfig) + kDocsServer,
            .programs = {"fake-agent", "docs-mcp-server"},
            .lines = {kGitFound, kNoAgentPrograms, kFakeFound, kTeam, "ok: selected provider team validated (pool)",
                      kLocalMode, kInsideWorkTree},
        }),
    [](const ::testing::TestParamInfo<DoctorCase>& info) { return info.param.name; });

// For tests that need an ordinary repository rather than a described case. The path is left alone,
// so git is the installed one and agent programs on the machine may add lines; the tests here
// therefore search for single lines instead of comparing whole reports.
class DoctorTest : public ::testing::Test {
 protected:
  // No git ceiling is needed here, unlike in the parameterised fixture: these tests run at the
  // root of a repository, where git finds its work tree without searching upwards.
  testutil::ScopedEnvWithout clean_{
      {"KAVENOR_", "OPENAI_", "GEMINI_", "GITHUB_", "GITLAB_", "CI_", "SYSTEM_", "AZURE_"}};
  testutil::Repo repo_;
  // Declared after the repository so that it is undone first: the process leaves the folder before
  // the repository object is destroyed.
  testutil::ScopedChdir chdir_{repo_.root()};
};

// Once loading fails no other check runs, so the report is the runtime line and one error line,
// and the same cause is repeated at the end of the error stream.
TEST_F(DoctorTest, ConfigurationThatFailsToLoadGivesOneLine) {
  // Gives max_files a list, which the loader is expected to refuse. The file is still well-formed
  // YAML, so the failure concerns the value and not the syntax.
  reviewtest::WriteConfig(repo_.root(), "review:\n  max_files: [1, 2]\n");
  const CliRun outcome = RunCli({"doctor"});

  ASSERT_EQ(outcome.code, 2);
  const std::string prefix = std::string(kRuntimeLine) + "error: config validation failed: ";
  // Has to stop the test on failure, because the substr below would throw if the output were
  // shorter than the prefix.
  ASSERT_TRUE(outcome.out.starts_with(prefix)) << outcome.out;
  // Takes what follows the prefix without the final newline. If 21 characters follow the prefix,
  // the count is 20 and only the closing newline is dropped, so a newline still found in the cause
  // means that the report ran to a further line.
  const std::string cause = outcome.out.substr(prefix.size(), outcome.out.size() - prefix.size() - 1);
  EXPECT_FALSE(cause.empty());
  EXPECT_EQ(cause.find('\n'), std::string::npos) << outcome.out;
  // Uses the cause cut from the report rather than a fixed text. This ties the two streams
  // together without depending on the loader's exact wording.
  EXPECT_TRUE(outcome.err.ends_with("\nkavenor: doctor failures: " + cause + "\n")) << outcome.err;
}

// A fresh setup has no API key yet. In local mode that is only a warning, so doctor must still
// succeed right after init.
TEST_F(DoctorTest, StarterConfigurationPassesInLocalMode) {
  // Init writes its files in the current directory, which the fixture has set to the repository.
  // If it fails, the assertions below would have nothing to examine.
  ASSERT_EQ(RunCli({"init"}).code, 0);

  const CliRun outcome = RunCli({"doctor"});

  EXPECT_EQ(outcome.code, 0) << outcome.err;
  // The newlines on both sides make this match a whole line. The first also shows that the line
  // begins with "warn:" and is not part of a longer message.
  EXPECT_NE(outcome.out.find("\nwarn: selected provider openai.api_key is required or OPENAI_API_KEY must be set\n"),
            std::string::npos)
      << outcome.out;
  // Shows that doctor looks for the configuration where init has written it.
  EXPECT_EQ(outcome.out.find("not found; run"), std::string::npos) << outcome.out;
}

// The repository has no configuration of its own, so a validated "fake" can only come from the
// folder given on the command line.
TEST_F(DoctorTest, ConfigDirOptionIsSearchedFirst) {
  const std::string config_dir = repo_.outside() + "/settings";
  // Below a given configuration folder the file sits at kavenor/config.yaml, without the ".config"
  // level that is used inside a workspace.
  reviewtest::WriteFile(config_dir + "/kavenor/config.yaml", kGenericConfig);

  const CliRun outcome = RunCli({"doctor", "--config-dir", config_dir});

  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("\nok: selected provider fake validated (generic_acp)\n"), std::string::npos)
      << outcome.out;
  EXPECT_EQ(outcome.out.find("not found; run"), std::string::npos) << outcome.out;
}

// Calls Execute directly because it needs to supply its own output writer. The exit code must be 1
// and not the 2 of failed checks: the report could not be delivered, and printDoctorResult returns
// that error before it looks at the failures.
TEST_F(DoctorTest, OutputWriteFailureExitsOne) {
  reviewtest::FailingWriter out(1);
  stream::StringWriter err;
  const int code = Execute({"doctor"}, out, err);

  EXPECT_EQ(code, 1);
  EXPECT_TRUE(err.text().ends_with("\nkavenor: write /dev/stdout: no space left on device\n")) << err.text();
}

// git runs under the command's context: once that has ended (a signal
// arrived), the work-tree check starts no git and reports no work tree.
TEST_F(DoctorTest, GitRunsUnderTheCommandContext) {
  // The context is cancelled before any run uses it, so the outcome does not depend on timing.
  auto [ended, cancel] = callctx::WithCancel(callctx::Context::Background());
  cancel();
  stream::StringWriter out;
  stream::StringWriter err;
  // A control run with a live context. It proves that this directory is recognised as a work tree,
  // so the different answer below can only come from the ended context.
  Execute({"doctor"}, out, err, callctx::Context::Background());
  EXPECT_NE(out.text().find("\nok: inside git work tree\n"), std::string::npos) << out.text();

  stream::StringWriter ended_out;
  // The report is still produced after the context has ended, because only the git call depends on
  // it. The error writer is shared by both runs, as its content is not examined.
  Execute({"doctor"}, ended_out, err, ended);
  EXPECT_NE(ended_out.text().find("\nwarn: not inside a git work tree;"), std::string::npos) << ended_out.text();
}

// The map sorts providers by id, so the order in which a test writes them has no effect on the
// order of the report.
config::Config WithProviders(std::map<std::string, agentconfig::Config> providers) {
  config::Config cfg;
  cfg.Providers = std::move(providers);
  return cfg;
}

// An empty command leaves the generic block unset rather than present with no command. The tests
// use this for a generic provider that lacks its block; the types with a fixed program need no
// command at all.
agentconfig::Config ACPProvider(std::string type, std::vector<std::string> cmd = {}) {
  agentconfig::Config provider{.Type = std::move(type)};
  if (!cmd.empty()) provider.GenericACP = agentconfig::ACPConfig{.Cmd = std::move(cmd)};
  return provider;
}

// Covers each branch of diagnoseProviderConfig in one configuration. The ids start with letters
// that give the expected order, and b-pool is written before a-empty-pool to show that the order
// comes from the ids and not from the listing.
TEST(DiagnoseProviderConfigTest, OneLinePerProviderInIdOrder) {
  testutil::ScopedEnvWithout clean({"OPENAI_", "GEMINI_"});
  // Set after the inherited variables are cleared, as clearing later would remove it again. With
  // only this key present, the two hosted providers take different branches: the aistudio one is
  // ok and the openai one warns.
  testutil::ScopedEnv key("GEMINI_API_KEY", "from-env");
  providertest::FakePath path;
  // Only these two programs exist on the path, so gemini and my-agent are found while codex,
  // copilot and claude are reported as missing even on a machine that has them installed.
  path.AddProgram("gemini");
  path.AddProgram("my-agent");

  // The pool members a, c, a count as three entries because repeats are kept. The opencode type
  // has no program in agentProgram, so it shares the "no executable configured" line with a
  // generic provider that has no command, whereas /nowhere/agent has a name to look for and is
  // reported as missing.
  const config::Config cfg = WithProviders({
      {"b-pool", {.Type = "pool", .PoolConfig = agentconfig::PoolConfig{.Members = {"a", "c", "a"}}}},
      {"a-empty-pool", {.Type = "pool"}},
      {"c-openai", {.Type = "openai"}},
      {"d-studio", {.Type = "aistudio"}},
      {"e-gemini", ACPProvider("gemini_acp")},
      {"f-codex", ACPProvider("codex_acp")},
      {"g-copilot", ACPProvider("copilot_acp")},
      {"h-claude", ACPProvider("claude_code_acp")},
      {"i-opencode", ACPProvider("opencode_acp")},
      {"j-generic", ACPProvider("generic_acp", {"my-agent", "--acp"})},
      {"k-generic-missing", ACPProvider("generic_acp", {"/nowhere/agent"})},
      {"l-generic-without-cmd", ACPProvider("generic_acp")},
      // Types are compared as written.
      {"m-upper", {.Type = "OpenAI"}},
  });

  EXPECT_EQ(diagnoseProviderConfig(cfg), (std::vector<std::string>{
                                             "ok: pool provider a-empty-pool configured with 0 entries",
                                             "ok: pool provider b-pool configured with 3 entries",
                                             "warn: hosted provider c-openai expects OPENAI_API_KEY",
                                             "ok: hosted provider d-studio auth via GEMINI_API_KEY",
                                             "ok: provider e-gemini executable available: gemini",
                                             "warn: provider f-codex executable missing: codex",
                                             "warn: provider g-copilot executable missing: copilot",
                                             "warn: provider h-claude executable missing: claude",
                                             "warn: provider i-opencode has no executable configured",
                                             "ok: provider j-generic executable available: my-agent",
                                             "warn: provider k-generic-missing executable missing: /nowhere/agent",
                                             "warn: provider l-generic-without-cmd has no executable configured",
                                             "warn: provider m-upper has no executable configured",
                                         }));
  // With no providers there are no lines at all, not even a note that none is configured.
  EXPECT_TRUE(diagnoseProviderConfig(config::Config{}).empty());
}

// Several cases break more than one rule at once to fix the order of the checks: block, then
// model, then key.
TEST(HostedProviderMissingTest, FirstFailingCheckWins) {
  struct Case {
    agentconfig::Config provider;
    std::string message;
  };
  // The second case has a blank model and an empty key, and the model is the one reported. Its
  // type, " OpenAI ", appears as "openai" in the message because it is normalised first. Blank
  // values such as " \t" count as missing. The fourth case fills the block of the wrong type,
  // which must not satisfy an aistudio provider, and the last shows that types without a hosted
  // key have nothing to report.
  const std::vector<Case> cases = {
      {{.Type = "openai"}, "selected provider openai block is required"},
      {{.Type = " OpenAI ", .OpenAI = agentconfig::LocalAPIConfig{.APIKey = "", .Model = " "}},
       "selected provider openai.model is required"},
      {{.Type = "openai", .OpenAI = agentconfig::LocalAPIConfig{.APIKey = " \t", .Model = "m"}},
       "selected provider openai.api_key is required or OPENAI_API_KEY must be set"},
      {{.Type = "aistudio", .OpenAI = agentconfig::LocalAPIConfig{.APIKey = "k", .Model = "m"}},
       "selected provider aistudio block is required"},
      {{.Type = "aistudio", .AIStudio = agentconfig::LocalAPIConfig{.APIKey = "k", .Model = ""}},
       "selected provider aistudio.model is required"},
      {{.Type = "aistudio", .AIStudio = agentconfig::LocalAPIConfig{.APIKey = "", .Model = "m"}},
       "selected provider aistudio.api_key is required or GEMINI_API_KEY must be set"},
      {{.Type = "aistudio", .AIStudio = agentconfig::LocalAPIConfig{.APIKey = "k", .Model = "m"}}, ""},
      {{.Type = "generic_acp"}, ""},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(hostedProviderMissing(test.provider), test.message) << test.provider.Type;
  }
}

// Calls the check directly, with configurations the command would not let through, and varies only
// the selected provider and the working directory between cases.
TEST(DiagnoseSelectedProviderTest, FactoryChecksTheDefaultProvider) {
  testutil::TempDir dir;
  // An ordinary file, passed as the working directory to show that an existing path is not enough:
  // it has to be a directory.
  const std::string file = dir.Write("file.txt", "");
  // A working folder with the program that "tools" names by a relative path.
  const std::string with_tools = dir / "with-tools";
  // The program needs its execute permission to be accepted by the lookup. Its script has no
  // commands, as the check only has to find it.
  fs::permissions(dir.Write("with-tools/tools/mcp-server", "#!/bin/sh\n"), fs::perms::owner_all);
  struct Case {
    std::string name;
    std::string selected;
    std::string working_dir;
    std::vector<std::string> lines;
    std::vector<std::string> failures;
  };
  // Each expected problem is kept without its prefix. The report line adds "error: " to it, while
  // the failure is the bare text.
  const std::string unknown_server = "selected provider docs-user: agent \"docs-user\" references unknown mcp server "
                                     "\"ghost\"";
  // This test leaves the path as it finds it, so the program name must be one that no machine is
  // likely to have.
  const std::string missing_program = "selected provider docs-user: mcp server \"docs\": exec: "
                                      "\"kavenor-test-no-such-mcp-server\": executable file not found in $PATH";
  // The command is quoted as configured, "./tools/mcp-server", while the stat part shows where it
  // was looked for: the working directory joined with the path, without the "./".
  const std::string missing_path = "selected provider tools-user: mcp server \"tools\": exec: \"./tools/mcp-server\": "
                                   "stat " + dir.path() + "/tools/mcp-server: no such file or directory";
  // The configuration loader refuses an undefined default provider and a
  // definition without its block already; the check stands on its own.
  const std::vector<Case> cases = {
      {"valid", " fake ", dir.path(), {"ok: selected provider fake validated (generic_acp)"}, {}},
      {"type_as_written", "copilot", dir.path(), {"ok: selected provider copilot validated ( copilot_acp)"}, {}},
      {"none_selected", "  ", dir.path(), {}, {}},
      {"undefined", "missing", dir.path(), {"error: selected provider missing is not defined"},
       {"selected provider missing is not defined"}},
      {"fails_validation", "no-block", dir.path(), {"error: selected provider no-block failed validation"},
       {"selected provider no-block failed validation"}},
      {"working_dir_is_a_file", "fake", file, {"error: selected provider fake session state invalid"},
       {"selected provider fake session state invalid"}},
      {"working_dir_missing", "fake", dir / "missing", {"error: selected provider fake session state invalid"},
       {"selected provider fake session state invalid"}},
      // One line and one failure per problem; they replace the "ok" line.
      {"mcp_servers_the_review_cannot_use", "docs-user", dir.path(),
       {"error: " + unknown_server, "error: " + missing_program}, {unknown_server, missing_program}},
      // A program given by a relative path is looked for in the working folder.
      {"mcp_program_path_in_working_dir", "tools-user", with_tools,
       {"ok: selected provider tools-user validated (generic_acp)"}, {}},
      {"mcp_program_path_not_in_working_dir", "tools-user", dir.path(), {"error: " + missing_path}, {missing_path}},
      // Servers are looked at only once the rest is sound.
      {"session_state_first", "docs-user", file, {"error: selected provider docs-user session state invalid"},
       {"selected provider docs-user session state invalid"}},
  };
  agentconfig::Config docs_user = ACPProvider("generic_acp", {"fake-agent"});
  // The unknown server is expected first, as it is listed here. The command-line case lists docs
  // before ghost and still expects ghost first, so the report does not simply follow this list.
  docs_user.MCPServers = {"ghost", "docs"};
  agentconfig::Config tools_user = ACPProvider("generic_acp", {"fake-agent"});
  tools_user.MCPServers = {"tools"};
  config::Config cfg = WithProviders({
      {"fake", ACPProvider("generic_acp", {"fake-agent"})},
      {"copilot", ACPProvider(" copilot_acp")},
      {"no-block", ACPProvider("generic_acp")},
      {"docs-user", docs_user},
      {"tools-user", tools_user},
  });
  // Both servers are defined throughout, but only the selected provider's own list counts:
  // selecting "fake", which names none, succeeds although the docs program does not exist.
  cfg.MCPServers = {{"docs", {.Type = "stdio", .Cmd = {"kavenor-test-no-such-mcp-server"}}},
                    {"tools", {.Type = "stdio", .Cmd = {"./tools/mcp-server"}}}};
  for (const Case& test : cases) {
    // One configuration serves all cases. The check takes it by value, so a run cannot affect the
    // next one. Blanks around the id are ignored: " fake " selects "fake", and "  " selects
    // nothing and gives neither lines nor failures.
    cfg.Defaults.Provider = test.selected;
    // The key requirement is on in each case, yet the valid agents still pass, since they have no
    // hosted key to require.
    const DoctorCheck check = diagnoseSelectedProvider(test.working_dir, true, cfg);
    EXPECT_EQ(check.lines, test.lines) << test.name;
    EXPECT_EQ(check.failures, test.failures) << test.name;
  }
}

}  // namespace
}  // namespace kavenor::cmd
