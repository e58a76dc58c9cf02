/*
 * Checks how a provider definition is turned into its resolved form, which errors stop that, how
 * the model placeholder is replaced, and how a resolved config describes itself. The checks are
 * table-driven: a case struct holds input and expected output, one parameterized body runs the
 * call, and an instantiation supplies the rows. Definitions go straight into NormalizeConfig
 * without Config::Validate, so some rows hold input that validation would reject, such as a Cmd on
 * a Codex block. Expected command lines and error texts are written out as literals, so a changed
 * package version or message has to be changed here as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/runtime/agentconfig/agentconfig.hpp"
#include "pkg/runtime/agentconfig/internal.hpp"

namespace kavenor::agentconfig {
namespace {

using Args = std::vector<std::string>;

// One successful normalization. Members left out of the designated initializers keep their
// defaults, so want also states which fields must stay empty.
struct ResolveCase {
  std::string name;
  Config config;
  ResolvedConfig want;
};

class NormalizeConfigTest : public testing::TestWithParam<ResolveCase> {};

// The assertion on has_value must stay fatal, because the lines after it read through got and
// would have no value to look at.
TEST_P(NormalizeConfigTest, Resolves) {
  const errors::Result<ResolvedConfig> got = NormalizeConfig(GetParam().config);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  const ResolvedConfig& want = GetParam().want;
  // These single-field checks come first so that a failure names the field that differs.
  EXPECT_EQ(got->Type, want.Type);
  EXPECT_EQ(got->Command, want.Command);
  EXPECT_EQ(got->Model, want.Model);
  EXPECT_EQ(got->ReasoningEffort, want.ReasoningEffort);
  EXPECT_EQ(got->Mode, want.Mode);
  // Compares through ResolvedConfig's own equality, which is how fields without a line above, such
  // as MCPServers, APIKey and PoolMembers, are checked.
  EXPECT_EQ(*got, want);
}

// The rows pin where the model ends up. Gemini gets it as a flag ahead of a and b, while Codex and
// OpenCode carry it only in Model unless an extra argument holds the placeholder, as in
// model={{.Model}} becoming model=m. With no model, --model={{.Model}} shrinks to --model= and the
// argument itself stays. Copilot resolves without a block and takes nothing from an OpenAI one.
// Hosted and pool rows keep their own type, whereas the ACP rows end as generic_acp. Row names
// become test names, so they must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Flavours, NormalizeConfigTest,
    testing::Values(
        ResolveCase{"GeminiModelFlagBeforeExtraArgs",
                    {.Type = "gemini_acp", .GeminiACP = ACPConfig{.ExtraArgs = {"a", "b"}, .Model = "m"}},
                    {.Type = "generic_acp", .Command = {"gemini", "--acp", "--model", "m", "a", "b"}, .Model = "m"}},
        ResolveCase{"GeminiWithoutModel",
                    {.Type = "gemini_acp", .GeminiACP = ACPConfig{.ExtraArgs = {"a", "b"}}},
                    {.Type = "generic_acp", .Command = {"gemini", "--acp", "a", "b"}}},
        ResolveCase{
            "CodexKeepsModelOffCommandLine",
            {.Type = "codex_acp", .CodexACP = ACPConfig{.Cmd = {"ignored"}, .Model = "m"}},
            {.Type = "generic_acp", .Command = {"npx", "-y", "@zed-industries/codex-acp@0.16.0"}, .Model = "m"}},
        ResolveCase{"CodexModelThroughPlaceholder",
                    {.Type = "codex_acp",
                     .CodexACP = ACPConfig{.ExtraArgs = {"-c", "model={{.Model}}"},
                                           .Model = "m",
                                           .ReasoningEffort = " high\t",
                                           .Mode = " p "}},
                    {.Type = "generic_acp",
                     .ReasoningEffort = "high",
                     .Command = {"npx", "-y", "@zed-industries/codex-acp@0.16.0", "-c", "model=m"},
                     .Model = "m",
                     .Mode = " p "}},
        ResolveCase{"OpenCode",
                    {.Type = "opencode_acp", .OpenCodeACP = ACPConfig{.Model = " m "}},
                    {.Type = "generic_acp", .Command = {"opencode", "acp"}, .Model = " m "}},
        ResolveCase{"CopilotWithoutBlock",
                    {.Type = "copilot_acp"},
                    {.Type = "generic_acp", .Command = {"copilot", "--acp", "--stdio"}}},
        ResolveCase{"CopilotIgnoresOtherTypesBlock",
                    {.Type = "copilot_acp", .OpenAI = LocalAPIConfig{.APIKey = "k", .Model = "gpt"}},
                    {.Type = "generic_acp", .Command = {"copilot", "--acp", "--stdio"}}},
        ResolveCase{"ClaudeCode",
                    {.Type = "claude_code_acp", .ClaudeCodeACP = ACPConfig{.ExtraArgs = {"--x"}}},
                    {.Type = "generic_acp", .Command = {"npx", "-y", "@zed-industries/claude-code-acp@0.16.2", "--x"}}},
        ResolveCase{"GenericSubstitutesCmdAndExtraArgs",
                    {.Type = "generic_acp",
                     .MCPServers = {"fs"},
                     .SystemInstructions = " be terse ",
                     .GenericACP =
                         ACPConfig{.Cmd = {"agent", "--model={{.Model}}"}, .ExtraArgs = {"{{.Model}}"}, .Model = "m"}},
                    {.Type = "generic_acp",
                     .MCPServers = {"fs"},
                     .SystemInstructions = " be terse ",
                     .Command = {"agent", "--model=m", "m"},
                     .Model = "m"}},
        ResolveCase{"GenericWithoutModel",
                    {.Type = "generic_acp", .GenericACP = ACPConfig{.Cmd = {"agent", "--model={{.Model}}"}}},
                    {.Type = "generic_acp", .Command = {"agent", "--model="}}},
        ResolveCase{"TypeIsTrimmed",
                    {.Type = " codex_acp\n", .CodexACP = ACPConfig{}},
                    {.Type = "generic_acp", .Command = {"npx", "-y", "@zed-industries/codex-acp@0.16.0"}}},
        ResolveCase{
            "OpenAI",
            {.Type = " openai ", .SystemInstructions = "s", .OpenAI = LocalAPIConfig{.APIKey = " k ", .Model = "m"}},
            {.Type = "openai", .SystemInstructions = "s", .APIKey = " k ", .Model = "m"}},
        ResolveCase{"AIStudio",
                    {.Type = "aistudio", .AIStudio = LocalAPIConfig{.APIKey = "k", .Model = "g"}},
                    {.Type = "aistudio", .APIKey = "k", .Model = "g"}},
        ResolveCase{"Pool",
                    {.Type = "pool", .MCPServers = {"fs"}, .PoolConfig = PoolConfig{{"a", "b"}}},
                    {.Type = "pool", .MCPServers = {"fs"}, .PoolMembers = {"a", "b"}}}),
    [](const testing::TestParamInfo<ResolveCase>& info) { return info.param.name; });

// One refused definition; want is the complete error text, which carries no prefix here, unlike
// the text Config::Validate returns.
struct FailCase {
  std::string name;
  Config config;
  std::string want;
};

class NormalizeConfigFailTest : public testing::TestWithParam<FailCase> {};

// The text is compared only after the fatal check, since a successful result has no error to read.
TEST_P(NormalizeConfigFailTest, Fails) {
  const errors::Result<ResolvedConfig> got = NormalizeConfig(GetParam().config);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), GetParam().want);
}

// A block of another type does not stand in for the missing one: Gemini with only a Codex block
// still fails. The claude_code_acp row shows the trimmed type in its message, while the
// unsupported type is quoted as written, blanks and tab included. SemanticCheckFirst breaks two
// rules at once, having MCP servers and no OpenAI block, and must report the servers.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeConfigFailTest,
    testing::Values(
        FailCase{"PoolWithoutBlock", {.Type = "pool"}, "pool block is required"},
        FailCase{"OpenAIWithOtherBlock", {.Type = "openai", .AIStudio = LocalAPIConfig{}}, "openai block is required"},
        FailCase{"AIStudioWithoutBlock", {.Type = "aistudio"}, "aistudio block is required"},
        FailCase{"GenericWithoutBlock", {.Type = "generic_acp"}, "generic_acp block is required"},
        FailCase{"GeminiWithoutBlock", {.Type = "gemini_acp", .CodexACP = ACPConfig{}}, "gemini_acp block is required"},
        FailCase{"CodexWithoutBlock", {.Type = "codex_acp"}, "codex_acp block is required"},
        FailCase{"OpenCodeWithoutBlock", {.Type = "opencode_acp"}, "opencode_acp block is required"},
        FailCase{"ClaudeCodeWithoutBlock", {.Type = " claude_code_acp "}, "claude_code_acp block is required"},
        FailCase{"UnsupportedTypeKeepsBlanks", {.Type = " bogus\t"}, "unsupported agent type \" bogus\\t\""},
        FailCase{"EmptyType", {}, "unsupported agent type \"\""},
        FailCase{"SemanticCheckFirst",
                 {.Type = "openai", .MCPServers = {"fs"}},
                 "mcp_servers is not supported for type openai"},
        FailCase{"ReasoningEffortOutsideCodex",
                 {.Type = "gemini_acp", .GeminiACP = ACPConfig{.ReasoningEffort = "low"}},
                 "reasoning_effort is only supported for type codex_acp"}),
    [](const testing::TestParamInfo<FailCase>& info) { return info.param.name; });

// Input and expected arguments for one model; both lists must have the same length, because
// substitution neither drops nor splits arguments.
struct TemplateCase {
  std::string name;
  Args args;
  std::string model;
  Args want;
};

class ResolveTemplatedArgsTest : public testing::TestWithParam<TemplateCase> {};

// Calls the internal helper directly, so odd model texts can be tried without building a whole
// definition.
TEST_P(ResolveTemplatedArgsTest, ReplacesPlaceholderAsPlainText) {
  EXPECT_EQ(internal::resolveTemplatedArgs(GetParam().args, GetParam().model), GetParam().want);
}

// Only the exact spelling counts: inner blanks, a lower-case name or a missing brace leave the
// text alone. In {{{.Model}}} the match starts at index 1, so the outer brace on each side
// survives and m gives {m}. A model that itself contains the placeholder comes out unchanged, and
// shell characters are copied without quoting.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveTemplatedArgsTest,
    testing::Values(TemplateCase{"Empty", {}, "m", {}},
                    TemplateCase{"EveryOccurrence", {"{{.Model}}:{{.Model}}", "x"}, "m", {"m:m", "x"}},
                    TemplateCase{"EmptyModelRemovesPlaceholder", {"--model={{.Model}}"}, "", {"--model="}},
                    TemplateCase{"OtherBracesStay",
                                 {"{{ .Model }}", "{{.model}}", "{{.Model}", "{{.Other}}", "{{{.Model}}}"},
                                 "m",
                                 {"{{ .Model }}", "{{.model}}", "{{.Model}", "{{.Other}}", "{m}"}},
                    TemplateCase{
                        "ModelIsNotRescanned", {"{{.Model}}"}, "{{.Model}}{{.Model}}", {"{{.Model}}{{.Model}}"}},
                    TemplateCase{"ModelTakenVerbatim", {"-m", "{{.Model}}"}, "$(x) {{", {"-m", "$(x) {{"}}),
    [](const testing::TestParamInfo<TemplateCase>& info) { return info.param.name; });

// Builds the resolved config by hand, so these rows depend on Description alone and not on
// normalization.
struct ResolvedDescriptionCase {
  std::string name;
  ResolvedConfig resolved;
  std::string want;
};

class ResolvedDescriptionTest : public testing::TestWithParam<ResolvedDescriptionCase> {};

TEST_P(ResolvedDescriptionTest, DescribesTypeModelMode) {
  EXPECT_EQ(GetParam().resolved.Description("x"), GetParam().want);
}

// Empty parts are left out together with their labels: no type, model or mode leaves just the name
// x, without a colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolvedDescriptionTest,
    testing::Values(ResolvedDescriptionCase{"Empty", {}, "x"},
                    ResolvedDescriptionCase{"Hosted", {.Type = "openai", .Model = "m"}, "x: type=openai model=m"},
                    ResolvedDescriptionCase{"ACPBare", {.Type = "generic_acp"}, "x: type=generic_acp"},
                    ResolvedDescriptionCase{"ACPFull",
                                            {.Type = "generic_acp", .Model = "m", .Mode = "p"},
                                            "x: type=generic_acp model=m mode=p"}),
    [](const testing::TestParamInfo<ResolvedDescriptionCase>& info) { return info.param.name; });

// Joins both steps: normalization rewrites claude_code_acp to generic_acp, so the description
// shows the generic type and no longer the flavour. The parameterized suite runs under the
// Flavours/ prefix, so this plain test can use the same suite name.
TEST(NormalizeConfigTest, EveryFlavourDescribesItselfAsGeneric) {
  const errors::Result<ResolvedConfig> got =
      NormalizeConfig({.Type = "claude_code_acp", .ClaudeCodeACP = ACPConfig{.Model = "m", .Mode = "p"}});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Description("x"), "x: type=generic_acp model=m mode=p");
}

}  // namespace
}  // namespace kavenor::agentconfig
