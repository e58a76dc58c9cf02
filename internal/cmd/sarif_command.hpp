// `kavenor sarif`: converts a findings bundle file into a SARIF 2.1.0 report
// file. Every failure ends the process with exit code 4.
#pragma once

#include <memory>
#include <string_view>

#include "internal/cmd/command.hpp"

namespace kavenor::cmd {

inline constexpr std::string_view kDefaultSARIFPath = ".artifacts/kavenor/kavenor.sarif";

std::unique_ptr<Command> newSARIFCommand();

}  // namespace kavenor::cmd
