#include <csignal>
#include <regex>

#include <gtest/gtest.h>

#include "pkg/process/process.hpp"

namespace kavenor {
namespace {

process::RunResult RunShell(const std::string& script) {
  process::RunOptions options;
  options.argv = {"/bin/bash", "-c", script, KAVENOR_EXE};
  auto result = process::Run(callctx::Context::Background(), options);
  EXPECT_TRUE(result) << result.error().Text();
  return result ? *result : process::RunResult{};
}

TEST(ProgramTest, VersionHelpAndUnknownCommand) {
  ::signal(SIGPIPE, SIG_IGN);
  process::RunResult version = RunShell("exec \"$0\" version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(std::regex_match(version.stdout_text, std::regex("kavenor [0-9.]+\\+[0-9a-z]+ \\([0-9T:Z-]+\\)\n")))
      << version.stdout_text;
  EXPECT_EQ(version.stderr_text, "");

  process::RunResult help = RunShell("exec \"$0\" --help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.stdout_text.find("Usage:\n  kavenor [command]\n"), std::string::npos);

  process::RunResult bogus = RunShell("exec \"$0\" bogus");
  EXPECT_EQ(bogus.exit_code, 1);
  EXPECT_EQ(bogus.stdout_text, "");
  EXPECT_EQ(bogus.stderr_text,
            "Error: unknown command \"bogus\" for \"kavenor\"\n"
            "Run 'kavenor --help' for usage.\n"
            "kavenor: unknown command \"bogus\" for \"kavenor\"\n");
}

TEST(ProgramTest, FailedWritesToStdoutExitOne) {
  const struct {
    const char* name;
    const char* script;
    const char* reason;
  } cases[] = {
      {"full device", "\"$0\" version >/dev/full; echo exit=$? >&2", "no space left on device"},
      {"closed stdout", "\"$0\" version >&-; echo exit=$? >&2", "bad file descriptor"},
      // The reader is gone before the write: EPIPE, not death by SIGPIPE.
      {"closed pipe", "(sleep 0.3; exec \"$0\" version) | true; echo exit=${PIPESTATUS[0]} >&2", "broken pipe"},
  };
  for (const auto& c : cases) {
    process::RunResult result = RunShell(c.script);
    EXPECT_TRUE(result.stderr_text.starts_with(std::string("Error: write /dev/stdout: ") + c.reason + "\n"))
        << c.name << ": " << result.stderr_text;
    EXPECT_TRUE(result.stderr_text.ends_with(std::string("\nkavenor: write /dev/stdout: ") + c.reason + "\nexit=1\n"))
        << c.name << ": " << result.stderr_text;
  }
}

}  // namespace
}  // namespace kavenor
