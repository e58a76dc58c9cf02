/*
 * Runs injectSessionState over small texts and compares the filled text or the exact error. State
 * comes from an in-memory session and artifacts from a map, so no outside service is involved. One
 * table covers names, number forms and braces that must stay, another covers artifacts and missing
 * values, and a last test checks the identity of the missing-key error.
 */
#include "pkg/runtime/acpagent/template.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "pkg/agentfw/session.hpp"

namespace kavenor::acpagent {
namespace {

// Artifacts held in memory; a missing name fails to load.
class MapArtifacts final : public agentfw::Artifacts {
 public:
  explicit MapArtifacts(std::map<std::string, std::string> texts) : texts_(std::move(texts)) {}
  errors::Result<genai::Part> Load(const callctx::Context& /*ctx*/, std::string_view name) const override {
    // The name is copied into a string because a std::map with the default ordering cannot be
    // searched by string_view.
    auto it = texts_.find(std::string(name));
    if (it == texts_.end()) return errors::Fail(errors::New("artifact not found"));
    return genai::Part::FromText(it->second);
  }

 private:
  std::map<std::string, std::string> texts_;
};

// Without the second argument the invocation has no artifact service, which is a different failure
// from an artifact that is not found.
agentfw::InvocationContextPtr Invocation(agentfw::StateMap state, agentfw::ArtifactsPtr artifacts = nullptr) {
  return agentfw::NewInvocationContext({
      .Artifacts = std::move(artifacts),
      .Session = std::make_shared<agentfw::Session>("s1", "app", "user", std::move(state)),
  });
}

// "other:x" and "lang " are present on purpose: if the name check let them through, "never read"
// would appear in the output. The integer 42 and the float 42.0 are separate entries because they
// take different paths to the same text "42".
agentfw::StateMap SampleState() {
  return {
      {"lang", "English"},
      {"b", "B"},
      {"n", 42},
      {"neg", -7},
      {"f", 1.5},
      {"whole", 42.0},
      {"million", 1e6},
      {"tiny", 0.00001},
      {"small", 0.0001},
      {"yes", true},
      {"list", nlohmann::json::array({1, "a", true, nullptr})},
      {"obj", {{"b", 1}, {"a", "x"}, {"c", {1, 2}}}},
      {"nothing", nullptr},
      {"app:theme", "dark"},
      {"user:name", "Ann"},
      {"temp:x", "t"},
      {"_x1", "underscore"},
      {"\u00fcn\u00ef", "unicode"},
      {"x\u0663", "arabic digit"},
      {"other:x", "never read"},
      {"lang ", "never read"},
  };
}

TEST(TemplateTest, FillsStateValuesAndLeavesOtherBracesAlone) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // In "{a{b}c}" only the inner "{b}" matches, so the outer braces survive around "B". "{{lang}}"
  // is a single match and loses both pairs. The brackets around "{nothing}" make its empty
  // replacement visible.
  const Case cases[] = {
      {"Write in {lang} please", "Write in English please"},
      {"Write in {absent?} please", "Write in  please"},
      {"{{lang}}", "English"},
      {"{ lang }", "English"},
      {"{lang?}", "English"},
      {"{lang ?}", "{lang ?}"},  // the name is "lang " after the "?" goes
      {R"({"a": 1})", R"({"a": 1})"},
      {"{\n  \"k\": 1\n}", "{\n  \"k\": 1\n}"},
      {"{a{b}c}", "{aBc}"},
      {"{app:theme} {user:name} {temp:x}", "dark Ann t"},
      {"{other:x} {a:b:c} {App:theme} {app:} {:x} {1abc} {}", "{other:x} {a:b:c} {App:theme} {app:} {:x} {1abc} {}"},
      {"{_x1}", "underscore"},
      {"{\u00fcn\u00ef} {x\u0663} {\u0663x}", "unicode arabic digit {\u0663x}"},
      {"{la\xffng}", "{la\xffng}"},
      {"{n} {neg} {f} {whole} {million} {tiny} {small} {yes}", "42 -7 1.5 42 1e+06 1e-05 0.0001 true"},
      {"{list} {obj}", "[1 a true <nil>] map[a:x b:1 c:[1 2]]"},
      {"[{nothing}]", "[]"},
      {"no templates {", "no templates {"},
      {"}{lang}{", "}English{"},
  };
  // One invocation serves all rows, since filling a template only reads the state.
  const agentfw::InvocationContextPtr ctx = Invocation(SampleState());
  for (const Case& c : cases) {
    auto got = injectSessionState(ctx, c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(TemplateTest, ArtifactsAndMissingValues) {
  auto artifacts = std::make_shared<MapArtifacts>(std::map<std::string, std::string>{{"notes", "the notes"}});
  struct Case {
    std::string_view name;
    agentfw::InvocationContextPtr ctx;
    std::string_view text;
    std::string_view want;
    // Empty when the text must be filled. It has to be set even where want is empty too, as it
    // decides which branch checks the row.
    std::string_view error;
  };
  // In the "first failure wins" row two templates would fail, and the expected error is that of
  // the leftmost. The two rows without an artifact service expect the same error, showing that "?"
  // does not excuse a missing service.
  const Case cases[] = {
      {"required state value", Invocation(SampleState()), "in {missing} now", "", "state key does not exist"},
      {"first failure wins", Invocation(SampleState(), artifacts), "{lang} {missing} {artifact.gone}", "",
       "state key does not exist"},
      {"no invocation", nullptr, "{lang}", "", "state key does not exist"},
      {"no invocation, optional", nullptr, "[{lang?}]", "[]", ""},
      {"artifact", Invocation({}, artifacts), "{artifact.notes}!", "the notes!", ""},
      {"optional artifact that fails to load", Invocation({}, artifacts), "[{artifact.gone?}]", "[]", ""},
      {"artifact that fails to load", Invocation({}, artifacts), "{artifact.gone}", "",
       "failed to load artifact gone: artifact not found"},
      {"no artifact service", Invocation({}), "{artifact.notes}", "", "artifact service is not initialized"},
      {"no artifact service, optional", Invocation({}), "{artifact.notes?}", "",
       "artifact service is not initialized"},
  };
  for (const Case& c : cases) {
    auto got = injectSessionState(c.ctx, c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      // Asserted first because error() may only be read when the result holds a failure.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Text(), c.error) << c.name;
    }
  }
}

// Compares by identity, not by text: the error passes through both template functions in a form
// that errors::Is still recognises, so a caller can tell an absent value from other failures.
TEST(TemplateTest, AbsentStateValueIsTheSessionStateSentinel) {
  auto got = injectSessionState(Invocation({}), "{lang}");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(errors::Is(got.error(), agentfw::ErrStateKeyNotExist()));
}

}  // namespace
}  // namespace kavenor::acpagent
