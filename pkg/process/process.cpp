#include "pkg/process/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <climits>
#include <cctype>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <fcntl.h>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pkg/files/files.hpp"
#include "pkg/stream/reader.hpp"
#include "pkg/text/text.hpp"

extern char** environ;

namespace kavenor::process {
namespace {

errors::Error lookError(std::string_view name, std::string_view reason) {
  return errors::New(fmt::format("exec: {}: {}", text::Quote(name), reason));
}

// 0 when this process's user could run path, else the errno-like reason,
// as execve would judge: it refuses every kind of file but a regular one
// with EACCES, and a file with an execute bit for another user only would
// pass a look at the mode yet fail to start.
int checkExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

// A name with a slash, looked at in file: file itself when it can be run.
// The path holds the name's bytes: quoted when they would not print as
// themselves, so that the error stays one line that cannot drive a terminal.
errors::Result<std::string> checkNamedPath(std::string_view name, std::string file) {
  int err = checkExecutable(file);
  if (err == 0) return file;
  return errors::Fail(lookError(name, fmt::format("stat {}: {}", text::QuoteIfNeeded(file), files::ErrnoText(err))));
}

// Keeps pipe ends off descriptors 0-2, where a dup2 in the child could
// overwrite another stream when this process runs with closed stdio.
errors::Result<Fd> aboveStdio(Fd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return errors::Fail(files::MakePathError("dup", "pipe", errno));
  return Fd(moved);
}

struct PipePair {
  Fd read;
  Fd write;
};

errors::Result<PipePair> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errors::Fail(files::MakePathError("pipe", "", errno));
  PipePair pair{Fd(fds[0]), Fd(fds[1])};
  auto read = aboveStdio(std::move(pair.read));
  if (!read) return errors::Fail(read.error());
  auto write = aboveStdio(std::move(pair.write));
  if (!write) return errors::Fail(write.error());
  return PipePair{std::move(*read), std::move(*write)};
}

// The child's end of one standard stream, and the parent's end when piped.
struct StreamEnds {
  Fd child;
  Fd parent;
};

errors::Result<StreamEnds> openStream(Stdio mode, bool child_reads) {
  switch (mode) {
    case Stdio::kInherit:
      return StreamEnds{};
    case Stdio::kNull: {
      int fd = ::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (fd < 0) return errors::Fail(files::MakePathError("open", "/dev/null", errno));
      auto moved = aboveStdio(Fd(fd));
      if (!moved) return errors::Fail(moved.error());
      return StreamEnds{std::move(*moved), Fd()};
    }
    case Stdio::kPipe: {
      auto pipe = makePipe();
      if (!pipe) return errors::Fail(pipe.error());
      if (child_reads) return StreamEnds{std::move(pipe->read), std::move(pipe->write)};
      return StreamEnds{std::move(pipe->write), std::move(pipe->read)};
    }
  }
  return StreamEnds{};
}

ExitStatus decodeStatus(int status) {
  if (WIFSIGNALED(status)) return ExitStatus{-1, WTERMSIG(status)};
  return ExitStatus{WEXITSTATUS(status), 0};
}

// Owns posix_spawn's helper objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Appends what is available; resets fd at end of stream or on error.
void drainInto(Fd& fd, std::string& into) {
  char buffer[64 * 1024];
  ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd.reset();
  }
}

// Feeds stdin; a child that closes its input early is not an error.
void feed(Fd& fd, std::string_view& pending) {
  ssize_t n = ::write(fd.get(), pending.data(), pending.size());
  if (n > 0) {
    pending.remove_prefix(static_cast<size_t>(n));
  } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
    pending = {};
  }
  if (pending.empty()) fd.reset();
}

