/*
 * Checks the parts of the agent that can be called without an agent program: MCP server
 * conversion, the mapping of stop reasons and token usage, and the extraction of the prompt text.
 * The tests feed small inputs to free functions, largely from tables, and compare whole results.
 * The server test builds real files in temporary folders because a command is looked up on disk,
 * and it runs each table row through both CheckMCPServer and convertMCPServers. The two must
 * report the same first error, so a change to a message or to the order of checks has to reach
 * both.
 */
#include "pkg/runtime/acpagent/agent.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "pkg/acp/codec.hpp"
#include "pkg/runtime/acpagent/agent_internal.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::acpagent {
namespace {

using nlohmann::json;

TEST(AgentTest, ConvertsMCPServersInNameOrder) {
  // The programs that the stdio servers name, on the PATH they start with.
  testutil::TempDir bin;
  for (const char* program : {"npx", "srv"}) {
    const std::string path = bin.Write(program, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  const std::string npx = bin / "npx";
  const std::string srv = bin / "srv";
  // The agent program's folder: a program given by path, and files no
  // program can be started from.
  testutil::TempDir work;
  const std::string tool = work.Write("tools/srv", "#!/bin/sh\n");
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(work.Write("tools/plain", "#!/bin/sh\n").c_str(), 0644), 0);
  // The mode given to mkfifo is cut down by the process's umask, so the chmod after it sets the
  // execute bits for certain. The FIFO is then refused for not being a regular file, not for a
  // missing execute bit.
  ASSERT_EQ(::mkfifo((work / "tools/fifo").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((work / "tools/fifo").c_str(), 0755), 0);
  const auto stdio = [](std::string command) { return MCPServerConfig{.Type = "stdio", .Cmd = {std::move(command)}}; };
  // The outer braces make a one-element array. Three spellings of the same program share this
  // value, which shows that each of them is sent as the one absolute path.
  const json sent_tool = {{{"name", "p"}, {"command", tool}, {"args", json::array()}, {"env", json::array()}}};
  // The message quotes the command as configured but names the path looked at after joining it to
  // the folder: "./tools/docs" is reported as a stat of tools/docs under the work folder, without
  // the "./".
  const auto not_started = [&](std::string_view command, std::string_view looked_at, std::string_view reason) {
    return fmt::format(R"(mcp server "docs": exec: "{}": stat {}: {})", command, work / looked_at, reason);
  };
  struct Case {
    std::string_view name;
    std::map<std::string, MCPServerConfig> servers;
    json want;  // the mcpServers JSON as sent
    std::string error;
  };
  // In the first stdio row Cmd {"npx", "-y"} and Args {"srv"} become command npx and args ["-y",
  // "srv"]; npx is found through the PATH in the server's own Env. A row that fails has a null
  // want, which is not compared. In the row with control characters both the command and the path
  // come out escaped, so the error text holds no raw control bytes.
  const Case cases[] = {
      {"none", {}, json::array(), ""},
      {"stdio: command found on its PATH, its arguments, then args; env sorted",
       {{"x", {.Type = "stdio", .Cmd = {"npx", "-y"}, .Args = {"srv"}, .Env = {{"PATH", bin.path()}, {"A", "1"}}}}},
       {{{"name", "x"},
         {"command", npx},
         {"args", {"-y", "srv"}},
         {"env", {{{"name", "A"}, {"value", "1"}}, {{"name", "PATH"}, {"value", bin.path()}}}}}},
       ""},
      {"names in byte order, http and sse",
       {{"b", {.Type = "sse", .URL = "https://b/sse"}},
        {"a", {.Type = "http", .URL = "https://a/mcp", .Headers = {{"X-B", "2"}, {"Authorization", "t"}}}},
        {"c", {.Type = "stdio", .Cmd = {srv}}}},
       {json::parse(R"({"type":"http","name":"a","url":"https://a/mcp",
                        "headers":[{"name":"Authorization","value":"t"},{"name":"X-B","value":"2"}]})"),
        json::parse(R"({"type":"sse","name":"b","url":"https://b/sse","headers":[]})"),
        {{"name", "c"}, {"command", srv}, {"args", json::array()}, {"env", json::array()}}},
       ""},
      // A path is checked where the agent program looks and sent absolute.
      {"an absolute path", {{"p", stdio(tool)}}, sent_tool, ""},
      {"a path from the working folder", {{"p", stdio("./tools/srv")}}, sent_tool, ""},
      {"a path below the working folder", {{"p", stdio("tools/srv")}}, sent_tool, ""},
      {"a path to nothing", {{"docs", stdio("./tools/docs")}}, nullptr,
       not_started("./tools/docs", "tools/docs", "no such file or directory")},
      {"a path to a folder", {{"docs", stdio("./tools")}}, nullptr, not_started("./tools", "tools", "is a directory")},
      {"a path to a file without an execute bit", {{"docs", stdio("tools/plain")}}, nullptr,
       not_started("tools/plain", "tools/plain", "permission denied")},
      {"a path holding controls", {{"docs", stdio("./tools/x\x1b]0;t\x07\ny")}}, nullptr,
       fmt::format(R"(mcp server "docs": exec: "./tools/x\x1b]0;t\a\ny": stat "{}/tools/x\x1b]0;t\a\ny": )"
                   "no such file or directory",
                   work.path())},
      {"a path to a FIFO", {{"docs", stdio("tools/fifo")}}, nullptr,
       not_started("tools/fifo", "tools/fifo", "permission denied")},
      {"command not on its PATH", {{"docs", {.Type = "stdio", .Cmd = {"docs-mcp-server"}, .Env = {{"PATH", bin.path()}}}}},
       nullptr, R"(mcp server "docs": exec: "docs-mcp-server": executable file not found in $PATH)"},
      {"stdio without command", {{"tools", {.Type = "stdio", .Args = {"x"}}}}, nullptr,
       R"(mcp server "tools": stdio type requires command)"},
      {"type in capitals", {{"a", {.Type = "STDIO", .Cmd = {"x"}}}}, nullptr, R"(unsupported mcp server type "STDIO")"},
      {"first failure in name order", {{"b", {.Type = "ws"}}, {"a", {.Type = "stdio"}}}, nullptr,
       R"(mcp server "a": stdio type requires command)"},
  };
  for (const Case& c : cases) {
    // The check that starts nothing meets the same first failure.
    std::string checked;
    // The map iterates in name order, so stopping at the first failure gives the error of "a" when
    // both "a" and "b" are bad, as convertMCPServers does.
    for (const auto& [name, server] : c.servers) {
      if (errors::Status status = CheckMCPServer(name, server, work.path()); !status) {
        checked = status.error().Text();
        break;
      }
    }
    EXPECT_EQ(checked, c.error) << c.name;

    auto got = convertMCPServers(c.servers, work.path());
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Text(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    json sent = json::array();
    // Comparing the JSON form also covers which keys are sent: a stdio server has no "type" key,
    // while http and sse servers do.
    for (const acp::McpServer& server : *got) sent.push_back(acp::ToJson(server));
    EXPECT_EQ(sent, c.want) << c.name;
  }
}

TEST(AgentTest, StopReasonsAndUsage) {
  // Matching is case-sensitive, so "END_TURN" falls through to the unspecified reason just as an
  // empty string does.
  const std::pair<std::string_view, std::string_view> reasons[] = {
      {"end_turn", "STOP"},
      {"max_tokens", "MAX_TOKENS"},
      {"refusal", "PROHIBITED_CONTENT"},
      {"cancelled", "OTHER"},
      {"max_turn_requests", "OTHER"},
      {"END_TURN", "FINISH_REASON_UNSPECIFIED"},
      {"", "FINISH_REASON_UNSPECIFIED"},
  };
  for (const auto& [stop, finish] : reasons) EXPECT_EQ(mapACPStopReasonToFinishReason(stop), finish) << stop;

  EXPECT_FALSE(mapACPUsageToUsageMetadata(std::nullopt).has_value());
  // Counts are clamped to the 32-bit range instead of wrapping: 5,000,000,000 becomes 2147483647
  // and -5,000,000,000 becomes -2147483648. CachedReadTokens is left unset here, so the cached
  // count stays 0.
  auto usage = mapACPUsageToUsageMetadata(acp::Usage{
      .InputTokens = 5'000'000'000, .OutputTokens = 7, .TotalTokens = -5'000'000'000, .ThoughtTokens = 3});
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->PromptTokenCount, 2147483647);
  EXPECT_EQ(usage->CandidatesTokenCount, 7);
  EXPECT_EQ(usage->TotalTokenCount, -2147483648);
  EXPECT_EQ(usage->CachedContentTokenCount, 0);
  EXPECT_EQ(mapACPUsageToUsageMetadata(acp::Usage{.CachedReadTokens = 4})->CachedContentTokenCount, 4);
}

TEST(AgentTest, PromptTextIsTheTrimmedTextOfAllParts) {
  // A part marked as a thought still counts as prompt text. The parts " a", "", "b " and "c\n"
  // join to " ab c\n", and trimming the joined text gives "ab c"; trimming part by part would lose
  // the inner blank.
  genai::Part thought = genai::Part::FromText("b ");
  thought.Thought = true;
  const std::pair<std::optional<genai::Content>, std::string_view> cases[] = {
      {std::nullopt, ""},
      {genai::Content{.Role = "user", .Parts = {genai::Part::FromText("  "), genai::Part::FromText("\n")}}, ""},
      {genai::Content{.Role = "user",
                      .Parts = {genai::Part::FromText(" a"), genai::Part{}, thought, genai::Part::FromText("c\n")}},
       "ab c"},
  };
  for (const auto& [content, want] : cases) EXPECT_EQ(extractPromptText(content), want);
}

}  // namespace
}  // namespace kavenor::acpagent
