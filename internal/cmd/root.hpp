// The top of the command tree and its persistent options.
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

// The root's persistent options as the command line gave them; every
// command that loads the configuration reads them through this record.
struct rootOptions {
  std::string ConfigDir;  // --config-dir, empty by default
  std::string Profile;    // --profile, empty by default
};

// The values of --config-dir and --profile that reach cmd from the root.
rootOptions readRootOptions(const Command& cmd);

}  // namespace kavenor::cmd
