// Child processes. Run() runs a program to completion; the Child type owns a
// running program and its pipes and is the base for long-lived children.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include <sys/types.h>

#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/files/fd.hpp"
#include "pkg/stream/stream.hpp"

namespace kavenor::process {

// The value of an environment variable of this process; nothing when it is
// not set. A name holding a NUL byte is never set (the C look-up would cut
// it short and find another variable).
std::optional<std::string> LookupEnv(std::string_view name);
// LookupEnv's value, or the empty text when the variable is not set.
std::string Getenv(std::string_view name);

// Finds an executable, a regular file that this process's user may run (as
// execve judges it, with the effective ids): a name with a slash is checked
// as given, any other name in each folder of PATH in turn (an empty entry
// meaning the current folder).
// Failure text: "exec: \"NAME\": executable file not found in $PATH".
errors::Result<std::string> LookPath(std::string_view name);
// LookPath with the given PATH value instead of this process's: where a
// program started with another environment would find name.
errors::Result<std::string> LookPathIn(std::string_view name, std::string_view path);
// LookPathIn for a program started in the folder dir ("" for this
// process's current one), as an absolute path: a relative name with a slash
// is looked at in dir, the two joined and cleaned by lexical rules alone.
// Failure texts quote name as given and show the path looked at, quoted
// when text::QuoteIfNeeded would:
// "exec: \"./x\": stat /dir/x: no such file or directory".
errors::Result<std::string> LookPathFrom(std::string_view dir, std::string_view name, std::string_view path);

// Pipe ends handed out by Child are owned descriptors.
using Fd = files::Fd;

// What a child's standard stream is connected to.
enum class Stdio {
  kNull,     // /dev/null
  kPipe,     // a pipe whose other end the Child holds
  kInherit,  // this process's own stream
};

struct StartOptions {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH
  std::string dir;                // working directory; empty = current
  // Complete environment ("K=V"); empty optional = inherit ours.
  std::optional<std::vector<std::string>> env;
  Stdio stdin_mode = Stdio::kNull;
  Stdio stdout_mode = Stdio::kPipe;
  Stdio stderr_mode = Stdio::kPipe;
  // When set, the child's standard error is copied here by a task of the
  // Child (stderr_mode is then ignored). Must outlive the Child.
  stream::Writer* stderr_writer = nullptr;
  // Runs the child as the leader of a process group of its own: Kill and
  // the context reach the whole group, and once the leader has exited, Wait
  // kills what is left of the group before reaping it, so no helper it
  // started keeps running or keeps its pipes open.
  bool new_process_group = false;
  // Runs the child as the leader of a session of its own, which implies
  // new_process_group: with no controlling terminal it cannot open ours
  // through /dev/tty and push input into it.
  bool new_session = false;
  // When given, the child (group) is killed as soon as this context ends.
  std::optional<callctx::Context> context;
};

struct ExitStatus {
  int exit_code = 0;  // -1 when killed by a signal
  int signal = 0;     // terminating signal, 0 if none

  bool Success() const { return exit_code == 0 && signal == 0; }
};

// How a program ended, as text: "exit status 3", "signal: killed".
std::string ExitStatusText(const ExitStatus& status);

// The error of a program that did not succeed; its text is ExitStatusText.
class ExitError final : public errors::Node {
 public:
  explicit ExitError(ExitStatus status) : status_(status) {}
  std::string Message() const override { return ExitStatusText(status_); }
  const ExitStatus& status() const { return status_; }

 private:
  ExitStatus status_;
};

// An ExitError for a failed status; an empty error for success.
errors::Error ExitErrorOf(const ExitStatus& status);

// A started program. The destructor kills (SIGKILL) and reaps a child that
// is still running, so no child outlives its owner and none is left a
// zombie. Wait may block on one thread while another signals: the child is
// only reaped under a lock that Signal also takes, so a signal never reaches
// a recycled pid.
class Child {
 public:
  // Looks argv[0] up, starts it, and reports start failures as errors:
  // LookPath's texts, "chdir DIR: reason", "fork/exec PATH: reason".
  static errors::Result<Child> Start(const StartOptions& options);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  pid_t pid() const;
  // The parent's ends of piped streams (invalid when not piped). Callers may
  // move them out, e.g. to close stdin or hand a reader to a thread.
  Fd& stdin_pipe();
  Fd& stdout_pipe();
  Fd& stderr_pipe();

  // Sends sig (to the whole group when the child leads one) unless the
  // child has been reaped already.
  void Signal(int sig) const;
  void Kill() const;
  // Blocks until the child ends and reaps it; later calls return the same.
  ExitStatus Wait();
  // The status if the child has ended (reaping it), else nullopt.
  std::optional<ExitStatus> TryWait();

 private:
  struct State;
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct RunOptions {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH
  std::string dir;                // working directory; empty = current
  // Complete environment ("K=V"); empty optional = inherit ours.
  std::optional<std::vector<std::string>> env;
  std::string stdin_data;         // written to stdin, then closed; empty = /dev/null
};

struct RunResult {
  int exit_code = 0;       // -1 when killed by a signal
  int signal = 0;          // terminating signal, 0 if none
  std::string stdout_text;
  std::string stderr_text;
};

// Runs to completion, draining stdout and stderr concurrently. A start
// failure (not found, exec failure) is an error; a non-zero exit is not, it
// is in the result. If ctx ends first the child is killed and ctx.Err() is
// returned (wrapped).
errors::Result<RunResult> Run(const callctx::Context& ctx, const RunOptions& options);

// Environment of this process as "K=V" entries.
std::vector<std::string> Environ();
// The same without the named variables.
std::vector<std::string> EnvironWithout(std::span<const std::string_view> names);

// Keeps other processes of the same user from reading this process's
// environment and memory (/proc/<pid>/environ and mem), attaching to it or
// getting a core dump of it. The programs it starts run as that user and
// may be talked into trying; they are not affected themselves, since
// starting a program lifts the protection in the new program. A process
// with the ptrace capability can still look. Does nothing where the system
// offers no such protection.
[[nodiscard]] errors::Status HideFromSameUser();

}  // namespace kavenor::process
