/*
 * Runs provider detection against a made-up PATH, so the results depend on the files each test
 * creates and not on the programs installed on the machine. Each table row fills one temporary
 * folder, then compares the detected keys, the pool defaults and the diagnostic lines with exact,
 * ordered lists. A separate test joins two folders to check that the search goes beyond the first
 * entry. The fake path has to exist before detection is called and stay alive until the last
 * check.
 */
#include "internal/provider/provider.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/provider/testdata/fake_path.hpp"

namespace kavenor::provider {
namespace {

// The empty initialisers let a row name just the fields it needs. keys is filled in even when
// nothing is on PATH, because openai-fast needs no program.
struct DetectionCase {
  std::string name{};
  std::vector<std::string> programs{};        // executables put on PATH
  std::vector<std::string> not_executable{};  // names present but not runnable
  std::vector<std::string> directories{};     // names present as folders
  std::vector<std::string> keys{};            // AutodetectProviders / AutoPoolDefaults
  std::vector<std::string> diagnostics{};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DetectionCase. A failing row is then printed by name.
void PrintTo(const DetectionCase& test, std::ostream* out) { *out << test.name; }

class DetectionTest : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(DetectionTest, FindsProgramsOnPathInTableOrder) {
  const DetectionCase& test = GetParam();
  providertest::FakePath path;
  for (const std::string& name : test.programs) path.AddProgram(name);
  // Mode 0644 has no execute bit, so a lookup that merely tests for existence would wrongly report
  // this name.
  for (const std::string& name : test.not_executable) path.AddFile(name, "#!/bin/sh\n", 0644);
  // Folders normally carry execute bits, so a lookup that checks permission alone would accept one
  // as a program.
  for (const std::string& name : test.directories) std::filesystem::create_directory(path.dir() + "/" + name);

  std::vector<std::string> detected_keys;
  for (const DetectedProvider& row : AutodetectProviders()) detected_keys.push_back(row.Key);
  EXPECT_EQ(detected_keys, test.keys);
  EXPECT_EQ(AutoPoolDefaults(), test.keys);
  // openai-fast is among the keys but gets no diagnostic line, so the two lists differ in length
  // even when every program is found.
  EXPECT_EQ(Diagnostics(), test.diagnostics);
}

// Rows add programs in an order other than the table's: codex then gemini must come back as
// gemini-acp then codex-acp. The closing lambda turns each name into part of the test's name, so
// names must be unique and use letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Provider, DetectionTest,
    ::testing::Values(
        DetectionCase{
            .name = "nothing_on_path",
            .keys = {"openai-fast"},
            .diagnostics = {"provider_warning: git missing from PATH",
                            "provider_warning: no optional ACP providers detected in PATH"},
        },
        DetectionCase{
            .name = "git_only",
            .programs = {"git"},
            .keys = {"openai-fast"},
            .diagnostics = {"provider_hint: git detected on PATH",
                            "provider_warning: no optional ACP providers detected in PATH"},
        },
        DetectionCase{
            .name = "every_program",
            .programs = {"codex", "claude", "gemini", "copilot", "git"},
            .keys = {"openai-fast", "copilot-acp", "gemini-acp", "claude-code-acp", "codex-acp"},
            .diagnostics = {"provider_hint: git detected on PATH",
                            "provider_detected: GitHub Copilot ACP via copilot",
                            "provider_detected: Google Gemini ACP via gemini",
                            "provider_detected: Anthropic Claude Code ACP via claude",
                            "provider_detected: OpenAI Codex ACP via codex"},
        },
        DetectionCase{
            .name = "some_programs_keep_table_order",
            .programs = {"codex", "gemini"},
            .keys = {"openai-fast", "gemini-acp", "codex-acp"},
            .diagnostics = {"provider_warning: git missing from PATH",
                            "provider_detected: Google Gemini ACP via gemini",
                            "provider_detected: OpenAI Codex ACP via codex"},
        },
        DetectionCase{
            .name = "names_that_cannot_run_are_not_found",
            .programs = {"git"},
            .not_executable = {"claude"},
            .directories = {"copilot"},
            .keys = {"openai-fast"},
            .diagnostics = {"provider_hint: git detected on PATH",
                            "provider_warning: no optional ACP providers detected in PATH"},
        },
        DetectionCase{
            // Table names only: a program with a similar name is not a provider.
            .name = "other_names_are_ignored",
            .programs = {"codex-acp", "copilot-cli", "opencode"},
            .keys = {"openai-fast"},
            .diagnostics = {"provider_warning: git missing from PATH",
                            "provider_warning: no optional ACP providers detected in PATH"},
        }),
    [](const ::testing::TestParamInfo<DetectionCase>& info) { return info.param.name; });

TEST(ProviderTest, LooksThroughEveryPathEntry) {
  providertest::FakePath first;
  providertest::FakePath second;
  second.AddProgram("copilot");
  // Each FakePath points PATH at its own folder, so the joined value has to be set after both
  // exist. Copilot sits in the second folder, where a search that stops at the first would miss
  // it.
  testutil::ScopedEnv both("PATH", first.dir() + ":" + second.dir());

  EXPECT_TRUE(HasExecutable("copilot"));
  EXPECT_FALSE(HasExecutable("codex"));
  EXPECT_EQ(AutoPoolDefaults(), (std::vector<std::string>{"openai-fast", "copilot-acp"}));
}

}  // namespace
}  // namespace kavenor::provider
