// Workspace initialisation: the starter review configuration with its
// .gitignore, a state folder, configuration templates and the repository's
// ignore file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.hpp"

namespace kavenor::initcmd {

struct InitResult {
  std::string ConfigPath;
  std::string StateDir;
  std::string IgnorePath;
  std::vector<std::string> Templates;  // every template file, written or kept, in template order
  std::vector<std::string> Providers;  // the provider keys given
};

// Prepares the workspace below root ("." when empty), which must be the
// working directory or a folder below it. config_path and state_dir default
// to root/.config/kavenor/config.yaml and root/.config/kavenor/state. Files
// that exist are kept unless force is set; the configuration lists the given
// provider keys. Paths init picks itself are written following only
// symlinks that stay inside the working directory; paths given are written
// as given. Stops at the first failure of
// the file system and returns it unchanged; what was written before stays.
errors::Result<InitResult> InitWorkspace(std::string_view root, std::string_view config_path,
                                         std::string_view state_dir, bool force,
                                         const std::vector<std::string>& provider_keys);

// One file of ready-made configuration fragments.
struct configTemplate {
  std::string name;
  std::string content;
};

// The starter configuration for the given keys ("copilot-acp" alone when
// there are none).
std::string composeConfig(const std::vector<std::string>& provider_keys);
// "copilot-acp" when listed, otherwise the first key.
std::string selectedDefaultProvider(const std::vector<std::string>& provider_keys);
// The provider type a discovered key stands for.
std::string providerTypeForKey(std::string_view key);
// The three template files, in the order they are written.
std::vector<configTemplate> configTemplates();

}  // namespace kavenor::initcmd
