/*
 * Runs InitWorkspace in temporary folders and compares everything it leaves on disk with golden
 * files. Most tests enter the temporary root first, because the root must be the working directory
 * or lie below it, then take the whole tree as a map and compare it in one step, so a stray or
 * absent entry fails as well as wrong content. The rest covers repeated and forced runs, paths
 * given by the user, failures half-way and symlinks that lead out of the workspace or stay inside
 * it.
 */
#include "internal/initcmd/initcmd.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/testutil/scoped_chdir.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::initcmd {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string rather than an
// error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// KAVENOR_TESTDATA_DIR must be defined by the build as a string with the path of the test data.
std::string Golden(const std::string& name) { return ReadFile(fs::path(KAVENOR_TESTDATA_DIR) / "golden" / name); }

// Everything below root: files with their content, folders with "<dir>".
std::map<std::string, std::string> Tree(const std::string& root) {
  // Keys are relative to root, so trees from different temporary folders can be compared.
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    tree[relative] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
  }
  return tree;
}

// The workspace a first run writes below an empty root, for the golden
// configuration given.
std::map<std::string, std::string> ExpectedWorkspace(const std::string& config_golden) {
  // Parent folders are listed too, since Tree reports every folder on the way down.
  return {
      {".config", "<dir>"},
      {".config/kavenor", "<dir>"},
      {".config/kavenor/config.yaml", Golden(config_golden)},
      {".config/kavenor/.gitignore", Golden("gitignore")},
      {".config/kavenor/state", "<dir>"},
      {".config/kavenor/templates", "<dir>"},
      {".config/kavenor/templates/hosted-openai-envsubst.yaml", Golden("templates/hosted-openai-envsubst.yaml")},
      {".config/kavenor/templates/platform-auth.yaml", Golden("templates/platform-auth.yaml")},
      {".config/kavenor/templates/profiles.yaml", Golden("templates/profiles.yaml")},
      {".kavenorignore", Golden("kavenorignore")},
  };
}

// One list of provider keys and the golden configuration it must produce; the other files do not
// depend on the keys.
struct GoldenCase {
  std::string name;
  std::vector<std::string> keys;
  std::string config_golden;
};

// GoogleTest finds this by argument type and prints the name in failures instead of the members.
void PrintTo(const GoldenCase& test, std::ostream* out) { *out << test.name; }

// Clears the umask for its lifetime, so the modes on disk are the ones asked for.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which is kept for the destructor. The mask belongs to the
  // whole process, so it has to be put back for later tests.
  ScopedUmask() : previous_(::umask(0)) {}
  // A copy would restore the mask a second time, possibly while the original is still in use.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

class InitGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

// A first run in an empty folder: checks the tree, the paths reported in the result and the mode
// of every file and folder.
TEST_P(InitGoldenTest, WritesTheWorkspace) {
  const GoldenCase& test = GetParam();
  testutil::TempDir root;
  testutil::ScopedChdir chdir(root.path());
  // Must be in place before the run: under a mask of 077, for example, a folder asked for with
  // 0755 would end up as 0700.
  ScopedUmask umask;

  // Empty configuration and state paths select the defaults below root.
  const errors::Result<InitResult> result = InitWorkspace(root.path(), "", "", false, test.keys);

  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(Tree(root.path()), ExpectedWorkspace(test.config_golden));
  EXPECT_EQ(result->ConfigPath, root / ".config/kavenor/config.yaml");
  EXPECT_EQ(result->StateDir, root / ".config/kavenor/state");
  EXPECT_EQ(result->IgnorePath, root / ".kavenorignore");
  EXPECT_THAT(result->Templates, ::testing::ElementsAre(root / ".config/kavenor/templates/hosted-openai-envsubst.yaml",
                                                        root / ".config/kavenor/templates/platform-auth.yaml",
                                                        root / ".config/kavenor/templates/profiles.yaml"));
  EXPECT_EQ(result->Providers, test.keys);
  for (const auto& [path, content] : Tree(root.path())) {
    struct stat st {};
    ASSERT_EQ(::stat((root / path).c_str(), &st), 0) << path;
    // The mask 0777 strips the file type bits from st_mode. The "<dir>" marker from Tree tells
    // which of the two modes applies.
    EXPECT_EQ(st.st_mode & 0777, content == "<dir>" ? 0755u : 0644u) << path;
  }
}

