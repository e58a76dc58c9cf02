#include "internal/platform/platformapi/comment_state.hpp"

#include <gtest/gtest.h>

namespace kavenor::platformapi {
namespace {

IntendedComment Intended(std::string id, std::string path, int64_t line, std::string rule, std::string body) {
  std::string key = path + ":" + std::to_string(line) + ":" + rule;
  return IntendedComment{std::move(key), std::move(id), std::move(rule), std::move(path), line, std::move(body)};
}

TEST(StateFromPostedCommentsTest, MatchesByPathLineAndBody) {
  const IntendedComment want = Intended("f1", "a.go", 3, "security.sql", "**[high][security.sql]**\n\nquery");
  struct Case {
    const char* name;
    std::vector<PostedComment> posted;
    std::map<std::string, std::string> state;
  };
  const Case cases[] = {
      {"nothing posted", {}, {}},
      {"same body at the same place", {{"11", "a.go", 3, want.Body}}, {{want.Key, "f1"}}},
      {"changed text naming the rule", {{"12", "a.go", 3, "**[medium][security.sql]**\n\nold"}},
       {{want.Key, "posted:12"}}},
      {"exact match wins over an earlier changed one",
       {{"12", "a.go", 3, "**[medium][security.sql]**\n\nold"}, {"13", "a.go", 3, want.Body}}, {{want.Key, "f1"}}},
      {"same body on another line", {{"14", "a.go", 4, want.Body}}, {}},
      {"same body in another file", {{"15", "b.go", 3, want.Body}}, {}},
      {"other rule at the same place", {{"16", "a.go", 3, "**[low][style.naming]**\n\nname"}}, {}},
      {"body differing only in white space is not the same", {{"17", "a.go", 3, want.Body + "\n"}},
       {{want.Key, "posted:17"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StateFromPostedComments({want}, c.posted), c.state) << c.name;
  }
}

TEST(StateFromPostedCommentsTest, SharedKeyPrefersAnExactMatch) {
  const IntendedComment first = Intended("f1", "a.go", 3, "style.x", "**[low][style.x]**\n\none");
  const IntendedComment second = Intended("f2", "a.go", 3, "style.x", "**[low][style.x]**\n\ntwo");
  const std::vector<PostedComment> posted = {{"1", "a.go", 3, first.Body}};
  EXPECT_EQ(StateFromPostedComments({first, second}, posted), (std::map<std::string, std::string>{{first.Key, "f1"}}));
}

}  // namespace
}  // namespace kavenor::platformapi
