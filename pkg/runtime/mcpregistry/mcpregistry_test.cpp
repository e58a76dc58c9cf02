/*
 * Checks that the registry is independent of the map it was built from and of the copies it hands
 * out, that ids match exactly, and that concurrent use keeps each thread's entries intact.
 */
#include "pkg/runtime/mcpregistry/mcpregistry.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kavenor::mcpregistry {
namespace {

agentconfig::MCPServerConfig Stdio(std::string program) {
  return agentconfig::MCPServerConfig{.Type = "stdio", .Cmd = {std::move(program)}, .Env = {{"A", "1"}}};
}

TEST(MapRegistryTest, HoldsItsOwnCopy) {
  std::map<std::string, agentconfig::MCPServerConfig> servers = {{"files", Stdio("mcp-files")}};
  auto registry = New(servers);
  servers["files"].Cmd = {"changed"};
  servers["late"] = Stdio("late");

  auto found = registry->Get("files");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, Stdio("mcp-files"));
  // "late" was added to the source map only after New had copied it.
  EXPECT_FALSE(registry->Get("late"));

  // What Get hands out is a copy as well.
  found->Env["A"] = "2";
  EXPECT_EQ(registry->Get("files")->Env.at("A"), "1");
}

TEST(MapRegistryTest, LooksIdsUpExactly) {
  auto registry = New({{"files", Stdio("mcp-files")}});
  // Guards against trimming, case folding or a match on the empty id.
  for (std::string_view id : {" files", "files ", "Files", ""}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(registry->Get(id));
  }
}

TEST(MapRegistryTest, SetAndDelete) {
  MapRegistry registry;
  EXPECT_FALSE(registry.Get("x"));
  registry.Delete("x");  // nothing to delete is fine

  registry.Set("x", Stdio("one"));
  registry.Set("x", Stdio("two"));
  EXPECT_EQ(registry.Get("x")->Cmd, std::vector<std::string>{"two"});

  registry.Delete("x");
  EXPECT_FALSE(registry.Get("x"));
}

// Each thread works on an id of its own, so a Get right after its Set must succeed whatever the
// others do. Even rounds delete the entry again; the last round, 199, is odd, so "199" remains for
// the final check.
TEST(MapRegistryTest, ReadersAndWritersShareIt) {
  MapRegistry registry;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&registry, t] {
      const std::string id = "s" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        registry.Set(id, Stdio(std::to_string(i)));
        EXPECT_TRUE(registry.Get(id));
        if (i % 2 == 0) registry.Delete(id);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(registry.Get("s" + std::to_string(t))->Cmd, std::vector<std::string>{"199"});
}

}  // namespace
}  // namespace kavenor::mcpregistry
