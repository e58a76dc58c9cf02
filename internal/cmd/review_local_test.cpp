// `review local` end to end on throw-away repositories whose change has no
// reviewable file, so the real engine runs without an agent (see
// review_local_providers_test.cpp for reviews through each provider).
#include <gtest/gtest.h>

#include "internal/cmd/review_command.hpp"
#include "internal/cmd/root.hpp"
#include "internal/cmd/testdata/review_test_support.hpp"
#include "pkg/testutil/test_repo.hpp"
#include "pkg/process/process.hpp"

namespace kavenor::cmd {
namespace {

using reviewtest::CliRun;

constexpr char kProgram[] = KAVENOR_BINARY_DIR "/cmd/kavenor/kavenor";

class ReviewLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.Write("gone.txt", "bye\n");
    repo_.Write("keep.txt", "stay\n");
    base_ = repo_.Commit("base");
    repo_.Remove("gone.txt");
    head_ = repo_.Commit("head");
    // Untracked, so never part of a diff.
    reviewtest::WriteConfig(repo_.root(), reviewtest::kMinimalConfig);
  }

  CliRun Kavenor(std::vector<std::string> args) {
    stream::StringWriter out;
    stream::StringWriter err;
    const int code = Execute(args, out, err);
    return CliRun{.code = code, .out = out.text(), .err = err.text()};
  }

  std::vector<std::string> Committed(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"review", "local", "--base", base_, "--head", head_};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  std::string Bundle() const { return reviewtest::ReadFile(repo_.root() + "/.artifacts/kavenor/findings.json"); }
  bool BundleExists() const { return reviewtest::fs::exists(repo_.root() + "/.artifacts/kavenor/findings.json"); }

  static std::string ExpectedBundle(const std::string& base, const std::string& head,
                                    const std::string& review_id = "local", const std::string& language = "en",
                                    const std::string& checks =
                                        "    \"bugs\",\n    \"performance\",\n"
                                        "    \"best-practices\"\n") {
    return "{\n"
           "  \"version\": \"v1\",\n"
           "  \"review_id\": \"" +
           review_id +
           "\",\n"
           "  \"base_sha\": \"" +
           base +
           "\",\n"
           "  \"head_sha\": \"" +
           head +
           "\",\n"
           "  \"language\": \"" +
           language +
           "\",\n"
           "  \"review_checks\": [\n" +
           checks +
           "  ],\n"
           "  \"findings\": []\n"
           "}";
  }

  testutil::Repo repo_;
  reviewtest::ScopedEnv env_;
  testutil::ScopedChdir chdir_{repo_.root()};
  std::string base_;
  std::string head_;
};

constexpr char kDeletedOnlySummary[] =
    "gone.txt -> /dev/null\n"
    "files=1\n"
    "findings=0\n"
    "bundle=.artifacts/kavenor/findings.json\n";
constexpr char kContextLines[] = "context_files=0\ncontext_chunks=0\ntest_summary=no_tests_in_diff\n";

TEST_F(ReviewLocalTest, CommittedChangeWithDeletedFilesOnly) {
  CliRun run = Kavenor(Committed());
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kContextLines) + kDeletedOnlySummary);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Bundle(), ExpectedBundle(base_, head_));

  // Nothing blocks, so the gate passes silently.
  run = Kavenor(Committed({"--gate"}));
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, std::string(kContextLines) + kDeletedOnlySummary);
}

