/*
 * Runs YAML text through parsing, pruning, decoding and validation, the same path loaded settings
 * take, without touching files. One test checks that the record fields are filled from their keys,
 * the other that validation gathers its messages in a fixed order.
 */
#include "pkg/runtime/appconfig/runtime_config.hpp"

#include <string>

#include <gtest/gtest.h>

#include "pkg/runtime/appconfig/yaml_tree.hpp"

namespace kavenor::appconfig {
namespace {

// Returns parse and decode errors but does not validate, so a test can inspect a record that
// validation would refuse.
errors::Result<RuntimeConfig> Decode(const std::string& yaml) {
  auto tree = ParseYAML(yaml);
  if (!tree) return errors::Fail(tree.error());
  RuntimeConfig config;
  // Loaded settings are pruned, so "{}" reaches decoding as no map at all.
  if (errors::Status status = DecodeSettings(Pruned(*tree), config); !status) return errors::Fail(status.error());
  return config;
}

TEST(RuntimeConfigTest, DecodesProviderAndServerRecords) {
  // Two shorthand forms are used on purpose: the single text "docs" must become a one-item list,
  // and '--a,--b' must split at the comma into two arguments.
  auto config = Decode(
      "providers:\n"
      "  fast:\n"
      "    type: codex_acp\n"
      "    mcp_servers: docs\n"
      "    codex_acp: {model: m, mode: p, reasoning_effort: high, extra_args: '--a,--b'}\n"
      "  pool: {type: pool, pool: {members: [fast]}}\n"
      "mcp_servers:\n"
      "  docs: {type: http, url: 'http://x', headers: {X-Token: t}, env: {Path: p}}\n");
  ASSERT_TRUE(config) << config.error().Text();
  const agentconfig::Config& fast = config->Providers->at("fast");
  EXPECT_EQ(fast.Type, "codex_acp");
  EXPECT_EQ(fast.MCPServers, std::vector<std::string>{"docs"});
  ASSERT_TRUE(fast.CodexACP);
  // The values follow the field order Cmd, ExtraArgs, Model, ReasoningEffort, Mode, not the order
  // in the YAML.
  EXPECT_EQ(*fast.CodexACP, (agentconfig::ACPConfig{{}, {"--a", "--b"}, "m", "high", "p"}));
  // A block that is not written stays unset instead of becoming an empty record.
  EXPECT_FALSE(fast.GenericACP);
  EXPECT_EQ(config->Providers->at("pool").PoolConfig->Members, std::vector<std::string>{"fast"});
  const agentconfig::MCPServerConfig& docs = config->MCPServers.at("docs");
  // Header and env names keep their capitals, unlike ordinary settings keys.
  EXPECT_EQ(docs.Headers, (std::map<std::string, std::string>{{"X-Token", "t"}}));
  EXPECT_EQ(docs.Env, (std::map<std::string, std::string>{{"Path", "p"}}));
  EXPECT_TRUE(config->Validate()) << config->Validate().error().Text();
}

TEST(RuntimeConfigTest, ValidationReportsEveryEntrySorted) {
  struct Case {
    std::string yaml;
    std::string want;
  };
  // An empty object is pruned before decoding and so reads as absent, while an empty list survives
  // and decodes to an empty map; hence the two different messages. "zeta" is written before
  // "alpha" to show that the output is sorted.
  const Case cases[] = {
      {"mcp_servers: {}\n", "runtime config validation failed: providers is required"},
      {"providers: {}\n", "runtime config validation failed: providers is required"},
      {"providers: []\n", "runtime config validation failed: providers must be greater than 0"},
      {"providers:\n"
       "  zeta: {type: openai}\n"
       "  alpha: {type: codex_acp}\n"
       "mcp_servers:\n"
       "  docs: {type: stdio}\n",
       "runtime config validation failed: "
       "agent \"alpha\": agent config schema validation failed: exactly one type-specific block must be set; "
       "agent \"zeta\": agent config schema validation failed: exactly one type-specific block must be set; "
       "mcp \"docs\": mcp server config validation failed: cmd is required for stdio type"},
  };
  for (const Case& c : cases) {
    auto config = Decode(c.yaml);
    // Decoding must succeed even for these inputs; only validation may refuse them.
    ASSERT_TRUE(config) << config.error().Text();
    errors::Status status = config->Validate();
    ASSERT_FALSE(status) << c.yaml;
    EXPECT_EQ(status.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace kavenor::appconfig
