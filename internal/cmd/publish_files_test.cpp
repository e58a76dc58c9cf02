/*
 * Runs the file pass on a fixed bundle of three findings in a temporary working directory and
 * checks the modes, paths and statuses it returns, the files it leaves behind and the errors it
 * gives. The fixture's Publish supplies the inputs that do not vary, and Written lists what landed
 * in the artifact directory. Cases of one test share that directory, so two of the table tests
 * clear .artifacts before each case. The last test calls checkPublishPlan instead and expects the
 * file pass's errors with nothing written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "internal/cmd/publish.hpp"
#include "internal/cmd/review_command.hpp"
#include "internal/cmd/testdata/review_test_support.hpp"
#include "pkg/jsontext/jsontext.hpp"
#include "pkg/testutil/golden.hpp"
#include "pkg/testutil/scoped_chdir.hpp"
#include "pkg/testutil/scoped_env.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::cmd {
namespace {

namespace fs = std::filesystem;
using Modes = std::vector<std::string>;

findings::Finding MakeFinding(std::string id, std::string path, int64_t line, std::string rule,
                              std::string severity, double confidence, bool blocking) {
  findings::Finding f;
  f.ID = std::move(id);
  f.ReviewID = "github";
  f.RuleID = std::move(rule);
  // The category is the rule up to its first dot, so security.sql-injection gives security.
  // Without a dot, find returns npos and the whole rule becomes the category.
  f.Category = f.RuleID.substr(0, f.RuleID.find('.'));
  f.Severity = std::move(severity);
  f.Confidence = confidence;
  f.Path = std::move(path);
  f.StartLine = line;
  f.EndLine = line;
  f.Title = "Title " + f.ID;
  f.Message = "Message <" + f.ID + ">";
  f.Evidence = "evidence";
  f.Blocking = blocking;
  return f;
}

findings::FindingsBundle SampleBundle() {
  findings::FindingsBundle bundle;
  bundle.Version = "v1";
  bundle.ReviewID = "github";
  bundle.BaseSHA = "1111111111111111111111111111111111111111";
  bundle.HeadSHA = "2222222222222222222222222222222222222222";
  bundle.Language = "en";
  bundle.ReviewChecks = {"bugs"};
  bundle.ChangeSummary = {"Adds a query helper."};
  bundle.Files = {{"src/db.go", "modified"}, {"src/ui.go", "added"}};
  bundle.Findings = {
      MakeFinding("aaaa", "src/db.go", 12, "security.sql-injection", "critical", 0.9, true),
      MakeFinding("bbbb", "src/ui.go", 30, "maintainability.naming", "medium", 0.7, false),
      MakeFinding("cccc", "src/ui.go", 0, "style.format", "low", 0.95, false),
  };
  return bundle;
}

// A scratch working directory without any CI variables of the machine the
// tests run on.
class PublishFilesTest : public testing::Test {
 protected:
  PublishFilesTest() : clean_({"GITHUB_", "CI_", "SYSTEM_", "BUILD_", "GITLAB_", "AZURE_"}), chdir_(dir_.path()) {}

  errors::Result<std::vector<publishOutput>> Publish(std::string_view platform, const Modes& modes,
                                                     std::string_view feedback = "balanced",
                                                     std::string_view block_on = "high") {
    return publishBundleToFiles(platform, "octo/app", block_on, modes,
                                publishFileOptions{SampleBundle(), std::string(feedback), true});
  }

  std::vector<std::string> Written() const {
    std::vector<std::string> names;
    // directory_iterator throws on a missing directory, and a run that fails early may not have
    // made one, so a missing directory counts as nothing written.
    if (!fs::exists(dir_ / ".artifacts/kavenor")) return names;
    for (const auto& entry : fs::directory_iterator(dir_ / ".artifacts/kavenor")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are built in this order and destroyed in reverse: dir_ must exist before chdir_ takes
  // its path, and chdir_ must go before the directory does.
  testutil::ScopedEnvWithout clean_;
  testutil::TempDir dir_;
  testutil::ScopedChdir chdir_;
};

// An empty mode list lets the platform and feedback choose the modes. Empty feedback stands for
// balanced, and GitHub in mixed case must pick the github row. The status words differ by
// artifact: failure for check_run, failed for the azure status, fail for discussions.
TEST_F(PublishFilesTest, DefaultModesPerPlatformInOrder) {
  struct Case {
    const char* name;
    std::string platform, feedback;
    std::vector<publishOutput> want;
  };
  const Case cases[] = {
      {"github summary profile", "GitHub", "summary",
       {{"check_run", ".artifacts/kavenor/github-checkrun.json", "failure"},
        {"sarif", ".artifacts/kavenor/kavenor.sarif", "published"},
        {"summary", ".artifacts/kavenor/summary.md", "published"}}},
      {"github balanced", "github", "",
       {{"check_run", ".artifacts/kavenor/github-checkrun.json", "failure"},
        {"github_comments", ".artifacts/kavenor/github-comments.json", "published"},
        {"sarif", ".artifacts/kavenor/kavenor.sarif", "published"},
        {"summary", ".artifacts/kavenor/summary.md", "published"}}},
      {"ado", "azure", "balanced",
       {{"threads", ".artifacts/kavenor/azure-threads.json", "published"},
        {"status", ".artifacts/kavenor/azure-status.json", "failed"},
        {"summary", ".artifacts/kavenor/summary.md", "published"}}},
      {"gitlab", "gitlab", "inline",
       {{"code-quality", ".artifacts/kavenor/codequality.json", "published"},
        {"discussions", ".artifacts/kavenor/gitlab-discussions.json", "fail"},
        {"sarif", ".artifacts/kavenor/kavenor.sarif", "published"},
        {"summary", ".artifacts/kavenor/summary.md", "published"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files of the case before would otherwise satisfy the existence checks below, since
    // summary.md is expected in all four cases.
    fs::remove_all(dir_ / ".artifacts");
    auto got = Publish(c.platform, {}, c.feedback);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    for (const publishOutput& out : c.want) EXPECT_TRUE(fs::is_regular_file(dir_ / out.Path)) << out.Path;
  }
}

// Follows a listed word to its reported mode and its file. code_quality on github matches no
// alias, since that row's aliases hold for gitlab, but findPublishMode accepts the spelling: the
// mode is reported as code-quality and the file is code_quality.json. COMMENTS and comments give
// two outputs but one file, as both write the same path.
TEST_F(PublishFilesTest, ExplicitModeLists) {
  struct Case {
    const char* name;
    std::string platform;
    Modes modes;
    std::vector<std::string> want_modes;
    std::vector<std::string> want_files;
    std::string want_error;
  };
  // parseModeList hands over a sorted list, which decides what is on disk at a failure: bogus
  // comes before sarif, so nothing is written, while zap comes after it and kavenor.sarif remains.
  const Case cases[] = {
      {"parsed list with repeats and blanks", "github", parseModeList("sarif, check,sarif,"), {"check_run", "sarif"},
       {"github-checkrun.json", "kavenor.sarif"}, ""},
      {"threads on gitlab are discussions", "gitlab", {"threads"}, {"discussions"}, {"gitlab-discussions.json"}, ""},
      {"threads on github use the Azure DevOps plan", "github", {"threads"}, {"threads"}, {"azure-threads.json"}, ""},
      {"codequality on gitlab", "gitlab", {"codequality"}, {"code-quality"}, {"codequality.json"}, ""},
      {"codequality elsewhere is unknown", "github", {"codequality"}, {}, {},
       "unsupported mode \"codequality\" for platform github"},
      {"code_quality elsewhere lands under its own name", "github", {"code_quality"}, {"code-quality"},
       {"code_quality.json"}, ""},
      {"unknown mode sorted first fails before any file", "github", parseModeList("sarif,bogus"), {}, {},
       "unsupported mode \"bogus\" for platform github"},
      {"unknown mode after sarif fails after it", "github", parseModeList("sarif,zap"), {}, {"kavenor.sarif"},
       "unsupported mode \"zap\" for platform github"},
      {"repeats that differ in case are kept", "github", parseModeList("COMMENTS,comments"),
       {"github_comments", "github_comments"}, {"github-comments.json"}, ""},
      {"platform named in the error in lower case", "GitHub", {"Odd"}, {}, {}, "unsupported mode \"Odd\" for platform github"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / ".artifacts");
    // With an explicit list the feedback is never examined.
    auto got = Publish(c.platform, c.modes, "bogus");
    // Checked before the result, because a failed run can leave files too.
    EXPECT_EQ(Written(), c.want_files);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want_error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    std::vector<std::string> modes;
    for (const publishOutput& out : *got) modes.push_back(out.Mode);
    EXPECT_EQ(modes, c.want_modes);
  }
}

TEST_F(PublishFilesTest, SeverityAndFeedbackAreCheckedFirst) {
  auto spaced = Publish("gitlab", {"discussions"}, "balanced", " HIGH ");
  ASSERT_TRUE(spaced.has_value()) << spaced.error().Text();
  auto bad_severity = Publish("github", {"sarif"}, "balanced", "severe");
  ASSERT_FALSE(bad_severity.has_value());
  EXPECT_EQ(bad_severity.error().Text(), "invalid block-on severity \"severe\"");
  // The first run above wrote gitlab-discussions.json, so the directory is cleared to let the last
  // check speak for the feedback failure alone.
  fs::remove_all(dir_ / ".artifacts");
  // The mode list has to be empty here, as an explicit one would skip the feedback check.
  auto bad_feedback = Publish("github", {}, "loud");
  ASSERT_FALSE(bad_feedback.has_value());
  EXPECT_EQ(bad_feedback.error().Text(), "invalid feedback \"loud\"");
  EXPECT_TRUE(Written().empty());
}

// Two runs fill one directory with the artifacts of the eight table rows. On gitlab the word
// threads means discussions, so the threads artifact needs the azure run.
TEST_F(PublishFilesTest, ArtifactsByteForByte) {
  auto gitlab = Publish("gitlab", {"check", "code-quality", "comments", "discussions", "sarif", "status", "summary"});
  ASSERT_TRUE(gitlab.has_value()) << gitlab.error().Text();
  auto azure = Publish("azure", {"threads"}, "inline");
  ASSERT_TRUE(azure.has_value()) << azure.error().Text();
  for (const char* name : {"github-checkrun.json", "codequality.json", "github-comments.json", "gitlab-discussions.json",
                           "kavenor.sarif", "azure-status.json", "summary.md", "azure-threads.json"}) {
    SCOPED_TRACE(name);
    testutil::ExpectGolden(reviewtest::ReadFile(dir_ / (std::string(".artifacts/kavenor/") + name)),
                           std::string("publish/") + name);
  }
}

TEST_F(PublishFilesTest, ThreadPlanComparesWhatThePipelineNames) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    std::string want;  // the plan's comparison (its key order is the goldens' business)
  };
  // A pull request id in the environment puts pull_request_id into the comparison. In the last
  // case the id is set but the payload file does not exist, so the context fails to resolve and
  // azureContextOrRevisions falls back to the two revisions, without the id.
  const Case cases[] = {
      {"pull request build", {{"SYSTEM_PULLREQUEST_PULLREQUESTID", "12"}},
       R"({"pull_request_id":"12","base_sha":"1111111111111111111111111111111111111111",)"
       R"("head_sha":"2222222222222222222222222222222222222222"})"},
      // Outside a pull request the bundle's revisions stand in.
      {"no pull request", {{"BUILD_SOURCEVERSION", "3333"}},
       R"({"base_sha":"1111111111111111111111111111111111111111",)"
       R"("head_sha":"2222222222222222222222222222222222222222"})"},
      {"unreadable payload",
       {{"SYSTEM_PULLREQUEST_PULLREQUESTID", "12"}, {"SYSTEM_PULLREQUEST_EVENT_PAYLOAD", "/nonexistent/p.json"}},
       R"({"base_sha":"1111111111111111111111111111111111111111",)"
       R"("head_sha":"2222222222222222222222222222222222222222"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the variables until the end of this pass through the loop, so that the publish below
    // sees them and the next case starts without them.
    std::vector<std::unique_ptr<testutil::ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<testutil::ScopedEnv>(name, value));
    auto got = Publish("azure", {"threads"});
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    auto written = jsontext::Parse(reviewtest::ReadFile(dir_ / ".artifacts/kavenor/azure-threads.json"));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->at("threads").at("comparison"), nlohmann::json::parse(c.want));
  }
}

// .artifacts itself is the link here, so following it would put the summary into the outside
// directory.
TEST_F(PublishFilesTest, PlantedSymlinkIsNotFollowed) {
  testutil::TempDir outside;
  fs::create_directory_symlink(outside.path(), dir_ / ".artifacts");
  auto got = Publish("github", {"summary"});
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Text().find("symbolic link"), std::string::npos) << got.error().Text();
  // The error alone would not show that no directory was made through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// The check before the review looks at the modes and paths the file pass is
// going to write, as that pass resolves them, fails as it would, and writes
// nothing.
TEST_F(PublishFilesTest, ArtifactLocationsAreCheckedForTheResolvedModes) {
  testutil::TempDir outside;
  fs::create_directories(dir_ / ".artifacts/kavenor");
  // Just this one file name is a link, and its target does not exist. Other paths in the directory
  // still pass, so the refusal shows that a case's modes led to the threads file.
  fs::create_symlink(outside / "threads.json", dir_ / ".artifacts/kavenor/azure-threads.json");
  const std::string refused =
      "write .artifacts/kavenor/azure-threads.json: .artifacts/kavenor/azure-threads.json is a symbolic link that "
      "leaves the working directory";
  struct Case {
    std::string platform;
    Modes modes;
    std::string feedback, want_error;
  };
  // The lists show the order of the checks: sarif, bogus passes the sarif path and fails on bogus,
  // while threads, zzz stops at the linked path before zzz is looked at.
  const Case cases[] = {
      {"github", {"threads"}, "", refused},           // the name alone decides the path
      {"Azure", {}, "inline", refused},               // the profile's modes
      {"azure", {}, "summary", ""},                   // status and summary only
      {"github", {"sarif", "bogus"}, "bogus", "unsupported mode \"bogus\" for platform github"},
      {"GitHub", {" CodeQuality"}, "", "unsupported mode \" CodeQuality\" for platform github"},
      {"gitlab", {"codequality"}, "", ""},
      {"github", {}, "loud", "invalid feedback \"loud\""},
      {"github", {"bogus", "threads"}, "", "unsupported mode \"bogus\" for platform github"},  // first in list order
      {"github", {"threads", "zzz"}, "", refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform + " " + c.feedback);
    auto got = checkPublishPlan(c.platform, c.modes, c.feedback);
    EXPECT_EQ(got ? "" : got.error().Text(), c.want_error);
  }
  // The link counts as a directory entry, so it is the one name expected.
  EXPECT_EQ(Written(), (std::vector<std::string>{"azure-threads.json"}));
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace
}  // namespace kavenor::cmd
