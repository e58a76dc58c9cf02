/*
 * Builds the version command; its run callback writes one line to the command's own output and
 * returns that write's status as the result.
 */
#include <fmt/format.h>

#include "internal/cmd/root.hpp"
#include "internal/version/version.hpp"

namespace kavenor::cmd {

std::unique_ptr<Command> newVersionCommand() {
  auto cmd = std::make_unique<Command>("version", "Print the Kavenor version");
  cmd->SetRun([](Command& self, const std::vector<std::string>&) -> errors::Status {
    return self.Out().Write(fmt::format("kavenor {}\n", version::String()));
  });
  return cmd;
}

}  // namespace kavenor::cmd
