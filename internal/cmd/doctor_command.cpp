/*
 * Defines the doctor command, runs its checks in a fixed order and prints their result. A
 * configuration that fails to load ends the run with one error line; otherwise the lines of the
 * provider, platform and workspace checks are gathered in one list. The selected-provider and
 * platform checks also return failures, which are kept apart from the lines. The report is written
 * first, and the failures then become the returned error that carries the exit code.
 */
#include "internal/cmd/doctor_command.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/cmd/exit.hpp"
#include "internal/cmd/root.hpp"
#include "internal/provider/provider.hpp"
#include "pkg/files/files.hpp"

namespace kavenor::cmd {
namespace {

// The operating system this program was built for, as a build target name.
constexpr std::string_view kTargetOS =
#if defined(__linux__)
    "linux";
#elif defined(__APPLE__)
    "darwin";
#elif defined(_WIN32)
    "windows";
#elif defined(__FreeBSD__)
    "freebsd";
#else
    "unknown";
#endif

void append(std::vector<std::string>& lines, std::vector<std::string> more) {
  lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Errors in reading the mode, the working directory or the configuration path return at once,
// before any report is printed.
errors::Status runDoctor(const Command& cmd) {
  const errors::Result<std::string> mode = cmd.GetString("mode");
  if (!mode) return errors::Fail(mode.error());
  const errors::Result<std::string> working_dir = files::Getwd();
  if (!working_dir) return errors::Fail(working_dir.error());
  const rootOptions root = readRootOptions(cmd);
  const errors::Result<config::ConfigPath> config_path = config::ResolveConfigPath(*working_dir, root.ConfigDir);
  if (!config_path) return errors::Fail(config_path.error());

  // Without a configuration file the checks run on a default Config, and diagnoseWorkspace adds
  // the warning that the file is missing.
  config::Config cfg;
  if (config_path->Exists) {
    errors::Result<config::LoadedConfig> loaded = config::LoadConfigWithMetadata(*working_dir, root.ConfigDir, root.Profile);
    if (!loaded) {
      const std::string failure = loaded.error().Text();
      return printDoctorResult(cmd, {"error: config validation failed: " + failure}, {failure});
    }
    cfg = std::move(loaded->Config);
  }

  std::vector<std::string> lines = provider::Diagnostics();
  append(lines, diagnoseProviderConfig(cfg));
  // The configuration is copied into this call rather than moved, because the platform check below
  // still needs it.
  DoctorCheck selected = diagnoseSelectedProvider(*working_dir, requiresProviderAuth(*mode), cfg);
  append(lines, std::move(selected.lines));
  DoctorCheck platform = diagnosePlatformAuth(*mode, cfg);
  append(lines, std::move(platform.lines));
  append(lines, diagnoseWorkspace(cmd.Context(), config_path->Path));

  // Failures are joined in the order their lines appear in the report: selected provider first,
  // then platform.
  std::vector<std::string> failures = std::move(selected.failures);
  append(failures, std::move(platform.failures));
  return printDoctorResult(cmd, lines, failures);
}

}  // namespace

errors::Status printDoctorResult(const Command& cmd, const std::vector<std::string>& lines,
                                 const std::vector<std::string>& failures) {
  std::string report = fmt::format("doctor runtime: goos={}\n", kTargetOS);
  for (const std::string& line : lines) {
    report += line;
    report.push_back('\n');
  }
  // A failed write is returned as it is and hides any check failures, so such a run does not end
  // with the configuration exit code.
  if (auto written = cmd.Out().Write(report); !written) return written;
  if (failures.empty()) return {};
  return errors::Fail(withExitCode(kExitConfig, errors::Errorf("doctor failures: {}", fmt::join(failures, "; "))));
}

std::unique_ptr<Command> newDoctorCommand() {
  auto command = std::make_unique<Command>("doctor", "Validate local runtime and environment");
  command->Options().AddString("mode", "local",
                               "Validate mode-specific platform authorization for local, github, gitlab, or ado");
  command->SetRun([](Command& cmd, const std::vector<std::string>&) { return runDoctor(cmd); });
  return command;
}

}  // namespace kavenor::cmd
