// A context that ends when the process is asked to stop: the root context of
// a command, so that SIGINT or SIGTERM reaches every child process, wait and
// request below it through ordinary cancellation.
#pragma once

#include <atomic>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include <signal.h>

#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/files/fd.hpp"

namespace kavenor::callctx {

// While alive, owns the dispositions of the given signals. The handler only
// writes the signal number to a pipe; a watcher thread reads it and cancels
// context(), so no code beyond that write runs in the handler. Handlers are
// installed with SA_RESTART, so interrupted system calls resume rather than
// fail. A second signal after the first ends the process at once with the
// signal's default action, for a user who does not want to wait for the
// clean-up. Destruction restores the previous dispositions, stops and joins
// the watcher and cancels context(). One may exist at a time in a process.
class SignalContext {
 public:
  SignalContext(const SignalContext&) = delete;
  SignalContext& operator=(const SignalContext&) = delete;
  ~SignalContext();

  const Context& context() const { return ctx_; }
  // The first of the signals that arrived, or 0 while none has.
  int Received() const;
  // The exit code for a run ended by Received(): 128 plus the signal number
  // (130 for SIGINT, 143 for SIGTERM); 0 while no signal has arrived.
  int ExitCode() const;

 private:
  friend errors::Result<std::unique_ptr<SignalContext>> NotifyContext(const Context&, std::initializer_list<int>);
  SignalContext() = default;
  void watch();

  Context ctx_;
  CancelFunc cancel_;
  files::Fd read_end_;
  files::Fd write_end_;
  std::vector<std::pair<int, struct sigaction>> previous_;
  bool owns_handler_ = false;
  std::thread watcher_;
};

// A child of parent that is cancelled when one of signals arrives.
// Fails when the pipe, the thread or a handler cannot be set up, or while
// another SignalContext exists.
[[nodiscard]] errors::Result<std::unique_ptr<SignalContext>> NotifyContext(
    const Context& parent, std::initializer_list<int> signals = {SIGINT, SIGTERM});

}  // namespace kavenor::callctx
