// Build through the hooks: what each constructor hands to the constructors
// of other packages, and how failures read.
#include <gtest/gtest.h>

#include "pkg/redact/redact.hpp"
#include "pkg/runtime/agentfactory/hooks.hpp"
#include "pkg/runtime/agentfactory/internal.hpp"
#include "pkg/testutil/scoped_env.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::agentfactory {
namespace {

using Strings = std::vector<std::string>;

errors::Result<agentfw::AgentPtr> NamedAgent(std::string name) {
  return agentfw::New({.Name = std::move(name), .Run = [](const agentfw::InvocationContextPtr&,
                                                          const agentfw::EventYield&) {}});
}

// A model that is never asked anything; the hosted constructors only pass
// it on.
class IdleModel final : public agentfw::Model {
 public:
  explicit IdleModel(std::string name) : name_(std::move(name)) {}
  agentfw::ResponseStream GenerateContent(const callctx::Context&, const agentfw::LLMRequest&, bool) override {
    return agentfw::ResponseStream([](const agentfw::ResponseStream::Yield&) {});
  }
  std::string Name() const override { return name_; }

 private:
  std::string name_;
};

struct HostedCall {
  std::string name, description, instruction, global_instruction, model;
};

// Records what reaches every hook.
class Recorder {
 public:
  Recorder()
      : hooks_({
            .NewACPAgent =
                [this](acpagent::AgentSettings settings) {
                  acp.push_back(settings);
                  if (auto it = acp_errors.find(settings.Command.front()); it != acp_errors.end()) {
                    return errors::Result<agentfw::AgentPtr>(errors::Fail(errors::New(it->second)));
                  }
                  return NamedAgent(settings.Name);
                },
            .NewHostedAgent =
                [this](std::string name, std::string description, std::string instruction,
                       std::string global_instruction, agentfw::ModelPtr model) {
                  hosted.push_back({name, description, instruction, global_instruction, model->Name()});
                  return NamedAgent(name);
                },
            .NewOpenAIModel =
                [this](std::string key, std::string model) -> errors::Result<agentfw::ModelPtr> {
                  models.push_back("openai " + key + " " + model);
                  if (model.empty()) return errors::Fail(errors::New("model is required for openai provider"));
                  return agentfw::ModelPtr(std::make_shared<IdleModel>(model));
                },
            .NewAIStudioModel =
                [this](const callctx::Context&, std::string key,
                       std::string model) -> errors::Result<agentfw::ModelPtr> {
                  models.push_back("aistudio " + key + " " + model);
                  return agentfw::ModelPtr(std::make_shared<IdleModel>(model));
                },
            .ProcessEnviron = [] { return Strings{"HOME=/home/me", "GITLAB_TOKEN=secret"}; },
        }) {}

  std::vector<acpagent::AgentSettings> acp;
  std::map<std::string, std::string> acp_errors;  // by program
  std::vector<HostedCall> hosted;
  Strings models;

 private:
  ScopedHooks hooks_;
};

agentconfig::Config ACP(std::string_view type, agentconfig::ACPConfig block) {
  agentconfig::Config config{.Type = std::string(type)};
  if (type == "generic_acp") config.GenericACP = std::move(block);
  if (type == "gemini_acp") config.GeminiACP = std::move(block);
  if (type == "codex_acp") config.CodexACP = std::move(block);
  return config;
}

agentconfig::Config Hosted(std::string_view type, std::string key, std::string model) {
  agentconfig::Config config{.Type = std::string(type)};
  agentconfig::LocalAPIConfig block{.APIKey = std::move(key), .Model = std::move(model)};
  if (type.find("openai") != std::string_view::npos) config.OpenAI = block;
  if (type.find("aistudio") != std::string_view::npos) config.AIStudio = block;
  return config;
}

agentconfig::Config Pool(Strings members) {
  return agentconfig::Config{.Type = "pool", .PoolConfig = agentconfig::PoolConfig{.Members = std::move(members)}};
}

class BuildTest : public ::testing::Test {
 protected:
  Factory MakeFactory(ProviderMap providers) {
    auto registry = mcpregistry::New({
        {"files", agentconfig::MCPServerConfig{.Type = "stdio", .Cmd = {"mcp-files", "-v"}, .Args = {"--root=/"},
                                               .Env = {{"LEVEL", "2"}}}},
        {"web", agentconfig::MCPServerConfig{.Type = "sse", .URL = "https://mcp", .Headers = {{"X-Key", "k"}}}},
    });
    return New(std::move(providers), registry);
  }