// Milliseconds poll may sleep: until the context's deadline, at most cap
// (-1 = no cap).
int pollTimeout(const callctx::Context& ctx, int cap) {
  auto deadline = ctx.Deadline();
  if (!deadline) return cap;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - callctx::Clock::now()).count();
  left = std::clamp<decltype(left)>(left, 0, INT_MAX);
  if (cap >= 0 && left > cap) return cap;
  return static_cast<int>(left);
}

}  // namespace

std::optional<std::string> LookupEnv(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string Getenv(std::string_view name) { return LookupEnv(name).value_or(""); }

errors::Result<std::string> LookPath(std::string_view name) { return LookPathIn(name, Getenv("PATH")); }

errors::Result<std::string> LookPathIn(std::string_view name, std::string_view path) {
  const std::string file(name);
  if (file.find('/') != std::string::npos) return checkNamedPath(name, file);
  if (file.empty()) return errors::Fail(lookError(name, "executable file not found in $PATH"));
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view dir = path.substr(start, end - start);
    std::string candidate = files::Join(dir.empty() ? "." : dir, file);
    if (checkExecutable(candidate) == 0) {
      // A program found through a relative PATH entry would run whatever
      // sits in the current directory; refuse it.
      if (!files::IsAbs(candidate)) {
        return errors::Fail(lookError(name, "cannot run executable found relative to current directory"));
      }
      return candidate;
    }
    start = end + 1;
  }
  return errors::Fail(lookError(name, "executable file not found in $PATH"));
}

errors::Result<std::string> LookPathFrom(std::string_view dir, std::string_view name, std::string_view path) {
  if (name.find('/') == std::string_view::npos || files::IsAbs(name)) return LookPathIn(name, path);
  std::string base(dir);
  if (!files::IsAbs(base)) {
    auto cwd = files::Getwd();
    if (!cwd) return errors::Fail(lookError(name, cwd.error().Text()));
    base = files::Join(*cwd, base);
  }
  return checkNamedPath(name, files::Join(base, name));
}

std::string ExitStatusText(const ExitStatus& status) {
  if (status.signal != 0) {
    std::string name = ::strsignal(status.signal);
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return "signal: " + name;
  }
  return fmt::format("exit status {}", status.exit_code);
}

errors::Error ExitErrorOf(const ExitStatus& status) {
  if (status.Success()) return errors::Error();
  return errors::MakeError<ExitError>(status);
}

std::vector<std::string> EnvironWithout(std::span<const std::string_view> names) {
  std::vector<std::string> entries;
  for (std::string& entry : Environ()) {
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (std::find(names.begin(), names.end(), name) == names.end()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> Environ() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

struct Child::State {
  pid_t pid = -1;
  bool group = false;  // pid leads its own process group
  Fd stdin_pipe;
  Fd stdout_pipe;
  Fd stderr_pipe;
  mutable std::mutex mu;
  bool reaped = false;  // guarded by mu
  ExitStatus status;    // valid once reaped
  callctx::CallbackRegistration on_context_done;
  // Copies standard error to the caller's writer.
  std::unique_ptr<stream::FdReader> stderr_reader;
  std::thread stderr_pump;
  std::mutex pump_mu;
  std::condition_variable pump_cv;
  bool pump_done = false;  // guarded by pump_mu

  void signal(int sig) const {
    std::lock_guard lock(mu);
    if (reaped) return;
    ::kill(group ? -pid : pid, sig);
  }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child doomed(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Child::~Child() {
  if (!state_) return;
  state_->on_context_done.Reset();
  Kill();
  Wait();
  if (state_->stderr_pump.joinable()) {
    // Whatever the child wrote before it ended is copied; a pipe that some
    // stray process still holds open does not keep us here.
    std::unique_lock lock(state_->pump_mu);
    if (!state_->pump_cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return state_->pump_done; })) {
      state_->stderr_reader->Interrupt();
    }
    lock.unlock();
    state_->stderr_pump.join();
  }
}

pid_t Child::pid() const { return state_->pid; }
Fd& Child::stdin_pipe() { return state_->stdin_pipe; }
Fd& Child::stdout_pipe() { return state_->stdout_pipe; }
Fd& Child::stderr_pipe() { return state_->stderr_pipe; }

void Child::Signal(int sig) const { state_->signal(sig); }

void Child::Kill() const { Signal(SIGKILL); }

ExitStatus Child::Wait() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->reaped) return state_->status;
  }
  // Wait for the exit without reaping, so the pid stays ours while Signal
  // may still run on another thread.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard lock(state_->mu);
  if (!state_->reaped) {
    // The exited leader still holds the group id, so this cannot reach a
    // stranger: it ends helpers the program left behind.
    if (state_->group) ::kill(-state_->pid, SIGKILL);
    int status = 0;
    while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    state_->status = decodeStatus(status);
    state_->reaped = true;
  }
  return state_->status;
}

