// The factory's checks that start nothing: request validation, provider
// lookup, session state, MCP server resolution and pool members.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "pkg/runtime/agentfactory/hooks.hpp"
#include "pkg/runtime/agentfactory/internal.hpp"
#include "pkg/files/files.hpp"
#include "pkg/testutil/scoped_chdir.hpp"
#include "pkg/testutil/scoped_env.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::agentfactory {
namespace {

using Strings = std::vector<std::string>;

agentconfig::Config Generic(Strings cmd) {
  return agentconfig::Config{.Type = "generic_acp", .GenericACP = agentconfig::ACPConfig{.Cmd = std::move(cmd)}};
}

std::string ErrorText(const errors::Status& status) { return status ? std::string() : status.error().Text(); }

TEST(BuildRequestTest, Validate) {
  const BuildRequest valid{.AgentID = "a", .WorkingDirectory = "/w"};
  struct Case {
    const char* name;
    BuildRequest req;
    std::string error;
  };
  auto with = [&](auto change) {
    BuildRequest req = valid;
    change(req);
    return req;
  };
  const Case cases[] = {
      {"valid", valid, ""},
      {"every effort of the list",
       with([](BuildRequest& r) { r.ReasoningEffort = "xhigh"; }), ""},
      {"both required fields empty, in byte order", BuildRequest{},
       "build request validation failed: agent_id is required; working_directory is required"},
      {"blank fields count as missing, once each",
       with([](BuildRequest& r) {
         r.AgentID = " \t";
         r.WorkingDirectory = "  ";
       }),
       "build request validation failed: agent_id is required; working_directory is required"},
      {"effort outside the list",
       with([](BuildRequest& r) { r.ReasoningEffort = "High"; }),
       "build request validation failed: reasoning_effort failed validation rule oneof"},
      {"all three",
       BuildRequest{.ReasoningEffort = "max"},
       "build request validation failed: agent_id is required; reasoning_effort failed validation rule oneof; "
       "working_directory is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorText(c.req.Validate()), c.error);
  }
}

TEST(FactoryTest, LookupAndValidateAgentDoNotTrim) {
  Factory factory = New({{"agent", Generic({"prog"})},
                         {"weird", agentconfig::Config{.Type = "generic_acp"}},
                         {"mystery", agentconfig::Config{.Type = "mystery"}}},
                        nullptr);
  EXPECT_TRUE(factory.GetAgentConfig("agent"));
  EXPECT_EQ(factory.GetAgentConfig(" agent").error().Text(), "agent \" agent\" not found in registry");

  struct Case {
    const char* id;
    std::string error;
  };
  const Case cases[] = {
      {"agent", ""},
      {"agent ", "agent \"agent \" not found in registry"},
      {"weird", "normalize agent \"weird\": generic_acp block is required"},
      {"mystery", "normalize agent \"mystery\": unsupported agent type \"mystery\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(ErrorText(factory.ValidateAgent(c.id)), c.error);
  }
}

TEST(FactoryTest, BuildSessionState) {
  testutil::TempDir dir;
  const std::string file = dir.Write("file.txt", "x");
  const std::string sub = dir / "sub";
  ASSERT_TRUE(files::MkdirAll(sub));
  // A folder whose name ends with a space, beside one without it.
  const std::string spaced = dir / "r2 ";
  ASSERT_TRUE(files::MkdirAll(spaced));
  ASSERT_TRUE(files::MkdirAll(dir / "r2"));
  testutil::ScopedChdir chdir(dir.path());
  Factory factory = New({{"agent", Generic({"prog"})}}, nullptr);

  struct Case {
    const char* name;
    std::string id, dir;
    std::string cwd, error;
  };
  const Case cases[] = {
      {"absolute", "agent", sub, sub, ""},
      {"relative, id trimmed", " agent ", "sub/../sub/", sub, ""},
      {"a name ending with a space", "agent", spaced, spaced, ""},
      {"relative, ending with a space", "agent", "r2 ", spaced, ""},
      {"spaces kept", "agent", " sub ", "",
       "stat session cwd \"" + dir.path() + "/ sub \": stat " + dir.path() + "/ sub : no such file or directory"},
      {"dot", "agent", ".", dir.path(), ""},
      {"blank id", " ", sub, "", "agent id is required"},
      {"unknown id", "ghost", sub, "", "agent \"ghost\" not found in registry"},
      {"blank directory", "agent", " \n", "", "session cwd is empty"},
      {"missing directory", "agent", "nope", "",
       "stat session cwd \"" + dir.path() + "/nope\": stat " + dir.path() + "/nope: no such file or directory"},
      {"a file", "agent", file, "", "session cwd \"" + file + "\" is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = factory.BuildSessionState(c.id, c.dir);
    if (!c.error.empty()) {
      ASSERT_FALSE(state);
      EXPECT_EQ(state.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(state) << state.error().Text();
    EXPECT_EQ(*state, (agentfw::StateMap{{"cwd", c.cwd}}));
  }
}

TEST(MCPServersTest, CheckLooksInTheDirectoryAsGiven) {
  // A program given by a relative path lies only in the folder whose name
  // ends with a space; the one without it is there too.
  testutil::TempDir dir;
  const std::string spaced = dir / "r2 ";
  ASSERT_EQ(::chmod(dir.Write("r2 /tools/docs", "#!/bin/sh\n").c_str(), 0755), 0);
  ASSERT_TRUE(files::MkdirAll(dir / "r2"));
  testutil::ScopedChdir chdir(spaced);
  agentconfig::Config agent = Generic({"agent"});
  agent.MCPServers = {"docs"};
  const Factory factory =
      New({{"agent", agent}},
          mcpregistry::New({{"docs", agentconfig::MCPServerConfig{.Type = "stdio", .Cmd = {"./tools/docs"}}}}));

  struct Case {
    const char* name;
    std::string dir;
    Strings problems;
  };
  const Case cases[] = {
      {"a name ending with a space", spaced, {}},
      {"blank: this process's folder", " \t", {}},
      {"the folder without the space", dir / "r2",
       {R"(mcp server "docs": exec: "./tools/docs": stat )" + dir.path() + "/r2/tools/docs: no such file or directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strings problems;
    for (const errors::Error& problem : factory.CheckMCPServers("agent", c.dir)) problems.push_back(problem.Text());
    EXPECT_EQ(problems, c.problems);
  }
}

TEST(MCPServersTest, EnvironmentEntries) {
  EXPECT_EQ(envMapFromSlice({}), std::nullopt);
  EXPECT_EQ(envMapFromSlice({"A=1", "NOEQUALS", "B==x", "=empty-name", "A=2", "C="}),
            (StringMap{{"A", "2"}, {"B", "=x"}, {"", "empty-name"}, {"C", ""}}));

  EXPECT_EQ(mergeStringMaps(std::nullopt, StringMap{}), std::nullopt);
  EXPECT_EQ(mergeStringMaps(StringMap{{"A", "1"}, {"B", "1"}}, StringMap{{"B", "2"}}),
            (StringMap{{"A", "1"}, {"B", "2"}}));
}

TEST(MCPServersTest, StdioServersInheritTheEnvironmentWithoutCodeHostTokens) {
  ScopedHooks hooks({.ProcessEnviron = [] {
    return Strings{"PATH=/bin", "HOME=/home/me", "OPENAI_API_KEY=sk", "GITHUB_TOKEN=ghp", "GITLAB_TOKEN=glp",
                   "CI_JOB_TOKEN=job", "SYSTEM_ACCESSTOKEN=ado", "AZURE_DEVOPS_EXT_PAT=pat", "SHARED=inherited"};
  }});
  const agentconfig::MCPServerConfig stdio{
      .Type = "stdio",
      .Cmd = {"server"},
      .Args = {"--x"},
      .Env = {{"SHARED", "configured"}, {"GITHUB_TOKEN", "explicit"}},
  };
  EXPECT_EQ(hydrateMCPServerConfig(stdio).Env, (StringMap{{"PATH", "/bin"},
                                                          {"HOME", "/home/me"},
                                                          {"OPENAI_API_KEY", "sk"},
                                                          {"SHARED", "configured"},
                                                          {"GITHUB_TOKEN", "explicit"}}));

  for (const char* type : {"http", "sse", "STDIO"}) {
    SCOPED_TRACE(type);
    const agentconfig::MCPServerConfig remote{
        .Type = type, .Env = {{"ONLY", "this"}}, .URL = "https://mcp", .Headers = {{"X", "y"}}};
    EXPECT_EQ(hydrateMCPServerConfig(remote), remote);
  }
}

TEST(MCPServersTest, Resolve) {
  ScopedHooks hooks({.ProcessEnviron = [] { return Strings{}; }});
  const mcpregistry::MapRegistry registry(
      {{"files", agentconfig::MCPServerConfig{.Type = "stdio", .Cmd = {"files"}}},
       {"web", agentconfig::MCPServerConfig{.Type = "http", .URL = "https://mcp"}}});

  auto none = resolveMCPServers(&registry, "a", {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);

  auto found = resolveMCPServers(&registry, "a", {" files", "web", "files "});
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->size(), 2u);
  EXPECT_EQ((*found)->at("files").Cmd, Strings{"files"});

  struct Case {
    const char* name;
    const mcpregistry::Reader* registry;
    Strings ids;
    std::string error;
  };
  const Case cases[] = {
      {"blank id names its index", &registry, {"files", " "}, "agent \"a\" has empty mcp_servers[1]"},
      {"unknown id, trimmed", &registry, {" ghost "}, "agent \"a\" references unknown mcp server \"ghost\""},
      {"the first failure wins", &registry, {"ghost", ""}, "agent \"a\" references unknown mcp server \"ghost\""},
      {"no registry", nullptr, {"files"}, "agent \"a\" references unknown mcp server \"files\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto resolved = resolveMCPServers(c.registry, "a", c.ids);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().Text(), c.error);
  }
}

TEST(MCPServersTest, CheckFindsWhatBuildWouldMeet) {
  // The process's PATH holds "docs"; a second folder holds "own-only".
  testutil::TempDir bin;
  testutil::TempDir own;
  for (const std::string& program : {bin.Write("docs", "#!/bin/sh\n"), own.Write("own-only", "#!/bin/sh\n")}) {
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  }
  testutil::ScopedEnv path("PATH", bin.path());
  // The review's working directory holds a program given by path.
  testutil::TempDir work;
  ASSERT_EQ(::chmod(work.Write("tools/docs", "#!/bin/sh\n").c_str(), 0755), 0);
  auto stdio = [](Strings cmd, StringMap env = {}) {
    return agentconfig::MCPServerConfig{.Type = "stdio", .Cmd = std::move(cmd), .Env = std::move(env)};
  };
  auto with_servers = [](agentconfig::Config config, Strings ids) {
    config.MCPServers = std::move(ids);
    return config;
  };
  auto pool = [](Strings members) {
    return agentconfig::Config{.Type = "pool", .PoolConfig = agentconfig::PoolConfig{.Members = std::move(members)}};
  };
  const agentconfig::Config codex{.Type = "codex_acp", .CodexACP = agentconfig::ACPConfig{}};
  const agentconfig::Config openai{.Type = "openai", .OpenAI = agentconfig::LocalAPIConfig{.APIKey = "k", .Model = "m"}};
  const Factory factory = New(
      {
          {"clean", with_servers(Generic({"agent"}), {"found", "own-path", "absolute", "relative", "web", "events"})},
          {"broken",
           with_servers(Generic({"agent"}), {"missing", " ghost ", "own-path-hides", "found", " ", "no-program"})},
          {"codex", with_servers(codex, {"missing"})},
          {"hosted", with_servers(openai, {"missing"})},
          {"team", with_servers(pool({" broken", "clean", "broken", "codex"}), {"missing", "other"})},
          {"bad-team", pool({"broken", "nobody"})},
      },
      mcpregistry::New({
          {"found", stdio({"docs", "--stdio"})},
          {"missing", stdio({"docs-mcp-server"})},
          {"own-path", stdio({"own-only"}, {{"PATH", own.path()}})},
          {"own-path-hides", stdio({"docs"}, {{"PATH", own.path()}})},
          {"absolute", stdio({bin / "docs"})},
          {"relative", stdio({"./tools/docs"})},
          {"no-program", stdio({"tools/docs-mcp-server"})},
          {"web", {.Type = "http", .URL = "https://mcp.example/mcp"}},
          {"events", {.Type = "sse", .URL = "https://mcp.example/sse"}},
      }));

  const std::string missing = R"(mcp server "missing": exec: "docs-mcp-server": executable file not found in $PATH)";
  const Strings broken = {
      R"(agent "broken" references unknown mcp server "ghost")",
      R"(agent "broken" has empty mcp_servers[4])",
      missing,
      R"(mcp server "no-program": exec: "tools/docs-mcp-server": stat )" + work.path() +
          "/tools/docs-mcp-server: no such file or directory",
      R"(mcp server "own-path-hides": exec: "docs": executable file not found in $PATH)",
  };
  Strings team = {R"(agent "team" references unknown mcp server "other")"};
  for (const std::string& problem : broken) team.push_back(R"(pool member "broken": )" + problem);
  team.push_back(R"(pool member "codex": )" + missing);

  struct Case {
    const char* id;
    Strings problems;
  };
  const Case cases[] = {
      // On the process's PATH or the server's own, or a path from the
      // working directory; a remote server is not looked up.
      {"clean", {}},
      // Ids in configured order, then the servers in name order.
      {" broken ", broken},
      {"codex", {missing}},
      // Its own servers are handed to no one; each member is checked once.
      {"team", team},
      // Refused before any server is looked at.
      {"hosted", {}},
      {"bad-team", {}},
      {"nobody", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Strings problems;
    for (const errors::Error& problem : factory.CheckMCPServers(c.id, work.path())) problems.push_back(problem.Text());
    EXPECT_EQ(problems, c.problems);
  }
}

TEST(PoolMembersTest, Validate) {
  const ProviderMap registry = {
      {"a", Generic({"a"})},
      {"b", Generic({"b"})},
      {"inner", agentconfig::Config{.Type = " pool ", .PoolConfig = agentconfig::PoolConfig{.Members = {"a"}}}},
  };
  auto members = validatePoolMembers("pool", {" b", "a", "b"}, registry);
  ASSERT_TRUE(members) << members.error().Text();
  Strings names;
  for (const poolMemberConfig& member : *members) names.push_back(member.Name);
  EXPECT_EQ(names, (Strings{"b", "a", "b"}));
  EXPECT_EQ(members->front().Cfg, registry.at("b"));

  struct Case {
    Strings ids;
    std::string error;
  };
  const Case cases[] = {
      {{}, "pool agent requires pool members"},
      {{"a", "  "}, "pool member at index 1 is empty"},
      {{" pool"}, "pool cannot reference itself"},
      {{"ghost", "pool"}, "pool references unknown agent \"ghost\""},
      {{"inner"}, "pool cannot contain nested pool \"inner\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto failed = validatePoolMembers("pool", c.ids, registry);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace kavenor::agentfactory