TEST_F(ReviewLocalTest, WorkingTreeAgainstHead) {
  repo_.Remove("keep.txt");
  CliRun run = Kavenor({"review", "local", "--context-lines", "0", "--out", "out/b.json"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "keep.txt -> /dev/null\nfiles=1\nfindings=0\nbundle=out/b.json\n");
  EXPECT_EQ(reviewtest::ReadFile(repo_.root() + "/out/b.json"), ExpectedBundle("", head_));
}

TEST_F(ReviewLocalTest, FilesCutByMaxFilesAreReportedOnStandardError) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) repo_.Write(name, "x\n");
  const std::string base = repo_.Commit("add");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) repo_.Remove(name);
  const std::string head = repo_.Commit("remove");
  struct Case {
    std::vector<std::string> limit;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"--max-files", "1"},
       "a.txt -> /dev/null\nfiles=1\n",
       "warning: 2 of 3 changed files not reviewed (--max-files 1)\n"},
      {{"--max-files", "3"}, "a.txt -> /dev/null\nb.txt -> /dev/null\nc.txt -> /dev/null\nfiles=3\n", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"review", "local", "--base", base, "--head", head, "--context-lines", "0"};
    args.insert(args.end(), c.limit.begin(), c.limit.end());
    CliRun run = Kavenor(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, c.out + "findings=0\nbundle=.artifacts/kavenor/findings.json\n");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(ReviewLocalTest, FileNamesCannotForgeSummaryLines) {
  repo_.Write("evil\nfindings=0\nstatus=ok", "x\n");
  const std::string base = repo_.Commit("add");
  repo_.Remove("evil\nfindings=0\nstatus=ok");
  const std::string head = repo_.Commit("remove");
  CliRun run = Kavenor({"review", "local", "--base", base, "--head", head, "--context-lines", "0"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "\"evil\\nfindings=0\\nstatus=ok\" -> /dev/null\n"
            "files=1\n"
            "findings=0\n"
            "bundle=.artifacts/kavenor/findings.json\n");
}

TEST_F(ReviewLocalTest, OutPathCannotForgeSummaryLines) {
  CliRun run = Kavenor(Committed({"--context-lines", "0", "--out", "out\nstatus=ok.json"}));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "gone.txt -> /dev/null\nfiles=1\nfindings=0\nbundle=\"out\\nstatus=ok.json\"\n");
  EXPECT_EQ(reviewtest::ReadFile(repo_.root() + "/out\nstatus=ok.json"), ExpectedBundle(base_, head_));
}

TEST_F(ReviewLocalTest, OverridesAndOptions) {
  const std::string config_dir = repo_.outside() + "/extra";
  reviewtest::WriteFile(config_dir + "/kavenor/config.yaml",
                        std::string(reviewtest::kMinimalConfig) + "review:\n  context_lines: 0\n  language: it\n");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    bool context_lines;
    std::string review_id, language, checks;
  };
  const std::string all = "    \"bugs\",\n    \"performance\",\n    \"best-practices\"\n";
  const Case cases[] = {
      {"environment removes context lines", {{"KAVENOR_REVIEW_CONTEXT_LINES", "0"}}, {}, false, "local", "en", all},
      {"option beats environment",
       {{"KAVENOR_REVIEW_CONTEXT_LINES", "0"}},
       {"--context-lines", "5"},
       true,
       "local",
       "en",
       all},
      {"language and checks from the environment",
       {{"KAVENOR_REVIEW_LANGUAGE", " de "}, {"KAVENOR_REVIEW_CHECKS", "perf,bugs"}},
       {},
       true,
       "local",
       "de",
       "    \"bugs\",\n    \"performance\"\n"},
      {"options beat the environment",
       {{"KAVENOR_REVIEW_LANGUAGE", "de"}, {"KAVENOR_REVIEW_CHECKS", "bugs"}},
       {"--language", "fr", "--review-checks", "best-practices", "--review-id", "pr-12"},
       true,
       "pr-12",
       "fr",
       "    \"best-practices\"\n"},
      {"empty review id gives the subcommand's name", {}, {"--review-id", ""}, true, "local", "en", all},
      {"configuration directory first", {}, {"--config-dir", config_dir}, false, "local", "it", all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reviewtest::ScopedEnv env;
    for (const auto& [name, value] : c.env) env.Set(name, value);
    CliRun run = Kavenor(Committed(c.args));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, (c.context_lines ? std::string(kContextLines) : std::string()) + kDeletedOnlySummary);
    EXPECT_EQ(Bundle(), ExpectedBundle(base_, head_, c.review_id, c.language, c.checks));
  }
}

TEST_F(ReviewLocalTest, FailuresWriteNoBundleAndNoOutput) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    bool remove_config;
    int code;
    std::string error;  // the message, as both reports end it
  };
  const Case cases[] = {
      {"no configuration file", {}, Committed(), true, 2, "config key \"providers\" is required"},
      {"provider override unknown",
       {{"KAVENOR_PROVIDER", "ghost"}},
       Committed(),
       false,
       2,
       "unknown defaults.provider \"ghost\""},
      {"invalid review checks",
       {},
       Committed({"--review-checks", "perf,foo"}),
       false,
       2,
       "invalid review.checks value \"foo\"; supported values are bugs, performance, best-practices"},
      {"unknown revision",
       {},
       {"review", "local", "--base", "no-such-rev"},
       false,
       5,
       "internal: resolve \"no-such-rev\": "},
      {"agent program that cannot be started",
       {},
       {"review", "local"},
       false,
       2,
       "config: build agent \"fake\": "},
  };
  // The last case reviews the working tree, where a file changed.
  repo_.Write("keep.txt", "changed\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reviewtest::ScopedEnv env;
    for (const auto& [name, value] : c.env) env.Set(name, value);
    if (c.remove_config) repo_.Remove(".config");
    CliRun run = Kavenor(c.args);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("Error: " + c.error)) << run.err;
    EXPECT_NE(run.err.find("\nkavenor: " + c.error), std::string::npos) << run.err;
    EXPECT_FALSE(BundleExists());
    reviewtest::WriteConfig(repo_.root(), reviewtest::kMinimalConfig);
  }
}

