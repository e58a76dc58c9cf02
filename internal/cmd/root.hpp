// The top of the command tree and the process-wide option values.
#pragma once

#include <memory>
#include <string>

#include "internal/cmd/command.hpp"
#include "internal/cmd/review_command.hpp"

namespace kavenor::cmd {

// The whole command tree under "kavenor".
std::unique_ptr<Command> NewRootCommand();
// The same with the review engine given (tests).
std::unique_ptr<Command> newRootCommandWithRunner(reviewRunner runner);

std::unique_ptr<Command> newVersionCommand();

// Values of the persistent --config-dir and --profile options of the last
// parsed command line (empty by default).
const std::string& ConfigDir();
const std::string& Profile();

}  // namespace kavenor::cmd
