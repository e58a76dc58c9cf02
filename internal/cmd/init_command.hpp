// `kavenor init`: writes the starter workspace below the current directory,
// listing the providers whose agent programs are on PATH. Every failure
// keeps exit code 1.
#pragma once

#include <memory>

#include "internal/cmd/command.hpp"

namespace kavenor::cmd {

std::unique_ptr<Command> newInitCommand();

}  // namespace kavenor::cmd
