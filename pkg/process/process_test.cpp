/*
 * Exercises the process package against real programs: environment and PATH look-ups, Run with its
 * pipes, deadlines and start errors, and Child with its signals, groups and destructor. Most tests
 * are tables whose rows pair an input with the exact status or text wanted. Tests that start
 * programs share a fixture that ignores SIGPIPE and checks afterwards that no child is left to
 * reap. Several tests change state of the whole process, such as the environment, PATH or the
 * current folder, and so cannot run side by side in one process.
 */
#include "pkg/process/process.hpp"

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/testutil/scoped_chdir.hpp"
#include "pkg/testutil/scoped_env.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::process {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Set-but-empty and unset are different answers here: LookupEnv gives an empty text for the first
// and nothing for the second. The last name needs its explicit length of 21, which is 19 letters,
// the NUL and the X; built from the literal alone the view would stop at 19.
TEST(LookupEnvTest, SetEmptyUnsetAndNulNames) {
  testutil::ScopedEnv set("KAVENOR_LOOKUP_TEST", "value");
  testutil::ScopedEnv empty("KAVENOR_LOOKUP_EMPTY", "");
  testutil::ScopedEnv unset("KAVENOR_LOOKUP_UNSET", std::nullopt);
  const struct {
    std::string_view name;
    std::optional<std::string> want;
  } cases[] = {
      {"KAVENOR_LOOKUP_TEST", "value"},
      {"KAVENOR_LOOKUP_EMPTY", ""},
      {"KAVENOR_LOOKUP_UNSET", std::nullopt},
      // Cut at the NUL byte, the name would find KAVENOR_LOOKUP_TEST.
      {std::string_view("KAVENOR_LOOKUP_TEST\0X", 21), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LookupEnv(c.name), c.want) << c.name;
    // Getenv folds unset into the empty text, so three of the four rows expect "" from it.
    EXPECT_EQ(Getenv(c.name), c.want.value_or("")) << c.name;
  }
}

class ProcessTest : public ::testing::Test {
 protected:
  // With SIGPIPE ignored, writing to a pipe whose reader has exited fails with EPIPE instead of
  // ending the test program.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  // Every test must leave no child behind, running or zombie.
  void TearDown() override {
    errno = 0;
    // With WNOHANG this returns 0 while a child still runs and a pid when a zombie is waiting.
    // Only -1 with ECHILD means that there is no child at all, so a leak of either kind fails the
    // test that caused it.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
};

// Runs script in a shell with no deadline. A failed start is recorded as a test failure and yields
// a default RunResult, whose exit_code is 0, so callers can go on without checking.
RunResult RunShell(const std::string& script, std::string stdin_data = "") {
  RunOptions options;
  options.argv = {"/bin/sh", "-c", script};
  options.stdin_data = std::move(stdin_data);
  auto result = process::Run(callctx::Context::Background(), options);
  EXPECT_TRUE(result) << result.error().Text();
  return result ? *result : RunResult{};
}

// The last script signals its own shell through $$, so the shell ends by SIGTERM and the row
// expects -1 beside the signal number, not a shell-style 128 + 15.
TEST_F(ProcessTest, ExitStatusIsAResultNotAnError) {
  const struct {
    const char* script;
    int exit_code;
    int signal;
  } cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -TERM $$", -1, SIGTERM},
  };
  for (const auto& c : cases) {
    RunResult result = RunShell(c.script);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(result.signal, c.signal) << c.script;
  }
}

TEST_F(ProcessTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // stderr is filled first: a reader that waits on stdout alone would hang.
  RunResult result = RunShell(
      "head -c 3000000 /dev/zero | tr '\\0' e >&2;"
      "head -c 2000000 /dev/zero | tr '\\0' o");
  EXPECT_EQ(result.exit_code, 0);
  // Comparing the whole text, not just its size, also catches bytes that are lost or land in the
  // other stream.
  EXPECT_EQ(result.stderr_text, std::string(3000000, 'e'));
  EXPECT_EQ(result.stdout_text, std::string(2000000, 'o'));
}

