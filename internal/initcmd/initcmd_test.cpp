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

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Golden(const std::string& name) { return ReadFile(fs::path(KAVENOR_TESTDATA_DIR) / "golden" / name); }

// Everything below root: files with their content, folders with "<dir>".
std::map<std::string, std::string> Tree(const std::string& root) {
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

struct GoldenCase {
  std::string name;
  std::vector<std::string> keys;
  std::string config_golden;
};

void PrintTo(const GoldenCase& test, std::ostream* out) { *out << test.name; }

// Clears the umask for its lifetime, so the modes on disk are the ones asked for.
class ScopedUmask {
 public:
  ScopedUmask() : previous_(::umask(0)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

class InitGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(InitGoldenTest, WritesTheWorkspace) {
  const GoldenCase& test = GetParam();
  testutil::TempDir root;
  ScopedUmask umask;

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
    EXPECT_EQ(st.st_mode & 0777, content == "<dir>" ? 0755u : 0644u) << path;
  }
}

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
  ASSERT_TRUE(InitWorkspace(root.path(), "", "", false, {"openai-fast"}));
  root.Write(".config/kavenor/config.yaml", "version: v1\n# edited by hand\n");
  const std::map<std::string, std::string> before = Tree(root.path());
  std::map<std::string, fs::file_time_type> written_at;
  for (const auto& [path, content] : before) written_at[path] = fs::last_write_time(root / path);

  // Other programs found this time: still nothing is rewritten.
  const errors::Result<InitResult> again =
      InitWorkspace(root.path(), "", "", false, {"openai-fast", "copilot-acp", "codex-acp"});

  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(Tree(root.path()), before);
  for (const auto& [path, time] : written_at) EXPECT_EQ(fs::last_write_time(root / path), time) << path;
  EXPECT_EQ(again->Templates.size(), 3u);
}

TEST(InitWorkspaceTest, WritesOnlyWhatIsMissingBesideAnExistingConfiguration) {
  testutil::TempDir root;
  root.Write(".config/kavenor/config.yaml", "version: v1\n");
  root.Write(".config/kavenor/templates/profiles.yaml", "# mine\n");

  ASSERT_TRUE(InitWorkspace(root.path(), "", "", false, {"openai-fast"}));

  std::map<std::string, std::string> expected = ExpectedWorkspace("config-hosted-only.yaml");
  expected[".config/kavenor/config.yaml"] = "version: v1\n";
  expected[".config/kavenor/templates/profiles.yaml"] = "# mine\n";
  EXPECT_EQ(Tree(root.path()), expected);
}

TEST(InitWorkspaceTest, ForceRewritesEveryFileForTheProvidersGiven) {
  testutil::TempDir root;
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

  const errors::Result<InitResult> result = InitWorkspace("", "custom/review.yaml", "", false, {"openai-fast"});

  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->ConfigPath, "custom/review.yaml");
  EXPECT_EQ(result->StateDir, ".config/kavenor/state");
  EXPECT_EQ(result->IgnorePath, ".kavenorignore");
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

TEST(InitWorkspaceTest, StateFolderGivenIsCreatedWithItsParents) {
  testutil::TempDir root;

  const errors::Result<InitResult> result =
      InitWorkspace(root.path(), "", root / "cache/kavenor/state", false, {"openai-fast"});

  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->StateDir, root / "cache/kavenor/state");
  EXPECT_TRUE(fs::is_directory(root / "cache/kavenor/state"));
  EXPECT_FALSE(fs::exists(root / ".config/kavenor/state"));
  // The .gitignore always names the default state folder beside it.
  EXPECT_EQ(ReadFile(root / ".config/kavenor/.gitignore"), "state/\n");
}

TEST(InitWorkspaceTest, FileSystemFailureIsReturnedUnchanged) {
  testutil::TempDir root;
  root.Write(".config", "a file where a folder belongs\n");

  const errors::Result<InitResult> result = InitWorkspace(root.path(), "", "", false, {"openai-fast"});

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "stat " + (root / ".config/kavenor") + ": not a directory");
}

TEST(InitWorkspaceTest, FailureKeepsWhatWasWrittenBefore) {
  testutil::TempDir root;
  // The templates folder cannot be made, after the configuration and its
  // .gitignore are written.
  root.Write(".config/kavenor/templates", "a file where a folder belongs\n");

  const errors::Result<InitResult> result = InitWorkspace(root.path(), "", "", false, {"openai-fast"});

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "mkdir " + (root / ".config/kavenor/templates") + ": not a directory");
  EXPECT_EQ(ReadFile(root / ".config/kavenor/config.yaml"), Golden("config-hosted-only.yaml"));
  EXPECT_EQ(ReadFile(root / ".config/kavenor/.gitignore"), "state/\n");
  EXPECT_FALSE(fs::exists(root / ".kavenorignore"));
}

}  // namespace
}  // namespace kavenor::initcmd