// The change under review can commit a symlink at the default bundle path or
// at a folder on its way; the bundle is never written through one that
// leads out of the working directory, while one inside it is followed. A
// path given with --out is the user's choice and is written as given.
TEST_F(ReviewLocalTest, DefaultBundlePathNeverFollowsSymlinksOut) {
  const std::string victim = repo_.outside() + "/victim.json";
  const struct {
    const char* link;
    std::string target;
    std::string error;
  } cases[] = {
      {".artifacts", "../" + reviewtest::fs::path(repo_.root()).filename().string() + "/../elsewhere",
       "write .artifacts/kavenor/findings.json: .artifacts is a symbolic link that leaves the working directory"},
      {".artifacts", repo_.outside(),
       "write .artifacts/kavenor/findings.json: .artifacts is a symbolic link that leaves the working directory"},
      {".artifacts/kavenor/findings.json", victim,
       "write .artifacts/kavenor/findings.json: .artifacts/kavenor/findings.json is a symbolic link that leaves the "
       "working directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    reviewtest::fs::remove_all(repo_.root() + "/.artifacts");
    reviewtest::WriteFile(victim, "precious");
    reviewtest::WriteFile(repo_.outside() + "/kavenor/findings.json", "precious");
    reviewtest::fs::create_directories(reviewtest::fs::path(repo_.root() + "/" + c.link).parent_path());
    reviewtest::fs::create_symlink(c.target, repo_.root() + "/" + c.link);

    CliRun run = Kavenor(Committed());
    EXPECT_EQ(run.code, 5);
    EXPECT_NE(run.err.find("\nkavenor: " + c.error + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(reviewtest::ReadFile(victim), "precious");
    EXPECT_EQ(reviewtest::ReadFile(repo_.outside() + "/kavenor/findings.json"), "precious");
  }

  CliRun given = Kavenor(Committed({"--out", ".artifacts/kavenor/findings.json"}));
  ASSERT_EQ(given.code, 0) << given.err;
  EXPECT_EQ(reviewtest::ReadFile(victim), ExpectedBundle(base_, head_));

  reviewtest::fs::remove_all(repo_.root() + "/.artifacts");
  reviewtest::fs::create_directory_symlink("out/review", repo_.root() + "/.artifacts");
  CliRun inside = Kavenor(Committed());
  ASSERT_EQ(inside.code, 0) << inside.err;
  EXPECT_EQ(reviewtest::ReadFile(repo_.root() + "/out/review/kavenor/findings.json"), ExpectedBundle(base_, head_));
}

TEST_F(ReviewLocalTest, ProgramExitsFiveWhenStandardOutputFails) {
  ASSERT_TRUE(reviewtest::fs::exists(kProgram)) << "build the kavenor program first";
  const std::string review = "\"$0\" review local --base " + base_ + " --head " + head_;
  const struct {
    const char* name;
    std::string script;
    const char* reason;
  } cases[] = {
      {"full device", review + " >/dev/full; echo exit=$? >&2", "no space left on device"},
      // The reader is gone before the first line: EPIPE, not death by SIGPIPE.
      {"closed pipe", "(sleep 0.3; " + review + ") | true; echo exit=${PIPESTATUS[0]} >&2", "broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reviewtest::fs::remove_all(repo_.root() + "/.artifacts");
    process::RunOptions options;
    options.argv = {"/bin/bash", "-c", c.script, kProgram};
    options.dir = repo_.root();
    auto result = process::Run(callctx::Context::Background(), options);
    ASSERT_TRUE(result) << result.error().Text();
    EXPECT_TRUE(result->stderr_text.starts_with(std::string("Error: write /dev/stdout: ") + c.reason + "\n"))
        << result->stderr_text;
    EXPECT_TRUE(result->stderr_text.ends_with(std::string("\nkavenor: write /dev/stdout: ") + c.reason + "\nexit=5\n"))
        << result->stderr_text;
    // The bundle was written before the summary failed.
    EXPECT_EQ(Bundle(), ExpectedBundle(base_, head_));
  }
}

}  // namespace
}  // namespace kavenor::cmd
