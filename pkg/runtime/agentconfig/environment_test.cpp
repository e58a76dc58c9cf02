/*
 * Checks that blank hosted-model keys are filled from the environment in a copy, trimmed, while
 * configured keys and the caller's map stay as they were. ScopedEnv objects set the variables and
 * must stay alive across the call.
 */
#include <gtest/gtest.h>

#include "pkg/runtime/agentconfig/agentconfig.hpp"
#include "pkg/testutil/scoped_env.hpp"

namespace kavenor::agentconfig {
namespace {

using testutil::ScopedEnv;

TEST(ProvidersWithEnvTest, FillsBlankKeysOfACopy) {
  ScopedEnv openai("OPENAI_API_KEY", "sk-env");
  // Explicitly unset, so a key in the environment of whoever runs the tests cannot change the
  // result.
  ScopedEnv gemini("GEMINI_API_KEY", std::nullopt);
  std::map<std::string, Config> providers;
  providers["blank"].Type = "openai";
  providers["blank"].OpenAI = LocalAPIConfig{.APIKey = "  ", .Model = "m"};
  providers["set"].Type = "openai";
  providers["set"].OpenAI = LocalAPIConfig{.APIKey = "sk-own", .Model = "m"};
  providers["studio"].Type = "aistudio";
  providers["studio"].AIStudio = LocalAPIConfig{.APIKey = "", .Model = "g"};
  providers["acp"].Type = "generic_acp";
  // Snapshot taken before the call, to show at the end that the input map was not modified.
  const auto original = providers;

  auto filled = ProvidersWithEnv(providers);
  EXPECT_EQ(filled["blank"].OpenAI->APIKey, "sk-env");
  EXPECT_EQ(filled["set"].OpenAI->APIKey, "sk-own");
  EXPECT_EQ(filled["studio"].AIStudio->APIKey, "");  // unset variable: empty, as the runtime reports it
  EXPECT_FALSE(filled["acp"].OpenAI.has_value());    // no block is invented
  EXPECT_EQ(providers, original);
}

TEST(ProvidersWithEnvTest, TrimsKeysFromTheEnvironment) {
  // Keys read from files or secret stores often carry a line feed.
  ScopedEnv openai("OPENAI_API_KEY", " sk-env\n");
  ScopedEnv gemini("GEMINI_API_KEY", "\tg-env\r\n");
  std::map<std::string, Config> providers;
  // No Type is set on these providers: the presence of the block is enough for its key to be
  // filled.
  providers["o"].OpenAI = LocalAPIConfig{.Model = "m"};
  providers["g"].AIStudio = LocalAPIConfig{.Model = "m"};
  providers["blank_env"].OpenAI = LocalAPIConfig{.APIKey = "\n"};

  auto filled = ProvidersWithEnv(providers);
  EXPECT_EQ(filled["o"].OpenAI->APIKey, "sk-env");
  EXPECT_EQ(filled["g"].AIStudio->APIKey, "g-env");
  EXPECT_EQ(filled["blank_env"].OpenAI->APIKey, "sk-env");

  // Overrides the earlier value for the same variable. Whitespace alone trims to nothing, so the
  // key ends up empty and not as " \n".
  ScopedEnv blank("OPENAI_API_KEY", " \n");
  EXPECT_EQ(ProvidersWithEnv(providers)["o"].OpenAI->APIKey, "");
}

}  // namespace
}  // namespace kavenor::agentconfig