TEST_F(ProcessTest, StdinDataIsFedWhileOutputIsDrained) {
  // 3 << 20 is 3145728 bytes, far more than a pipe holds by default. cat writes back while it is
  // still being fed, so feeding all of the input before reading any output would leave both sides
  // blocked.
  std::string input(3 << 20, 'i');
  input.back() = '\n';
  RunResult result = RunShell("cat", input);
  EXPECT_EQ(result.stdout_text, input);

  // A child that never reads its input still finishes normally.
  RunResult ignored = RunShell("exit 0", input);
  // The shell exits without reading, so the feeding side meets a closed pipe partway through; that
  // must not turn the result into an error.
  EXPECT_EQ(ignored.exit_code, 0);

  // Without input data, standard input is /dev/null and not an empty pipe. readlink inherits
  // descriptor 0 from the shell and prints what it points to.
  EXPECT_EQ(RunShell("readlink /proc/self/fd/0").stdout_text, "/dev/null\n");
}

// An ignored signal stays ignored across exec, and SetUp ignores SIGPIPE in this process, so the
// start has to restore the default for the child. head then exits after one byte and the signal
// ends yes without a message.
TEST_F(ProcessTest, ChildGetsDefaultSigpipe) {
  // With SIGPIPE inherited as ignored, `yes` would report a write error.
  RunResult result = RunShell("yes | head -c 1");
  EXPECT_EQ(result.stdout_text, "y");
  EXPECT_EQ(result.stderr_text, "");
}

TEST_F(ProcessTest, DirectoryAndEnvironment) {
  RunOptions options;
  options.argv = {"/bin/sh", "-c", "pwd; echo \"[$KAVENOR_PROBE]\""};
  options.dir = "/tmp";
  ASSERT_EQ(::setenv("KAVENOR_PROBE", "inherited", 1), 0);
  EXPECT_EQ(process::Run(callctx::Context::Background(), options)->stdout_text, "/tmp\n[inherited]\n");

  // The given list replaces the environment instead of adding to it. The script still works
  // without PATH, as the shell is named by its full path and pwd and echo are built into it.
  options.env = std::vector<std::string>{"KAVENOR_PROBE=given"};
  EXPECT_EQ(process::Run(callctx::Context::Background(), options)->stdout_text, "/tmp\n[given]\n");
  ::unsetenv("KAVENOR_PROBE");
}

TEST_F(ProcessTest, StartFailuresAreErrors) {
  const std::string file = std::string(KAVENOR_BINARY_DIR) + "/process-test-plain-file";
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // mode is set. Mode 0644 has no execute bit for anyone, so even root is refused.
  std::ofstream(file) << "not a program";
  ::chmod(file.c_str(), 0644);
  // Executable by its mode bits, yet no regular file: execve refuses it.
  const std::string fifo = std::string(KAVENOR_BINARY_DIR) + "/process-test-fifo";
  // A fifo left by an aborted run would make mkfifo fail with EEXIST.
  std::remove(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0755), 0);
  // mkfifo's mode is cut by the umask, for example 0755 under 077 becomes 0700; chmod sets the
  // exact bits.
  ASSERT_EQ(::chmod(fifo.c_str(), 0755), 0);

  const struct {
    std::vector<std::string> argv;
    std::string dir;
    std::string want;
  } cases[] = {
      {{"kavenor-no-such-program"}, "", "exec: \"kavenor-no-such-program\": executable file not found in $PATH"},
      {{""}, "", "exec: \"\": executable file not found in $PATH"},
      {{"./missing"}, "", "exec: \"./missing\": stat ./missing: no such file or directory"},
      {{file}, "", "exec: \"" + file + "\": stat " + file + ": permission denied"},
      {{"/tmp"}, "", "exec: \"/tmp\": stat /tmp: is a directory"},
      {{fifo}, "", "exec: \"" + fifo + "\": stat " + fifo + ": permission denied"},
      {{"/bin/true"}, "/nonexistent-dir", "chdir /nonexistent-dir: no such file or directory"},
      {{"/bin/true"}, file, "chdir " + file + ": not a directory"},
      {{}, "", "exec: no command"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.argv = c.argv;
    options.dir = c.dir;
    auto result = process::Run(callctx::Context::Background(), options);
    ASSERT_FALSE(result) << c.want;
    EXPECT_EQ(result.error().Text(), c.want);
  }
  std::remove(file.c_str());
  std::remove(fifo.c_str());
}