  BuildRequest Request(std::string id) const {
    return BuildRequest{.AgentID = std::move(id), .WorkingDirectory = dir_.path()};
  }

  Recorder hooks_;
  testutil::TempDir dir_;
  callctx::Context ctx_;
};

TEST_F(BuildTest, LocalAgentSettings) {
  agentconfig::Config codex = ACP("codex_acp", {.ExtraArgs = {"--model={{.Model}}"}, .Model = "o4", .Mode = "plan"});
  codex.SystemInstructions = "  be terse  ";
  codex.MCPServers = {"files", "web"};
  Factory factory = MakeFactory({{"codex", codex}});

  BuildRequest req = Request("  codex ");
  // Kept as given, unlike the texts: a folder's name may end with a space.
  req.WorkingDirectory = dir_ / "r2 ";
  req.GlobalInstruction = "  review carefully\n";
  req.ReasoningEffort = "high";
  req.OutputKey = " answer ";
  auto agent = factory.Build(ctx_, req);
  ASSERT_TRUE(agent) << agent.error().Text();

  ASSERT_EQ(hooks_.acp.size(), 1u);
  const acpagent::AgentSettings& s = hooks_.acp[0];
  EXPECT_EQ(s.Name, "codex");
  EXPECT_EQ((*agent)->Name(), "codex");
  EXPECT_EQ(s.Description, "codex: type=generic_acp model=o4 mode=plan");
  EXPECT_EQ(s.Model, "o4");
  EXPECT_EQ(s.Mode, "plan");
  EXPECT_EQ(s.Instruction, "be terse");
  EXPECT_EQ(s.GlobalInstruction, "review carefully");
  EXPECT_EQ(s.ReasoningEffort, "high");
  EXPECT_EQ(s.Command, (Strings{"npx", "-y",
                                std::string(agentconfig::kCodexACPPackage) + "@" +
                                    std::string(agentconfig::kCodexACPVersion),
                                "--model=o4"}));
  EXPECT_EQ(s.WorkingDir, dir_ / "r2 ");
  EXPECT_EQ(s.OutputKey, "answer");
  EXPECT_TRUE(s.Ctx.has_value());
  EXPECT_NE(s.Stderr, nullptr);
  EXPECT_FALSE(s.PermissionHandler);

  ASSERT_EQ(s.MCPServers.size(), 2u);
  const acpagent::MCPServerConfig& files = s.MCPServers.at("files");
  EXPECT_EQ(files.Type, "stdio");
  EXPECT_EQ(files.Cmd, (Strings{"mcp-files", "-v"}));
  EXPECT_EQ(files.Args, Strings{"--root=/"});
  EXPECT_EQ(files.Env, (std::map<std::string, std::string>{{"HOME", "/home/me"}, {"LEVEL", "2"}}));
  const acpagent::MCPServerConfig& web = s.MCPServers.at("web");
  EXPECT_EQ(web.Type, "sse");
  EXPECT_EQ(web.URL, "https://mcp");
  EXPECT_EQ(web.Headers, (std::map<std::string, std::string>{{"X-Key", "k"}}));
  EXPECT_TRUE(web.Env.empty());
}

// A run's scope decides where the program's standard error goes (masked)
// and which inherited variables its MCP servers never see; without one the
// tokens are learned from the environment.
TEST_F(BuildTest, TheRunScopeReachesLocalAgents) {
  testutil::ScopedEnvWithout clean({"GITHUB_TOKEN", "GITLAB_TOKEN", "CI_JOB_TOKEN", "SYSTEM_ACCESSTOKEN",
                                    "AZURE_DEVOPS_EXT_PAT"});
  testutil::ScopedEnv job_token("CI_JOB_TOKEN", "env-job-token-9");
  ScopedHooks environ({.ProcessEnviron = [] {
    return Strings{"HOME=/home/me",
                   "MY_PAT=gl-token-0123",
                   "GH_TOKEN=other-0123",
                   "COPILOT_GITHUB_TOKEN=gl-x",
                   "CLONE_URL=https://oauth2:gl-token-0123@gitlab.example.com/g/p.git",
                   "CI_REPOSITORY_URL=https://gitlab-ci-token:env-job-token-9@gitlab.example.com/g/p.git"};
  }});
  agentconfig::Config generic = ACP("generic_acp", {.Cmd = {"agent"}});
  generic.MCPServers = {"files"};
  Factory factory = MakeFactory({{"g", generic}});
  auto secrets = std::make_shared<redact::Secrets>();
  secrets->Withhold({"gl-token-0123", "env-job-token-9"});
  auto masked_stderr = std::make_shared<stream::StringWriter>();
  const callctx::Context run = redact::WithScope(ctx_, redact::Scope{secrets, masked_stderr});

  ASSERT_TRUE(factory.Build(run, Request("g")));
  ASSERT_TRUE(factory.Build(ctx_, Request("g")));

  ASSERT_EQ(hooks_.acp.size(), 2u);
  EXPECT_EQ(hooks_.acp[0].Stderr, masked_stderr);
  EXPECT_NE(hooks_.acp[1].Stderr, masked_stderr);
  EXPECT_EQ(hooks_.acp[0].MCPServers.at("files").Env, (std::map<std::string, std::string>{
                                                          {"HOME", "/home/me"},
                                                          {"GH_TOKEN", "other-0123"},
                                                          {"COPILOT_GITHUB_TOKEN", "gl-x"},
                                                          {"LEVEL", "2"}}));
  const std::map<std::string, std::string>& unscoped = hooks_.acp[1].MCPServers.at("files").Env;
  EXPECT_EQ(unscoped.count("MY_PAT"), 1u);  // configured tokens are known only to a run
  EXPECT_EQ(unscoped.count("CI_REPOSITORY_URL"), 0u);
}

TEST_F(BuildTest, RequestOverridesAndDefaults) {
  agentconfig::Config generic = ACP("generic_acp", {.Cmd = {"agent"}});
  generic.SystemInstructions = "from config";
  generic.MCPServers = {"files"};
  Factory factory = MakeFactory({{"g", generic}});

  BuildRequest req = Request("g");
  req.Name = " Reviewer ";
  req.Description = " Looks at code ";
  req.Instruction = " from request ";
  req.MCPServerIDs = Strings{};  // present and empty: no servers at all
  ASSERT_TRUE(factory.Build(ctx_, req));
  const acpagent::AgentSettings& s = hooks_.acp.back();
  EXPECT_EQ(s.Name, "Reviewer");
  EXPECT_EQ(s.Description, "Looks at code");
  EXPECT_EQ(s.Instruction, "from request");
  EXPECT_EQ(s.GlobalInstruction, "");
  EXPECT_EQ(s.ReasoningEffort, "");
  EXPECT_EQ(s.Command, Strings{"agent"});
  EXPECT_TRUE(s.MCPServers.empty());

  req.MCPServerIDs = std::nullopt;  // absent: the provider's own list
  ASSERT_TRUE(factory.Build(ctx_, req));
  EXPECT_EQ(hooks_.acp.back().MCPServers.size(), 1u);
}

TEST_F(BuildTest, ReasoningEffortOnlyForCodex) {
  Factory factory = MakeFactory({
      {"gemini", ACP("gemini_acp", {.Model = "m"})},
      {"gemini_configured", ACP("gemini_acp", {.ReasoningEffort = "low"})},
      {"codex", ACP("codex_acp", {.ReasoningEffort = " low "})},
  });
  struct Case {
    const char* id;
    std::string effort;
    std::string want, error;
  };
  const Case cases[] = {
      {"gemini", "", "", ""},
      {"gemini", "high",
       "", "build agent \"gemini\": reasoning_effort is only supported for type codex_acp"},
      {"gemini_configured", "",
       "", "normalize agent \"gemini_configured\": reasoning_effort is only supported for type codex_acp"},
      {"codex", "", "low", ""},
      {"codex", "high", "high", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.effort);
    BuildRequest req = Request(c.id);
    req.ReasoningEffort = c.effort;
    auto agent = factory.Build(ctx_, req);
    if (!c.error.empty()) {
      ASSERT_FALSE(agent);
      EXPECT_EQ(agent.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(agent) << agent.error().Text();
    EXPECT_EQ(hooks_.acp.back().ReasoningEffort, c.want);
  }
}

TEST_F(BuildTest, HostedAgents) {
  agentconfig::Config openai = Hosted("openai", "sk-1", "gpt");
  openai.SystemInstructions = "sys";
  Factory factory = MakeFactory({{"openai", openai}, {"gemini", Hosted(" aistudio ", "g-1", "flash")}});

  BuildRequest req = Request("openai");
  req.GlobalInstruction = " review ";
  req.ReasoningEffort = "high";  // not used by hosted models
  auto openai_agent = factory.Build(ctx_, req);
  ASSERT_TRUE(openai_agent) << openai_agent.error().Text();
  req.AgentID = "gemini";
  auto gemini_agent = factory.Build(ctx_, req);
  ASSERT_TRUE(gemini_agent) << gemini_agent.error().Text();

  EXPECT_EQ(hooks_.models, (Strings{"openai sk-1 gpt", "aistudio g-1 flash"}));
  ASSERT_EQ(hooks_.hosted.size(), 2u);
  EXPECT_EQ(hooks_.hosted[0].name, "openai");
  EXPECT_EQ(hooks_.hosted[0].description, "openai: type=openai model=gpt");
  EXPECT_EQ(hooks_.hosted[0].instruction, "sys");
  EXPECT_EQ(hooks_.hosted[0].global_instruction, "review");
  EXPECT_EQ(hooks_.hosted[0].model, "gpt");
  EXPECT_EQ(hooks_.hosted[1].description, "gemini: type=aistudio model=flash");
  EXPECT_TRUE(hooks_.acp.empty());
}

TEST_F(BuildTest, Failures) {
  agentconfig::Config openai_mcp = Hosted("openai", "k", "m");
  openai_mcp.MCPServers = {"files"};
  Factory factory = MakeFactory({
      {"openai", Hosted("openai", "k", "m")},
      {"studio", Hosted("aistudio", "k", "m")},
      {"openai_mcp", openai_mcp},
      {"no_model", Hosted("openai", "k", "")},
      {"no_block", agentconfig::Config{.Type = "openai"}},
      {"empty_cmd", ACP("generic_acp", {})},
      {"bad_mcp", [] {
         agentconfig::Config c = ACP("generic_acp", {.Cmd = {"a"}});
         c.MCPServers = {"files", " ", "ghost"};
         return c;
       }()},
      {"crashes", ACP("generic_acp", {.Cmd = {"crashing-agent"}})},
      {"self_pool", Pool({"self_pool"})},
  });
  hooks_.acp_errors["crashing-agent"] = "start acp process: exec: not found";

  struct Case {
    std::string id;
    std::string error;
    std::optional<Strings> mcp_ids = std::nullopt;
  };
  const Case cases[] = {
      {"ghost", "agent \"ghost\" not found or unsupported"},
      {"no_block", "normalize agent \"no_block\": openai block is required"},
      {"openai_mcp", "normalize agent \"openai_mcp\": mcp_servers is not supported for type openai"},
      {"openai", "build agent \"openai\": openai agent does not support mcp servers", Strings{"files"}},
      {"studio", "build agent \"studio\": aistudio agent does not support mcp servers", Strings{"web"}},
      {"no_model", "build agent \"no_model\": model is required for openai provider"},
      {"empty_cmd", "build agent \"empty_cmd\": generic_acp agent requires cmd"},
      {"bad_mcp", "agent \"bad_mcp\" has empty mcp_servers[1]"},
      {"crashes", "build agent \"crashes\": start acp process: exec: not found"},
      {"self_pool", "build agent \"self_pool\": pool cannot reference itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    BuildRequest req = Request(c.id);
    req.MCPServerIDs = c.mcp_ids;
    auto agent = factory.Build(ctx_, req);
    ASSERT_FALSE(agent);
    EXPECT_EQ(agent.error().Text(), c.error);
  }
  EXPECT_TRUE(hooks_.hosted.empty());

  auto invalid = factory.Build(ctx_, BuildRequest{.AgentID = "crashes"});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Text(), "build request validation failed: working_directory is required");
}

TEST_F(BuildTest, PoolMembersAreBuiltThroughTheFactory) {
  agentconfig::Config pool = Pool({" broken", "codex", "openai"});
  pool.SystemInstructions = "pool rules";
  pool.MCPServers = {"files"};  // a pool's own servers are not used
  agentconfig::Config codex = ACP("codex_acp", {.ReasoningEffort = "low"});
  codex.MCPServers = {"web"};
  Factory factory = MakeFactory({
      {"pool", pool},
      {"broken", ACP("generic_acp", {.Cmd = {"missing-agent"}})},
      {"codex", codex},
      {"openai", Hosted("openai", "k", "gpt")},
  });
  hooks_.acp_errors["missing-agent"] = "no such program";

  BuildRequest req = Request("pool");
  req.WorkingDirectory = dir_ / "r2 ";
  req.GlobalInstruction = "the review rules";
  req.ReasoningEffort = "high";
  auto agent = factory.Build(ctx_, req);
  ASSERT_TRUE(agent) << agent.error().Text();
  EXPECT_EQ((*agent)->Name(), "pool");
  EXPECT_NE(dynamic_cast<agentfw::Closer*>(agent->get()), nullptr);

  // The first buildable member in order; the broken one was tried first.
  ASSERT_EQ(hooks_.acp.size(), 2u);
  EXPECT_EQ(hooks_.acp[0].Command, Strings{"missing-agent"});
  const acpagent::AgentSettings& member = hooks_.acp[1];
  EXPECT_EQ(member.Name, "pool_codex");
  EXPECT_EQ(member.Instruction, "pool rules");
  // Members review under the same rules as a single agent ...
  EXPECT_EQ(member.GlobalInstruction, "the review rules");
  // ... but keep their own reasoning effort and MCP servers.
  EXPECT_EQ(member.ReasoningEffort, "low");
  EXPECT_EQ(member.WorkingDir, dir_ / "r2 ");
  ASSERT_EQ(member.MCPServers.size(), 1u);
  EXPECT_TRUE(member.MCPServers.contains("web"));
  EXPECT_TRUE(hooks_.hosted.empty());
}

TEST_F(BuildTest, PoolWithoutBuildableMembers) {
  Factory factory = MakeFactory({
      {"pool", Pool({"a", "b"})},
      {"a", ACP("generic_acp", {.Cmd = {"missing-a"}})},
      {"b", ACP("generic_acp", {.Cmd = {"missing-b"}})},
      {"nested", Pool({"pool"})},
  });
  hooks_.acp_errors = {{"missing-a", "no a"}, {"missing-b", "no b"}};
  auto agent = factory.Build(ctx_, Request("pool"));
  ASSERT_FALSE(agent);
  EXPECT_EQ(agent.error().Text(),
            "build agent \"pool\": pool \"pool\": all 2 members failed\n"
            "  [1] a: create agent \"a\": build agent \"a\": no a\n"
            "  [2] b: create agent \"b\": build agent \"b\": no b\n");

  auto nested = factory.Build(ctx_, Request("nested"));
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().Text(), "build agent \"nested\": pool cannot contain nested pool \"pool\"");
}

}  // namespace
}  // namespace kavenor::agentfactory
