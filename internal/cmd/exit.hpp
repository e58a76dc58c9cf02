// Exit codes. A failure becomes a process exit code through the first error
// in its chain that offers errors::ExitCoder; an inner code always survives
// later wrapping.
#pragma once

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errors/errors.hpp"

namespace kavenor::cmd {

// The process exit codes that scripts and pipelines tell apart.
inline constexpr int kExitGeneral = 1;    // any failure without its own code; a failed review gate
inline constexpr int kExitConfig = 2;     // configuration, working directory or options unusable
inline constexpr int kExitTransient = 3;  // the review may succeed when run again
inline constexpr int kExitReport = 4;     // a report could not be produced from a findings bundle
inline constexpr int kExitInternal = 5;   // engine fault, or the bundle or summary could not be written

// Carries an exit code for the error it wraps; its text is that error's
// text, so codes never show in messages.
class exitError final : public errors::Node, public errors::ExitCoder {
 public:
  exitError(int code, errors::Error err) : code_(code), err_(std::move(err)) {}

  std::string Message() const override { return err_.Text(); }
  std::vector<errors::Error> Causes() const override;
  // code when greater than 0, otherwise kExitGeneral.
  int ExitCode() const override { return code_ > 0 ? code_ : kExitGeneral; }

 private:
  int code_;
  errors::Error err_;
};

// Attaches code to err unless err's chain already carries an exit code. An
// empty err gives an empty error.
errors::Error withExitCode(int code, errors::Error err);

// 0 for no error; the ExitCode of the first carrier in the chain; else
// kExitGeneral.
int ExitCodeOf(const errors::Error& err);

// Runs a command's body. Running out of memory (a bundle from outside can
// ask for a lot) becomes the error "out of memory" with code, the exit code
// the command gives its own failures, rather than escaping to main's last
// resort and exit code 1.
template <class Body>
errors::Status guardAllocation(int code, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return errors::Fail(withExitCode(code, errors::New("out of memory")));
  }
}

}  // namespace kavenor::cmd
