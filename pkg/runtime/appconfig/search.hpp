// Where a configuration file is looked for, and which candidate is taken.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.hpp"
#include "pkg/runtime/appconfig/environment.hpp"

namespace kavenor::appconfig {

// Application-folder layout: with a configuration directory D (taken below
// the working directory when relative), D/<app>/config.yaml and
// D/config.yaml; then <working dir>/.config/<app>/config.yaml. De-duplicated.
std::vector<std::string> SearchedAppConfigDirPaths(std::string_view working_dir, std::string_view config_dir,
                                                   std::string_view app_name);

// Core layout: for each de-duplicated root (D, <working dir>/.ulvar, the
// global root) <root>/<app>.yaml and <root>/config.yaml.
std::vector<std::string> CoreConfigPaths(std::string_view working_dir, std::string_view config_dir,
                                         std::string_view app_name, const EnvLookup& env);

// Trims and cleans each path, dropping empty ones, "." and repeats; the
// first occurrence keeps its place.
std::vector<std::string> DedupePaths(const std::vector<std::string>& paths);

struct ConfigFileSelection {
  std::string path;  // the first candidate that exists; empty when none does
  bool found = false;
  std::vector<std::string> candidates;
};

// Tries the candidates in order. Only "does not exist" skips a candidate;
// any other failure to examine one ends the search with
// "stat config file %q: %w".
errors::Result<ConfigFileSelection> SelectConfigFile(std::vector<std::string> candidates);

}  // namespace kavenor::appconfig
