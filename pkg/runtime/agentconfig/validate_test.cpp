/*
 * Checks the field rules of provider and MCP-server definitions and the one-line description of a
 * provider definition. Each table row gives an input and the exact text expected, and a shared
 * test body makes the call and compares. For validation rows an empty text stands for success, and
 * any other text is compared in full after the record's prefix, so message wording, order and
 * separators are all pinned. Changing a rule's wording or an allowed-value list therefore means
 * changing the rows here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/runtime/agentconfig/agentconfig.hpp"

namespace kavenor::agentconfig {
namespace {

// Kept apart from the rows so that they hold only the part that differs; the trailing blank is
// part of the compared text.
constexpr char kPrefix[] = "agent config schema validation failed: ";
// Spelled out by hand, so a type added to the validator's list must be added here in the same
// place. The two literals are joined by the compiler, and the blank ending the first keeps
// aistudio and pool apart.
constexpr char kTypeList[] =
    "type must be one of: generic_acp gemini_acp codex_acp opencode_acp copilot_acp claude_code_acp openai aistudio "
    "pool";

// With no argument this gives a block that is present but empty, which counts as set, unlike an
// optional left out of the row. Rows needing other fields build ACPConfig directly.
ACPConfig launch(std::vector<std::string> cmd = {}) { return ACPConfig{.Cmd = std::move(cmd)}; }

// One provider definition together with the verdict expected for it.
struct ConfigCase {
  std::string name;
  Config config;
  std::string want;  // empty: valid; otherwise the text after the prefix
};

class ConfigValidateTest : public testing::TestWithParam<ConfigCase> {};

// Compares the whole text, so a missing, extra or misplaced message fails the row just as a wrong
// wording does.
TEST_P(ConfigValidateTest, ReportsSortedMessages) {
  const ConfigCase& c = GetParam();
  const errors::Status got = c.config.Validate();
  if (c.want.empty()) {
    // The error text is printed only when the check fails, which is when got holds an error to
    // read.
    EXPECT_TRUE(got.has_value()) << got.error().Text();
  } else {
    // Has to be fatal, because the next line reads the error.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), kPrefix + c.want);
  }
}

// Rows starting with a bad type show that the block rule is then skipped: bogus yields the type
// list alone, and so does " codex_acp " with its own block, since the list check does not trim.
// The Copilot rows cover the exception, from no block or a foreign one being accepted to two
// blocks being refused. Combined rows pin the byte order, with cmd before cmd[0], and equal
// messages from two blocks being kept. SemanticCheckOnlyAfterFieldRules has a server name of one
// tab and expects just the element message. The U+3000 in BlankModel shows that wide blanks count
// as blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigValidateTest,
    testing::Values(
        ConfigCase{"MissingType", {}, "type is required"},
        ConfigCase{"UnknownTypeSkipsBlockRule", {.Type = "bogus"}, kTypeList},
        ConfigCase{"BlankTypeIsNotRequiredFailure", {.Type = " "}, kTypeList},
        ConfigCase{"TypeIsNotTrimmedForList", {.Type = " codex_acp ", .CodexACP = launch()}, kTypeList},
        ConfigCase{"CodexWithoutBlock", {.Type = "codex_acp"}, "exactly one type-specific block must be set"},
        ConfigCase{"CodexWithEmptyBlock", {.Type = "codex_acp", .CodexACP = launch()}, ""},
        ConfigCase{"CopilotWithoutBlock", {.Type = "copilot_acp"}, ""},
        ConfigCase{"CopilotOwnBlockNoCmd", {.Type = "copilot_acp", .CopilotACP = ACPConfig{.Mode = "m"}}, ""},
        ConfigCase{"CopilotOwnBlockWithCmd",
                   {.Type = "copilot_acp", .CopilotACP = launch({"copilot"})},
                   "cmd must be omitted for type copilot_acp"},
        ConfigCase{"CopilotWithOtherTypesBlock", {.Type = "copilot_acp", .OpenAI = LocalAPIConfig{}}, ""},
        ConfigCase{"CopilotWithTwoBlocks",
                   {.Type = "copilot_acp", .CopilotACP = launch(), .OpenAI = LocalAPIConfig{}},
                   "exactly one type-specific block must be set"},
        ConfigCase{"OpenAIWithOnlyAIStudioBlock",
                   {.Type = "openai", .AIStudio = LocalAPIConfig{}},
                   "openai block is required for type openai"},
        ConfigCase{"OpenAIWithBothBlocks",
                   {.Type = "openai", .OpenAI = LocalAPIConfig{}, .AIStudio = LocalAPIConfig{}},
                   "exactly one type-specific block must be set"},
        ConfigCase{"OpenAIValid", {.Type = "openai", .OpenAI = LocalAPIConfig{.APIKey = "", .Model = "gpt"}}, ""},
        ConfigCase{"GenericWithoutCmd",
                   {.Type = "generic_acp", .GenericACP = launch()},
                   "cmd is required for type generic_acp"},
        ConfigCase{"GenericWithCmd", {.Type = "generic_acp", .GenericACP = launch({"agent", "--acp"})}, ""},
        ConfigCase{"GeminiWithCmd",
                   {.Type = "gemini_acp", .GeminiACP = launch({"gemini"})},
                   "cmd must be omitted for type gemini_acp"},
        ConfigCase{"PoolWithoutMembers",
                   {.Type = "pool", .PoolConfig = PoolConfig{}},
                   "pool.members is required for type pool"},
        ConfigCase{"PoolBlankMembers",
                   {.Type = "pool", .PoolConfig = PoolConfig{{" ", "a", ""}}},
                   "members[0] must have at least 1 character; members[2] must have at least 1 character"},
        ConfigCase{"BlockMessageSortsBeforeElementMessage",
                   {.Type = "codex_acp", .CodexACP = launch({" "})},
                   "cmd must be omitted for type codex_acp; cmd[0] must have at least 1 character"},
        ConfigCase{"OpenAIWithMCPServers",
                   {.Type = "openai", .MCPServers = {"fs"}, .OpenAI = LocalAPIConfig{}},
                   "mcp_servers is not supported for type openai"},
        ConfigCase{"SemanticCheckOnlyAfterFieldRules",
                   {.Type = "aistudio", .MCPServers = {"\t"}, .AIStudio = LocalAPIConfig{}},
                   "mcp_servers[0] must have at least 1 character"},
        ConfigCase{"ReasoningEffortOutsideCodex",
                   {.Type = "gemini_acp", .GeminiACP = ACPConfig{.ReasoningEffort = "high"}},
                   "reasoning_effort is only supported for type codex_acp"},
        ConfigCase{"ReasoningEffortOnCopilot",
                   {.Type = "copilot_acp", .CopilotACP = ACPConfig{.ReasoningEffort = "low"}},
                   "reasoning_effort is only supported for type codex_acp"},
        ConfigCase{
            "ReasoningEffortOnCodex", {.Type = "codex_acp", .CodexACP = ACPConfig{.ReasoningEffort = "xhigh"}}, ""},
        ConfigCase{"ReasoningEffortIsCaseSensitive",
                   {.Type = "codex_acp", .CodexACP = ACPConfig{.ReasoningEffort = "HIGH"}},
                   "reasoning_effort must be one of: minimal low medium high xhigh"},
        ConfigCase{"BlankModel",
                   {.Type = "codex_acp", .CodexACP = ACPConfig{.Model = " \u3000"}},
                   "model must have at least 1 character"},
        ConfigCase{"BlankSystemInstructions",
                   {.Type = "copilot_acp", .SystemInstructions = "\n\t"},
                   "system_instructions must have at least 1 character"},
        ConfigCase{
            "AllFieldMessagesSortedByByte",
            {.Type = "generic_acp",
             .MCPServers = {""},
             .SystemInstructions = " ",
             .GenericACP =
                 ACPConfig{
                     .Cmd = {"", "x"}, .ExtraArgs = {"a", " "}, .Model = " ", .ReasoningEffort = " ", .Mode = " "}},
            "cmd[0] must have at least 1 character; extra_args[1] must have at least 1 character; "
            "mcp_servers[0] must have at least 1 character; mode must have at least 1 character; "
            "model must have at least 1 character; "
            "reasoning_effort must be one of: minimal low medium high xhigh; "
            "system_instructions must have at least 1 character"},
        ConfigCase{"RepeatedMessagesAreKept",
                   {.Type = "generic_acp",
                    .GenericACP = ACPConfig{.Cmd = {"a"}, .Model = " "},
                    .OpenAI = LocalAPIConfig{.APIKey = " ", .Model = " "}},
                   "exactly one type-specific block must be set; model must have at least 1 character; "
                   "model must have at least 1 character"},
        ConfigCase{"AbsentBlockIsNotValidated", {.Type = "pool", .PoolConfig = PoolConfig{{"a"}}}, ""}),
    [](const testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

// Same shape as ConfigCase, but for an MCP server, whose failures carry a different prefix.
struct MCPCase {
  std::string name;
  MCPServerConfig server;
  std::string want;  // empty: valid; otherwise the text after the prefix
};

class MCPValidateTest : public testing::TestWithParam<MCPCase> {};

// Has its own body because the call is a free function instead of a member and the prefix differs.
TEST_P(MCPValidateTest, ReportsSortedMessages) {
  const MCPCase& c = GetParam();
  const errors::Status got = ValidateMCPServerConfig(c.server);
  if (c.want.empty()) {
    EXPECT_TRUE(got.has_value()) << got.error().Text();
  } else {
    // Fatal for the same reason as above: without an error there is no text to compare.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "mcp server config validation failed: " + c.want);
  }
}

// The type decides which field is required: stdio needs a command, http and sse need a URL, and a
// URL of one blank counts as missing. Checks on list elements do not depend on the type, so the
// http row with a blank cmd element fails although http needs no command. In the last row cmd has
// an element, so the stdio rule passes and only cmd[1] is reported, sorted between args[0] and
// working_dir. An unknown type reports the list alone, without asking for a command or URL.
INSTANTIATE_TEST_SUITE_P(
    Cases, MCPValidateTest,
    testing::Values(MCPCase{"MissingType", {}, "type is required"},
                    MCPCase{"UnknownTypeOnly", {.Type = "ftp"}, "type must be one of: stdio http sse"},
                    MCPCase{"StdioWithoutCmd", {.Type = "stdio"}, "cmd is required for stdio type"},
                    MCPCase{"StdioValid", {.Type = "stdio", .Cmd = {"srv"}, .Env = {{"Token", "x"}}}, ""},
                    MCPCase{"SSEBlankURL", {.Type = "sse", .URL = " "}, "url is required for http/sse type"},
                    MCPCase{"HTTPWithoutURL", {.Type = "http"}, "url is required for http/sse type"},
                    MCPCase{
                        "HTTPValid", {.Type = "http", .URL = "http://127.0.0.1/mcp", .Headers = {{"X-Key", "v"}}}, ""},
                    MCPCase{"ElementsCheckedForEveryType",
                            {.Type = "http", .Cmd = {" "}, .URL = "http://x"},
                            "cmd[0] must have at least 1 character"},
                    MCPCase{"AllFieldMessagesSorted",
                            {.Type = "stdio", .Cmd = {"srv", " "}, .Args = {"", "a"}, .WorkingDir = " "},
                            "args[0] must have at least 1 character; cmd[1] must have at least 1 character; "
                            "working_dir must have at least 1 character"}),
    [](const testing::TestParamInfo<MCPCase>& info) { return info.param.name; });

// A definition and the full description expected for it; nothing is validated first, so incomplete
// definitions are fine here.
struct DescriptionCase {
  std::string name;
  Config config;
  std::string want;
};

class ConfigDescriptionTest : public testing::TestWithParam<DescriptionCase> {};

// The name reviewer is the same in every row, so any other difference in the text comes from the
// definition.
TEST_P(ConfigDescriptionTest, DescribesTypeAndSelectedBlock) {
  EXPECT_EQ(GetParam().config.Description("reviewer"), GetParam().want);
}

// Model and mode come only from the block that matches the type: Copilot with an OpenAI block
// shows no model, and a Codex block without a type leaves the bare name. The type is printed as
// written but trimmed for choosing the block, which is why " gemini_acp" gives a blank after type=
// and still finds model m. Parts that are empty vanish with their labels, as in the row that has
// only a mode. The API key in the hosted row must not appear in the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigDescriptionTest,
    testing::Values(DescriptionCase{"Empty", {}, "reviewer"},
                    DescriptionCase{"ACPModelAndMode",
                                    {.Type = "codex_acp", .CodexACP = ACPConfig{.Model = "m", .Mode = "p"}},
                                    "reviewer: type=codex_acp model=m mode=p"},
                    DescriptionCase{"ACPModeOnly",
                                    {.Type = "opencode_acp", .OpenCodeACP = ACPConfig{.Mode = "p"}},
                                    "reviewer: type=opencode_acp mode=p"},
                    DescriptionCase{"HostedModel",
                                    {.Type = "openai", .OpenAI = LocalAPIConfig{.APIKey = "k", .Model = "gpt"}},
                                    "reviewer: type=openai model=gpt"},
                    DescriptionCase{"OtherTypesBlockIsNotRead",
                                    {.Type = "copilot_acp", .OpenAI = LocalAPIConfig{.APIKey = "", .Model = "gpt"}},
                                    "reviewer: type=copilot_acp"},
                    DescriptionCase{"TypeAsWrittenBlockByTrimmedType",
                                    {.Type = " gemini_acp", .GeminiACP = ACPConfig{.Model = "m"}},
                                    "reviewer: type= gemini_acp model=m"},
                    DescriptionCase{"NoTypeNoSelection", {.CodexACP = ACPConfig{.Model = "m"}}, "reviewer"}),
    [](const testing::TestParamInfo<DescriptionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kavenor::agentconfig