// The current folder is an empty one apart from dir, so a relative name that is found can only
// have been taken against the folder argument. For example "../tools/srv" in dir/tools joins to
// dir/tools/../tools/srv, which cleans to dir/tools/srv.
TEST(LookPathFromTest, RelativePathsAreTakenAgainstTheFolder) {
  testutil::TempDir dir;
  const std::string program = dir.Write("tools/srv", "#!/bin/sh\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  testutil::TempDir elsewhere;
  // Declared after elsewhere, and so destroyed before that folder is.
  testutil::ScopedChdir chdir(elsewhere.path());
  testutil::ScopedEnv path("PATH", dir / "tools");
  const struct {
    std::string dir;
    std::string name;
    std::string want;  // the path found, or the error
  } cases[] = {
      {dir.path(), "./tools/srv", program},
      {dir.path(), "tools/../tools//srv", program},
      {dir / "tools", "../tools/srv", program},
      // A relative or empty folder is this process's current one, or below it.
      {"", "./srv", "exec: \"./srv\": stat " + elsewhere.path() + "/srv: no such file or directory"},
      {"sub", "bin/srv", "exec: \"bin/srv\": stat " + elsewhere.path() + "/sub/bin/srv: no such file or directory"},
      // The folder does not move absolute or bare names.
      {"/nowhere", program, program},
      {"/nowhere", "srv", program},
      {dir.path(), "./tools", "exec: \"./tools\": stat " + dir.path() + "/tools: is a directory"},
      // A path that holds the name's controls is shown quoted, on one line.
      {dir.path(), "./x\x1b]0;t\x07\ny",
       "exec: \"./x\\x1b]0;t\\a\\ny\": stat \"" + dir.path() + "/x\\x1b]0;t\\a\\ny\": no such file or directory"},
      {dir.path(), "./x\u202ecod.c",
       "exec: \"./x\\u202ecod.c\": stat \"" + dir.path() + "/x\\u202ecod.c\": no such file or directory"},
      {dir.path(), "./a\\b", "exec: \"./a\\\\b\": stat \"" + dir.path() + "/a\\\\b\": no such file or directory"},
      {"/nowhere", "/nowhere/a\nb", "exec: \"/nowhere/a\\nb\": stat \"/nowhere/a\\nb\": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir + " " + c.name);
    auto found = LookPathFrom(c.dir, c.name, process::Getenv("PATH"));
    EXPECT_EQ(found ? *found : found.error().Text(), c.want);
  }
}

// What look returns, the path found or the error text, for a user without
// privileges: as root, who may run a file with any execute bit, it looks in
// a child that has dropped to nobody.
std::string LookedAtUnprivileged(const std::function<errors::Result<std::string>()>& look) {
  const auto text = [&] {
    auto found = look();
    return found ? *found : found.error().Text();
  };
  // An ordinary user can look directly; forking is needed only to shed root's rights without
  // losing them in the test process.
  if (::geteuid() != 0) return text();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    constexpr uid_t kNobody = 65534;
    // Groups go first, because once the user id is dropped the process may no longer change them.
    // Setting the real, effective and saved ids together leaves no way back to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(1);
    }
    const std::string result = text();
    // A short write exits with 1, so the parent reports a failure and does not compare a truncated
    // text. _exit keeps the forked copy from running the test program's exit handlers.
    const bool written = ::write(fds[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::string result;
  char buffer[4096];
  // Reads until end of file, which comes only because the parent has closed its own copy of the
  // write end. After a failed fork no writer is left either, so the loop ends at once and the pid
  // check below reports it.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  // Reaping here matters beyond this helper: a zombie would make the fixture's check for leftover
  // children fail in a later test.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the unprivileged look failed";
  }
  return result;
}

TEST(LookPathFromTest, ProgramsMustBeRunnableByThisUser) {
  testutil::TempDir dir;
  // The user nobody must be able to search both folders on the way to the programs; otherwise the
  // rows for everyone would fail as well.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string everyone = dir.Write("tools/everyone", "#!/bin/sh\n");
  ASSERT_EQ(::chmod(everyone.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "tools").c_str(), 0755), 0);
  // An execute bit, but none for the user who looks: as root the file is
  // root's own, else its bits are the group's alone.
  const std::string others = dir.Write("tools/others", "#!/bin/sh\n");
  // The kernel applies just one class of bits. With 0700 nobody falls under the others' bits,
  // which are 0; with 0070 the owner gets the owner's bits, also 0, even when in the file's group.
  ASSERT_EQ(::chmod(others.c_str(), ::geteuid() == 0 ? 0700 : 0070), 0);
  const std::string tools = dir / "tools";
  // The same unrunnable file gives two errors: a name with a slash reports permission denied,
  // while a bare name is passed over in the PATH search and ends as not found.
  const struct {
    std::string name;
    std::string want;
  } cases[] = {
      {"./tools/everyone", everyone},
      {"everyone", everyone},
      {"./tools/others", "exec: \"./tools/others\": stat " + others + ": permission denied"},
      {others, "exec: \"" + others + "\": stat " + others + ": permission denied"},
      {"others", "exec: \"others\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LookedAtUnprivileged([&] { return LookPathFrom(dir.path(), c.name, tools); }), c.want) << c.name;
  }
}

TEST_F(ProcessTest, LookPathSearchesAbsoluteEntriesOnly) {
  const char* saved = std::getenv("PATH");
  // Copied at once, since the setenv calls below may invalidate the pointer that getenv returned.
  const std::string old_path = saved != nullptr ? saved : "";

  ::setenv("PATH", "/nonexistent:/bin", 1);
  EXPECT_EQ(LookPath("sh").value(), "/bin/sh");

  // A relative entry would run whatever lies in the current directory.
  ::setenv("PATH", "bin-relative", 1);
  // EEXIST is accepted so that leftovers of an aborted run do no harm; errno is consulted only
  // when the call has failed.
  ASSERT_EQ(::mkdir("bin-relative", 0755) == 0 || errno == EEXIST, true);
  ASSERT_EQ(::symlink("/bin/sh", "bin-relative/kavenor-probe-sh") == 0 || errno == EEXIST, true);
  auto relative = LookPath("kavenor-probe-sh");
  ::unlink("bin-relative/kavenor-probe-sh");
  ::rmdir("bin-relative");
  ::setenv("PATH", old_path.c_str(), 1);
  // Checked after the clean-up, because a failing ASSERT returns from the test and would leave
  // PATH changed. The text wanted is not the usual not-found one: the program is found and then
  // refused.
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().Text(),
            "exec: \"kavenor-probe-sh\": cannot run executable found relative to current directory");
}

// In the second case both pipes reach end of file at once while the shell sleeps on, so the
// deadline has to be honoured after the output has ended too.
TEST_F(ProcessTest, DeadlineKillsTheChild) {
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"busy with open pipes", "sleep 30"},
      {"outputs closed but still running", "exec >&- 2>&-; sleep 30"},
  };
  for (const auto& c : cases) {
    auto [ctx, cancel] = callctx::WithTimeout(callctx::Context::Background(), milliseconds(200));
    RunOptions options;
    options.argv = {"/bin/sh", "-c", c.script};
    auto started = callctx::Clock::now();
    auto result = process::Run(ctx, options);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(errors::Is(result.error(), callctx::DeadlineExceeded())) << c.name;
    EXPECT_EQ(result.error().Text(), "run /bin/sh: context deadline exceeded");
    // Ten seconds leaves slack for a slow machine over the 200 ms deadline, yet is well short of
    // the 30 second sleep that an unkilled child would take.
    EXPECT_LT(callctx::Clock::now() - started, seconds(10)) << c.name;
  }
}