// The last argument names each test after its case, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Init, InitGoldenTest,
    ::testing::Values(
        GoldenCase{"hosted_only", {"openai-fast"}, "config-hosted-only.yaml"},
        // Copilot is the default whenever it is found, though listed second.
        GoldenCase{"copilot", {"openai-fast", "copilot-acp"}, "config-copilot.yaml"},
        GoldenCase{"gemini", {"openai-fast", "gemini-acp"}, "config-gemini.yaml"},
        GoldenCase{"every_program",
                   {"openai-fast", "copilot-acp", "gemini-acp", "claude-code-acp", "codex-acp"},
                   "config-every-program.yaml"},
        GoldenCase{"no_keys", {}, "config-no-keys.yaml"}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

TEST(InitWorkspaceTest, SecondRunChangesNothing) {
  testutil::TempDir root;
  testutil::ScopedChdir chdir(root.path());
  ASSERT_TRUE(InitWorkspace(root.path(), "", "", false, {"openai-fast"}));
  // The edit makes the file differ from anything init would write, so an overwrite shows up in the
  // content.
  root.Write(".config/kavenor/config.yaml", "version: v1\n# edited by hand\n");
  const std::map<std::string, std::string> before = Tree(root.path());
  std::map<std::string, fs::file_time_type> written_at;
  // Taken after the edit, for folders as well as files, so they describe the state the second run
  // must leave alone.
  for (const auto& [path, content] : before) written_at[path] = fs::last_write_time(root / path);

  // Other programs found this time: still nothing is rewritten.
  const errors::Result<InitResult> again =
      InitWorkspace(root.path(), "", "", false, {"openai-fast", "copilot-acp", "codex-acp"});

  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(Tree(root.path()), before);
  // Equal content is not enough: a file rewritten with the same text would keep the tree equal but
  // change its time. The folder times also reveal an entry added or replaced inside them.
  for (const auto& [path, time] : written_at) EXPECT_EQ(fs::last_write_time(root / path), time) << path;
  // Templates that were kept are still reported.
  EXPECT_EQ(again->Templates.size(), 3u);
}

// The decision to keep a file is made for each one separately: the configuration and one template
// survive while the files around them are created.
TEST(InitWorkspaceTest, WritesOnlyWhatIsMissingBesideAnExistingConfiguration) {
  testutil::TempDir root;
  testutil::ScopedChdir chdir(root.path());
  root.Write(".config/kavenor/config.yaml", "version: v1\n");
  root.Write(".config/kavenor/templates/profiles.yaml", "# mine\n");

  ASSERT_TRUE(InitWorkspace(root.path(), "", "", false, {"openai-fast"}));

  // Starts from a full first run and replaces the two entries that were there before.
  std::map<std::string, std::string> expected = ExpectedWorkspace("config-hosted-only.yaml");
  expected[".config/kavenor/config.yaml"] = "version: v1\n";
  expected[".config/kavenor/templates/profiles.yaml"] = "# mine\n";
  EXPECT_EQ(Tree(root.path()), expected);
}

// With force the edited files go back to their standard text, and the configuration is composed
// again for the new keys, which are those of the "copilot" golden case.
TEST(InitWorkspaceTest, ForceRewritesEveryFileForTheProvidersGiven) {
  testutil::TempDir root;
  testutil::ScopedChdir chdir(root.path());
  ASSERT_TRUE(InitWorkspace(root.path(), "", "", false, {"openai-fast"}));
  root.Write(".config/kavenor/.gitignore", "changed\n");
  root.Write(".kavenorignore", "changed\n");
  root.Write(".config/kavenor/templates/platform-auth.yaml", "changed\n");

  ASSERT_TRUE(InitWorkspace(root.path(), "", "", true, {"openai-fast", "copilot-acp"}));

  EXPECT_EQ(Tree(root.path()), ExpectedWorkspace("config-copilot.yaml"));
}

TEST(InitWorkspaceTest, ConfigElsewhereKeepsStateAndIgnoreFileUnderRoot) {
  testutil::TempDir root;
  testutil::ScopedChdir chdir(root.path());

  // An empty root means the working directory, and the expected paths show that no "./" is left in
  // front of them.
  const errors::Result<InitResult> result = InitWorkspace("", "custom/review.yaml", "", false, {"openai-fast"});

  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->ConfigPath, "custom/review.yaml");
  EXPECT_EQ(result->StateDir, ".config/kavenor/state");
  EXPECT_EQ(result->IgnorePath, ".kavenorignore");
  // The templates and the .gitignore follow the folder of the configuration, here "custom", not
  // the root.
  EXPECT_THAT(result->Templates, ::testing::ElementsAre("custom/templates/hosted-openai-envsubst.yaml",
                                                        "custom/templates/platform-auth.yaml",
                                                        "custom/templates/profiles.yaml"));
  const std::map<std::string, std::string> expected = {
      {".config", "<dir>"},
      {".config/kavenor", "<dir>"},
      {".config/kavenor/state", "<dir>"},
      {".kavenorignore", Golden("kavenorignore")},
      {"custom", "<dir>"},
      {"custom/review.yaml", Golden("config-hosted-only.yaml")},
      {"custom/.gitignore", Golden("gitignore")},
      {"custom/templates", "<dir>"},
      {"custom/templates/hosted-openai-envsubst.yaml", Golden("templates/hosted-openai-envsubst.yaml")},
      {"custom/templates/platform-auth.yaml", Golden("templates/platform-auth.yaml")},
      {"custom/templates/profiles.yaml", Golden("templates/profiles.yaml")},
  };
  EXPECT_EQ(Tree(root.path()), expected);
}

