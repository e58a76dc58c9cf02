/*
 * Pins down the canonical forms of review language and checks, and the rule that a failed
 * Normalize changes nothing. The first two tests call the free functions with tables of inputs;
 * the last goes through a Config to see what is stored.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/config.hpp"

namespace kavenor::config {
namespace {

using Checks = std::vector<std::string>;

TEST(NormalizeReviewLanguageTest, TrimsDefaultsAndRefusesLineBreaks) {
  struct Case {
    std::string in;
    // The leading "!" is cut off with substr(1) before the message is compared, so one table can
    // hold both successes and failures.
    std::string want;  // "!" + message for a failure
  };
  // "pt-BR\n" and "en\nfr" mark the boundary: a break at the end is trimmed away, one in the
  // middle is an error.
  const Case cases[] = {
      {"", "en"},
      {"   ", "en"},
      {" German ", "German"},
      {"pt-BR\n", "pt-BR"},
      {"en\nfr", "!review.language must be a single line"},
      {"en\rfr", "!review.language must be a single line"},
  };
  for (const Case& c : cases) {
    auto got = NormalizeReviewLanguage(c.in);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Text(), c.want.substr(1));
    } else {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(NormalizeReviewChecksTest, CanonicalOrderWithoutRepeats) {
  struct Case {
    Checks in;
    Checks want;
  };
  // An entry may itself be a comma list, and aliases collapse to one name. Entries that hold only
  // blanks and commas count as naming nothing, which selects the full default list.
  const Case cases[] = {
      {{}, {"bugs", "performance", "best-practices"}},
      {{" ", ",,"}, {"bugs", "performance", "best-practices"}},
      {{"perf", "BUG", "bugs"}, {"bugs", "performance"}},
      {{"best_practices, perf"}, {"performance", "best-practices"}},
      {{" Practices ", "best-practice,best_practice"}, {"best-practices"}},
      {{"performance,bug,best-practices"}, {"bugs", "performance", "best-practices"}},
  };
  for (const Case& c : cases) {
    auto got = NormalizeReviewChecks(c.in);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
  // The message quotes the trimmed piece, security, and not the whole entry it came from.
  auto bad = NormalizeReviewChecks({"bugs", "perf, security "});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "invalid review.checks value \"security\"; supported values are bugs, performance, best-practices");
}

TEST(NormalizeTest, LeavesTheRecordAloneOnFailure) {
  Config config;
  config.Review.Language = " fr ";
  config.Review.Checks = {"perf", "bug"};
  ASSERT_TRUE(config.Normalize());
  EXPECT_EQ(config.Review.Language, "fr");
  EXPECT_EQ(config.Review.Checks, (Checks{"bugs", "performance"}));

  // The language is valid here and only the check is not, so a surviving " de " shows that nothing
  // was stored before both values had passed.
  config.Review.Language = " de ";
  config.Review.Checks = {"lint"};
  errors::Status status = config.Normalize();
  ASSERT_FALSE(status);
  EXPECT_EQ(config.Review.Language, " de ");
  EXPECT_EQ(config.Review.Checks, (Checks{"lint"}));
}

}  // namespace
}  // namespace kavenor::config
