// Child processes. Run() runs a program to completion; the Child type owns a
// running program and its pipes and is the base for long-lived children.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::process {

// Searches PATH like exec.LookPath; a name with a slash is checked as given.
// Failure text: "exec: \"NAME\": executable file not found in $PATH".
errors::Result<std::string> LookPath(std::string_view name);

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

}  // namespace kavenor::process
