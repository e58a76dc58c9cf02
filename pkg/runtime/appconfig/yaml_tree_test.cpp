/*
 * Feeds small YAML texts to the settings-tree reader and compares the outcome with a literal one:
 * a whole tree, one value of it, or the text of an error. Plain scalars are checked directly
 * through ResolvePlainScalar, everything else through ParseYAML, whose result must be tested for
 * success before it is dereferenced. The tests share no state. In the table loops an ASSERT ends
 * the whole test at its first failing row, while an EXPECT lets the later rows run.
 */
#include "pkg/runtime/appconfig/yaml_tree.hpp"

#include <cmath>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kavenor::appconfig {
namespace {

using ::testing::HasSubstr;

// A leading zero does not mean octal, so 017 is 17, while 0o17 is 1*8+7 = 15 and 0x1F is 1*16+15 =
// 31. The 0x form takes no sign, and a prefix without digits, a 0b form or an underscore leaves
// the scalar as text.
TEST(ResolvePlainScalarTest, FollowsTheCoreSchema) {
  struct Case {
    std::string text;
    Value want;
  };
  // Integers that do not fit are treated by base: the decimal 99999999999999999999 turns into the
  // float 1e20, but the overlong hexadecimal number stays text.
  const Case cases[] = {
      {"", Value()},
      {"~", Value()},
      {"null", Value()},
      {"NULL", Value()},
      {"true", Value(true)},
      {"False", Value(false)},
      {"yes", Value("yes")},
      {"on", Value("on")},
      {"off", Value("off")},
      {"42", Value(42)},
      {"-7", Value(-7)},
      {"+7", Value(7)},
      {"017", Value(17)},
      {"0x1F", Value(31)},
      {"0o17", Value(15)},
      {"0b101", Value("0b101")},
      {"0x", Value("0x")},
      {"0xffffffffffffffffff", Value("0xffffffffffffffffff")},
      {"1.5", Value(1.5)},
      {".5", Value(0.5)},
      {"1.", Value(1.0)},
      {"-1.5E+2", Value(-150.0)},
      {".Inf", Value(INFINITY)},
      {"-0x1F", Value("-0x1F")},
      {"1e", Value("1e")},
      {"1e3", Value(1000.0)},
      {"-.inf", Value(-INFINITY)},
      {"1_000", Value("1_000")},
      {"99999999999999999999", Value(1e20)},
      {"12:30", Value("12:30")},
      {"high", Value("high")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolvePlainScalar(c.text), c.want) << c.text;
  }
  // NaN is unequal to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(ResolvePlainScalar(".nan").AsFloat()));
}

// A key without a value gives null, while both quoted empty texts give "". The !!str tag keeps 5
// from becoming a number.
TEST(ParseYAMLTest, BuildsTreeWithLowerCaseKeysAndTypedScalars) {
  auto tree = ParseYAML(
      "Version: v1\n"
      "Review:\n"
      "  Max_Files: 0x10\n"
      "  language: \"\"\n"
      "  checks: [bugs, 'perf']\n"
      "  enabled: yes\n"
      "  chunking:\n"
      "empty_text: ''\n"
      "block: |\n"
      "  a\n"
      "tagged: !!str 5\n");
  ASSERT_TRUE(tree) << tree.error().Text();
  // 0x10 resolves to 16, and the literal block keeps its final line feed.
  const Object want{
      {"version", "v1"},
      {"review", Object{{"max_files", 16},
                        {"language", ""},
                        {"checks", List{"bugs", "perf"}},
                        {"enabled", "yes"},
                        {"chunking", Value()}}},
      {"empty_text", ""},
      {"block", "a\n"},
      {"tagged", "5"},
  };
  EXPECT_EQ(*tree, want);
}

// Only the keys inside the env and headers maps keep their case; the names on the way there, such
// as Docs and CI, are lowered. The env map under "other" is not on such a path, so Upper becomes
// upper. GITHUB_TOKEN and github_token stay two separate entries instead of clashing.
TEST(ParseYAMLTest, KeepsCaseOfMCPServerEnvAndHeaderKeys) {
  auto tree = ParseYAML(
      "MCP_Servers:\n"
      "  Docs:\n"
      "    Env: {GITHUB_TOKEN: a, github_token: b}\n"
      "    Headers: {X-Api-Key: c}\n"
      "Profiles:\n"
      "  CI:\n"
      "    mcp_servers: {docs: {env: {Path: d}}}\n"
      "other:\n"
      "  env: {Upper: e}\n");
  ASSERT_TRUE(tree) << tree.error().Text();
  const Object want{
      {"mcp_servers", Object{{"docs", Object{{"env", Object{{"GITHUB_TOKEN", "a"}, {"github_token", "b"}}},
                                             {"headers", Object{{"X-Api-Key", "c"}}}}}}},
      {"profiles", Object{{"ci", Object{{"mcp_servers", Object{{"docs", Object{{"env", Object{{"Path", "d"}}}}}}}}}}},
      {"other", Object{{"env", Object{{"upper", "e"}}}}},
  };
  EXPECT_EQ(*tree, want);
}

TEST(ParseYAMLTest, AliasesCopyTheAnchoredValue) {
  auto tree = ParseYAML("base: &b {Model: m}\ncopy: *b\n");
  ASSERT_TRUE(tree) << tree.error().Text();
  EXPECT_EQ(*Find(*tree, "copy"), Value(Object{{"model", "m"}}));
}

// A key written in the map itself beats a merged one, whichever comes first and regardless of
// case, so "Model: mine" wins over the merged "model: m". In a list of maps the earlier one wins:
// b is 1 from x, not 2 from y. Merging is shallow, so the map's own a replaces the merged a
// entirely. A quoted '<<' is an ordinary key.
TEST(ParseYAMLTest, MergeKeysMergeMapsIntoTheirMap) {
  struct Case {
    std::string text;
    Value want;  // the value of "s"
  };
  const Case cases[] = {
      {"x: &x {Type: openai, model: m}\ns: {<<: *x}\n", Object{{"type", "openai"}, {"model", "m"}}},
      {"x: &x {type: openai, model: m}\ns: {Model: mine, <<: *x}\n", Object{{"type", "openai"}, {"model", "mine"}}},
      {"x: &x {type: openai}\ns:\n  <<: *x\n  type: codex_acp\n", Object{{"type", "codex_acp"}}},
      {"x: &x {a: 1, b: 1}\ny: &y {b: 2, c: 2}\ns: {<<: [*x, *y], c: 3}\n", Object{{"a", 1}, {"b", 1}, {"c", 3}}},
      {"s: {<<: {a: {b: 1}}, a: {c: 2}}\n", Object{{"a", Object{{"c", 2}}}}},
      {"x: &x {a: 1}\ny: &y {<<: *x, b: 2}\ns: {<<: *y}\n", Object{{"a", 1}, {"b", 2}}},
      {"s: {<<: []}\n", Object{}},
      {"s: {'<<': 1}\n", Object{{"<<", 1}}},
  };
  for (const Case& c : cases) {
    auto tree = ParseYAML(c.text);
    ASSERT_TRUE(tree) << c.text << ": " << tree.error().Text();
    EXPECT_EQ(*Find(*tree, "s"), c.want) << c.text;
  }
}

TEST(ParseYAMLTest, EmptyDocumentsGiveAnEmptyTree) {
  // A root that is null counts as an empty document; other scalar roots are errors, as the next
  // test shows.
  for (const char* text : {"", "# only a comment\n", "~\n", "---\n"}) {
    auto tree = ParseYAML(text);
    ASSERT_TRUE(tree) << text << ": " << tree.error().Text();
    EXPECT_TRUE(tree->empty()) << text;
  }
}

TEST(ParseYAMLTest, RejectsMalformedAndHostileDocuments) {
  std::string deep;
  // 200 open brackets exceed the limit of 64 and are also left unclosed, so the row checks that
  // the nesting error is the one reported.
  for (int i = 0; i < 200; ++i) deep += "[";
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each line lists the previous anchor ten times: a holds 10 scalars, b 100, and h would hold
  // 10^8. The limit of 200000 is already passed while f, with 10^6, is expanded.
  for (char name = 'b'; name <= 'h'; ++name) {
    bomb += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", name,
                        static_cast<char>(name - 1));
  }
  struct Case {
    std::string text;
    std::string want;
  };
  // The row with a zero byte passes its length, 7, because a string built from the bare literal
  // would end at that byte.
  const Case cases[] = {
      {"a: b\na: c\n", "line 2: map key \"a\" already defined at line 1"},
      {"Providers: {}\nproviders: {}\n",
       "line 2: map keys \"Providers\" (line 1) and \"providers\" differ only in case"},
      {"mcp_servers:\n  x:\n    env: {A: 1, A: 2}\n", "line 3: map key \"A\" already defined at line 3"},
      {"a: [1, 2\n", "line 2: end of sequence flow not found"},
      {"- a\n- b\n", "line 1: the document must be a map of settings"},
      {"just text\n", "line 1: the document must be a map of settings"},
      {"? [a]\n: b\n", "line 1: a map key must be a scalar"},
      {"x: &x [a]\ns:\n  <<: *x\n", "line 3: a \"<<\" merge key needs a map or a list of maps as its value"},
      {"s:\n  <<: [{a: 1}, b]\n", "line 2: a \"<<\" merge key needs a map or a list of maps as its value"},
      {"s:\n  <<:\n", "line 2: a \"<<\" merge key needs a map or a list of maps as its value"},
      {"s:\n  <<: {a: 1}\n  <<: {b: 1}\n", "line 3: map key \"<<\" already defined at line 2"},
      {"a: !!int x\n", "line 1: cannot read \"x\" as !!int"},
      {"a: 1\nb: \x01\n", "line 2: control character 0x01 is not allowed"},
      {std::string("a: b\0c\n", 7), "line 1: control character 0x00 is not allowed"},
      {"a: \xff\xfe\n", "line 1: invalid UTF-8"},
      {"a: " + deep, "nesting deeper than 64 levels"},
      {bomb, "the document holds more than 200000 values"},
  };
  for (const Case& c : cases) {
    auto tree = ParseYAML(c.text);
    ASSERT_FALSE(tree) << c.text;
    // A substring is enough here, so the rows for the two size limits need not say which line is
    // named.
    EXPECT_THAT(tree.error().Text(), HasSubstr(c.want)) << c.text;
  }
}

