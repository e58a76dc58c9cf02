/*
 * Checks Merge, Pruned and SetPath by comparing whole trees with ==. Because Value compares kind
 * as well as content, an integer 2 and a text "2" would not pass for each other. The Merge cases
 * form a table whose names label failures.
 */
#include "pkg/runtime/appconfig/settings.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kavenor::appconfig {
namespace {

TEST(MergeTest, LayersOverlayOverBase) {
  struct Case {
    std::string name;
    Object base;
    Object overlay;
    Object want;
  };
  // Shared by several cases as a nested section: it shows both that a deep merge keeps sibling
  // keys and that a non-object overlay changes nothing.
  const Object review{{"max_files", 200}, {"chunking", Object{{"max_files_per_chunk", 20}}}};
  const Case cases[] = {
      {"new keys are added", {{"a", 1}}, {{"b", 2}}, {{"a", 1}, {"b", 2}}},
      {"scalars are replaced", {{"a", 1}}, {{"a", "x"}}, {{"a", "x"}}},
      {"objects merge recursively",
       {{"review", review}},
       {{"review", Object{{"chunking", Object{{"max_patch_chars", 5}}}}}},
       {{"review",
         Object{{"max_files", 200}, {"chunking", Object{{"max_files_per_chunk", 20}, {"max_patch_chars", 5}}}}}}},
      {"an object survives a text", {{"review", review}}, {{"review", "off"}}, {{"review", review}}},
      {"an object survives a list", {{"review", review}}, {{"review", List{1}}}, {{"review", review}}},
      {"an object survives null", {{"review", review}}, {{"review", Value()}}, {{"review", review}}},
      {"an object replaces a scalar", {{"a", 1}}, {{"a", Object{{"b", 2}}}}, {{"a", Object{{"b", 2}}}}},
      {"lists are replaced whole", {{"checks", List{"a", "b"}}}, {{"checks", List{"c"}}}, {{"checks", List{"c"}}}},
      {"null replaces a scalar", {{"a", 1}}, {{"a", Value()}}, {{"a", Value()}}},
  };
  for (const Case& c : cases) {
    // Merge writes into its first argument, so each case works on a copy and leaves the const
    // table alone.
    Object base = c.base;
    Merge(base, c.overlay);
    EXPECT_EQ(base, c.want) << c.name;
  }
}

TEST(PrunedTest, DropsNullsAndEmptyObjectsAtEveryDepth) {
  const Object tree{
      {"providers", Value()},
      {"defaults", Object{{"provider", ""}, {"policy", Value()}}},
      {"review", Object{{"chunking", Object{{"x", Value()}}}, {"checks", List{Value(), Object{}}}}},
      {"empty", Object{}},
  };
  // The empty text stays because it is not null, and the null and empty object inside the list
  // stay because pruning stops at lists. The chunking object goes, since its one entry was null.
  const Object want{
      {"defaults", Object{{"provider", ""}}},
      {"review", Object{{"checks", List{Value(), Object{}}}}},
  };
  EXPECT_EQ(Pruned(tree), want);
}

TEST(SetPathTest, ReplacesLeavesAndCreatesLevels) {
  Object tree{{"runtime", Object{{"a", Object{{"b", 1}}}, {"c", "x"}}}};
  // The integer 1 becomes the text "2": the leaf takes the new value's kind. The next call turns
  // the text at runtime.c into an object to hold d.
  SetPath(tree, "runtime.a.b", "2");
  SetPath(tree, "runtime.c.d", "3");
  const Object want{{"runtime", Object{{"a", Object{{"b", "2"}}}, {"c", Object{{"d", "3"}}}}}};
  EXPECT_EQ(tree, want);
}

}  // namespace
}  // namespace kavenor::appconfig
