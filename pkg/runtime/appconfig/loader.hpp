// Layered settings: built-in defaults, the configuration file (after
// environment substitution), the selected profile and environment
// overrides of the application sections, as one settings tree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"
#include "pkg/runtime/appconfig/environment.hpp"
#include "pkg/runtime/appconfig/settings.hpp"

namespace kavenor::appconfig {

struct LoaderOptions {
  // Names the application folder of the search paths, the core layout's file
  // name and the application section of the overrides; must not be blank.
  std::string AppName;
  // Prefix of override variables; the application name when blank.
  std::string EnvPrefix;
  // Read before the file and never expanded; may be empty.
  std::string DefaultsYAML;
  // The application-folder layout of search paths; false selects the core
  // layout.
  bool UseAppConfigDir = false;
};

struct ResolvedSettings {
  // Keys are lower-case except inside data maps; nulls and empty objects are
  // absent at every depth.
  Object Settings;
  // The profile in force: the requested one, or "default".
  std::string Profile;
};

// Largest configuration file read; configurations are a few kilobytes.
inline constexpr size_t kMaxConfigFileBytes = 1 << 20;

errors::Result<ResolvedSettings> LoadResolvedSettings(std::string_view working_dir, std::string_view config_dir,
                                                      std::string_view profile, const LoaderOptions& options,
                                                      const EnvLookup& env = ProcessEnv());

}  // namespace kavenor::appconfig
