/*
 * Runs whole command lines in-process and checks the exit code, standard output and error text.
 * Most tests go through RunKavenor, which collects both outputs as strings. The write failure test
 * calls Execute itself so that it can pass a writer on a real descriptor, and the last test hangs
 * a command of its own on the real tree to see which option values arrive there.
 */
#include "internal/cmd/root.hpp"

#include <fcntl.h>
#include <optional>
#include <regex>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/version/version.hpp"
#include "internal/cmd/testdata/review_test_support.hpp"

namespace kavenor::cmd {
namespace {

using reviewtest::CliRun;

CliRun RunKavenor(const std::vector<std::string>& args) {
  stream::StringWriter out;
  stream::StringWriter err;
  int code = Execute(args, out, err);
  return {code, out.text(), err.text()};
}

TEST(RootTest, VersionPrintsOneLine) {
  // Extra positionals are ignored, and the root's options are accepted before as well as after the
  // subcommand name.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"version"},
           {"version", "extra", "positional"},
           {"--profile", "p", "version", "--config-dir", "d"},
       }) {
    CliRun outcome = RunKavenor(args);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, "kavenor " + version::String() + "\n");
  }
  // The loop compares with version::String() itself, so it would accept any text from there; this
  // pins the form, for example "kavenor 1.2.3+unknown (2024-01-02T03:04:05Z)".
  EXPECT_TRUE(std::regex_match(RunKavenor({"version"}).out,
                               std::regex(R"(kavenor \d+\.\d+\.\d+\+([0-9a-f]{12}|unknown) \(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\)\n)")));
}

TEST(RootTest, VersionWriteFailureExitsOne) {
  // Opening /dev/full succeeds but writing to it fails with ENOSPC, which gives a real write
  // error.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  stream::FdWriter out(full, "/dev/stdout");
  stream::StringWriter err;
  int code = Execute({"version"}, out, err);
  ::close(full);
  EXPECT_EQ(code, 1);
  // The error is printed twice: first with the usage text, then as the closing line under the
  // program name.
  EXPECT_TRUE(err.text().starts_with("Error: write /dev/stdout: no space left on device\nUsage:\n  kavenor version"))
      << err.text();
  EXPECT_TRUE(err.text().ends_with("\nkavenor: write /dev/stdout: no space left on device\n")) << err.text();
}

TEST(RootTest, RootShowsHelpAndRejectsUnknownNames) {
  CliRun help = RunKavenor({});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with(
      "Kavenor runs provider-backed review locally and emits host-specific artifacts for GitHub, GitLab, and Azure "
      "DevOps.\n\nUsage:\n  kavenor [command]\n"))
      << help.out;
  // The list follows the order in which newRootCommandWithRunner adds the children.
  EXPECT_NE(help.out.find("Available Commands:\n"
                          "  init        Generate starter workspace configuration\n"
                          "  review      Run review locally or for a CI host\n"
                          "  sarif       Convert findings bundle to SARIF\n"
                          "  doctor      Validate local runtime and environment\n"
                          "  version     Print the Kavenor version\n"),
            std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("      --config-dir string   extra config root directory (highest priority)\n"),
            std::string::npos);
  EXPECT_NE(help.out.find("      --profile string      config profile name\n"), std::string::npos);
  EXPECT_EQ(RunKavenor({"--help"}).out, help.out);
  EXPECT_EQ(RunKavenor({"version", "--help"}).code, 0);

  CliRun bogus = RunKavenor({"bogus"});
  EXPECT_EQ(bogus.code, 1);
  EXPECT_EQ(bogus.out, "");
  EXPECT_EQ(bogus.err,
            "Error: unknown command \"bogus\" for \"kavenor\"\n"
            "Run 'kavenor --help' for usage.\n"
            "kavenor: unknown command \"bogus\" for \"kavenor\"\n");
}

TEST(RootTest, PersistentValuesReachEveryCommand) {
  const struct {
    std::vector<std::string> args;
    rootOptions want;
  } cases[] = {
      {{"--config-dir", "/etc/k", "probe", "--profile=ci"}, {.ConfigDir = "/etc/k", .Profile = "ci"}},
      {{"probe"}, {.ConfigDir = "", .Profile = ""}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Command> root = NewRootCommand();
    auto probe = std::make_unique<Command>("probe", "reads the root options");
    // Stays unset if the probe never runs; the second case expects two empty strings, which a
    // plain record would show even then.
    std::optional<rootOptions> seen;
    probe->SetRun([&](Command& cmd, const std::vector<std::string>&) -> errors::Status {
      seen = readRootOptions(cmd);
      return {};
    });
    AddCommand(*root, std::move(probe));
    stream::StringWriter out;
    stream::StringWriter err;
    ASSERT_EQ(Execute(*root, c.args, out, err), 0) << err.text();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->ConfigDir, c.want.ConfigDir);
    EXPECT_EQ(seen->Profile, c.want.Profile);
  }
}

}  // namespace
}  // namespace kavenor::cmd