// Only the state path is given, so the configuration stays at its default place while the missing
// parents "cache" and "cache/kavenor" are made.
TEST(InitWorkspaceTest, StateFolderGivenIsCreatedWithItsParents) {
  testutil::TempDir root;
  testutil::ScopedChdir chdir(root.path());

  const errors::Result<InitResult> result =
      InitWorkspace(root.path(), "", root / "cache/kavenor/state", false, {"openai-fast"});

  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->StateDir, root / "cache/kavenor/state");
  EXPECT_TRUE(fs::is_directory(root / "cache/kavenor/state"));
  // The given folder replaces the default one; it is not created in addition.
  EXPECT_FALSE(fs::exists(root / ".config/kavenor/state"));
  // The .gitignore always names the default state folder beside it.
  EXPECT_EQ(ReadFile(root / ".config/kavenor/.gitignore"), "state/\n");
}

TEST(InitWorkspaceTest, FileSystemFailureIsReturnedUnchanged) {
  testutil::TempDir root;
  testutil::ScopedChdir chdir(root.path());
  // A plain file takes the place of the first folder init needs, so the run fails at its first
  // step.
  root.Write(".config", "a file where a folder belongs\n");

  const errors::Result<InitResult> result = InitWorkspace(root.path(), "", "", false, {"openai-fast"});

  ASSERT_FALSE(result);
  // The message names both the folder asked for and the part of the path that stopped it.
  EXPECT_EQ(result.error().Text(), "mkdir " + (root / ".config/kavenor") + ": open .config: not a directory");
}

TEST(InitWorkspaceTest, FailureKeepsWhatWasWrittenBefore) {
  testutil::TempDir root;
  testutil::ScopedChdir chdir(root.path());
  // The templates folder cannot be made, after the configuration and its
  // .gitignore are written.
  root.Write(".config/kavenor/templates", "a file where a folder belongs\n");

  const errors::Result<InitResult> result = InitWorkspace(root.path(), "", "", false, {"openai-fast"});

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(),
            "mkdir " + (root / ".config/kavenor/templates") + ": open .config/kavenor/templates: not a directory");
  // The configuration was complete before the failure and is not rolled back.
  EXPECT_EQ(ReadFile(root / ".config/kavenor/config.yaml"), Golden("config-hosted-only.yaml"));
  EXPECT_EQ(ReadFile(root / ".config/kavenor/.gitignore"), "state/\n");
  // The ignore file is written last, after the templates, so the run never got to it.
  EXPECT_FALSE(fs::exists(root / ".kavenorignore"));
}

// A symlink placed in the workspace before the run, where it points, and the error that must come
// back.
struct PlantedLinkCase {
  std::string name{};
  std::string link{};    // below the workspace
  std::string target{};  // below the folder outside it
  bool target_is_folder = false;
  std::string error{};  // "$ROOT" stands for the workspace
};

void PrintTo(const PlantedLinkCase& test, std::ostream* out) { *out << test.name; }

class PlantedLinkTest : public ::testing::TestWithParam<PlantedLinkCase> {};

// A checkout can hold a symlink at any path init writes; following one would
// let the repository make init create or overwrite files elsewhere.
TEST_P(PlantedLinkTest, NeverWritesOutsideTheWorkspace) {
  const PlantedLinkCase& test = GetParam();
  testutil::TempDir root;
  testutil::TempDir outside;
  testutil::ScopedChdir chdir(root.path());
  // Only folder targets are created. A link to a file is left dangling, so even without force the
  // path does not count as present and the write is attempted.
  if (test.target_is_folder) fs::create_directories(outside / test.target);
  // The link may sit several folders deep, and those folders must be real ones inside the
  // workspace.
  fs::create_directories(fs::path(root / test.link).parent_path());
  fs::create_symlink(outside / test.target, root / test.link);

  // Both runs use the same workspace, so the second starts with whatever the first wrote before it
  // stopped. Force must not get past the link either.
  for (const bool force : {false, true}) {
    const errors::Result<InitResult> result = InitWorkspace(root.path(), "", "", force, {"openai-fast"});

    ASSERT_FALSE(result) << "force=" << force;
    std::string error = test.error;
    // The temporary path is known only at run time. The 5 is the length of "$ROOT", which every
    // expected error has to contain.
    error.replace(error.find("$ROOT"), 5, root.path());
    EXPECT_EQ(result.error().Text(), error) << "force=" << force;
    // A file target must not have appeared, so the outside folder stays empty. A folder target was
    // created by the test itself, so there its own content is checked instead.
    EXPECT_TRUE(fs::is_empty(outside.path()) || (test.target_is_folder && fs::is_empty(outside / test.target)))
        << "force=" << force;
  }
}

