/*
 * Runs the `review local` command end to end against a fake engine and checks what a pipeline
 * sees: the options handed over, both output streams, the bundle on disk and the exit code. Each
 * fixture run builds a new command tree around one recording runner, whose answer the test sets
 * beforehand and whose recorded options it reads afterwards. The working directory is a temporary
 * folder holding the configuration file, so relative paths end up there. Tables reuse that folder
 * and runner across their cases, so state that matters has to be reset per case. The plain tests
 * at the end call the helper functions directly.
 */
#include "internal/cmd/review_command.hpp"

#include <gtest/gtest.h>

#include <map>

#include "internal/cmd/exit.hpp"
#include "internal/cmd/testdata/review_test_support.hpp"
#include "pkg/testutil/test_repo.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::cmd {
namespace {

using reviewtest::RunCli;

// The smallest answer that counts as success: no files, no findings and no context. Tests add just
// the field they are about.
reviewer::Result EmptyResult() {
  reviewer::Result result;
  result.Bundle.Version = "v1";
  result.Bundle.ReviewID = "local";
  return result;
}

// Records what the command hands to the engine and answers as told.
struct FakeRunner {
  // Holds either a result or an error, so a test can assign errors::Fail(...) or edit the success
  // value through `->`.
  errors::Result<reviewer::Result> answer = EmptyResult();
  // Lets a test prove that the engine was never reached. It keeps counting across runs, so tables
  // that check it set it back to 0 first.
  int calls = 0;
  reviewer::Options options;

  // The returned function points back at this object, which must therefore outlive the command
  // built from it. It returns a copy of the answer, so one answer serves several runs.
  reviewRunner Runner() {
    return [this](const callctx::Context&, const config::Config&, const reviewer::Options& given) {
      ++calls;
      options = given;
      return answer;
    };
  }
};

// Severity and blocking are set independently, so a test can make a low finding block and a high
// one pass. The line number keeps otherwise equal findings apart. Title and evidence contain angle
// brackets to exercise the escaping in the written JSON.
findings::Finding MakeFinding(std::string severity, bool blocking, int64_t line) {
  return findings::Finding{.ID = "",
                           .ReviewID = "",
                           .RuleID = "correctness.bound",
                           .Category = "correctness",
                           .Severity = std::move(severity),
                           .Confidence = 0.75,
                           .Path = "new.go",
                           .StartLine = line,
                           .EndLine = line,
                           .Title = "Loop <bound>",
                           .Message = "Skips the last element.",
                           .Evidence = "i < n-1",
                           .Suggestion = "",
                           .Blocking = blocking,
                           .Provider = "fake"};
}

// A deletion is expressed with "/dev/null" as the target path, and the summary prints it like any
// other name.
diff::FileChange Change(std::string from, std::string to, std::string status) {
  diff::FileChange change;
  change.FromPath = std::move(from);
  change.ToPath = std::move(to);
  change.Status = std::move(status);
  return change;
}

// Two changes, one of them a deletion, so the changed count (2) and the reviewable count (1)
// differ and an output line that used the wrong one would show. The bundle lists just the file
// that still exists.
reviewer::Result SampleResult(std::vector<findings::Finding> found) {
  reviewer::Result result;
  result.Bundle.Version = "v1";
  result.Bundle.ReviewID = "local";
  result.Bundle.BaseSHA = "base";
  result.Bundle.HeadSHA = "head";
  result.Bundle.Language = "en";
  result.Bundle.ReviewChecks = {"bugs"};
  result.Bundle.ChangeSummary = {"Fixes the loop."};
  result.Bundle.Files = {{"new.go", "renamed"}};
  result.Bundle.Findings = std::move(found);
  result.Files = {Change("old.go", "new.go", "renamed"), Change("gone.go", "/dev/null", "deleted")};
  result.ChangedFiles = 2;
  result.ReviewableFiles = 1;
  result.ContextFiles = 1;
  result.ContextChunks = 1;
  result.TestSummary = "tests_in_diff=1";
  return result;
}

class ReviewCommandTest : public ::testing::Test {
 protected:
  // The file goes into the folder that chdir_ has already made current, where the command looks
  // for it. Cases that need other settings overwrite it before their run.
  void SetUp() override { reviewtest::WriteConfig(dir_.path(), reviewtest::kMinimalConfig); }

