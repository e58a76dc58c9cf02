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

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome RunKavenor(const std::vector<std::string>& args) {
  stream::StringWriter out;
  stream::StringWriter err;
  const int code = Execute(args, out, err);
  return {code, out.text(), err.text()};
}

class InitCommandTest : public ::testing::Test {
 protected:
  std::string Config() const { return reviewtest::ReadFile(root_ / ".config/kavenor/config.yaml"); }

  providertest::FakePath path_;
  testutil::TempDir root_;
  testutil::ScopedChdir chdir_{root_.path()};
};

TEST_F(InitCommandTest, PrintsTheAbsoluteConfigurationPath) {
  const Outcome first = RunKavenor({"init"});

  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out, "initialized kavenor workspace at " + (root_ / ".config/kavenor/config.yaml") + "\n");
  // Nothing on PATH: the hosted placeholder is the only provider.
  EXPECT_NE(Config().find("defaults:\n  provider: openai-fast\n"), std::string::npos) << Config();
  EXPECT_TRUE(fs::is_directory(root_ / ".config/kavenor/state"));
  EXPECT_TRUE(fs::exists(root_ / ".kavenorignore"));

  // A second run finds the workspace in place and says the same.
  path_.AddProgram("copilot");
  const std::string written = Config();
  EXPECT_EQ(RunKavenor({"init"}).out, first.out);
  EXPECT_EQ(Config(), written);
}

TEST_F(InitCommandTest, ListsTheProvidersFoundOnPath) {
  path_.AddProgram("codex");
  path_.AddProgram("copilot");

  ASSERT_EQ(RunKavenor({"init"}).code, 0);

  const std::string config = Config();
  EXPECT_NE(config.find("defaults:\n  provider: copilot-acp\n"), std::string::npos) << config;
  EXPECT_NE(config.find("providers:\n  openai-fast:\n"), std::string::npos) << config;
  EXPECT_LT(config.find("  copilot-acp:\n"), config.find("  codex-acp:\n    type: codex_acp\n"));
}

TEST_F(InitCommandTest, ForceRewritesWithTheProvidersFoundNow) {
  ASSERT_EQ(RunKavenor({"init"}).code, 0);
  path_.AddProgram("gemini");

  ASSERT_EQ(RunKavenor({"init", "--force"}).code, 0);

  EXPECT_NE(Config().find("  gemini-acp:\n    type: gemini_acp\n    gemini_acp:\n      mode: \"\"\n"),
            std::string::npos)
      << Config();
}

TEST_F(InitCommandTest, ConfigOptionIsPrintedAsGiven) {
  const Outcome outcome = RunKavenor({"init", "--config", "custom/review.yaml", "--state", "cache"});

  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "initialized kavenor workspace at custom/review.yaml\n");
  EXPECT_TRUE(fs::exists(root_ / "custom/review.yaml"));
  EXPECT_TRUE(fs::exists(root_ / "custom/templates/profiles.yaml"));
  EXPECT_TRUE(fs::is_directory(root_ / "cache"));
  EXPECT_FALSE(fs::exists(root_ / ".config"));
}

TEST_F(InitCommandTest, FileSystemFailureExitsOne) {
  root_.Write(".config", "");  // a file where a folder belongs

  const Outcome outcome = RunKavenor({"init"});

  const std::string message = "mkdir " + (root_ / ".config/kavenor") + ": open .config: not a directory";
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(outcome.err.starts_with("Error: " + message + "\nUsage:\n  kavenor init")) << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with("\nkavenor: " + message + "\n")) << outcome.err;
}

}  // namespace
}  // namespace kavenor::cmd
