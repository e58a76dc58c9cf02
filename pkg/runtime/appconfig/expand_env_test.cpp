/*
 * Exercises ExpandEnv with lookups built from in-memory maps, so the process environment plays no
 * part. The cases cover the two reference forms, a "$" that is left alone, and the three kinds of
 * refusal: missing variables, malformed braces and output over the size limit. Expected error
 * texts are compared whole, so a change of wording in the expander must be matched here.
 */
#include "pkg/runtime/appconfig/expand_env.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kavenor::appconfig {
namespace {

TEST(ExpandEnvTest, SubstitutesShellStyle) {
  // "1" is defined, so "$1" staying as written shows that the name rule decides, not a failed
  // lookup. EMPTY is set to nothing and counts as present, which gives "[]" and no error.
  const EnvLookup env = MapEnv({{"A", "alpha"}, {"B_2", "beta"}, {"EMPTY", ""}, {"1", "one"}, {"A:-x", "odd"}});
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"${A} and $A", "alpha and alpha"},
      {"$B_2/x", "beta/x"},
      {"[$EMPTY]", "[]"},
      // A "$" that cannot start a name stays as written.
      {"cost: 5$", "cost: 5$"},
      {"a $ b", "a $ b"},
      {"$$", "$$"},
      {"$${A}", "$alpha"},
      {"$1 $@ $* $# $? $! $-x", "$1 $@ $* $# $? $! $-x"},
      {"${A}B", "alphaB"},
      {"$A.b", "alpha.b"},
      {"# comment with $A\nkey: v", "# comment with alpha\nkey: v"},
  };
  for (const Case& c : cases) {
    auto got = ExpandEnv(c.text, env);
    // ASSERT leaves the test on failure, so the dereference below is not reached without a value.
    ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ExpandEnvTest, ReportsEveryMissingNameSortedAndSubstitutesNothing) {
  // SET is known, yet its reference does not rescue the text: one missing name fails the whole
  // call.
  const EnvLookup env = MapEnv({{"SET", "x"}});
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"a: ${A}\nb: $B\n", "missing environment variable(s): A, B"},
      {"# token: $ZED and ${A}\nkey: $SET\n", "missing environment variable(s): A, ZED"},
      {"'$B' \"${B}\" $B", "missing environment variable(s): B"},
      {"$_under", "missing environment variable(s): _under"},
  };
  for (const Case& c : cases) {
    auto got = ExpandEnv(c.text, env);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Text(), c.want) << c.text;
  }
}

// Shell forms would expand to nothing, silently, where an unset variable
// fails the load: they fail too, quoting the reference.
TEST(ExpandEnvTest, RejectsBracedReferencesThatAreNotPlainNames) {
  // "A:-x" and "1" exist as variables, so looking up the raw text between the braces would
  // succeed; the refusal has to come from the name check.
  const EnvLookup env = MapEnv({{"A", "alpha"}, {"A:-x", "odd"}, {"1", "one"}});
  struct Case {
    std::string text;
    std::string want;
  };
  // The quoted excerpt is bounded. In the long unterminated case 12 bytes up to "secret: " plus 28
  // of the 100 "s" make 40, and "..." marks the cut.
  const Case cases[] = {
      {"url: ${X:-default}", "unsupported environment reference \"${X:-default}\"; only ${NAME} and $NAME are"},
      {"${A:-x}", "unsupported environment reference \"${A:-x}\"; only ${NAME} and $NAME are"},
      {"$A ${1}", "unsupported environment reference \"${1}\"; only ${NAME} and $NAME are"},
      {"${@}", "unsupported environment reference \"${@}\"; only ${NAME} and $NAME are"},
      {"${}x", "unsupported environment reference \"${}\"; only ${NAME} and $NAME are"},
      {"${ A }", "unsupported environment reference \"${ A }\"; only ${NAME} and $NAME are"},
      {"${A", "unterminated environment reference \"${A\""},
      {"key: ${A\nsecret: " + std::string(100, 's'),
       "unterminated environment reference \"${A\\nsecret: " + std::string(28, 's') + "\"..."},
      // Reported even when a plain reference's variable is missing too.
      {"$MISSING ${A:-x}", "unsupported environment reference \"${A:-x}\"; only ${NAME} and $NAME are"},
  };
  for (const Case& c : cases) {
    auto got = ExpandEnv(c.text, env);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Text(), c.want) << c.text;
  }
}

TEST(ExpandEnvTest, BoundsTheExpandedText) {
  const EnvLookup env = MapEnv({{"BIG", std::string(1000, 'x')}});
  // The limit applies to the output: 8 bytes of input grow to 2000, over 1500, while a single
  // reference gives 1000 and passes.
  auto got = ExpandEnv("$BIG$BIG", env, 1500);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "expanded text exceeds 1500 bytes");
  EXPECT_TRUE(ExpandEnv("$BIG", env, 1500));
}

}  // namespace
}  // namespace kavenor::appconfig