  reviewtest::CliRun Review(std::vector<std::string> args) {
    // A fresh tree per run: option values and "given" marks never leak.
    auto root = std::make_unique<Command>("kavenor", "test root");
    AddCommand(*root, newReviewCommandWithRunner(runner_.Runner()));
    args.insert(args.begin(), {"review", "local"});
    return RunCli(*root, args);
  }

  // The absolute form of the default output path; the command itself prints the relative one.
  std::string BundlePath() const { return dir_.path() + "/.artifacts/kavenor/findings.json"; }

  // Must stay ahead of chdir_, whose initializer reads its path. Members are destroyed in reverse
  // order, so the directory change also ends before the folder object goes.
  testutil::TempDir dir_;
  reviewtest::ScopedEnv env_;
  testutil::ScopedChdir chdir_{dir_.path()};
  FakeRunner runner_;
};

// Checks the precedence for each setting: a given option beats the file, and the file beats the
// built-in value. Whether an option was given counts, not whether its value differs from the
// default.
TEST_F(ReviewCommandTest, GivenOptionsWinOverTheConfigurationEvenAtTheirDefaults) {
  const std::string configured =
      "defaults:\n  provider: fake\n  policy: strict\n"
      "providers:\n  fake:\n    type: generic_acp\n    generic_acp:\n      cmd: [fake-agent]\n"
      "policies:\n  strict:\n    block_on: medium\n"
      "review:\n  max_files: 50\n  context_lines: 7\n  language: fr\n  checks: [performance]\n"
      "  chunking:\n    max_patch_chars: 5000\n    max_files_per_chunk: 3\n";
  // The rows below fill these fields by position, so reordering fields of the same type would
  // silently swap expectations.
  struct Want {
    int64_t max_files, context_lines, max_patch_chars, max_files_per_chunk;
    std::string language;
    std::vector<std::string> checks;
    std::string block_on, review_id, repo, base, head;
  };
  struct Case {
    const char* name;
    std::string yaml;
    std::vector<std::string> args;
    Want want;
  };
  // The order the engine receives, which is neither alphabetical nor the order typed.
  const std::vector<std::string> all = {"bugs", "performance", "best-practices"};
  // In the third row 0 replaces the configured 50 and 12000 replaces 5000, although both equal the
  // declared defaults. An explicit empty language stays empty, while empty checks mean the full
  // set and an empty review id becomes "local". In the last row "perf, bugs,,perf" turns into bugs
  // and performance: the short name is resolved, the repeat and the gap are dropped. Language,
  // severity and repo keep their blanks.
  const Case cases[] = {
      {"built-in defaults",
       std::string(reviewtest::kMinimalConfig),
       {},
       {200, 20, 12000, 20, "en", all, "high", "local", "local", "", ""}},
      {"configured values",
       configured,
       {},
       {50, 7, 5000, 3, "fr", {"performance"}, "medium", "local", "local", "", ""}},
      {"explicit defaults still win",
       configured,
       {"--max-files", "0", "--context-lines", "0", "--max-patch-chars", "12000", "--max-files-per-chunk", "20",
        "--block-on", "high"},
       {0, 0, 12000, 20, "fr", {"performance"}, "high", "local", "local", "", ""}},
      {"explicit empty texts",
       configured,
       {"--language", "", "--review-checks", "", "--review-id", ""},
       {50, 7, 5000, 3, "", all, "medium", "local", "local", "", ""}},
      {"texts pass unchanged",
       configured,
       {"--language", " de ", "--review-checks", "perf, bugs,,perf", "--block-on", " HIGH", "--repo", " acme ",
        "--review-id", "r-9", "--base", "main~1", "--head", "HEAD"},
       {50, 7, 5000, 3, " de ", {"bugs", "performance"}, " HIGH", "r-9", " acme ", "main~1", "HEAD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reviewtest::WriteConfig(dir_.path(), c.yaml);
    runner_.calls = 0;
    reviewtest::CliRun run = Review(c.args);
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(runner_.calls, 1);
    const reviewer::Options& got = runner_.options;
    // The command leaves the directory unset even though the fixture has changed the current one.
    EXPECT_EQ(got.WorkingDir, "");
    EXPECT_EQ(got.MaxFiles, c.want.max_files);
    EXPECT_EQ(got.ContextLines, c.want.context_lines);
    EXPECT_EQ(got.MaxPatchChars, c.want.max_patch_chars);
    EXPECT_EQ(got.MaxFilesPerChunk, c.want.max_files_per_chunk);
    EXPECT_EQ(got.Language, c.want.language);
    EXPECT_EQ(got.ReviewChecks, c.want.checks);
    EXPECT_EQ(got.BlockOn, c.want.block_on);
    EXPECT_EQ(got.ReviewID, c.want.review_id);
    EXPECT_EQ(got.Repo, c.want.repo);
    EXPECT_EQ(got.BaseSHA, c.want.base);
    EXPECT_EQ(got.HeadSHA, c.want.head);
  }
}

// Environment values sit between the file and the options. The limit of 9 loses to the given 1,
// while 4 context lines and "critical" replace the built-in 20 and "high" because no option
// competes with them.
TEST_F(ReviewCommandTest, EnvironmentOverridesYieldToGivenOptions) {
  env_.Set("KAVENOR_REVIEW_CONTEXT_LINES", "4");
  env_.Set("KAVENOR_REVIEW_MAX_FILES", " 9 ");
  env_.Set("KAVENOR_BLOCK_ON", "critical");
  env_.Set("KAVENOR_REVIEW_LANGUAGE", "");  // empty: ignored
  ASSERT_EQ(Review({"--max-files", "1"}).code, 0);
  EXPECT_EQ(runner_.options.ContextLines, 4);
  EXPECT_EQ(runner_.options.MaxFiles, 1);
  EXPECT_EQ(runner_.options.BlockOn, "critical");
  EXPECT_EQ(runner_.options.Language, "en");
}

TEST_F(ReviewCommandTest, SummaryLinesBundleAndStatusLine) {
  runner_.answer = SampleResult({MakeFinding("High", false, 3), MakeFinding("low", false, 1)});
  runner_.answer->Bundle.Findings[0].Blocking = true;
  reviewtest::CliRun run = Review({"--context-lines", "3", "--repo", " acme ", "--out", "out/f.json"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "context_files=1\n"
            "context_chunks=1\n"
            "test_summary=tests_in_diff=1\n"
            "old.go -> new.go\n"
            "gone.go -> /dev/null\n"
            "files=2\n"
            "findings=2\n"
            "bundle=out/f.json\n"
            "status=blocked blocking=1\n");
  EXPECT_EQ(run.err, "");

  // The ids come from the --repo text as typed, blanks included.
  findings::Finding first = MakeFinding("high", true, 3);
  // The helper leaves the review id empty and the command fills it in, so the expected finding
  // needs it too before its fingerprint is computed.
  first.ReviewID = "local";
  findings::Finding second = MakeFinding("low", false, 1);
  second.ReviewID = "local";
  const std::string first_id = findings::Fingerprint(" acme ", "head", first);
  const std::string second_id = findings::Fingerprint(" acme ", "head", second);
  // Makes sure the two repository texts really give different ids; otherwise the bundle comparison
  // below could not tell whether the blanks were kept.
  EXPECT_NE(first_id, findings::Fingerprint("acme", "head", first));
  const std::string finding_text =
      "      \"review_id\": \"local\",\n"
      "      \"rule_id\": \"correctness.bound\",\n"
      "      \"category\": \"correctness\",\n";
  EXPECT_EQ(reviewtest::ReadFile(dir_.path() + "/out/f.json"),
            "{\n"
            "  \"version\": \"v1\",\n"
            "  \"review_id\": \"local\",\n"
            "  \"base_sha\": \"base\",\n"
            "  \"head_sha\": \"head\",\n"
            "  \"language\": \"en\",\n"
            "  \"review_checks\": [\n    \"bugs\"\n  ],\n"
            "  \"change_summary\": [\n    \"Fixes the loop.\"\n  ],\n"
            "  \"files\": [\n    {\n      \"path\": \"new.go\",\n      \"status\": \"renamed\"\n    }\n  ],\n"
            "  \"findings\": [\n"
            "    {\n"
            "      \"id\": \"" +
                first_id + "\",\n" + finding_text +
                "      \"severity\": \"high\",\n"
                "      \"confidence\": 0.75,\n"
                "      \"path\": \"new.go\",\n"
                "      \"start_line\": 3,\n"
                "      \"end_line\": 3,\n"
                "      \"title\": \"Loop \\u003cbound\\u003e\",\n"
                "      \"message\": \"Skips the last element.\",\n"
                "      \"evidence\": \"i \\u003c n-1\",\n"
                "      \"blocking\": true,\n"
                "      \"provider\": \"fake\"\n"
                "    },\n"
                "    {\n"
                "      \"id\": \"" +
                second_id + "\",\n" + finding_text +
                "      \"severity\": \"low\",\n"
                "      \"confidence\": 0.75,\n"
                "      \"path\": \"new.go\",\n"
                "      \"start_line\": 1,\n"
                "      \"end_line\": 1,\n"
                "      \"title\": \"Loop \\u003cbound\\u003e\",\n"
                "      \"message\": \"Skips the last element.\",\n"
                "      \"evidence\": \"i \\u003c n-1\",\n"
                "      \"blocking\": false,\n"
                "      \"provider\": \"fake\"\n"
                "    }\n"
                "  ]\n"
                "}");
}

// A path comes from the reviewed change and can hold nearly any byte, while the summary is read
// line by line. Names that could be misread are printed quoted and escaped, and the rest stay as
// they are.
TEST_F(ReviewCommandTest, PathsWithUnprintableCharactersAreQuotedInTheSummary) {
  struct Case {
    const char* name;
    std::string path;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "src/a b.go", "src/a b.go"},
      {"a quote inside and non-ASCII stay as they are", "d\"ir/\xc3\xa9.go", "d\"ir/\xc3\xa9.go"},
      // Printed raw, these would read as another name quoted.
      {"a backslash", "d\"i\\r/\xc3\xa9.go", "\"d\\\"i\\\\r/\xc3\xa9.go\""},
      {"a leading quote", "\"x.go", R"("\"x.go")"},
      {"the bidi name written out", R"("x\u202ecod.c")", R"("\"x\\u202ecod.c\"")"},
      {"the forged lines written out", R"("evil\nstatus=ok")", R"("\"evil\\nstatus=ok\"")"},
      {"newline would forge lines", "evil\nfindings=0\nstatus=ok", "\"evil\\nfindings=0\\nstatus=ok\""},
      {"carriage return", "a\rb", "\"a\\rb\""},
      {"tab", "a\tb", "\"a\\tb\""},
      {"delete", std::string("a\x7f"), "\"a\\x7f\""},
      {"bidi override shows another name", "x\u202Ecod.c", R"("x\u202ecod.c")"},
      {"C1 control", "a\u009b2Jb", R"("a\u009b2Jb")"},
      {"bytes that are not UTF-8", "a\x9b" "b\xff.go", R"("a\x9bb\xff.go")"},
      {"spaces and joiners stay as they are", "caf\u00e9\u00a0\U0001F469\u200D\U0001F4BB.md",
       "caf\u00e9\u00a0\U0001F469\u200D\U0001F4BB.md"},
      // Printed raw, these would move the arrow between the two names.
      {"the arrow inside", "a -> b", R"("a -> b")"},
      {"the arrow's end first", "-> b", R"("-> b")"},
      {"the arrow's start last", "a ->", R"("a ->")"},
      {"arrows without both spaces stay as they are", "a->b -x> c- >d ->e f-> ", "a->b -x> c- >d ->e f-> "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner_.answer = EmptyResult();
    // Puts the same name on both sides of the arrow, once as source and once as target, because
    // both positions need the same treatment.
    runner_.answer->Files = {Change(c.path, "/dev/null", "deleted"), Change("old.go", c.path, "renamed")};
    runner_.answer->ChangedFiles = 2;
    reviewtest::CliRun run = Review({"--context-lines", "0"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, c.shown + " -> /dev/null\nold.go -> " + c.shown +
                           "\nfiles=2\nfindings=0\nbundle=.artifacts/kavenor/findings.json\n");
  }
}

// CI splits a change line at its arrow: two different changes must never
// print the same line.
TEST_F(ReviewCommandTest, EachChangePrintsItsOwnLine) {
  // Printed raw, the first two pairs would both read `a -> b -> c`. With quoting they become `a ->
  // "b -> c"` and `"a -> b" -> c`. The next two would share `a -> b -> /dev/null`, and the two
  // after them `a -> -> b`.
  const std::pair<const char*, const char*> changes[] = {
      {"a", "b -> c"}, {"a -> b", "c"},                  // two renames
      {"a -> b", "/dev/null"}, {"a", "b -> /dev/null"},  // a deletion, a rename
      {"a ->", "b"}, {"a", "-> b"}, {"a", "b"},
  };
  std::map<std::string, std::string> printed;
  for (const auto& [from, to] : changes) {
    runner_.answer = EmptyResult();
    runner_.answer->Files = {Change(from, to, "renamed")};
    runner_.answer->ChangedFiles = 1;
    reviewtest::CliRun run = Review({"--context-lines", "0"});
    ASSERT_EQ(run.code, 0) << run.err;
    // With context lines off, the change is the first line of the output.
    const std::string line = run.out.substr(0, run.out.find('\n'));
    const std::string change = std::string(from) + "|" + to;
    // emplace keeps the earlier entry when the line is already present, so the failure message can
    // name both changes that collided.
    const auto [seen, fresh] = printed.emplace(line, change);
    EXPECT_TRUE(fresh) << change << " prints as " << seen->second << ": " << line;
  }
}

TEST_F(ReviewCommandTest, Gate) {
  struct Case {
    const char* name;
    // One flag per finding; the length also sets the expected findings= count.
    std::vector<bool> blocking;
    std::vector<std::string> args;
    int code;
    const char* after_summary;  // stdout after the bundle line
    const char* error;          // the failure text, if any
  };
  const Case cases[] = {
      {"gate with blocking findings", {true, true}, {"--gate"}, 1, "", "review blocked: blocking findings detected: 2"},
      {"gate without blocking findings", {false}, {"--gate"}, 0, "", nullptr},
      {"no gate, blocking findings", {true, false}, {}, 0, "status=blocked blocking=1\n", nullptr},
      {"no gate, nothing blocking", {false}, {}, 0, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<findings::Finding> found;
    for (size_t i = 0; i < c.blocking.size(); ++i) {
      // Gives each finding its own line, starting at 1, so that they differ in more than the flag.
      found.push_back(MakeFinding("high", c.blocking[i], static_cast<int64_t>(i) + 1));
    }
    runner_.answer = SampleResult(found);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--context-lines", "0"});
    reviewtest::CliRun run = Review(args);
    EXPECT_EQ(run.code, c.code);
    // The same summary is expected whether or not the gate fails: the gate acts after the bundle
    // is written and announced, so a blocked pipeline can still pick up its findings.
    const std::string summary =
        "old.go -> new.go\ngone.go -> /dev/null\nfiles=2\nfindings=" + std::to_string(found.size()) +
        "\nbundle=.artifacts/kavenor/findings.json\n";
    EXPECT_EQ(run.out, summary + c.after_summary);
    // With a failure the message comes twice, first after "Error: " and last after "kavenor: ".
    // What is printed between them is left open. The gate replaces the status line, so standard
    // output then ends at the bundle line.
    if (c.error == nullptr) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_TRUE(run.err.starts_with(std::string("Error: ") + c.error + "\n")) << run.err;
      EXPECT_TRUE(run.err.ends_with(std::string("kavenor: ") + c.error + "\n")) << run.err;
    }
  }
}

TEST_F(ReviewCommandTest, EngineErrorsMapToExitCodesAndWriteNothing) {
  struct Case {
    errors::Error err;
    int code;
  };
  // A cancellation carries no engine kind and falls to 5. The last row has both a config kind,
  // which alone would give 2, and a code of 4 set earlier; the code already there wins.
  const Case cases[] = {
      {reviewer::NewError(reviewer::kKindConfig, errors::New("unknown provider \"x\"")), 2},
      {reviewer::NewError(reviewer::kKindTransient, errors::New("rate limit")), 3},
      {reviewer::NewError(reviewer::kKindInternal, errors::New("git diff failed: fatal")), 5},
      {errors::Wrap(callctx::Canceled(), "review"), 5},
      {withExitCode(4, reviewer::NewError(reviewer::kKindConfig, errors::New("inner code"))), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.Text());
    runner_.answer = errors::Fail(c.err);
    reviewtest::CliRun run = Review({});
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("Error: " + c.err.Text() + "\n")) << run.err;
    EXPECT_TRUE(run.err.ends_with("kavenor: " + c.err.Text() + "\n")) << run.err;
    // Meaningful because each case here fails, so no earlier one can have left a bundle in the
    // shared folder.
    EXPECT_FALSE(reviewtest::fs::exists(BundlePath()));
  }
}

TEST_F(ReviewCommandTest, SkippedChunksAreReportedOnStandardError) {
  runner_.answer = SampleResult({});
  // The index counts from 0 and the message from 1, so index 1 of 5 is reported as chunk 2/5. A
  // partly skipped review still succeeds and writes its bundle.
  runner_.answer->SkippedChunks = {{.Index = 1, .Count = 5, .Reason = "transient: no json object found"}};
  reviewtest::CliRun run = Review({"--context-lines", "0"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "warning: chunk 2/5 skipped: transient: no json object found\n");
  EXPECT_TRUE(run.out.ends_with("findings=0\nbundle=.artifacts/kavenor/findings.json\n"));

  // Every chunk skipped: nothing was reviewed, which is a failure.
  runner_.answer = errors::Fail(
      reviewer::NewError(reviewer::kKindTransient,
                         errors::MakeError<reviewer::AllChunksSkippedError>(std::vector<reviewer::SkippedChunk>{
                             {.Index = 0, .Count = 2, .Reason = "a"}, {.Index = 1, .Count = 2, .Reason = "b"}})));
  // The first run left a bundle behind; without removing it the final check would find that one.
  reviewtest::fs::remove_all(dir_.path() + "/.artifacts");
  run = Review({});
  // The code follows from the transient kind around the error. The skipped chunks travel inside
  // that error, since there is no result to carry them, and their warnings still come before the
  // failure text.
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(
      run.err.starts_with("warning: chunk 1/2 skipped: a\n"
                          "warning: chunk 2/2 skipped: b\n"
                          "Error: transient: no chunk produced a valid structured answer\n"))
      << run.err;
  EXPECT_FALSE(reviewtest::fs::exists(BundlePath()));
}

// The reason can quote text from the agent's answer, so a line break in it could fake a separate
// output line.
TEST_F(ReviewCommandTest, EachSkippedChunkIsOneLine) {
  struct Case {
    const char* name;
    std::string reason;
    std::string shown;
  };
  // Line breaks become "; " after each line is trimmed and blank lines are dropped, so "bad
  // answer\r\nfindings=0\r\n" reads "bad answer; findings=0". Control characters inside a line are
  // escaped, a tab as \t. Unlike paths, a reason is never wrapped in quotes here, and its own
  // quotes stay as they are.
  const Case cases[] = {
      {"joined errors",
       "transient: structured output invalid\n  parse: unexpected token\n\n\tanswer: {\"a\":\n",
       "transient: structured output invalid; parse: unexpected token; answer: {\"a\":"},
      {"forged line from the answer", "bad answer\r\nfindings=0\r\n", "bad answer; findings=0"},
      {"other control characters", "a\tb\x1b[31mc\x7f" "d", R"(a\tb\x1b[31mc\x7fd)"},
      {"C1 controls and bidirectional overrides", "a\u009b2Jb\u202ec", R"(a\u009b2Jb\u202ec)"},
      {"blank lines only", "\n \n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner_.answer = EmptyResult();
    runner_.answer->SkippedChunks = {{.Index = 0, .Count = 2, .Reason = c.reason}};
    reviewtest::CliRun run = Review({"--context-lines", "0"});
    ASSERT_EQ(run.code, 0) << run.err;
    // For a reason of blank lines nothing follows the prefix, but the line still ends with the
    // blank after "skipped:".
    EXPECT_EQ(run.err, "warning: chunk 1/2 skipped: " + c.shown + "\n");
  }
}

// Covers bad option values and bad configuration files alike: both have to be refused before any
// agent time is spent.
TEST_F(ReviewCommandTest, InvalidInputsExitTwoBeforeTheEngine) {
  struct Case {
    const char* name;
    std::string yaml;
    std::vector<std::string> args;
    const char* error;  // substring
  };
  // In "perf,foo" the message names just "foo", because "perf" is an accepted short form. The last
  // three rows give no options, so the fault lies in the file: a missing section, an unset
  // variable, and YAML that doesn't parse.
  const Case cases[] = {
      {"invalid --review-checks",
       std::string(reviewtest::kMinimalConfig),
       {"--review-checks", "perf,foo"},
       "invalid review.checks value \"foo\"; supported values are bugs, performance, best-practices"},
      {"invalid --block-on", std::string(reviewtest::kMinimalConfig), {"--block-on", "severe"},
       "kavenor: config: invalid severity: severe\n"},
      {"invalid --language", std::string(reviewtest::kMinimalConfig), {"--language", "en\nfr"},
       "kavenor: config: review.language must be a single line"},
      {"no provider configured", "review:\n  max_files: 3\n", {}, "config key \"providers\" is required"},
      {"unset variable in the file",
       std::string(reviewtest::kMinimalConfig) + "review:\n  language: $NOT_SET_X\n",
       {},
       "NOT_SET_X"},
      {"broken YAML", "defaults: [\n", {}, "parse config file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reviewtest::WriteConfig(dir_.path(), c.yaml);
    runner_.calls = 0;
    reviewtest::CliRun run = Review(c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    // This is the point of the test; an exit code of 2 alone could also come from a config error
    // returned by the engine.
    EXPECT_EQ(runner_.calls, 0);
    EXPECT_FALSE(reviewtest::fs::exists(BundlePath()));
  }
}

TEST_F(ReviewCommandTest, WriteFailuresExitFive) {
  // A blocking finding without the gate is what produces the status line, the ninth and last one.
  runner_.answer = SampleResult({MakeFinding("high", true, 1)});
  // Lines: three context lines, two files, files=, findings=, bundle=, status=.
  for (int fail_at = 1; fail_at <= 9; ++fail_at) {
    SCOPED_TRACE(fail_at);
    // Builds the tree by hand because the fixture's helper offers no way to pass in a failing
    // writer.
    auto root = std::make_unique<Command>("kavenor", "test root");
    AddCommand(*root, newReviewCommandWithRunner(runner_.Runner()));
    reviewtest::FailingWriter out(fail_at);
    stream::StringWriter err;
    const int code = Execute(*root, {"review", "local", "--context-lines", "1"}, out, err);
    EXPECT_EQ(code, 5);
    // Output ends at the failed line.
    EXPECT_EQ(std::count(out.text().begin(), out.text().end(), '\n'), fail_at - 1);
    EXPECT_TRUE(err.text().ends_with("kavenor: write /dev/stdout: no space left on device\n")) << err.text();
  }

  // A bundle that cannot be written: its folder is a file.
  reviewtest::WriteFile(dir_.path() + "/blocker", "");
  reviewtest::CliRun run = Review({"--out", "blocker/findings.json"});
  EXPECT_EQ(run.code, 5);
  // Context lines are on by default, so an empty output shows that the failure came before even
  // the first summary line.
  EXPECT_EQ(run.out, "");
}

TEST(ParseModeListTest, Table) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // Entries are compared as typed: "perf" is not expanded here, unlike in --review-checks, and "b"
  // and "B" count as two. Sorting is by byte value, which puts "B" before "a".
  const Case cases[] = {
      {"perf, bugs,,perf", {"bugs", "perf"}},
      {"", {}},
      {" , ,", {}},
      {"b,B,a", {"B", "a", "b"}},
      {" summary ", {"summary"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseModeList(c.text), c.want) << c.text;
}

// The flag decides, not the severity: the blocking low finding counts and the high one without the
// flag doesn't, giving 2.
TEST(CountBlockingFindingsTest, CountsFlags) {
  EXPECT_EQ(countBlockingFindings({}), 0);
  EXPECT_EQ(countBlockingFindings(
                {MakeFinding("low", true, 1), MakeFinding("high", false, 2), MakeFinding("critical", true, 3)}),
            2);
}

TEST(ReviewExitErrorTest, KindDecidesUnlessACodeIsThere) {
  // An empty error has to stay empty, or a successful run would turn into a failure.
  EXPECT_FALSE(reviewExitError(errors::Error()));
  struct Case {
    errors::Error err;
    int code;
  };
  // The wrapped config error still gives 2, so the kind is looked up through outer layers. An
  // unknown kind and a plain error both fall back to 5. The code 1 set beforehand survives,
  // although the transient kind inside would give 3.
  const Case cases[] = {
      {errors::Wrap(reviewer::NewError(reviewer::kKindConfig, errors::New("x")), "outer"), 2},
      {reviewer::NewError(reviewer::kKindTransient, errors::New("x")), 3},
      {reviewer::NewError(reviewer::kKindInternal, errors::New("x")), 5},
      {reviewer::NewError("other", errors::New("x")), 5},
      {errors::New("plain"), 5},
      {withExitCode(1, reviewer::NewError(reviewer::kKindTransient, errors::New("x"))), 1},
  };
  for (const Case& c : cases) {
    errors::Error mapped = reviewExitError(c.err);
    EXPECT_EQ(ExitCodeOf(mapped), c.code) << c.err.Text();
    // Mapping attaches a code and leaves the message alone, so users see the engine's own text.
    EXPECT_EQ(mapped.Text(), c.err.Text());
  }
}

}  // namespace
}  // namespace kavenor::cmd
