#include "internal/cmd/init_command.hpp"

#include <fmt/format.h>

#include "internal/initcmd/initcmd.hpp"
#include "internal/provider/provider.hpp"
#include "pkg/files/files.hpp"

namespace kavenor::cmd {
namespace {

errors::Status initWorkspace(const Command& cmd) {
  const errors::Result<std::string> working_dir = files::Getwd();
  if (!working_dir) return errors::Fail(working_dir.error());
  const std::string config_path = cmd.GetString("config").value_or("");
  const std::string state_dir = cmd.GetString("state").value_or("");
  const bool force = cmd.GetBool("force").value_or(false);

  std::vector<std::string> keys;
  for (provider::DetectedProvider& row : provider::AutodetectProviders()) keys.push_back(std::move(row.Key));

  const errors::Result<initcmd::InitResult> result =
      initcmd::InitWorkspace(*working_dir, config_path, state_dir, force, keys);
  if (!result) return errors::Fail(result.error());
  return cmd.Out().Write(fmt::format("initialized kavenor workspace at {}\n", result->ConfigPath));
}

}  // namespace

std::unique_ptr<Command> newInitCommand() {
  auto command = std::make_unique<Command>("init", "Generate starter workspace configuration");
  command->Options().AddString("config", "", "Path to write repo config (defaults to .config/kavenor/config.yaml)");
  command->Options().AddString("state", "", "State directory for local cache (defaults to .config/kavenor/state)");
  command->Options().AddBool("force", false, "Overwrite existing files");
  command->SetRun([](Command& cmd, const std::vector<std::string>&) { return initWorkspace(cmd); });
  return command;
}

}  // namespace kavenor::cmd