// yaml-cpp ends a quoted scalar left open at the end of the text and takes
// everything after the quote as its value.
TEST(ParseYAMLTest, QuotedScalarsMustBeClosed) {
  struct Case {
    std::string text;
    std::string want;  // the error; empty when it parses
  };
  // The line in the error is the one where the quote opens, not where the text ends. A doubled ''
  // and an escaped \" do not close a scalar, and a quote within plain text or a literal block does
  // not open one. The rows with a leading byte order mark check that it does not hide the quotes
  // after it.
  const Case cases[] = {
      {"language: 'fr\nmax_files: 3\n", "line 1: unterminated quoted scalar"},
      {"review:\n  language: \"fr\n", "line 2: unterminated quoted scalar"},
      {"a: 'it''s\n", "line 1: unterminated quoted scalar"},
      {"a: \"x\\\"\n", "line 1: unterminated quoted scalar"},
      {"a: &anchor !!str 'x\n", "line 1: unterminated quoted scalar"},
      {"'key: 1\n", "line 1: unterminated quoted scalar"},
      {"a: [1, 'b]\n", "line 1: unterminated quoted scalar"},
      {"\xEF\xBB\xBF" "a: 'x\n", "line 1: unterminated quoted scalar"},
      {"a: 'it''s'\nb: \"say \\\"hi\\\"\"\n", ""},
      {"a: 'two\n  lines'\n", ""},
      {"a: &anchor !!str 'x'\nb: don't\nc: |\n  it's \"\n", ""},
      {"\xEF\xBB\xBF" "a: 'x'\nb: \"y\"\n", ""},
  };
  for (const Case& c : cases) {
    auto tree = ParseYAML(c.text);
    // A parsed row has no error to compare, so it ends here.
    if (c.want.empty()) {
      EXPECT_TRUE(tree) << c.text << ": " << tree.error().Text();
      continue;
    }
    ASSERT_FALSE(tree) << c.text;
    EXPECT_EQ(tree.error().Text(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace kavenor::appconfig
