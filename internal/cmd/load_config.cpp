#include "internal/cmd/load_config.hpp"

#include <string>

#include "internal/cmd/exit.hpp"
#include "pkg/files/files.hpp"

namespace kavenor::cmd {

errors::Result<config::Config> loadRequiredConfig(const rootOptions& root) {
  return loadRequiredConfig(root.ConfigDir, root.Profile, appconfig::ProcessEnv());
}

errors::Result<config::Config> loadRequiredConfig(std::string_view config_dir, std::string_view profile,
                                                  const appconfig::EnvLookup& env) {
  errors::Result<std::string> cwd = files::Getwd();
  if (!cwd) return errors::Fail(withExitCode(kExitConfig, cwd.error()));
  errors::Result<config::Config> loaded = config::LoadConfig(*cwd, config_dir, profile, env);
  if (!loaded) return errors::Fail(withExitCode(kExitConfig, loaded.error()));
  return loaded;
}

}  // namespace kavenor::cmd
