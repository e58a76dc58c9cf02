/*
 * Runs the whole path from search to finished configuration. The working directory is made
 * absolute first, since both the file search and the settings loader start from it. The merged
 * settings are then checked raw, decoded into the record, overridden from the environment,
 * normalised and validated, in that order. The first step to fail ends the load and its error is
 * returned, so a caller never receives a half-prepared configuration.
 */
#include <string>
#include <string_view>
#include <utility>

#include "internal/config/config.hpp"
#include "internal/config/internal.hpp"
#include "pkg/files/files.hpp"
#include "pkg/runtime/appconfig/loader.hpp"
#include "pkg/runtime/appconfig/search.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::config {
namespace {

constexpr std::string_view kAppName = "kavenor";

errors::Result<std::string> resolveWorkingDir(std::string_view working_dir) {
  if (text::TrimSpace(working_dir).empty()) {
    errors::Result<std::string> cwd = files::Getwd();
    if (!cwd) return errors::Fail(errors::Wrap(cwd.error(), "get current working directory"));
    return files::Clean(*cwd);
  }
  if (files::IsAbs(working_dir)) return files::Clean(working_dir);
  errors::Result<std::string> cwd = files::Getwd();
  if (!cwd) return errors::Fail(cwd.error());
  // A relative directory is taken from the process's current one: "sub" under "/w" becomes
  // "/w/sub".
  return files::Join(*cwd, working_dir);
}

}  // namespace

errors::Result<ConfigPath> ResolveConfigPath(std::string_view working_dir, std::string_view config_dir) {
  errors::Result<appconfig::ConfigFileSelection> selection =
      appconfig::SelectConfigFile(appconfig::SearchedAppConfigDirPaths(working_dir, config_dir, kAppName));
  if (!selection) return errors::Fail(selection.error());
  if (selection->found) return ConfigPath{selection->path, true};
  // With no candidates, back() below would be undefined; the caller gets an empty path marked as
  // missing instead.
  if (selection->candidates.empty()) return ConfigPath{};
  return ConfigPath{selection->candidates.back(), false};
}

errors::Result<LoadedConfig> LoadConfigWithMetadata(std::string_view working_dir, std::string_view config_dir,
                                                    std::string_view profile, const appconfig::EnvLookup& env) {
  errors::Result<std::string> wd = resolveWorkingDir(working_dir);
  if (!wd) return errors::Fail(wd.error());
  // This result only supplies the path reported in LoadedConfig; the settings themselves come from
  // LoadResolvedSettings below. A missing file is therefore no error at this point.
  errors::Result<ConfigPath> path = ResolveConfigPath(*wd, config_dir);
  if (!path) return errors::Fail(path.error());

  std::string selected_profile = text::TrimSpace(profile);
  // The argument wins over the variable, and a blank argument counts as not given.
  if (selected_profile.empty()) selected_profile = text::TrimSpace(env("KAVENOR_PROFILE").value_or(""));

  const appconfig::LoaderOptions options{std::string(kAppName), "KAVENOR", std::string(DefaultConfigYAML()), true};
  errors::Result<appconfig::ResolvedSettings> settings =
      appconfig::LoadResolvedSettings(*wd, text::TrimSpace(config_dir), selected_profile, options, env);
  if (!settings) return errors::Fail(settings.error());
  // Must precede decoding, which moves the settings away.
  if (errors::Status status = validateRawSettings(settings->Settings); !status) return errors::Fail(status.error());

  LoadedConfig loaded;
  if (errors::Status status = appconfig::DecodeSettings(std::move(settings->Settings), loaded.Config); !status) {
    return errors::Fail(errors::Wrap(status.error(), "decode config"));
  }
  // Overrides come before Normalize and Validate so that values from the environment are brought
  // into canonical form and checked like those from the file.
  if (errors::Status status = loaded.Config.ApplyEnvOverrides(env); !status) return errors::Fail(status.error());
  if (errors::Status status = loaded.Config.Normalize(); !status) return errors::Fail(status.error());
  if (errors::Status status = loaded.Config.Validate(); !status) return errors::Fail(status.error());
  loaded.Profile = std::move(settings->Profile);
  loaded.Path = std::move(path->Path);
  return loaded;
}

errors::Result<Config> LoadConfig(std::string_view working_dir, std::string_view config_dir, std::string_view profile,
                                  const appconfig::EnvLookup& env) {
  errors::Result<LoadedConfig> loaded = LoadConfigWithMetadata(working_dir, config_dir, profile, env);
  if (!loaded) return errors::Fail(loaded.error());
  // The explicit move is needed: a member of a local result is not moved implicitly on return, so
  // the whole record would be copied.
  return std::move(loaded->Config);
}

}  // namespace kavenor::config