std::optional<ExitStatus> Child::TryWait() {
  std::lock_guard lock(state_->mu);
  if (state_->reaped) return state_->status;
  int status = 0;
  pid_t done = ::waitpid(state_->pid, &status, WNOHANG);
  if (done != state_->pid) return std::nullopt;
  state_->status = decodeStatus(status);
  state_->reaped = true;
  return state_->status;
}

errors::Result<Child> Child::Start(const StartOptions& options) {
  if (options.argv.empty()) return errors::Fail(errors::New("exec: no command"));
  auto path = LookPath(options.argv[0]);
  if (!path) return errors::Fail(path.error());
  if (!options.dir.empty()) {
    // Checked here so that the error names the folder, not the program.
    struct stat st {};
    if (::stat(options.dir.c_str(), &st) != 0) return errors::Fail(files::MakePathError("chdir", options.dir, errno));
    if (!S_ISDIR(st.st_mode)) return errors::Fail(files::MakePathError("chdir", options.dir, ENOTDIR));
  }

  auto in = openStream(options.stdin_mode, true);
  if (!in) return errors::Fail(in.error());
  auto out = openStream(options.stdout_mode, false);
  if (!out) return errors::Fail(out.error());
  auto err = openStream(options.stderr_writer != nullptr ? Stdio::kPipe : options.stderr_mode, false);
  if (!err) return errors::Fail(err.error());

  SpawnSetup setup;
  if (in->child) posix_spawn_file_actions_adddup2(&setup.actions, in->child.get(), STDIN_FILENO);
  if (out->child) posix_spawn_file_actions_adddup2(&setup.actions, out->child.get(), STDOUT_FILENO);
  if (err->child) posix_spawn_file_actions_adddup2(&setup.actions, err->child.get(), STDERR_FILENO);
  if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, options.dir.c_str());
  // Descriptors opened elsewhere without close-on-exec must not leak into
  // the child (they would keep other pipes open).
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  // SIGPIPE is ignored here on purpose, and ignored signals survive exec:
  // give the child the default so pipelines behave as usual.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // glibc makes the session before it sets the group, and a session leader
  // may not change its group: it already leads one whose id is its pid.
  if (options.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (options.new_process_group) {
    posix_spawnattr_setpgroup(&setup.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** env = environ;
  if (options.env) {
    envp.reserve(options.env->size() + 1);
    for (const std::string& entry : *options.env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.data(), env);
  if (rc != 0) return errors::Fail(files::MakePathError("fork/exec", *path, rc));

  auto state = std::make_unique<State>();
  state->pid = pid;
  state->stdin_pipe = std::move(in->parent);
  state->stdout_pipe = std::move(out->parent);
  state->group = options.new_process_group || options.new_session;
  if (options.stderr_writer != nullptr) {
    state->stderr_reader = std::make_unique<stream::FdReader>(std::move(err->parent), "stderr");
    State* raw = state.get();
    stream::Writer* writer = options.stderr_writer;
    state->stderr_pump = std::thread([raw, writer] {
      char buffer[16 * 1024];
      for (;;) {
        auto n = raw->stderr_reader->Read(buffer, sizeof buffer);
        if (!n || *n == 0) break;
        // A failing sink must not stop the draining, or the child blocks.
        [[maybe_unused]] auto written = writer->Write(std::string_view(buffer, *n));
      }
      std::lock_guard lock(raw->pump_mu);
      raw->pump_done = true;
      raw->pump_cv.notify_all();
    });
  } else {
    state->stderr_pipe = std::move(err->parent);
  }
  if (options.context) {
    State* raw = state.get();
    state->on_context_done = options.context->OnDone([raw] { raw->signal(SIGKILL); });
  }
  return Child(std::move(state));
}

errors::Result<RunResult> Run(const callctx::Context& ctx, const RunOptions& options) {
  const std::string name = options.argv.empty() ? std::string() : options.argv[0];
  auto stopped = [&](errors::Error cause) { return errors::Fail(errors::Wrap(std::move(cause), "run " + name)); };
  if (errors::Error done = ctx.Err()) return stopped(done);

  StartOptions start;
  start.argv = options.argv;
  start.dir = options.dir;
  start.env = options.env;
  start.stdin_mode = options.stdin_data.empty() ? Stdio::kNull : Stdio::kPipe;
  auto child = Child::Start(start);
  if (!child) return errors::Fail(child.error());

  // Cancellation wakes poll through this pipe. The callback may still run
  // on another thread after we return, so it shares ownership of the end it
  // writes to rather than risk writing to a reused descriptor.
  auto wake = makePipe();
  if (!wake) return errors::Fail(wake.error());
  ::fcntl(wake->write.get(), F_SETFL, O_NONBLOCK);
  auto wake_write = std::make_shared<Fd>(std::move(wake->write));
  callctx::CallbackRegistration on_done = ctx.OnDone([wake_write] {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wake_write->get(), &byte, 1);
  });

  Fd& in = child->stdin_pipe();
  Fd& out = child->stdout_pipe();
  Fd& err = child->stderr_pipe();
  if (in) ::fcntl(in.get(), F_SETFL, O_NONBLOCK);
  std::string_view pending = options.stdin_data;
  RunResult result;

  while (out || err) {
    if (errors::Error done = ctx.Err()) return stopped(done);  // ~Child kills and reaps
    pollfd fds[4];
    nfds_t count = 0;
    fds[count++] = {wake->read.get(), POLLIN, 0};
    auto watch = [&](Fd& fd, short events) -> pollfd* {
      if (!fd) return nullptr;
      fds[count] = {fd.get(), events, 0};
      return &fds[count++];
    };
    pollfd* out_poll = watch(out, POLLIN);
    pollfd* err_poll = watch(err, POLLIN);
    pollfd* in_poll = watch(in, POLLOUT);
    int ready = ::poll(fds, count, pollTimeout(ctx, -1));
    if (ready < 0 && errno != EINTR) return errors::Fail(files::MakePathError("poll", name, errno));
    if (ready <= 0) continue;
    if (out_poll != nullptr && out_poll->revents != 0) drainInto(out, result.stdout_text);
    if (err_poll != nullptr && err_poll->revents != 0) drainInto(err, result.stderr_text);
    if (in_poll != nullptr && in_poll->revents != 0) feed(in, pending);
  }
  in.reset();

  // Both outputs are closed, but the child may still be running. A pidfd
  // makes its exit a poll event; where the kernel has none, poll briefly.
  Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0)));
  for (;;) {
    if (auto status = child->TryWait()) {
      result.exit_code = status->exit_code;
      result.signal = status->signal;
      return result;
    }
    if (errors::Error done = ctx.Err()) return stopped(done);
    pollfd fds[2] = {{wake->read.get(), POLLIN, 0}, {exit_fd.get(), POLLIN, 0}};
    ::poll(fds, exit_fd ? 2 : 1, pollTimeout(ctx, exit_fd ? -1 : 10));
  }
}

}  // namespace kavenor::process
