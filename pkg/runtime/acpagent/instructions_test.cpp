/*
 * Checks how instructions are resolved, joined and put before a prompt. The resolving tests build
 * a real invocation through InvocationWithState and pass it to resolveInstructionParts, with
 * Returns supplying simple providers. The text helpers are tested on plain strings, and
 * readonlyInvocationContext also with a null invocation.
 */
#include "pkg/runtime/acpagent/instructions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pkg/agentfw/session.hpp"

namespace kavenor::acpagent {
namespace {

// Fixes every name the view can report to a distinct value, so a getter that returns the wrong
// field shows up in the joined string of the view test. Only the state varies by caller.
agentfw::InvocationContextPtr InvocationWithState(agentfw::StateMap state) {
  auto agent = agentfw::New({.Name = "reviewer", .Run = [](const auto&, const auto&) {}});
  EXPECT_TRUE(agent.has_value());
  return agentfw::NewInvocationContext({
      .Agent = *agent,
      .Branch = "root",
      .InvocationID = "inv-1",
      .Session = std::make_shared<agentfw::Session>("s1", "app", "u1", std::move(state)),
      .UserContent = genai::NewContentFromText("hi", genai::kRoleUser),
  });
}

// The provider copies the text but keeps only the pointer to the counter, so the counter must
// outlive the provider.
InstructionProvider Returns(std::string text, int* calls = nullptr) {
  return [text, calls](const agentfw::ReadonlyContext&) -> errors::Result<std::string> {
    if (calls) ++*calls;
    return text;
  };
}

TEST(InstructionsTest, ResolvesGlobalThenLocal) {
  struct Case {
    std::string_view name;
    instructionSources sources;
    std::string_view global;
    std::string_view local;
    std::string_view error;
  };
  // Counts calls of the local provider in the failing-global case. Declared before the table
  // because that case stores its address.
  int local_calls = 0;
  // The state holds only "lang". So {lang} becomes "English", {tone?} becomes nothing and leaves
  // "Be .", and {missing} fails. The artifact template fails in spite of its question mark,
  // because the invocation has no artifact service.
  const Case cases[] = {
      {"static texts with templates, trimmed",
       {.globalInstruction = "  Review in {lang}.  ", .instruction = "\tBe {tone?}.\n"},
       "Review in English.",
       "Be .",
       ""},
      {"providers win over static texts and keep their braces",
       {.globalInstruction = "{missing}",
        .globalInstructionProvider = Returns(" {lang} as is "),
        .instruction = "{missing}",
        .instructionProvider = Returns("local")},
       "{lang} as is",
       "local",
       ""},
      {"blank static text reads no state", {.globalInstruction = " \n ", .instruction = ""}, "", "", ""},
      {"failing global provider stops before the local one",
       {.globalInstructionProvider =
            [](const agentfw::ReadonlyContext&) -> errors::Result<std::string> {
         return errors::Fail(errors::New("boom"));
       },
        .instructionProvider = Returns("local", &local_calls)},
       "",
       "",
       "evaluate global instruction provider: boom"},
      {"missing state in the local instruction",
       {.globalInstruction = "ok", .instruction = "Use {missing}"},
       "",
       "",
       "inject session state into instruction: state key does not exist"},
      {"artifact without service in the global instruction",
       {.globalInstruction = "{artifact.notes?}"},
       "",
       "",
       "inject session state into global instruction: artifact service is not initialized"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh invocation, so no state carries over from one case to the next.
    auto got = resolveInstructionParts(c.sources, InvocationWithState({{"lang", "English"}}));
    if (c.error.empty()) {
      // ASSERT leaves the whole test at the first mismatch, because the lines after it read the
      // value of the result.
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(got->global, c.global) << c.name;
      EXPECT_EQ(got->local, c.local) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Text(), c.error) << c.name;
    }
  }
  // Still zero, since the global provider's error ended the resolution before the local provider
  // ran.
  EXPECT_EQ(local_calls, 0);
}

TEST(InstructionsTest, ProviderSeesAReadOnlyViewOfTheInvocation) {
  std::string seen;
  // The lambda writes to seen by reference, so the string is filled only when
  // resolveInstructionParts calls the provider.
  instructionSources sources{.instructionProvider = [&](const agentfw::ReadonlyContext& ctx)
                                 -> errors::Result<std::string> {
    auto lang = ctx.ReadonlyState().Get("lang");
    // One joined string compares all the getters at once; "-" and "?" would mark absent user
    // content and an absent state key.
    seen = ctx.AgentName() + "|" + ctx.AppName() + "|" + ctx.Branch() + "|" + ctx.InvocationID() + "|" +
           ctx.SessionID() + "|" + ctx.UserID() + "|" + (ctx.UserContent() ? ctx.UserContent()->Role : "-") +
           "|" + (lang ? lang->get<std::string>() : "?");
    return std::string("x");
  }};
  ASSERT_TRUE(resolveInstructionParts(sources, InvocationWithState({{"lang", "English"}})).has_value());
  EXPECT_EQ(seen, "reviewer|app|root|inv-1|s1|u1|user|English");

  // With no invocation behind it, the view must still answer every getter without dereferencing
  // the null pointer.
  const readonlyInvocationContext empty(nullptr);
  EXPECT_EQ(empty.AgentName() + empty.AppName() + empty.Branch() + empty.InvocationID() + empty.SessionID() +
                empty.UserID(),
            "");
  EXPECT_FALSE(empty.UserContent().has_value());
  EXPECT_FALSE(empty.Deadline().has_value());
  EXPECT_FALSE(empty.Done());
  EXPECT_TRUE(empty.ReadonlyState().All().empty());
  auto absent = empty.ReadonlyState().Get("lang");
  ASSERT_FALSE(absent.has_value());
  // Checks the kind of error, not its text, because callers tell an absent key from other failures
  // with errors::Is.
  EXPECT_TRUE(errors::Is(absent.error(), agentfw::ErrStateKeyNotExist()));
}

TEST(InstructionsTest, CombineAndPrepend) {
  struct Case {
    std::string_view global;
    std::string_view local;
    std::string_view prompt;
    std::string_view combined;
    std::string_view prompt_sent;
  };
  // The rows cover a blank local part, two filled parts, a blank global part and two blank parts.
  // In the third the prompt "  p " keeps its blanks, and in the last no heading is added.
  const Case cases[] = {
      {"  global  ", "", "p", "global", "global\n\nUser message:\np"},
      {"global", " local ", "p", "global\n\nlocal", "global\n\nlocal\n\nUser message:\np"},
      {"", "local", "  p ", "local", "local\n\nUser message:\n  p "},
      {" ", "\n", "  leading blanks kept", "", "  leading blanks kept"},
  };
  for (const Case& c : cases) {
    const std::string combined = combinedInstructions(c.global, c.local);
    EXPECT_EQ(combined, c.combined);
    // The member function must give the same text as the free function, even for parts that were
    // not trimmed beforehand.
    EXPECT_EQ((resolvedInstructionParts{std::string(c.global), std::string(c.local)}.combined()), c.combined);
    // The blanks around the instructions go; the prompt stays as it is.
    EXPECT_EQ(prependInstructionsToPrompt(" " + combined + "\n", c.prompt), c.prompt_sent);
  }
}

// Covers an own text that wins, a blank one that yields to the trimmed fallback, and two empty
// ones that give an empty string.
TEST(InstructionsTest, NormalizeFallsBackOnBlank) {
  EXPECT_EQ(normalizeInstruction("  own ", " fallback "), "own");
  EXPECT_EQ(normalizeInstruction(" \n", " fallback "), "fallback");
  EXPECT_EQ(normalizeInstruction("", ""), "");
}

}  // namespace
}  // namespace kavenor::acpagent
