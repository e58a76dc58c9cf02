// Exit codes. A failure becomes a process exit code through the first error
// in its chain that offers errors::ExitCoder; an inner code always survives
// later wrapping.
#pragma once

#include <string>
#include <vector>

#include "pkg/errors/errors.hpp"

namespace kavenor::cmd {

// Carries an exit code for the error it wraps; its text is that error's
// text, so codes never show in messages.
class exitError final : public errors::Node, public errors::ExitCoder {
 public:
  exitError(int code, errors::Error err) : code_(code), err_(std::move(err)) {}

  std::string Message() const override { return err_.Text(); }
  std::vector<errors::Error> Causes() const override;
  // code when greater than 0, otherwise 1.
  int ExitCode() const override { return code_ > 0 ? code_ : 1; }

  int code() const { return code_; }
  const errors::Error& err() const { return err_; }

 private:
  int code_;
  errors::Error err_;
};

// Attaches code to err unless err's chain already carries an exit code. An
// empty err gives an empty error.
errors::Error withExitCode(int code, errors::Error err);

// 0 for no error; the ExitCode of the first carrier in the chain; else 1.
int ExitCodeOf(const errors::Error& err);

}  // namespace kavenor::cmd
