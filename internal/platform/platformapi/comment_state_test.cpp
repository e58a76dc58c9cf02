/*
 * Checks how posted comments become a state map and whose comments count as the publisher's. The
 * matching tests build intended comments with one helper, pair them with posted ones and compare
 * the whole resulting map, so an unexpected extra key fails as surely as a missing one. The
 * identity test runs a table of publisher and author pairs through WrittenByPublisher.
 */
#include "internal/platform/platformapi/comment_state.hpp"

#include <gtest/gtest.h>

namespace kavenor::platformapi {
namespace {

IntendedComment Intended(std::string id, std::string path, int64_t line, std::string rule, std::string body) {
  // Built before path and rule are moved from, in the same form as FindingKey.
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
  // Posted entries list id, path, line and body. An expected "f1" means the finding would be
  // skipped, "posted:12" that it would be updated because of comment 12, and an empty map that it
  // would be created.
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
  // Only the first text is posted. The second finding sees the same comment as a changed one,
  // since the body names style.x, but the shared key already matched exactly and keeps "f1"
  // instead of becoming "posted:1".
  const std::vector<PostedComment> posted = {{"1", "a.go", 3, first.Body}};
  EXPECT_EQ(StateFromPostedComments({first, second}, posted), (std::map<std::string, std::string>{{first.Key, "f1"}}));
}

TEST(StateFromPostedTextsTest, EachPostedTextStandsForOneFinding) {
  const std::string body = "**[SECURITY][security.sql]**\n\nquery";
  const IntendedComment first = Intended("f1", "a.go", 3, "security.sql", body);
  const IntendedComment second = Intended("f2", "a.go", 9, "security.sql", body);
  // A text of its own, so it is counted apart from the other two and gets occurrence 1.
  const IntendedComment other = Intended("f3", "b.go", 1, "security.sql", body + " changed");
  struct Case {
    const char* name;
    std::vector<PostedComment> posted;
    std::map<std::string, std::string> state;
  };
  // With one posted copy numbered 1, the first finding matches and the second, numbered 2, does
  // not. The texts ending in " old" match nothing because rule ids are cleared before the
  // comparison.
  const Case cases[] = {
      {"nothing posted", {}, {}},
      {"one copy covers the first finding only", {{"1", "", 0, body}}, {{first.Key, "f1"}}},
      {"two copies cover both", {{"1", "", 0, body}, {"2", "", 0, body}}, {{first.Key, "f1"}, {second.Key, "f2"}}},
      {"a changed text naming the rule is no match", {{"1", "", 0, body + " old"}}, {}},
      {"place and rule of the posted side are ignored", {{"1", "z.go", 40, body + " changed"}}, {{other.Key, "f3"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StateFromPostedTexts({first, second, other}, c.posted), c.state) << c.name;
  }
}

TEST(WrittenByPublisherTest, OnlyTheKnownIdentityElseBotsWhereTheyCount) {
  struct Case {
    const char* name;
    PublishingIdentity self;
    Author author;
    bool want;
  };
  // The first pair is the publisher's id and BotsCount, the second the author's id and IsBot. The
  // row with a writer without id shows that BotsCount alone is not enough: the author must be a
  // bot too.
  const Case cases[] = {
      {"the identity itself", {"octocat", false}, {"octocat", false}, true},
      {"ids compared without case", {"6F1C0A2E", false}, {"6f1c0a2e", false}, true},
      {"someone else", {"octocat", true}, {"mallory", false}, false},
      {"a bot where bots count", {"", true}, {"github-actions[bot]", true}, true},
      {"another bot while the identity is known", {"me", true}, {"other-app[bot]", true}, false},
      {"the identity itself, bots counting", {"me", true}, {"ME", false}, true},
      {"a bot where they do not", {"5", false}, {"9", true}, false},
      {"identity unknown: nothing counts", {"", false}, {"", false}, false},
      {"identity unknown and a writer without id", {"", true}, {"", false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(WrittenByPublisher(c.self, c.author), c.want) << c.name;
}

}  // namespace
}  // namespace kavenor::platformapi
