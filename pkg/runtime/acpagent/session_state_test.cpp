/*
 * Checks how session state and settings become an ACP session config, and how a session binding is
 * written back into the state. Most tests are tables: a row supplies the inputs, one call is made,
 * and either the exact error text or the resulting fields are compared. The first test needs real
 * directories because the cwd must exist, so it works inside a temporary one and makes it the
 * process's working directory. Meta is compared as serialised text, which makes key order and
 * escaping part of what is checked.
 */
#include "pkg/runtime/acpagent/session_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "pkg/agentfw/session.hpp"
#include "pkg/files/files.hpp"
#include "pkg/testutil/scoped_chdir.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::acpagent {
namespace {

using nlohmann::json;

// The state is taken by value and moved into a new session, so a caller that passes a table row's
// state keeps its own copy to compare with later. The three ids are fixed because the expectations
// here do not depend on them.
agentfw::InvocationContextPtr SessionInvocation(agentfw::StateMap state) {
  return agentfw::NewInvocationContext(
      {.Session = std::make_shared<agentfw::Session>("s1", "app", "u1", std::move(state))});
}

TEST(SessionStateTest, ResolvesTheSessionConfigFromTheState) {
  testutil::TempDir dir;
  const std::string file = dir.Write("file.txt", "x");
  const std::string sub = dir / "sub";
  // The directory must exist before a row can expect it as a cwd, since a missing one ends in a
  // stat error, as the "gone" row shows.
  ASSERT_TRUE(files::MkdirAll(sub).has_value());
  // A folder whose name ends with a space, beside one without it.
  const std::string spaced = dir / "r2 ";
  ASSERT_TRUE(files::MkdirAll(spaced).has_value());
  // With both "r2 " and "r2" present, code that trimmed the name would still find a directory. The
  // mistake then shows up as a wrong cwd in the comparison instead of hiding behind a
  // missing-directory error.
  ASSERT_TRUE(files::MkdirAll(dir / "r2").has_value());
  // Relative rows resolve against the process's working directory, so it is moved into dir:
  // "./sub/../sub/" has to come out as dir's "sub", and "r2 " as the folder with the trailing
  // space.
  testutil::ScopedChdir chdir(dir.path());

  struct Case {
    std::string_view name;
    agentfw::StateMap state;
    // This field, cwd and error are built from dir at run time, so the row owns them as strings.
    // The string_view fields point only at literals, which outlive the table.
    std::string working_dir;
    std::string_view effort;
    std::string_view session_id;
    std::string cwd;
    std::string_view meta_json;
    // Empty when the call must succeed. When it is set, session_id, cwd and meta_json are left
    // empty and are not compared.
    std::string error;
  };
  // Several rows work as pairs. A state "cwd" that is present but blank is an error and does not
  // fall back to working_dir, while a blank working_dir does no harm once the state supplies a
  // cwd. A text under "codex" passes through untouched without an effort and fails with one,
  // because only then must it be opened as an object.
  const Case cases[] = {
      {"configured directory", {}, dir.path(), "", "", dir.path(), "{}", ""},
      {"state cwd wins", {{"cwd", sub}}, dir.path(), "", "", sub, "{}", ""},
      {"relative directory, cleaned", {}, "./sub/../sub/", "", "", sub, "{}", ""},
      {"configured name ending with a space", {}, spaced, "", "", spaced, "{}", ""},
      {"relative name ending with a space", {}, "r2 ", "", "", spaced, "{}", ""},
      {"state cwd ending with a space", {{"cwd", spaced}}, dir.path(), "", "", spaced, "{}", ""},
      {"spaces kept", {{"cwd", " sub "}}, dir.path(), "", "", "", "",
       "stat acp session cwd \"" + dir.path() + "/ sub \": stat " + dir.path() + "/ sub : no such file or directory"},
      {"blank configured directory", {}, " \n", "", "", "", "", "acp session cwd is empty"},
      {"blank configured directory, state cwd", {{"cwd", sub}}, "  ", "", "", sub, "{}", ""},
      {"blank state cwd", {{"cwd", "  "}}, dir.path(), "", "", "", "", "acp session cwd is empty"},
      {"empty state cwd", {{"cwd", ""}}, dir.path(), "", "", "", "", "acp session cwd is empty"},
      {"state cwd of another type", {{"cwd", 7}}, dir.path(), "", "", "", "",
       R"(agentfw session state "cwd" must be a string; got number)"},
      {"cwd names a file", {}, file, "", "", "", "", "acp session cwd \"" + file + "\" is not a directory"},
      {"cwd missing", {}, "gone", "", "", "", "",
       "stat acp session cwd \"" + dir.path() + "/gone\": stat " + dir.path() + "/gone: no such file or directory"},
      {"bound session, trimmed, with effort",
       {{"acp_session", {{"session_id", "  s-1 "}, {"meta", {{"x", "<a&b>"}}}}}},
       dir.path(),
       " high ",
       "s-1",
       dir.path(),
       R"({"codex":{"config":{"model_reasoning_effort":"high"}},"x":"\u003ca\u0026b\u003e"})",
       ""},
      {"effort replaces an existing one and keeps the rest",
       {{"acp_session",
         json::parse(R"({"session_id": "s-2",
                         "meta": {"codex": {"baseInstructions": "b",
                                            "config": {"model_reasoning_effort": "low", "k": 1}}}})")}},
       dir.path(),
       "xhigh",
       "s-2",
       dir.path(),
       R"({"codex":{"baseInstructions":"b","config":{"k":1,"model_reasoning_effort":"xhigh"}}})",
       ""},
      {"empty codex object is like an absent one",
       {{"acp_session", {{"meta", {{"codex", json::object()}}}}}},
       dir.path(),
       "low",
       "",
       dir.path(),
       R"({"codex":{"config":{"model_reasoning_effort":"low"}}})",
       ""},
      {"empty meta is none", {{"acp_session", {{"meta", json::object()}}}}, dir.path(), "", "", dir.path(), "{}", ""},
      {"binding of another type", {{"acp_session", "s-1"}}, dir.path(), "", "", "", "",
       R"(agentfw session state "acp_session" must be an object; got string)"},
      {"meta of another type", {{"acp_session", {{"meta", json::array()}}}}, dir.path(), "", "", "", "",
       R"(agentfw session state "acp_session".meta must be an object; got array)"},
      {"session id of another type", {{"acp_session", {{"session_id", 3}}}}, dir.path(), "", "", "", "",
       R"(agentfw session state "acp_session".session_id must be a string; got number)"},
      {"codex of another type with an effort", {{"acp_session", {{"meta", {{"codex", "text"}}}}}}, dir.path(), "high",
       "", "", "", "acp session meta codex must be an object; got string"},
      {"codex of another type without an effort", {{"acp_session", {{"meta", {{"codex", "text"}}}}}}, dir.path(), "",
       "", dir.path(), R"({"codex":"text"})", ""},
      {"codex.config of another type", {{"acp_session", {{"meta", {{"codex", {{"config", true}}}}}}}}, dir.path(),
       "high", "", "", "", "acp session meta codex.config must be an object; got boolean"},
  };
  for (const Case& c : cases) {
    // The invocation gets a copy of the row's state, so c.state still holds the original for the
    // comparison at the end of the loop.
    const agentfw::InvocationContextPtr ctx = SessionInvocation(c.state);
    auto got = resolveSessionConfig(ctx, c.working_dir, c.effort);
    if (!c.error.empty()) {
      // The assertion leaves the whole test here, because error() may only be read on a failed
      // result.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Text(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->sessionID, c.session_id) << c.name;
    EXPECT_EQ(got->cwd, c.cwd) << c.name;
    EXPECT_EQ(got->metaJSON, c.meta_json) << c.name;
    // The objects held in the state are copied, never changed.
    EXPECT_EQ(ctx->Session()->State().All(), c.state) << c.name;
  }
}

TEST(SessionStateTest, InstructionMetaFillsOnlyEmptyKeys) {
  struct Case {
    std::string_view name;
    // nullopt stands for a session without meta, for which the call has to create both the meta
    // and its "codex" object.
    std::optional<json> meta;
    std::string_view global;
    std::string_view local;
    std::string_view meta_json;
    std::string_view error;
  };
  // Blank text and null count as empty and are filled, while a number counts as content and stays:
  // 5 remains under baseInstructions although "global" is offered.
  const Case cases[] = {
      {"no meta yet", std::nullopt, " global ", "", R"({"codex":{"baseInstructions":"global"}})", ""},
      {"non-blank base stays, blank developer is filled",
       json{{"codex", {{"baseInstructions", "kept"}, {"developerInstructions", "  "}}}},
       "global",
       "local",
       R"({"codex":{"baseInstructions":"kept","developerInstructions":"local"}})",
       ""},
      {"a number stays, null is filled",
       json{{"codex", {{"baseInstructions", 5}, {"developerInstructions", nullptr}}}},
       "global",
       "local",
       R"({"codex":{"baseInstructions":5,"developerInstructions":"local"}})",
       ""},
      {"both blank leave the config as it was", json{{"codex", "text"}}, " ", "\n", "unchanged", ""},
      {"codex of another type", json{{"codex", 1}}, "global", "", "", "acp session meta codex must be an object; got number"},
  };
  for (const Case& c : cases) {
    // "unchanged" is not JSON that the call could produce, so finding it afterwards proves that
    // metaJSON was not rewritten. The row that expects it also has a text under "codex", which
    // would be an error if blank instructions did not end the call early.
    acpSessionConfig config{.cwd = "/", .meta = c.meta, .metaJSON = "unchanged"};
    auto got = addInstructionMetaToSessionConfig(config, c.global, c.local);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Text(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->metaJSON, c.meta_json) << c.name;
  }
}

// JSON has no notation for NaN, and nlohmann's own dump would quietly write null for it. The error
// checked here means that the value is refused instead of being lost.
TEST(SessionStateTest, MetaThatCannotBeWrittenFails) {
  acpSessionConfig config{.cwd = "/", .meta = json{{"n", std::numeric_limits<double>::quiet_NaN()}}};
  // The effort has to be non-blank, as a blank one changes nothing and would not lead to the meta
  // being written.
  auto got = addReasoningEffortToSessionConfig(config, "high");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "marshal acp session meta: json: unsupported value: NaN");
}

TEST(SessionStateTest, BindingStateAndItsLiveWrite) {
  struct Case {
    std::string_view meta_json;
    json want;
  };
  // Text that is blank, malformed, an array or an empty object yields a binding without "meta",
  // not an error. The id " s " keeps its spaces here, whereas resolveSessionConfig trims it when
  // reading it back.
  const Case cases[] = {
      {"{}", {{"session_id", " s "}}},
      {"  ", {{"session_id", " s "}}},
      {"not json", {{"session_id", " s "}}},
      {"[1]", {{"session_id", " s "}}},
      {R"({"codex":{"a":1}})", {{"session_id", " s "}, {"meta", {{"codex", {{"a", 1}}}}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(buildACPState(" s ", c.meta_json), c.want) << c.meta_json;

  // The session starts with a binding so that the two writes can be told apart: a blank id must
  // leave "old" in place, and only then does "new" replace it.
  const agentfw::InvocationContextPtr ctx = SessionInvocation({{"acp_session", {{"session_id", "old"}}}});
  ASSERT_TRUE(persistRemoteSessionBinding(ctx, "  ", R"({"a":1})").has_value());
  EXPECT_EQ(ctx->Session()->State().Get("acp_session").value(), (json{{"session_id", "old"}}));
  ASSERT_TRUE(persistRemoteSessionBinding(ctx, "new", R"({"a":1})").has_value());
  // The value is replaced as a whole, so the new id and its meta arrive together.
  EXPECT_EQ(ctx->Session()->State().Get("acp_session").value(), (json{{"session_id", "new"}, {"meta", {{"a", 1}}}}));
  // Having nowhere to write counts as success, both for a null invocation and for one without a
  // session.
  EXPECT_TRUE(persistRemoteSessionBinding(nullptr, "new", "{}").has_value());
  EXPECT_TRUE(persistRemoteSessionBinding(agentfw::NewInvocationContext({}), "new", "{}").has_value());
}

}  // namespace
}  // namespace kavenor::acpagent
