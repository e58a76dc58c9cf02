/*
 * Builds ordered lists of places where a configuration file may lie and picks the first one that
 * exists. Both list builders start from the directory ConfigDirRoot resolves, so an explicitly
 * given directory outranks the places derived from the working directory or the environment.
 * DedupePaths keeps the first occurrence, which preserves that ranking. SelectConfigFile takes
 * such a list and is the one step here that examines files.
 */
#include "pkg/runtime/appconfig/search.hpp"

#include <set>
#include <utility>

#include "pkg/files/files.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::appconfig {
namespace {

// The trimmed configuration directory, below the working directory when it
// is relative; empty when none was given.
std::string ConfigDirRoot(std::string_view working_dir, std::string_view config_dir) {
  std::string dir = text::TrimSpace(config_dir);
  if (dir.empty()) return dir;
  if (!files::IsAbs(dir) && !working_dir.empty()) return files::Join(working_dir, dir);
  return dir;
}

// A blank variable counts as unset, so XDG_CONFIG_HOME holding spaces falls through to HOME.
// HOME=/home/u gives /home/u/.config/ulvar. An empty result tells CoreConfigPaths to leave the
// global root out.
std::string GlobalConfigRoot(const EnvLookup& env) {
  if (std::optional<std::string> xdg = env("XDG_CONFIG_HOME")) {
    std::string trimmed = text::TrimSpace(*xdg);
    if (!trimmed.empty()) return files::Join(trimmed, "ulvar");
  }
  if (std::optional<std::string> home = env("HOME")) {
    std::string trimmed = text::TrimSpace(*home);
    if (!trimmed.empty()) return files::Join(files::Join(trimmed, ".config"), "ulvar");
  }
  return {};
}

}  // namespace

std::vector<std::string> DedupePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    std::string trimmed = text::TrimSpace(path);
    if (trimmed.empty()) continue;
    std::string cleaned = files::Clean(trimmed);
    // The cleaned form is compared, and insert reports false for one already seen, so the test and
    // the recording are a single step.
    if (cleaned == "." || !seen.insert(cleaned).second) continue;
    out.push_back(std::move(cleaned));
  }
  return out;
}

std::vector<std::string> SearchedAppConfigDirPaths(std::string_view working_dir, std::string_view config_dir,
                                                   std::string_view app_name) {
  std::vector<std::string> paths;
  if (std::string dir = ConfigDirRoot(working_dir, config_dir); !dir.empty()) {
    paths.push_back(files::Join(files::Join(dir, app_name), "config.yaml"));
    paths.push_back(files::Join(dir, "config.yaml"));
  }
  if (!working_dir.empty()) {
    paths.push_back(files::Join(files::Join(files::Join(working_dir, ".config"), app_name), "config.yaml"));
  }
  // The finished paths are compared, not the roots: with D equal to /w/.config and working
  // directory /w, the first and third entries are the same file.
  return DedupePaths(paths);
}

std::vector<std::string> CoreConfigPaths(std::string_view working_dir, std::string_view config_dir,
                                         std::string_view app_name, const EnvLookup& env) {
  std::vector<std::string> roots;
  if (std::string dir = ConfigDirRoot(working_dir, config_dir); !dir.empty()) roots.push_back(dir);
  if (!working_dir.empty()) roots.push_back(files::Join(working_dir, ".ulvar"));
  if (std::string global = GlobalConfigRoot(env); !global.empty()) roots.push_back(global);
  std::vector<std::string> paths;
  // Both names under one root come before the next root, so a general config.yaml in an earlier
  // root beats an app-specific file in a later one.
  for (const std::string& root : DedupePaths(roots)) {
    paths.push_back(files::Join(root, std::string(app_name) + ".yaml"));
    paths.push_back(files::Join(root, "config.yaml"));
  }
  return paths;
}

errors::Result<ConfigFileSelection> SelectConfigFile(std::vector<std::string> candidates) {
  ConfigFileSelection selection;
  for (const std::string& candidate : candidates) {
    errors::Result<files::FileKind> kind = files::Stat(candidate);
    if (!kind) {
      // Skipping a file that exists but cannot be examined would silently let a lower-ranked file
      // take effect.
      return errors::Fail(errors::Wrap(kind.error(), fmt::format("stat config file {}", text::Quote(candidate))));
    }
    if (*kind == files::FileKind::kMissing) continue;
    selection.path = candidate;
    selection.found = true;
    break;
  }
  // Moved after the loop, because the loop still refers to its elements; path already holds its
  // own copy.
  selection.candidates = std::move(candidates);
  return selection;
}

}  // namespace kavenor::appconfig
