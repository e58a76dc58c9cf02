#include "internal/initcmd/initcmd.hpp"

#include "pkg/files/files.hpp"

namespace kavenor::initcmd {
namespace {

constexpr std::string_view kIgnoreFileContent =
    "# Kavenor generated ignore file\n"
    "*.lock\n"
    "bin/\n"
    "dist/\n"
    ".artifacts/\n";

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// The workspace is usually a repository checkout, which may hold a symlink
// at any of these paths: the write never follows one, and a reader never
// sees a half-written file.
errors::Status writeWorkspaceFile(const std::string& path, std::string_view content) {
  return files::WriteFileAtomic(path, content, kFileMode);
}

// A path that cannot be examined counts as missing: the write then either
// succeeds or reports why the path is unusable.
errors::Status writeIfMissing(const std::string& path, std::string_view content, bool force) {
  if (!force) {
    const errors::Result<files::FileKind> kind = files::Stat(path);
    if (kind && *kind != files::FileKind::kMissing) return {};
  }
  return writeWorkspaceFile(path, content);
}

}  // namespace

errors::Result<InitResult> InitWorkspace(std::string_view root_dir, std::string_view config_path,
                                         std::string_view state_dir, bool force,
                                         const std::vector<std::string>& provider_keys) {
  const std::string root = root_dir.empty() ? std::string(".") : std::string(root_dir);
  InitResult result;
  result.ConfigPath = config_path.empty() ? files::Join(root, ".config/kavenor/config.yaml") : std::string(config_path);
  result.StateDir = state_dir.empty() ? files::Join(root, ".config/kavenor/state") : std::string(state_dir);
  result.IgnorePath = files::Join(root, ".kavenorignore");
  const std::string config_dir = files::Dir(result.ConfigPath);
  const std::string templates_dir = files::Join(config_dir, "templates");

  if (auto made = files::MkdirAll(config_dir, kFolderMode); !made) return errors::Fail(made.error());
  if (auto made = files::MkdirAll(result.StateDir, kFolderMode); !made) return errors::Fail(made.error());
  if (auto written = writeIfMissing(result.ConfigPath, composeConfig(provider_keys), force); !written) {
    return errors::Fail(written.error());
  }
  if (auto written = writeIfMissing(files::Join(config_dir, ".gitignore"), "state/\n", force); !written) {
    return errors::Fail(written.error());
  }
  if (auto made = files::MkdirAll(templates_dir, kFolderMode); !made) return errors::Fail(made.error());
  for (const configTemplate& file : configTemplates()) {
    std::string path = files::Join(templates_dir, file.name);
    if (auto written = writeIfMissing(path, file.content, force); !written) return errors::Fail(written.error());
    result.Templates.push_back(std::move(path));
  }
  if (auto written = writeIfMissing(result.IgnorePath, kIgnoreFileContent, force); !written) {
    return errors::Fail(written.error());
  }
  result.Providers = provider_keys;
  return result;
}

}  // namespace kavenor::initcmd
