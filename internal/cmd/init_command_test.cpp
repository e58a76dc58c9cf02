// `kavenor init` through the command line, with a search path made for each
// test.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/cmd/root.hpp"
#include "internal/cmd/testdata/review_test_support.hpp"
#include "internal/provider/testdata/fake_path.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::cmd {
namespace {

namespace fs = std::filesystem;

using reviewtest::CliRun;
using reviewtest::RunCli;

class InitCommandTest : public ::testing::Test {
 protected:
  std::string Config() const { return reviewtest::ReadFile(root_ / ".config/kavenor/config.yaml"); }
  static std::string Golden(const std::string& name) {
    return reviewtest::ReadFile(std::string(KAVENOR_SOURCE_DIR) + "/internal/initcmd/testdata/golden/" + name);
  }

  providertest::FakePath path_;
  testutil::TempDir root_;
  testutil::ScopedChdir chdir_{root_.path()};
};

TEST_F(InitCommandTest, PrintsTheAbsoluteConfigurationPath) {
  const CliRun first = RunCli({"init"});

  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out, "initialized kavenor workspace at " + (root_ / ".config/kavenor/config.yaml") + "\n");
  // Nothing on PATH: the hosted placeholder is the only provider.
  EXPECT_EQ(Config(), Golden("config-hosted-only.yaml"));
  EXPECT_TRUE(fs::is_directory(root_ / ".config/kavenor/state"));
  EXPECT_TRUE(fs::exists(root_ / ".kavenorignore"));

  // A second run finds the workspace in place and says the same.
  path_.AddProgram("copilot");
  const std::string written = Config();
  EXPECT_EQ(RunCli({"init"}).out, first.out);
  EXPECT_EQ(Config(), written);
}

struct DetectedCase {
  std::string name{};
  std::vector<std::string> programs{};  // on PATH
  std::string golden{};                 // the configuration init writes
};

void PrintTo(const DetectedCase& test, std::ostream* out) { *out << test.name; }

class InitDetectionTest : public InitCommandTest, public ::testing::WithParamInterface<DetectedCase> {};

TEST_P(InitDetectionTest, ConfigurationListsTheProvidersFoundOnPath) {
  for (const std::string& program : GetParam().programs) path_.AddProgram(program);

  ASSERT_EQ(RunCli({"init"}).code, 0);

  EXPECT_EQ(Config(), Golden(GetParam().golden));
}

INSTANTIATE_TEST_SUITE_P(
    Init, InitDetectionTest,
    ::testing::Values(DetectedCase{"nothing_found", {"git", "opencode"}, "config-hosted-only.yaml"},
                      DetectedCase{"copilot", {"copilot"}, "config-copilot.yaml"},
                      DetectedCase{"gemini", {"gemini"}, "config-gemini.yaml"},
                      DetectedCase{"every_program", {"codex", "claude", "gemini", "copilot"},
                                   "config-every-program.yaml"}),
    [](const ::testing::TestParamInfo<DetectedCase>& info) { return info.param.name; });

TEST_F(InitCommandTest, ForceRewritesWithTheProvidersFoundNow) {
  ASSERT_EQ(RunCli({"init"}).code, 0);
  path_.AddProgram("gemini");

  ASSERT_EQ(RunCli({"init", "--force"}).code, 0);

  EXPECT_EQ(Config(), Golden("config-gemini.yaml"));
}

TEST_F(InitCommandTest, ConfigOptionIsPrintedAsGiven) {
  const CliRun outcome = RunCli({"init", "--config", "custom/review.yaml", "--state", "cache"});

  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "initialized kavenor workspace at custom/review.yaml\n");
  EXPECT_TRUE(fs::exists(root_ / "custom/review.yaml"));
  EXPECT_TRUE(fs::exists(root_ / "custom/templates/profiles.yaml"));
  EXPECT_TRUE(fs::is_directory(root_ / "cache"));
  EXPECT_FALSE(fs::exists(root_ / ".config"));
}

TEST_F(InitCommandTest, FileSystemFailureExitsOne) {
  root_.Write(".config", "");  // a file where a folder belongs

  const CliRun outcome = RunCli({"init"});

  const std::string message = "mkdir " + (root_ / ".config/kavenor") + ": open .config: not a directory";
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(outcome.err.starts_with("Error: " + message + "\nUsage:\n  kavenor init")) << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with("\nkavenor: " + message + "\n")) << outcome.err;
}

}  // namespace
}  // namespace kavenor::cmd
