// kavenor started by hand from a terminal. The agent programs it starts
// read untrusted change text; one that could open that terminal could queue
// input there for the shell that reads it once kavenor has exited.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/kavenor/testdata/program_testing.hpp"
#include "pkg/files/files.hpp"
#include "pkg/process/process.hpp"
#include "pkg/testutil/test_repo.hpp"

namespace kavenor {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// A program on a new pseudo-terminal that is the controlling terminal of a
// session the program leads, as a login shell's is. The destructor kills
// and reaps what is still running of it.
class TerminalProgram {
 public:
  TerminalProgram(const std::vector<std::string>& argv, const std::string& dir, const std::vector<std::string>& env) {
    // Built before the fork: the child of a process with threads may only
    // make async-signal-safe calls.
    std::vector<char*> args = CStrings(argv);
    std::vector<char*> envp = CStrings(env);
    int master = -1;
    pid_ = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) == 0) ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ < 0) start_errno_ = errno;
    master_.reset(master);
  }
  TerminalProgram(const TerminalProgram&) = delete;
  TerminalProgram& operator=(const TerminalProgram&) = delete;
  ~TerminalProgram() {
    if (pid_ <= 0) return;
    // It leads its own group, so this reaches nobody else.
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  // Why it could not start; empty when it did.
  std::string StartError() const { return pid_ < 0 ? std::string("forkpty: ") + std::strerror(start_errno_) : ""; }
  // What it wrote to the terminal so far.
  const std::string& output() const { return output_; }

  // Reads the terminal until the program has exited and returns its wait
  // status; nothing when it is still running after timeout.
  std::optional<int> Finish(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    auto left = [&] {
      return static_cast<int>(
          std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    // Reading fails with EIO once no process holds the terminal any more.
    char buffer[4096];
    for (;;) {
      pollfd fd = {master_.get(), POLLIN, 0};
      const int ready = ::poll(&fd, 1, left());
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output_.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) return std::nullopt;
      if (left() == 0) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = 0;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int start_errno_ = 0;
  process::Fd master_;
  std::string output_;
};

TEST(TerminalTest, AgentProgramCannotOpenTheTerminalOfTheReview) {
  testutil::Repo repo;
  repo.Write("a.txt", "one\n");
  repo.Commit("base");
  repo.Write("a.txt", "two\n");
  const std::string report = repo.outside() + "/probe";
  // JSON is YAML too.
  // The probe also looks for a token and a socket, which are not there.
  const nlohmann::json cmd = {KAVENOR_AGENT_PROBE, report, "no-token", repo.outside() + "/no.sock", "--",
                              KAVENOR_FAKE_ACP_AGENT, programtest::EmptyReviewScenario().dump()};
  repo.Write(".config/kavenor/config.yaml",
             "defaults:\n  provider: agent\nproviders:\n  agent:\n    type: generic_acp\n"
             "    generic_acp:\n      cmd: " + cmd.dump() + "\n");

  TerminalProgram review({KAVENOR_EXE, "review", "local"}, repo.root(), process::Environ());
  ASSERT_EQ(review.StartError(), "");
  const std::optional<int> status = review.Finish(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the review did not end:\n" << review.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << ":\n" << review.output();

  const std::string found = files::ReadFile(report).value_or("(the agent never ran)");
  std::smatch tty;
  std::smatch helper;
  ASSERT_TRUE(std::regex_search(found, tty, std::regex("\ntty=(.*)\n"))) << found;
  ASSERT_TRUE(std::regex_search(found, helper, std::regex("\nhelper=([0-9]+)\n$"))) << found;
  EXPECT_EQ(tty[1], "refused: No such device or address");
  // A session of its own keeps the helper in the group that kavenor ends.
  const pid_t helper_pid = std::stoi(helper[1]);
  EXPECT_TRUE(programtest::GoneWithin(helper_pid, std::chrono::seconds(5)))
      << "the agent's helper outlived the review";
  if (!programtest::GoneWithin(helper_pid, std::chrono::milliseconds(0))) ::kill(helper_pid, SIGKILL);
}

}  // namespace
}  // namespace kavenor
