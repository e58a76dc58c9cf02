/*
 * Builds one settings tree by laying sources over each other, later ones winning: embedded
 * defaults, the expanded file, the chosen profile, then environment variables.
 * LoadResolvedSettings picks the file and runs the steps in that order on a single mutable tree.
 * Lookups of profiles and override names use a pruned form of the tree, while changes go to the
 * tree itself. The first failing step ends the load with an error, so no partly built settings are
 * returned.
 */
#include "pkg/runtime/appconfig/loader.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pkg/files/files.hpp"
#include "pkg/runtime/appconfig/expand_env.hpp"
#include "pkg/runtime/appconfig/search.hpp"
#include "pkg/runtime/appconfig/yaml_tree.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::appconfig {
namespace {

// Parses the defaults first and merges the file over them. The defaults go to the parser as
// written, while the file passes through ExpandEnv.
errors::Result<Object> loadLayeredConfig(const ConfigFileSelection& selection, const LoaderOptions& options,
                                         const EnvLookup& env) {
  Object tree;
  if (!options.DefaultsYAML.empty()) {
    errors::Result<Object> defaults = ParseYAML(options.DefaultsYAML);
    if (!defaults) return errors::Fail(errors::Wrap(defaults.error(), "parse yaml in embedded defaults"));
    tree = std::move(*defaults);
  }
  // With no file the defaults alone are the result; the caller has already refused the case where
  // both are missing.
  if (!selection.found) return tree;

  const std::string quoted = text::Quote(selection.path);
  // A pipe or device in place of the file (a checked-in symlink can point
  // anywhere) would block the read or never end; only a regular file or a
  // directory, whose read fails at once, is opened.
  errors::Result<files::FileKind> kind = files::Stat(selection.path);
  // A failed Stat is not reported here; the code goes on to the read, whose error carries the
  // path.
  if (kind && *kind == files::FileKind::kOther) {
    return errors::Fail(errors::Errorf("read config file {}: not a regular file", quoted));
  }
  errors::Result<std::string> raw = files::ReadFile(selection.path, kMaxConfigFileBytes);
  if (!raw) return errors::Fail(errors::Wrap(raw.error(), fmt::format("read config file {}", quoted)));
  // The expansion is bounded too: a few references to a long variable could
  // otherwise multiply a small file into gigabytes.
  errors::Result<std::string> expanded = ExpandEnv(*raw, env, kMaxConfigFileBytes);
  // Expansion works on the raw text before YAML sees it. References inside YAML comments therefore
  // count too, and a substituted "5" can be read as a number.
  if (!expanded) return errors::Fail(errors::Wrap(expanded.error(), fmt::format("expand config file {}", quoted)));
  errors::Result<Object> file = ParseYAML(*expanded);
  if (!file) return errors::Fail(errors::Wrap(file.error(), fmt::format("parse config file {}", quoted)));
  Merge(tree, *file);
  return tree;
}

// Looks the profile up in the pruned settings, so a profile written as an
// empty map does not exist, and merges it over the layered tree.
errors::Result<std::string> applyProfileOverlay(Object& tree, const Object& settings, std::string_view requested) {
  std::string name = text::TrimSpace(requested);
  // Whether the name was left blank matters later: a missing "default" is accepted when implied
  // but is an error when asked for by name.
  const bool implicit = name.empty();
  if (implicit) name = "default";

  const Value* profiles = Find(settings, "profiles");
  // Without a profiles section any requested name is accepted and returned trimmed, so " ci "
  // gives "ci" and changes nothing.
  if (profiles == nullptr) return name;
  if (!profiles->is_object()) {
    return errors::Fail(errors::Errorf("top-level key {} must be an object", text::Quote("profiles")));
  }
  // Keys are lower-case, so a name written with capitals is not found.
  const Value* selected = Find(profiles->AsObject(), name);
  if (selected == nullptr) {
    if (implicit) return name;
    return errors::Fail(errors::Errorf("top-level profile {} not found", text::Quote(name)));
  }
  if (!selected->is_object()) return errors::Fail(errors::Errorf("top-level profiles.{} must be an object", name));
  // The overlay leaves the "profiles" section in the tree, so callers still see it in the final
  // settings.
  Merge(tree, selected->AsObject());
  return name;
}

// Walks the section recursively and collects dotted paths: {providers: {fast: {model: m}}, keep:
// k} yields "providers.fast.model" and "keep". Lists and scalars end a path, and a blank key is
// skipped with whatever lies below it.
void leafPaths(const Object& section, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& [raw_key, value] : section) {
    std::string key = text::TrimSpace(raw_key);
    if (key.empty()) continue;
    std::string path = prefix.empty() ? key : prefix + "." + key;
    if (value.is_object() && !value.AsObject().empty()) {
      leafPaths(value.AsObject(), path, out);
    } else {
      out.push_back(std::move(path));
    }
  }
}

