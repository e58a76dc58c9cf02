#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/kavenor/testdata/program_testing.hpp"
#include "cmd/kavenor/testdata/readme_blocks.hpp"
#include "pkg/testutil/test_repo.hpp"
#include "pkg/files/files.hpp"
#include "pkg/process/process.hpp"

namespace kavenor {
namespace {

process::RunResult RunShell(const std::string& script) {
  process::RunOptions options;
  options.argv = {"/bin/bash", "-c", script, KAVENOR_EXE};
  auto result = process::Run(callctx::Context::Background(), options);
  EXPECT_TRUE(result) << result.error().Text();
  return result ? *result : process::RunResult{};
}

TEST(ProgramTest, VersionHelpAndUnknownCommand) {
  ::signal(SIGPIPE, SIG_IGN);
  process::RunResult version = RunShell("exec \"$0\" version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(std::regex_match(version.stdout_text, std::regex("kavenor [0-9.]+\\+[0-9a-z]+ \\([0-9T:Z-]+\\)\n")))
      << version.stdout_text;
  EXPECT_EQ(version.stderr_text, "");

  process::RunResult help = RunShell("exec \"$0\" --help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.stdout_text.find("Usage:\n  kavenor [command]\n"), std::string::npos);

  process::RunResult group = RunShell("exec \"$0\" review");
  EXPECT_EQ(group.exit_code, 0);
  EXPECT_NE(group.stdout_text.find("Usage:\n  kavenor review [command]\n"), std::string::npos);

  // A mistyped command name fails the step, at the top or below a group.
  const struct {
    const char* args;
    const char* name;
    const char* group;
  } unknown[] = {{"bogus", "bogus", "kavenor"}, {"review locl", "locl", "kavenor review"}};
  for (const auto& c : unknown) {
    process::RunResult run = RunShell(std::string("exec \"$0\" ") + c.args);
    const std::string message = std::string("unknown command \"") + c.name + "\" for \"" + c.group + "\"";
    EXPECT_EQ(run.exit_code, 1) << c.args;
    EXPECT_EQ(run.stdout_text, "") << c.args;
    EXPECT_EQ(run.stderr_text,
              "Error: " + message + "\nRun '" + c.group + " --help' for usage.\nkavenor: " + message + "\n");
  }
}

TEST(ProgramTest, FailedWritesToStdoutExitOne) {
  const struct {
    const char* name;
    const char* script;
    const char* reason;
  } cases[] = {
      {"full device", "\"$0\" version >/dev/full; echo exit=$? >&2", "no space left on device"},
      {"closed stdout", "\"$0\" version >&-; echo exit=$? >&2", "bad file descriptor"},
      // The reader is gone before the write: EPIPE, not death by SIGPIPE.
      {"closed pipe", "(sleep 0.3; exec \"$0\" version) | true; echo exit=${PIPESTATUS[0]} >&2", "broken pipe"},
  };
  for (const auto& c : cases) {
    process::RunResult result = RunShell(c.script);
    EXPECT_TRUE(result.stderr_text.starts_with(std::string("Error: write /dev/stdout: ") + c.reason + "\n"))
        << c.name << ": " << result.stderr_text;
    EXPECT_TRUE(result.stderr_text.ends_with(std::string("\nkavenor: write /dev/stdout: ") + c.reason + "\nexit=1\n"))
        << c.name << ": " << result.stderr_text;
  }
}

std::string DrainPipe(process::Fd& fd) {
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// A signal during a review stops the git it is waiting for, leaves no file
// behind and tells the caller which signal ended the run.
TEST(ProgramTest, SignalsEndTheReviewAndItsChildren) {
  const struct {
    int sig;
    int exit_code;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  const auto real_git = process::LookPath("git");
  ASSERT_TRUE(real_git) << real_git.error().Text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    testutil::Repo repo;
    repo.Write("a.txt", "one\n");
    repo.Commit("base");
    repo.Write("a.txt", "two\n");
    repo.Write(".config/kavenor/config.yaml",
               "defaults:\n  provider: fake\nproviders:\n  fake:\n    type: generic_acp\n"
               "    generic_acp:\n      cmd: [fake-agent]\n");
    const std::string pid_file = repo.outside() + "/git.pid";

    process::StartOptions options;
    options.argv = {KAVENOR_EXE, "review", "local"};
    options.dir = repo.root();
    options.env = process::Environ();
    for (std::string& entry : *options.env) {
      if (entry.starts_with("PATH=")) entry.insert(5, KAVENOR_TESTDATA_DIR ":");
    }
    options.env->push_back("KAVENOR_TEST_REAL_GIT=" + *real_git);
    options.env->push_back("KAVENOR_TEST_PID_FILE=" + pid_file);
    auto program = process::Child::Start(options);
    ASSERT_TRUE(program) << program.error().Text();

    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!std::filesystem::exists(pid_file)) {
      program->Kill();
      program->Wait();
      FAIL() << "git diff never started: " << DrainPipe(program->stderr_pipe());
    }
    const pid_t git_pid = std::stoi(files::ReadFile(pid_file).value());

    ASSERT_EQ(::kill(program->pid(), c.sig), 0);
    const process::ExitStatus status = program->Wait();
    EXPECT_EQ(status.exit_code, c.exit_code);
    EXPECT_EQ(status.signal, 0);
    EXPECT_NE(DrainPipe(program->stderr_pipe()).find("context canceled"), std::string::npos);
    EXPECT_EQ(DrainPipe(program->stdout_pipe()), "");
    errno = 0;
    EXPECT_EQ(::kill(git_pid, 0), -1) << "git diff outlived the review";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(std::filesystem::exists(repo.root() + "/.artifacts"));
  }
}

// Root may read every process, so as root the tests of what a started
// program can read run their programs as nobody: the prefix that drops to
// nobody, empty when not root.
errors::Result<std::vector<std::string>> AsUnprivilegedUser() {
  if (::geteuid() != 0) return std::vector<std::string>{};
  const auto setpriv = process::LookPath("setpriv");
  if (!setpriv) return std::unexpected(setpriv.error());
  return std::vector<std::string>{*setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
}

// A change whose review starts the agent program cmd (a YAML sequence), in
// a folder owned by the user as_user runs as.
void PrepareReview(const testutil::Repo& repo, const std::vector<std::string>& as_user, const std::string& cmd) {
  repo.Write("a.txt", "one\n");
  repo.Commit("base");
  repo.Write("a.txt", "two\n");
  repo.Write(".config/kavenor/config.yaml",
             "defaults:\n  provider: agent\nproviders:\n  agent:\n    type: generic_acp\n"
             "    generic_acp:\n      cmd: " + cmd + "\n");
  if (as_user.empty()) return;
  process::RunOptions chown;
  chown.argv = {"chown", "-R", "nobody:nogroup", repo.outside()};
  auto chowned = process::Run(callctx::Context::Background(), chown);
  ASSERT_TRUE(chowned && chowned->exit_code == 0) << (chowned ? chowned->stderr_text : chowned.error().Text());
}

// Runs argv through as_user in the repository, with the token in
// GITHUB_TOKEN as a CI step has it; returns what it printed.
process::RunResult RunWithToken(const testutil::Repo& repo, const std::vector<std::string>& as_user,
                                const std::string& token, const std::vector<std::string>& argv) {
  process::RunOptions options;
  options.argv = as_user;
  options.argv.insert(options.argv.end(), argv.begin(), argv.end());
  options.dir = repo.root();
  options.env = process::Environ();
  options.env->push_back("GITHUB_TOKEN=" + token);
  auto result = process::Run(callctx::Context::Background(), options);
  EXPECT_TRUE(result) << result.error().Text();
  return result ? *result : process::RunResult{.exit_code = -1, .signal = 0, .stdout_text = "", .stderr_text = ""};
}

// The agent programs a review starts run as the same user and read
// untrusted change text; one talked into reading the environment of the
// process that started it must not find kavenor's tokens there.
TEST(ProgramTest, StartedProgramsCannotReadKavenorsEnvironment) {
  const auto as_user = AsUnprivilegedUser();
  if (!as_user) GTEST_SKIP() << "needs setpriv to drop root: " << as_user.error().Text();
  testutil::Repo repo;
  const std::string peek = KAVENOR_TESTDATA_DIR "/peek-parent-env";
  const std::string found_by_agent = repo.outside() + "/agent-read";
  ASSERT_NO_FATAL_FAILURE(PrepareReview(repo, *as_user, "[" + peek + ", " + found_by_agent + "]"));
  const std::string token = "ghp_" + std::string(36, 'k');

  // Without the protection the same program reads the token: the test
  // would see a leak.
  const std::string found_under_shell = repo.outside() + "/shell-read";
  RunWithToken(repo, *as_user, token, {"/bin/sh", "-c", "\"$0\" \"$1\"; true", peek, found_under_shell});
  EXPECT_NE(files::ReadFile(found_under_shell).value_or(""), "refused\n");
  EXPECT_NE(files::ReadFile(found_under_shell).value_or("").find("GITHUB_TOKEN=" + token), std::string::npos);

  RunWithToken(repo, *as_user, token, {KAVENOR_EXE, "review", "local"});
  EXPECT_EQ(files::ReadFile(found_by_agent).value_or("(the agent never ran)"), "refused\n");
}

// A CI service that gives a step's env to the step's shell alone leaves the
// token in that shell while the review runs, where the agent program finds
// it; started with exec, the review takes the shell's place. The step is a
// script file, as the services run it: bash execs the last command of a -c
// string by itself, but not of a file.
TEST(ProgramTest, ExecLeavesNoShellHoldingTheStepsToken) {
  const auto as_user = AsUnprivilegedUser();
  if (!as_user) GTEST_SKIP() << "needs setpriv to drop root: " << as_user.error().Text();
  testutil::Repo repo;
  const std::string holders = repo.outside() + "/holders";
  const std::string token = "ghp_" + std::string(32, 's') + "exec";
  const struct {
    const char* name;
    const char* start;
    const char* holders;
  } cases[] = {{"with-exec", "exec ", "none\n"}, {"without-exec", "", "[0-9]+ bash\n"}};
  for (const auto& c : cases) {
    const auto written = files::WriteFileAtomic(repo.outside() + "/" + c.name + ".sh",
                                                std::string(c.start) + KAVENOR_EXE " review local\necho after\n");
    ASSERT_TRUE(written) << written.error().Text();
  }
  ASSERT_NO_FATAL_FAILURE(PrepareReview(
      repo, *as_user, "[" KAVENOR_TESTDATA_DIR "/find-token-holders, " + holders + ", " + token + "]"));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(holders);
    RunWithToken(repo, *as_user, token, {"/bin/bash", "-e", repo.outside() + "/" + c.name + ".sh"});
    const std::string found = files::ReadFile(holders).value_or("(the agent never ran)");
    EXPECT_TRUE(std::regex_match(found, std::regex(c.holders))) << found;
  }
}

// The README's way of running the agent program as another user, with what
// the test needs in place of what a CI job has.
struct AnotherUserSetup {
  std::string config;       // the configuration file
  std::string preparation;  // the commands run as root before the review
  // What the wrapper hands the agent program through env: NAME to value.
  std::map<std::string, std::string> agent_env;
};

// The README's setup with the agent program replaced by program, the
// program of every MCP server by mcp_program, and the HOME folder by home.
errors::Result<AnotherUserSetup> RunningAsAnotherUser(const std::vector<std::string>& program,
                                                      const std::string& mcp_program, const std::string& home) {
  YAML::Node config = YAML::Load(readme::BlockWith("yaml", "setpriv"));
  YAML::Node provider = config["providers"][config["defaults"]["provider"].as<std::string>()];
  YAML::Node cmd = provider["generic_acp"]["cmd"];
  if (!cmd.IsSequence()) return errors::Fail(errors::New("the README's block has no generic_acp cmd"));
  AnotherUserSetup setup;
  std::string readme_home;
  // Everything up to the last assignment given to env is the wrapper.
  std::vector<std::string> wrapper;
  size_t program_at = 0;
  for (size_t i = 0; i < cmd.size(); ++i) {
    std::string word = cmd[i].as<std::string>();
    const size_t equals = word.find('=');
    if (equals != std::string::npos && !word.starts_with("-")) {
      if (word.starts_with("HOME=")) {
        readme_home = word.substr(5);
        word = "HOME=" + home;
      }
      setup.agent_env[word.substr(0, equals)] = word.substr(equals + 1);
      program_at = i + 1;
    }
    wrapper.push_back(word);
  }
  if (program_at == 0) return errors::Fail(errors::New("the README's cmd sets no variable through env"));
  if (readme_home.empty()) return errors::Fail(errors::New("the README's cmd gives the program no HOME"));
  setup.preparation = readme::BlockWith("sh", "install -d -m 0700 -o 65534 -g 65534 " + readme_home + "\n");
  if (setup.preparation.empty()) return errors::Fail(errors::New("the README does not prepare " + readme_home));
  for (size_t at = setup.preparation.find(readme_home); at != std::string::npos;
       at = setup.preparation.find(readme_home, at + home.size())) {
    setup.preparation.replace(at, readme_home.size(), home);
  }
  wrapper.resize(program_at);
  YAML::Node replaced(YAML::NodeType::Sequence);
  for (const std::string& word : wrapper) replaced.push_back(word);
  for (const std::string& word : program) replaced.push_back(word);
  provider["generic_acp"]["cmd"] = replaced;

  if (!provider["mcp_servers"].IsSequence() || provider["mcp_servers"].size() == 0) {
    return errors::Fail(errors::New("the README's configuration hands the program no MCP server"));
  }
  for (const YAML::Node& id : provider["mcp_servers"]) {
    YAML::Node server = config["mcp_servers"][id.as<std::string>()];
    if (!server.IsMap()) {
      return errors::Fail(errors::New("the README does not define MCP server " + id.as<std::string>()));
    }
    server["cmd"] = std::vector<std::string>{mcp_program};
    if (server["env"]["HOME"] && server["env"]["HOME"].as<std::string>() == readme_home) server["env"]["HOME"] = home;
  }
  setup.config = YAML::Dump(config) + "\n";
  return setup;
}

// The owner and permission bits of path, as "uid mode" ("65534 0700").
std::string OwnerAndMode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::string("missing: ") + std::strerror(errno);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
  return std::to_string(st.st_uid) + " " + mode;
}

// The env of each MCP server that the agent program was handed in
// session/new, from the scripted agent's transcript: NAME to value.
std::vector<std::map<std::string, std::string>> MCPServerEnvironments(const std::string& transcript) {
  std::vector<std::map<std::string, std::string>> servers;
  std::istringstream lines(transcript);
  std::string line;
  while (std::getline(lines, line)) {
    const nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
    if (!message.is_object() || message.value("method", "") != "session/new") continue;
    for (const nlohmann::json& server : message["params"].value("mcpServers", nlohmann::json::array())) {
      std::map<std::string, std::string>& env = servers.emplace_back();
      for (const nlohmann::json& variable : server.value("env", nlohmann::json::array())) {
        env[variable.value("name", "")] = variable.value("value", "");
      }
    }
  }
  return servers;
}

// A listening Unix socket that root and group 1 may use, as the Docker
// socket is root's and its group's.
class StandInDockerSocket {
 public:
  explicit StandInDockerSocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(fd_, 4) == 0 && ::chown(path.c_str(), 0, 1) == 0 && ::chmod(path.c_str(), 0660) == 0;
  }
  ~StandInDockerSocket() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  StandInDockerSocket(const StandInDockerSocket&) = delete;
  StandInDockerSocket& operator=(const StandInDockerSocket&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

// The README's way to run a local agent program in CI: as root, with the
// token held by the step's shell and the program started as another user.
// That user finds the token in no process it can read, cannot use the
// stand-in Docker socket, has a HOME of its own that the README prepares,
// can run git in the checkout that root owns, hands its MCP servers the
// same HOME and git trust, and leaves nothing running behind it.
TEST(ProgramTest, AgentProgramRunAsAnotherUserReachesNoToken) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start a program as another user";
  if (!process::LookPath("setpriv")) GTEST_SKIP() << "needs setpriv";
  testutil::Repo repo;
  repo.Write("a.txt", "one\n");
  repo.Commit("base");
  repo.Write("a.txt", "two\n");
  // Other users reach the checkout as they would a CI workspace.
  ASSERT_EQ(::chmod(repo.outside().c_str(), 0755), 0);
  const std::string home = repo.outside() + "/agent-home";
  const std::string reports = repo.outside() + "/reports";
  ASSERT_EQ(::mkdir(reports.c_str(), 0700), 0);
  ASSERT_EQ(::chown(reports.c_str(), 65534, 65534), 0);
  StandInDockerSocket socket(repo.outside() + "/docker.sock");
  ASSERT_TRUE(socket.ok()) << std::strerror(errno);

  const std::string token = "ghp_" + std::string(30, 'u') + "nobody";
  const std::string report = reports + "/probe";
  const std::string transcript = reports + "/transcript";
  nlohmann::json scenario = programtest::EmptyReviewScenario();
  scenario["transcript"] = transcript;
  const auto mcp_program = process::LookPath("true");
  ASSERT_TRUE(mcp_program) << mcp_program.error().Text();
  auto setup = RunningAsAnotherUser(
      {KAVENOR_AGENT_PROBE, report, token, repo.outside() + "/docker.sock", "--", KAVENOR_FAKE_ACP_AGENT,
       scenario.dump()},
      *mcp_program, home);
  ASSERT_TRUE(setup) << setup.error().Text();
  repo.Write(".config/kavenor/config.yaml", setup->config);

  // The README's preparation, as root, leaves a HOME and a Codex sign-in
  // that belong to the agent's user alone.
  process::RunOptions prepare;
  prepare.argv = {"/bin/bash", "-euo", "pipefail", "-c", setup->preparation};
  auto prepared = process::Run(callctx::Context::Background(), prepare);
  ASSERT_TRUE(prepared && prepared->exit_code == 0) << (prepared ? prepared->stderr_text : prepared.error().Text());
  EXPECT_EQ(OwnerAndMode(home), "65534 0700");
  EXPECT_EQ(OwnerAndMode(home + "/.codex/config.toml"), "65534 0600");

  // The step's shell keeps the token, as a step run without exec does.
  const std::string step = repo.outside() + "/step.sh";
  ASSERT_TRUE(files::WriteFileAtomic(step, KAVENOR_EXE " review local\necho after\n"));
  const process::RunResult run = RunWithToken(repo, {}, token, {"/bin/bash", "-e", step});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_TRUE(run.stdout_text.ends_with("findings=0\nbundle=.artifacts/kavenor/findings.json\nafter\n"))
      << run.stdout_text;

  const std::string found = files::ReadFile(report).value_or("(the agent never ran)");
  std::smatch helper;
  ASSERT_TRUE(std::regex_search(found, helper, std::regex("\nhelper=([0-9]+)\n"))) << found;
  EXPECT_EQ(found.substr(0, helper.position(0) + 1),
            "uid=65534\nholders=none\nsocket=refused: Permission denied\nhome=writable\ngit=ok\n"
            "tty=refused: No such device or address\n");
  const pid_t helper_pid = std::stoi(helper[1]);
  EXPECT_TRUE(programtest::GoneWithin(helper_pid, std::chrono::seconds(5)))
      << "the agent's helper outlived the review";
  if (!programtest::GoneWithin(helper_pid, std::chrono::milliseconds(0))) ::kill(helper_pid, SIGKILL);

  // The MCP servers the program starts as its user get its HOME and git
  // trust, not kavenor's.
  const auto servers = MCPServerEnvironments(files::ReadFile(transcript).value_or(""));
  ASSERT_FALSE(servers.empty()) << "no MCP server reached the agent program";
  for (const auto& env : servers) {
    for (const auto& [name, value] : setup->agent_env) {
      EXPECT_EQ(env.contains(name) ? env.at(name) : "(not set)", value) << name;
    }
  }
}

}  // namespace
}  // namespace kavenor
