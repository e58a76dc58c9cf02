/*
 * Checks the functions that turn platform, feedback, mode and severity words into modes, paths and
 * labels, mostly as tables of inputs and expected results. Nothing is written to disk, and the
 * functions are called one by one; resolvePublishModes is where the feedback check and the
 * platform's lists are seen working together. In the tables with a want_error column, an empty
 * string there means the call must succeed.
 */
#include <gtest/gtest.h>

#include "internal/cmd/publish.hpp"
#include "internal/cmd/review_command.hpp"

namespace kavenor::cmd {
namespace {

using Modes = std::vector<std::string>;

// Blank input means balanced, and the error quotes the input as given, blanks included.
TEST(NormalizeFeedbackTest, Table) {
  struct Case {
    std::string in, want, want_error;
  };
  const Case cases[] = {
      {"inline", "inline", ""},     {" Summary\t", "summary", ""},
      {"BALANCED", "balanced", ""}, {"", "balanced", ""},
      {"  ", "balanced", ""},       {"loud", "", "invalid feedback \"loud\""},
      {" Bogus ", "", "invalid feedback \" Bogus \""},
  };
  for (const Case& c : cases) {
    auto got = normalizeFeedback(c.in);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().Text(), c.want_error);
    }
  }
}

// inline and balanced give the same list, in the words of the host table, such as check-run and
// comments, before normalizePublishMode maps them. The last two rows hold the fallbacks: " gitlab"
// finds no host and gets github's list, and Summary does not equal summary and gets the default
// one.
TEST(ModesForFeedbackTest, PerPlatformAndProfile) {
  struct Case {
    std::string platform, profile;
    Modes want;
  };
  const Case cases[] = {
      {"azure", "summary", {"status", "summary"}},
      {"Azure", "balanced", {"threads", "status", "summary"}},
      {"azure", "inline", {"threads", "status", "summary"}},
      {"gitlab", "summary", {"code-quality", "sarif", "summary"}},
      {"GITLAB", "inline", {"code-quality", "discussions", "sarif", "summary"}},
      {"github", "summary", {"check-run", "sarif", "summary"}},
      {"github", "balanced", {"check-run", "comments", "sarif", "summary"}},
      {" gitlab", "balanced", {"check-run", "comments", "sarif", "summary"}},  // not trimmed
      {"github", "Summary", {"check-run", "comments", "sarif", "summary"}},    // compared exactly
  };
  for (const Case& c : cases) EXPECT_EQ(modesForFeedback(c.platform, c.profile), c.want) << c.platform << c.profile;
}

// An unknown mode such as zzz passes through, since resolving does not look it up; the refusal
// comes later, when the file pass finds no row for it.
TEST(ResolvePublishModesTest, ExplicitListWinsAndSkipsTheFeedback) {
  auto explicit_list = resolvePublishModes("github", {"sarif", "zzz"}, "bogus");
  ASSERT_TRUE(explicit_list.has_value());
  EXPECT_EQ(explicit_list->Modes, (Modes{"sarif", "zzz"}));
  EXPECT_EQ(explicit_list->Profile, "");

  // Here the list is empty, so the feedback is trimmed, lower-cased and returned as the profile.
  auto from_profile = resolvePublishModes("azure", {}, " Inline ");
  ASSERT_TRUE(from_profile.has_value());
  EXPECT_EQ(from_profile->Modes, (Modes{"threads", "status", "summary"}));
  EXPECT_EQ(from_profile->Profile, "inline");

  auto bad = resolvePublishModes("github", {}, "bogus");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "invalid feedback \"bogus\"");
}