// The cases cover folders and files that init creates at different steps. Errors start with
// "mkdir" for a linked folder and "write" for a linked file.
INSTANTIATE_TEST_SUITE_P(
    Init, PlantedLinkTest,
    ::testing::Values(
        PlantedLinkCase{
            .name = "configuration_folder",
            .link = ".config",
            .target = "elsewhere",
            .target_is_folder = true,
            .error = "mkdir $ROOT/.config/kavenor: .config is a symbolic link "
                     "that leaves the working directory",
        },
        PlantedLinkCase{
            .name = "state_folder",
            .link = ".config/kavenor/state",
            .target = "state",
            .target_is_folder = true,
            .error = "mkdir $ROOT/.config/kavenor/state: .config/kavenor/state is a symbolic link "
                     "that leaves the working directory",
        },
        PlantedLinkCase{
            .name = "configuration_file",
            .link = ".config/kavenor/config.yaml",
            .target = "victim.yaml",
            .error = "write $ROOT/.config/kavenor/config.yaml: .config/kavenor/config.yaml is a symbolic link "
                     "that leaves the working directory",
        },
        PlantedLinkCase{
            .name = "templates_folder",
            .link = ".config/kavenor/templates",
            .target = "templates",
            .target_is_folder = true,
            .error = "mkdir $ROOT/.config/kavenor/templates: .config/kavenor/templates is a symbolic link "
                     "that leaves the working directory",
        },
        PlantedLinkCase{
            .name = "ignore_file",
            .link = ".kavenorignore",
            .target = ".profile",
            .error = "write $ROOT/.kavenorignore: .kavenorignore is a symbolic link "
                     "that leaves the working directory",
        }),
    [](const ::testing::TestParamInfo<PlantedLinkCase>& info) { return info.param.name; });

// A dotfile repository links .config to a folder of its own: init writes
// through such links, and only through them.
TEST(InitWorkspaceTest, LinksInsideTheWorkspaceAreWrittenThrough) {
  testutil::TempDir root;
  testutil::ScopedChdir chdir(root.path());
  fs::create_directories(root / "dotfiles/config");
  // The target is relative and is resolved from the folder holding the link, here the root, so it
  // stays inside the workspace.
  fs::create_directory_symlink("dotfiles/config", root / ".config");
  // This target does not exist yet: the write has to create it through the link.
  fs::create_symlink("dotfiles/kavenorignore", root / ".kavenorignore");

  const errors::Result<InitResult> result = InitWorkspace(root.path(), "", "", false, {"openai-fast"});

  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(ReadFile(root / "dotfiles/config/kavenor/config.yaml"), Golden("config-hosted-only.yaml"));
  EXPECT_TRUE(fs::is_directory(root / "dotfiles/config/kavenor/state"));
  EXPECT_TRUE(fs::exists(root / "dotfiles/config/kavenor/templates/profiles.yaml"));
  EXPECT_NE(ReadFile(root / "dotfiles/kavenorignore").find(".artifacts/"), std::string::npos);
  // The links must survive: replacing a file whole has to replace the target and not the link that
  // leads to it.
  EXPECT_TRUE(fs::is_symlink(root / ".config"));
  EXPECT_TRUE(fs::is_symlink(root / ".kavenorignore"));
}

TEST(InitWorkspaceTest, LinkToAnExistingFileCountsAsPresent) {
  testutil::TempDir root;
  testutil::ScopedChdir chdir(root.path());
  // Write returns the path of the new file, which becomes the target of the link.
  const std::string shared = root.Write("shared/review.yaml", "version: v1\n");
  fs::create_directories(root / ".config/kavenor");
  fs::create_symlink(shared, root / ".config/kavenor/config.yaml");

  // Without force the check for an existing file follows the link, finds the shared file and skips
  // the write.
  ASSERT_TRUE(InitWorkspace(root.path(), "", "", false, {"openai-fast"}));

  EXPECT_TRUE(fs::is_symlink(root / ".config/kavenor/config.yaml"));
  // The shared file keeps its text, so nothing was written through the link.
  EXPECT_EQ(ReadFile(shared), "version: v1\n");
}

}  // namespace
}  // namespace kavenor::initcmd
