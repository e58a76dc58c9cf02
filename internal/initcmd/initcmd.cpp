#include "internal/initcmd/initcmd.hpp"

#include "pkg/files/files.hpp"
#include "pkg/files/nofollow.hpp"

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

// How the files of one path are made. The workspace is usually a repository
// checkout, which may hold a symlink at any path init picks itself: those
// are made following only links that stay inside the folder init runs in
// (a dotfile repository's linked .config), so a planted one never sends a
// write outside the workspace. A path the user names is written as given.
// Either way a file is replaced whole, never left half-written.
class PathWriter {
 public:
  explicit PathWriter(bool user_given) : user_given_(user_given) {}

  errors::Status MakeFolder(const std::string& path) const {
    return user_given_ ? files::MkdirAll(path, kFolderMode) : files::MkdirAllInWorkDir(path);
  }

  // A path that cannot be examined counts as missing: the write then either
  // succeeds or says why the path is unusable.
  errors::Status WriteIfMissing(const std::string& path, std::string_view content, bool force) const {
    if (!force) {
      const errors::Result<files::FileKind> kind = files::Stat(path);
      if (kind && *kind != files::FileKind::kMissing) return {};
    }
    return user_given_ ? files::WriteFileAtomic(path, content, kFileMode)
                       : files::WriteFileInWorkDir(path, content, kFileMode);
  }

 private:
  bool user_given_;
};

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
  const PathWriter config_files(!config_path.empty());
  const PathWriter state_files(!state_dir.empty());
  const PathWriter root_files(false);

  if (auto made = config_files.MakeFolder(config_dir); !made) return errors::Fail(made.error());
  if (auto made = state_files.MakeFolder(result.StateDir); !made) return errors::Fail(made.error());
  if (auto written = config_files.WriteIfMissing(result.ConfigPath, composeConfig(provider_keys), force); !written) {
    return errors::Fail(written.error());
  }
  if (auto written = config_files.WriteIfMissing(files::Join(config_dir, ".gitignore"), "state/\n", force);
      !written) {
    return errors::Fail(written.error());
  }
  if (auto made = config_files.MakeFolder(templates_dir); !made) return errors::Fail(made.error());
  for (const configTemplate& file : configTemplates()) {
    std::string path = files::Join(templates_dir, file.name);
    if (auto written = config_files.WriteIfMissing(path, file.content, force); !written) {
      return errors::Fail(written.error());
    }
    result.Templates.push_back(std::move(path));
  }
  if (auto written = root_files.WriteIfMissing(result.IgnorePath, kIgnoreFileContent, force); !written) {
    return errors::Fail(written.error());
  }
  result.Providers = provider_keys;
  return result;
}

}  // namespace kavenor::initcmd
