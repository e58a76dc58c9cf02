#include "pkg/callctx/signal_context.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kavenor::callctx {
namespace {

// Process-wide by nature: a signal handler can reach nothing else. Both are
// lock-free atomics, which a handler may touch.
std::atomic<int> g_notify_fd{-1};
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Written by the destructor to stop the watcher; no signal has number 0.
constexpr unsigned char kStop = 0;

void onSignal(int sig) {
  int none = 0;
  if (!g_received.compare_exchange_strong(none, sig)) {
    // Asked twice: stop now, the way the signal would have without us.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  const int saved_errno = errno;
  const int fd = g_notify_fd.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

errors::Error systemError(const char* what) { return errors::Errorf("{}: {}", what, std::strerror(errno)); }

}  // namespace

errors::Result<std::unique_ptr<SignalContext>> NotifyContext(const Context& parent, std::initializer_list<int> signals) {
  int expected = -1;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errors::Fail(systemError("signal pipe"));
  std::unique_ptr<SignalContext> notifier(new SignalContext());
  notifier->read_end_.reset(fds[0]);
  notifier->write_end_.reset(fds[1]);
  // Only the one-byte notes go through the pipe, far fewer than it holds;
  // the handler must still never block.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  if (!g_notify_fd.compare_exchange_strong(expected, fds[1])) {
    return errors::Fail(errors::New("signal context: another one is active"));
  }
  notifier->owns_handler_ = true;
  g_received.store(0);

  auto [ctx, cancel] = WithCancel(parent);
  notifier->ctx_ = std::move(ctx);
  notifier->cancel_ = std::move(cancel);
  try {
    notifier->watcher_ = std::thread([raw = notifier.get()] { raw->watch(); });
  } catch (const std::system_error& e) {
    return errors::Fail(errors::Errorf("signal watcher: {}", e.what()));
  }
  // From here on the destructor restores whatever was installed.
  for (int sig : signals) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) return errors::Fail(systemError("sigaction"));
    // An ignored signal was ignored on purpose by whoever started us (a
    // shell does so for background jobs, nohup for SIGHUP).
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    if (::sigaction(sig, &action, &previous) != 0) return errors::Fail(systemError("sigaction"));
    notifier->previous_.emplace_back(sig, previous);
  }
  return notifier;
}

void SignalContext::watch() {
  for (;;) {
    unsigned char note = kStop;
    const ssize_t n = ::read(read_end_.get(), &note, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || note == kStop) return;
    cancel_();
  }
}

int SignalContext::Received() const { return g_received.load(); }

int SignalContext::ExitCode() const {
  const int sig = Received();
  return sig == 0 ? 0 : 128 + sig;
}

SignalContext::~SignalContext() {
  for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) ::sigaction(it->first, &it->second, nullptr);
  if (owns_handler_) g_notify_fd.store(-1);
  if (watcher_.joinable()) {
    const unsigned char stop = kStop;
    // The pipe cannot be full (see NotifyContext), so the note arrives.
    [[maybe_unused]] ssize_t ignored = ::write(write_end_.get(), &stop, 1);
    watcher_.join();
  }
  cancel_();
}

}  // namespace kavenor::callctx