// The same word can differ by platform: discussion gives discussions on gitlab but stays
// discussion on github. Azure in mixed case matches no row's host, so the platform must come
// lower-cased. An unknown word is still trimmed and lower-cased.
TEST(NormalizePublishModeTest, Table) {
  struct Case {
    std::string platform, mode, want;
  };
  const Case cases[] = {
      {"github", " Check ", "check_run"},          {"azure", "checkrun", "check_run"},
      {"gitlab", "check-run", "check_run"},        {"github", "check_run", "check_run"},
      {"github", "inline", "github_comments"},     {"gitlab", "COMMENTS", "github_comments"},
      {"github", "inline-comments", "github_comments"}, {"azure", "inline_comments", "github_comments"},
      {"gitlab", "threads", "discussions"},        {"gitlab", "Discussion", "discussions"},
      {"azure", "discussions", "threads"},         {"azure", "threads", "threads"},
      {"github", "threads", "threads"},            {"github", "discussion", "discussion"},
      {"Azure", "discussion", "discussion"},       {"github", "SARIF", "sarif"},
      {"azure", " status", "status"},              {"github", "Summary", "summary"},
      {"gitlab", "codequality", "code-quality"},   {"gitlab", "code_quality", "code-quality"},
      {"github", "codequality", "codequality"},    {"github", "code_quality", "code_quality"},
      {"github", " Weird Mode ", "weird mode"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizePublishMode(c.platform, c.mode), c.want) << c.platform << "/" << c.mode;
}

// code-quality and code_quality give different files, codequality.json and code_quality.json,
// because the path goes by the row's name alone and the underscore spelling falls through to the
// rule for unknown names.
TEST(DefaultModeOutputTest, Table) {
  struct Case {
    std::string mode, want;
  };
  const Case cases[] = {
      {"sarif", ".artifacts/kavenor/kavenor.sarif"},
      {"status", ".artifacts/kavenor/azure-status.json"},
      {"summary", ".artifacts/kavenor/summary.md"},
      {"threads", ".artifacts/kavenor/azure-threads.json"},
      {"check_run", ".artifacts/kavenor/github-checkrun.json"},
      {"discussions", ".artifacts/kavenor/gitlab-discussions.json"},
      {"code-quality", ".artifacts/kavenor/codequality.json"},
      {"github_comments", ".artifacts/kavenor/github-comments.json"},
      {"code_quality", ".artifacts/kavenor/code_quality.json"},
      {"weird mode x", ".artifacts/kavenor/weird-mode-x.json"},
      {"", ".artifacts/kavenor/publish.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(defaultModeOutput(c.mode), c.want) << c.mode;
}

TEST(PublishSurfaceLabelsTest, LabelsDropRepeatsAndSort) {
  struct Case {
    std::string mode, want;
  };
  const Case cases[] = {
      {"sarif", "sarif"},          {" Checks ", "check-run"},     {"check_run", "check-run"},
      {"STATUS", "status"},        {"summary", "summary"},        {"threads", "threads"},
      {"review-comments", "comments"}, {"github_comments", "comments"}, {"discussions", "discussions"},
      {"code_quality", "code-quality"}, {" Custom ", "Custom"},   {"  ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(publishSurfaceLabel(c.mode), c.want) << c.mode;
  // Seven modes give five labels: the blank is dropped and github_comments repeats comments. Zed
  // keeps its capital and sorts first, as upper case comes before lower case in byte order.
  EXPECT_EQ(publishSurfaceLabels({"summary", "comments", " ", "check-run", "github_comments", "Zed", "sarif"}),
            (Modes{"Zed", "check-run", "comments", "sarif", "summary"}));
}

// The empty string is an error here, while feedback has a default for it.
TEST(NormalizeSeverityTest, Table) {
  struct Case {
    std::string in, want, want_error;
  };
  const Case cases[] = {
      {"low", "low", ""},
      {" HIGH ", "high", ""},
      {"Critical", "critical", ""},
      {"medium", "medium", ""},
      {"severe", "", "invalid block-on severity \"severe\""},
      {" Info ", "", "invalid block-on severity \" Info \""},
      {"", "", "invalid block-on severity \"\""},
  };
  for (const Case& c : cases) {
    auto got = normalizeSeverity(c.in);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().Text(), c.want_error);
    }
  }
}

}  // namespace
}  // namespace kavenor::cmd