TEST_F(ProcessTest, CancelFromAnotherThreadKillsTheChild) {
  auto [ctx, cancel] = callctx::WithCancel(callctx::Context::Background());
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(milliseconds(100));
    cancel();
  });
  RunOptions options;
  options.argv = {"/bin/sleep", "30"};
  auto started = callctx::Clock::now();
  auto result = process::Run(ctx, options);
  // Joined before the first ASSERT: returning early with a joinable std::thread would terminate
  // the whole test program.
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(errors::Is(result.error(), callctx::Canceled()));
  EXPECT_LT(callctx::Clock::now() - started, seconds(10));

  // An already ended context starts nothing.
  auto again = process::Run(ctx, options);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "run /bin/sleep: context canceled");
}

TEST_F(ProcessTest, ChildDestructorKillsAndReaps) {
  pid_t pid = 0;
  {
    StartOptions options;
    options.argv = {"/bin/sleep", "30"};
    auto child = Child::Start(options);
    ASSERT_TRUE(child) << child.error().Text();
    pid = child->pid();
    // An empty answer shows that the child is still running, so the end of this block puts the
    // destructor to work on a live child.
    EXPECT_FALSE(child->TryWait());
  }
  // Signal 0 sends nothing and only checks that the pid exists. It would still succeed for a
  // zombie, so ESRCH proves that the child was reaped as well as killed.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(ProcessTest, ChildWaitWhileAnotherThreadSignals) {
  StartOptions options;
  options.argv = {"/bin/sh", "-c", "read line; echo \"got $line\""};
  options.stdin_mode = Stdio::kPipe;
  options.stderr_mode = Stdio::kInherit;
  auto child = Child::Start(options);
  ASSERT_TRUE(child) << child.error().Text();

  ASSERT_EQ(::write(child->stdin_pipe().get(), "x\n", 2), 2);
  child->stdin_pipe().reset();
  char buffer[16] = {};
  // "got x" and its newline are 6 bytes; the zeroed buffer of 16 leaves a terminator for the text
  // comparison.
  ASSERT_EQ(::read(child->stdout_pipe().get(), buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "got x\n");
  ExitStatus status = child->Wait();
  EXPECT_EQ(status.exit_code, 0);
  child->Kill();  // after reaping: must not signal a recycled pid

  StartOptions sleeper;
  sleeper.argv = {"/bin/sleep", "30"};
  auto other = Child::Start(sleeper);
  ASSERT_TRUE(other);
  std::thread killer([&] {
    std::this_thread::sleep_for(milliseconds(50));
    other->Kill();
  });
  ExitStatus killed = other->Wait();
  killer.join();
  EXPECT_EQ(killed.signal, SIGKILL);
  // The child is gone from the process table by now, so this answer has to be the remembered
  // status.
  EXPECT_EQ(other->Wait().signal, SIGKILL);
}

TEST_F(ProcessTest, ExitErrorTexts) {
  const struct {
    ExitStatus status;
    const char* want;
  } cases[] = {
      {{0, 0}, ""},
      {{3, 0}, "exit status 3"},
      {{-1, SIGKILL}, "signal: killed"},
      {{-1, SIGTERM}, "signal: terminated"},
  };
  for (const auto& c : cases) {
    errors::Error err = ExitErrorOf(c.status);
    EXPECT_EQ(err.Text(), c.want);
    // Success maps to an empty error, which is false and has no text; every other row gives a true
    // one. For {-1, SIGKILL} the signal decides the text and the -1 is not shown.
    EXPECT_EQ(static_cast<bool>(err), !c.status.Success());
    if (err) {
      EXPECT_EQ(errors::As<ExitError>(err)->status().exit_code, c.status.exit_code);
    }
  }
}

TEST_F(ProcessTest, EnvironWithoutDropsOnlyTheNamedVariables) {
  ::setenv("KAVENOR_TEST_SECRET", "s", 1);
  ::setenv("KAVENOR_TEST_KEEP", "k", 1);
  const std::string_view names[] = {"KAVENOR_TEST_SECRET"};
  std::vector<std::string> env = EnvironWithout(names);
  ::unsetenv("KAVENOR_TEST_SECRET");
  ::unsetenv("KAVENOR_TEST_KEEP");
  EXPECT_EQ(std::count(env.begin(), env.end(), "KAVENOR_TEST_KEEP=k"), 1);
  // rfind from position 0 can only match at the start, giving 0 for an entry that begins with the
  // name and npos otherwise. The "=" keeps longer names that share the prefix from matching.
  for (const std::string& entry : env) EXPECT_NE(entry.rfind("KAVENOR_TEST_SECRET=", 0), 0u) << entry;
}

TEST_F(ProcessTest, ProcessGroupDiesWithItsLeader) {
  // The grandchild would outlive the shell and keep the pipe open.
  const struct {
    const char* name;
    const char* script;
    bool cancel;
    bool session;
  } cases[] = {
      {"leader exits, helper lingers", "sleep 30 & echo started", false, false},
      {"context ends while both run", "sleep 30 & echo started; wait", true, false},
      {"session leader exits, helper lingers", "sleep 30 & echo started", false, true},
      {"context ends while session runs", "sleep 30 & echo started; wait", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = callctx::WithCancel(callctx::Context::Background());
    StartOptions options;
    options.argv = {"/bin/sh", "-c", c.script};
    if (c.session) {
      // Set alone, without new_process_group, to check that a session also brings a group of its
      // own.
      options.new_session = true;
    } else {
      options.new_process_group = true;
    }
    options.context = ctx;
    auto child = Child::Start(options);
    ASSERT_TRUE(child) << child.error().Text();
    char buffer[16];
    // The shell prints only after it has put sleep in the background, so once this read returns
    // the helper exists and the cancel below meets both processes. "started" and its newline are 8
    // bytes, which fit the buffer.
    ASSERT_GT(::read(child->stdout_pipe().get(), buffer, sizeof buffer), 0);
    // The leader has not been reaped yet, so its pid is still its own.
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    EXPECT_EQ(::getsid(child->pid()), c.session ? child->pid() : ::getsid(0));
    if (c.cancel) cancel();
    ExitStatus status = child->Wait();
    if (c.cancel) {
      EXPECT_EQ(status.signal, SIGKILL);
    }
    // The helper is gone too: nothing holds the pipe any more. Had it
    // survived, the read would only end with its sleep.
    pollfd closed = {child->stdout_pipe().get(), POLLIN, 0};
    // A hang-up counts as ready, so poll returns 1 as soon as the last writer is gone. The 5
    // second limit lies below the helper's 30, so a survivor shows as a timeout.
    ASSERT_EQ(::poll(&closed, 1, 5000), 1) << "the helper still holds the pipe";
    EXPECT_EQ(::read(child->stdout_pipe().get(), buffer, sizeof buffer), 0);
  }
}

TEST_F(ProcessTest, StandardErrorGoesToTheWriter) {
  // Lives outside the block because the Child's copying task writes to it; the text is read only
  // once the Child is gone.
  stream::StringWriter sink;
  {
    StartOptions options;
    options.argv = {"/bin/sh", "-c", "echo one >&2; echo two >&2"};
    options.stderr_writer = &sink;
    auto child = Child::Start(options);
    ASSERT_TRUE(child) << child.error().Text();
    EXPECT_TRUE(child->Wait().Success());
  }
  EXPECT_EQ(sink.text(), "one\ntwo\n");
}

}  // namespace
}  // namespace kavenor::process