// Goes from settings to variables, not the other way round: a variable name is formed for each
// existing leaf and looked up. A variable that matches no leaf therefore adds nothing.
void applyAppEnvOverrides(Object& tree, const std::string& app_name, std::string_view env_prefix,
                          const EnvLookup& env) {
  std::string prefix = text::ToUpper(text::TrimSpace(env_prefix));
  if (prefix.empty()) prefix = text::ToUpper(app_name);
  if (prefix.empty()) return;
  // This is a separate object, so the pointers into it stay valid while SetPath changes the tree.
  const Object settings = Pruned(tree);
  if (settings.empty()) return;

  // The section is not part of the variable name, so one variable overrides the same leaf in both
  // sections.
  for (const std::string& section : {app_name, std::string("runtime")}) {
    const Value* value = Find(settings, section);
    if (value == nullptr || !value->is_object()) continue;
    std::vector<std::string> leaves;
    leafPaths(value->AsObject(), "", leaves);
    for (const std::string& leaf : leaves) {
      std::string variable = prefix + "_" + text::ToUpper(leaf);
      // With prefix KAVENOR the leaf "providers.fast.openai.model" becomes
      // KAVENOR_PROVIDERS_FAST_OPENAI_MODEL.
      std::replace(variable.begin(), variable.end(), '.', '_');
      std::optional<std::string> override_value = env(variable);
      // A variable set to an empty string counts as unset, so it cannot blank out a setting.
      if (!override_value || override_value->empty()) continue;
      SetPath(tree, section + "." + leaf, Value(*override_value));
    }
  }
}

}  // namespace

errors::Result<ResolvedSettings> LoadResolvedSettings(std::string_view working_dir, std::string_view config_dir,
                                                      std::string_view profile, const LoaderOptions& options,
                                                      const EnvLookup& env) {
  const std::string app_name = text::TrimSpace(options.AppName);
  if (app_name.empty()) return errors::Fail(errors::New("app name is required"));

  std::vector<std::string> candidates = options.UseAppConfigDir
                                            ? SearchedAppConfigDirPaths(working_dir, config_dir, app_name)
                                            : CoreConfigPaths(working_dir, config_dir, app_name, env);
  errors::Result<ConfigFileSelection> selection = SelectConfigFile(std::move(candidates));
  if (!selection) return errors::Fail(selection.error());
  // A missing file is an error only when there are no defaults to fall back on; the message lists
  // the paths tried.
  if (!selection->found && options.DefaultsYAML.empty()) {
    return errors::Fail(
        errors::Errorf("runtime config not found; looked for: {}", fmt::join(selection->candidates, ", ")));
  }

  errors::Result<Object> tree = loadLayeredConfig(*selection, options, env);
  if (!tree) return errors::Fail(tree.error());
  errors::Result<std::string> profile_name = applyProfileOverlay(*tree, Pruned(*tree), profile);
  if (!profile_name) return errors::Fail(profile_name.error());
  // Runs after the profile so that a variable also wins over a value the profile has set.
  applyAppEnvOverrides(*tree, app_name, options.EnvPrefix, env);
  // Pruned once more at the end, so nulls and empty objects brought in by the merges do not reach
  // the caller.
  return ResolvedSettings{Pruned(*tree), std::move(*profile_name)};
}

}  // namespace kavenor::appconfig
