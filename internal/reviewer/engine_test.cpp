/*
 * Runs the whole review against small git repositories made on the spot, with a scripted runtime
 * in place of the agent. A typical test makes two commits, lists the answers the runtime will
 * give, calls runWithRetryPolicy and checks both the result and the calls the runtime recorded.
 * One script serves chunks and retries alike, in the order the engine asks, so its length and
 * order encode what the engine is expected to do. Two tests differ: one calls CheckOptions with no
 * repository, and the last goes through Run and replaces just the agent behind the real runtime.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "pkg/testutil/test_repo.hpp"
#include "internal/reviewer/internal.hpp"
#include "internal/reviewer/provider_errors.hpp"
#include "pkg/files/files.hpp"
#include "pkg/runtime/agentfactory/hooks.hpp"
#include "pkg/testutil/scoped_chdir.hpp"

namespace kavenor::reviewer {
namespace {

using namespace std::chrono_literals;
using callctx::Clock;
using testutil::NumberedLines;
using testutil::Repo;

// A configuration that passes Validate, which tests then spoil where they need to. The default
// provider is written with blanks while its map key is "fake", so the name has to be trimmed to
// match.
config::Config ValidConfig() {
  config::Config cfg;
  cfg.Version = "v1";
  cfg.Defaults.Provider = " fake ";
  cfg.Defaults.Policy = "default";
  agentconfig::Config provider;
  provider.Type = "generic_acp";
  provider.GenericACP = agentconfig::ACPConfig{.Cmd = {"fake-agent"}};
  cfg.Providers["fake"] = provider;
  cfg.Policies["default"] = config::PolicyConfig{.BlockOn = "high"};
  cfg.Review.Language = "en";
  cfg.Review.Checks = config::DefaultReviewChecks();
  return cfg;
}

// One answer of the scripted runtime: an error, or an output. `during` runs
// inside the call, with the attempt's context.
struct Step {
  errors::Error err;
  ChunkOutput output;
  std::function<void(const callctx::Context&)> during;
};

// Answers calls from a list, one step per call, whether the call is for a new chunk or a retry of
// the same one. A call beyond the script is a test failure, but steps left over go unnoticed, so
// tests that care check calls.size().
class ScriptedRuntime final : public Runtime {
 public:
  explicit ScriptedRuntime(std::vector<Step> script) : script_(std::move(script)) {}

  struct Call {
    ChunkInput input;
    RuntimeConfig config;
    std::optional<callctx::TimePoint> deadline;
    Clock::time_point at;
  };

  // Records the call first, so it counts even if the step fails; then during runs, and only then
  // the step's answer goes back. A step that cancels the context therefore still returns its
  // scripted result.
  ChunkReview ReviewChunk(const callctx::Context& ctx, const RuntimeConfig& config, const ChunkInput& input) override {
    calls.push_back(Call{.input = input, .config = config, .deadline = ctx.Deadline(), .at = Clock::now()});
    if (next_ >= script_.size()) {
      ADD_FAILURE() << "runtime called more often than scripted";
      return ChunkReview{.Output = {}, .Usage = {}, .Err = errors::New("unscripted call")};
    }
    const Step& step = script_[next_++];
    if (step.during) step.during(ctx);
    return ChunkReview{.Output = step.output, .Usage = {.TokenUsage = 7}, .Err = step.err};
  }

  std::vector<Call> calls;

 private:
  std::vector<Step> script_;
  size_t next_ = 0;
};

Step Ok(ChunkOutput output = {}) { return Step{.err = {}, .output = std::move(output), .during = nullptr}; }
Step Fails(errors::Error err) { return Step{.err = std::move(err), .output = {}, .during = nullptr}; }
// The kind becomes a prefix of the text: Transient("rate limit") reads "transient: rate limit",
// the form the expected errors and skip reasons use.
errors::Error Transient(std::string text) { return NewError(kKindTransient, errors::New(std::move(text))); }
const char kSchemaFailure[] = "structured output schema validation failed: findings[0]: missing rule_id";

ChunkFinding Finding(std::string path, int64_t start, int64_t end, std::string rule = "correctness.off-by-one",
                     std::string severity = "high") {
  // Taken before rule is moved from below. "correctness.off-by-one" gives "correctness"; without a
  // dot the whole rule becomes the category.
  const std::string category = rule.substr(0, rule.find('.'));
  return ChunkFinding{.RuleID = std::move(rule),
                      .Category = category,
                      .Severity = std::move(severity),
                      .Confidence = 0.8,
                      .Path = std::move(path),
                      .StartLine = start,
                      .EndLine = end,
                      .Title = "Loop bound",
                      .Message = "The loop skips the last element.",
                      .Evidence = "for i := 0; i < n-1; i++",
                      .Suggestion = ""};
}

// A repository whose head commit changes line 10 of src/a.go and line 20 of
// src/b.go and deletes old.txt.
class EngineTest : public ::testing::Test {
 protected:
  // The range has three changed files but two to review. Each edit replaces one line and keeps the
  // count at 30, so line numbers mean the same in both versions.
  void SetUp() override {
    repo_.Write("src/a.go", NumberedLines(30));
    repo_.Write("src/b.go", NumberedLines(30));
    repo_.Write("old.txt", "bye\n");
    base_ = repo_.Commit("base");
    std::string a = NumberedLines(30);
    a.replace(a.find("line 10\n"), 8, "line ten\n");
    std::string b = NumberedLines(30);
    b.replace(b.find("line 20\n"), 8, "line twenty\n");
    repo_.Write("src/a.go", a);
    repo_.Write("src/b.go", b);
    repo_.Remove("old.txt");
    head_ = repo_.Commit("head");
  }

  // Leaves the chunk limits at their defaults, under which both files travel in one chunk; tests
  // that want two set MaxFilesPerChunk to 1. The context lines decide which findings lie near
  // enough to a change to be kept.
  Options BaseOptions() const {
    Options options;
    options.WorkingDir = repo_.root();
    options.BaseSHA = base_;
    options.HeadSHA = head_;
    options.ContextLines = 2;
    return options;
  }

  static reliability::RetryPolicy FastRetry() {
    reliability::RetryPolicy policy = chunkRetryPolicy();
    policy.BaseDelay = 1ms;
    return policy;
  }

  errors::Result<Result> RunScripted(ScriptedRuntime& runtime, const Options& options,
                                     const callctx::Context& ctx = callctx::Context::Background(),
                                     const config::Config& cfg = ValidConfig(),
                                     const reliability::RetryPolicy& retry = FastRetry()) {
    return runWithRetryPolicy(ctx, runtime, cfg, options, retry);
  }

  Repo repo_;
  std::string base_;
  std::string head_;
};

// Names that are not UTF-8 or carry blanks reach the agent as JSON text
// gives them, and binary content never reaches it.
TEST(EngineAwkwardFilesTest, FindingsFollowTheNamesGivenAndBinariesStayOut) {
  Repo repo;
  // The last byte before the dot is not valid UTF-8, so JSON can't carry it: the scripted agent
  // answers with the replacement character, and the engine has to lead that name back to the real
  // file.
  const std::string latin1 = "caf\xe9.h";
  repo.Write(latin1, "int a;\n");
  repo.Write(" lead.h", "int b;\n");
  // The length is given because the content holds NUL bytes: built from a plain C string, it would
  // stop at the first one and have 4 bytes instead of 7. Git tells binary files by such bytes.
  repo.Write("logo.bin", std::string("\x89PNG\0\0\0", 7));
  const std::string base = repo.Commit("base");
  repo.Write(latin1, "int a;\nint c;\n");
  repo.Write(" lead.h", "int b;\nint d;\n");
  repo.Write("logo.bin", std::string("\x89PNG\0\0\0\n\n\n", 10));
  const std::string head = repo.Commit("head");

  ScriptedRuntime runtime({Ok({.ChangeSummary = {},
                               .Findings = {Finding("caf\xef\xbf\xbd.h", 2, 2), Finding(" lead.h", 2, 2),
                                            Finding("logo.bin", 1, 1)}})});
  Options options;
  options.WorkingDir = repo.root();
  options.BaseSHA = base;
  options.HeadSHA = head;
  auto result = runWithRetryPolicy(callctx::Context::Background(), runtime, ValidConfig(), options, chunkRetryPolicy());
  // GoogleTest evaluates what follows << only when the check fails, so error() is not read from a
  // successful result.
  ASSERT_TRUE(result) << result.error().Text();

  ASSERT_EQ(runtime.calls.size(), 1u);
  std::vector<std::string> sent;
  for (const ChunkFile& file : runtime.calls[0].input.Files) sent.push_back(file.Path);
  EXPECT_EQ(sent, (std::vector<std::string>{" lead.h", latin1}));
  EXPECT_EQ(result->Bundle.Files, (std::vector<findings::ReviewedFile>{
                                      {" lead.h", "modified"}, {latin1, "modified"}, {"logo.bin", "modified"}}));
  std::vector<std::string> kept;
  for (const findings::Finding& finding : result->Bundle.Findings) kept.push_back(finding.Path);
  EXPECT_EQ(kept, (std::vector<std::string>{" lead.h", latin1}));
}

TEST_F(EngineTest, ReviewsChunksInOrderAndBuildsTheBundle) {
  // Same rule, path and lines as the first finding; the message differs only in case and outer
  // blanks, so the two count as one and the earlier title stays.
  ChunkFinding duplicate = Finding("src/a.go", 9, 10);
  duplicate.Message = "  THE LOOP SKIPS THE LAST ELEMENT. ";
  duplicate.Title = "later title";
  ScriptedRuntime runtime({
      Ok({.ChangeSummary = {"- Renames line ten.", "renames LINE TEN."},
          .Findings = {Finding("src/a.go", 9, 10), Finding("src/a.go", 25, 26), Finding("src/b.go", 19, 20),
                       duplicate}}),
      Ok({.ChangeSummary = {"Renames line twenty."},
          .Findings = {Finding("src/b.go", 20, 20, "style.naming", "low"),
                       Finding("src/b.go", 19, 21, "security.input", "critical")}}),
  });
  Options options = BaseOptions();
  options.ReviewID = "  rev-7 ";
  // Blank after trimming, so the input must carry the default "local".
  options.Repo = "   ";
  options.MaxFilesPerChunk = 1;
  options.Language = " de ";

  auto result = RunScripted(runtime, options);
  ASSERT_TRUE(result) << result.error().Text();

  ASSERT_EQ(runtime.calls.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const ChunkInput& input = runtime.calls[i].input;
    EXPECT_EQ(input.ReviewID, "rev-7");
    EXPECT_EQ(input.Repo, "local");
    EXPECT_EQ(input.BaseSHA, base_);
    EXPECT_EQ(input.HeadSHA, head_);
    EXPECT_EQ(input.ChunkIndex, static_cast<int64_t>(i));
    EXPECT_EQ(input.ChunkCount, 2);
    EXPECT_EQ(input.Language, "de");
    EXPECT_EQ(input.ReviewChecks, config::DefaultReviewChecks());
    EXPECT_EQ(input.TestSummary, "no_tests_in_diff");
    ASSERT_EQ(input.Files.size(), 1u);
    EXPECT_EQ(input.Files[0].Path, i == 0 ? "src/a.go" : "src/b.go");
    EXPECT_FALSE(input.Files[0].Spans.empty());
    EXPECT_EQ(runtime.calls[i].config.ProviderID, "fake");
    EXPECT_EQ(runtime.calls[i].config.WorkingDir, repo_.root());
    EXPECT_EQ(runtime.calls[i].config.Providers.size(), 1u);
  }

  EXPECT_EQ(result->ChangedFiles, 3);
  EXPECT_EQ(result->ReviewableFiles, 2);
  EXPECT_EQ(result->ContextFiles, 2);
  EXPECT_EQ(result->ContextChunks, 2);
  EXPECT_EQ(result->TestSummary, "no_tests_in_diff");
  ASSERT_EQ(result->Files.size(), 3u);
  EXPECT_EQ(result->Files[0].ToPath, "/dev/null");  // the deleted file is listed, in diff order
  EXPECT_TRUE(result->SkippedChunks.empty());

  const findings::FindingsBundle& bundle = result->Bundle;
  EXPECT_EQ(bundle.Version, "v1");
  EXPECT_EQ(bundle.ReviewID, "rev-7");
  EXPECT_EQ(bundle.BaseSHA, base_);
  EXPECT_EQ(bundle.HeadSHA, head_);
  EXPECT_EQ(bundle.Language, "de");
  EXPECT_EQ(bundle.Files, (std::vector<findings::ReviewedFile>{{"src/a.go", "modified"}, {"src/b.go", "modified"}}));
  // Chunk 0 gave two lines that differ in a leading dash and in case; normalizing makes them one,
  // in the wording of the first.
  EXPECT_EQ(bundle.ChangeSummary, (std::vector<std::string>{"Renames line ten.", "Renames line twenty."}));

  // Outside the span, another chunk's file and the duplicate are gone; the
  // rest is ordered and blocking at the configured "high".
  std::vector<std::string> got;
  for (const findings::Finding& f : bundle.Findings) {
    EXPECT_EQ(f.ReviewID, "rev-7");
    EXPECT_EQ(f.Provider, "fake");
    EXPECT_TRUE(f.ID.empty());
    got.push_back(fmt::format("{}:{}-{} {} {} blocking={} {}", f.Path, f.StartLine, f.EndLine, f.RuleID, f.Severity,
                              f.Blocking, f.Title));
  }
  // Path comes before severity in the order: src/a.go's high finding precedes src/b.go's critical
  // one. Chunk 1 gave 20-20 first, and the engine moved 19-21 ahead of it.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "src/a.go:9-10 correctness.off-by-one high blocking=true Loop bound",
                     "src/b.go:19-21 security.input critical blocking=true Loop bound",
                     "src/b.go:20-20 style.naming low blocking=false Loop bound",
                 }));
}

TEST_F(EngineTest, WorkingDirectoryIsUsedAsGiven) {
  // A clone in a folder whose name ends with a space, beside a folder
  // without it that holds no repository.
  const std::string spaced = repo_.outside() + "/r2 ";
  repo_.Git({"clone", "-q", repo_.root(), spaced});
  ASSERT_TRUE(files::MkdirAll(repo_.outside() + "/r2"));
  testutil::ScopedChdir chdir(spaced);
  // Read back after the change of folder, not taken from spaced: the system may spell the same
  // folder differently, for example when the path goes through a link.
  const auto cwd = files::Getwd();
  ASSERT_TRUE(cwd) << cwd.error().Text();

  struct Case {
    const char* name;
    std::string given, used;
  };
  const Case cases[] = {
      {"a name ending with a space", spaced, spaced},
      {"blank: the process's folder", " \t", *cwd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = BaseOptions();
    options.WorkingDir = c.given;
    ScriptedRuntime runtime({Ok(), Ok()});
    auto result = RunScripted(runtime, options);
    ASSERT_TRUE(result) << result.error().Text();
    ASSERT_FALSE(runtime.calls.empty());
    for (const ScriptedRuntime::Call& call : runtime.calls) EXPECT_EQ(call.config.WorkingDir, c.used);
  }
}

// Both files share one chunk here, so the number of calls equals the number of attempts. The
// policy allows three; a lower count means the engine succeeded or gave up early.
TEST_F(EngineTest, RetriesAndFailureKinds) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    size_t calls;
    const char* error;  // full text, or null for success
    const char* kind;   // engine kind in the chain, or null for a plain error
  };
  // Whether to retry and whether to skip are separate questions. In the last case an internal
  // error ends after one call, yet its text makes the chunk skippable, and with the only chunk
  // skipped the review ends as transient. An error without a kind is judged by its text: "status
  // 503" is retried, "boom" is not.
  const Case cases[] = {
      {"transient failures then success",
       {Fails(Transient("rate limit")), Fails(Transient("rate limit")), Ok()},
       3,
       nullptr,
       nullptr},
      {"transient to the end",
       {Fails(Transient("rate limit")), Fails(Transient("rate limit")), Fails(Transient("rate limit"))},
       3,
       "transient: rate limit",
       "transient"},
      {"internal kind wins over a transient text",
       {Fails(NewError(kKindInternal, errors::New("read timeout")))},
       1,
       "internal: read timeout",
       "internal"},
      {"config error is not retried",
       {Fails(NewError(kKindConfig, errors::New("unknown provider \"x\"")))},
       1,
       "config: unknown provider \"x\"",
       "config"},
      {"plain error retried by its text", {Fails(errors::New("status 503")), Ok()}, 2, nullptr, nullptr},
      {"plain permanent error ends at once", {Fails(errors::New("boom"))}, 1, "boom", nullptr},
      {"schema failures skip the only chunk",
       {Fails(Transient(kSchemaFailure)), Fails(Transient(kSchemaFailure)), Fails(Transient(kSchemaFailure))},
       3,
       "transient: no chunk produced a valid structured answer",
       "transient"},
      {"a provider's own error in place of an answer skips the chunk after the retries",
       {Fails(NewError(kKindTransient, errors::MakeError<ProviderTurnError>("quota", "exhausted"))),
        Fails(NewError(kKindTransient, errors::MakeError<ProviderTurnError>("quota", "exhausted"))),
        Fails(NewError(kKindTransient, errors::MakeError<ProviderTurnError>("quota", "exhausted")))},
       3,
       "transient: no chunk produced a valid structured answer",
       "transient"},
      {"skip is decided on the final text, whatever the kind",
       {Fails(NewError(kKindInternal, errors::New("No JSON object found in the answer")))},
       1,
       "transient: no chunk produced a valid structured answer",
       "transient"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRuntime runtime(c.script);
    auto result = RunScripted(runtime, BaseOptions());
    EXPECT_EQ(runtime.calls.size(), c.calls);
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << result.error().Text();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Text(), c.error);
    // Looks through the chain for the engine's own error type; a plain error has none, which shows
    // the engine added no kind to it.
    const Error* engine_error = errors::As<Error>(result.error());
    if (c.kind == nullptr) {
      EXPECT_EQ(engine_error, nullptr);
    } else {
      ASSERT_NE(engine_error, nullptr);
      EXPECT_EQ(engine_error->Kind, c.kind);
    }
  }
}

// One attempt per chunk and one file per chunk give two calls. Two skipped out of two turns the
// review into an error, and that error must still name each chunk and why it was skipped.
TEST_F(EngineTest, AllSkippedErrorCarriesEveryChunk) {
  ScriptedRuntime runtime({Fails(Transient(kSchemaFailure)), Fails(Transient("no json object found"))});
  reliability::RetryPolicy once = FastRetry();
  once.Attempts = 1;
  Options options = BaseOptions();
  options.MaxFilesPerChunk = 1;
  auto result = RunScripted(runtime, options, callctx::Context::Background(), ValidConfig(), once);
  ASSERT_FALSE(result);
  const auto* skipped = errors::As<AllChunksSkippedError>(result.error());
  ASSERT_NE(skipped, nullptr);
  EXPECT_EQ(skipped->Chunks, (std::vector<SkippedChunk>{
                                 {.Index = 0, .Count = 2, .Reason = std::string("transient: ") + kSchemaFailure},
                                 {.Index = 1, .Count = 2, .Reason = "transient: no json object found"},
                             }));
}

// The first three answers are the three attempts of chunk 0, which is then skipped; the fourth
// goes to chunk 1. One skipped out of two isn't all, so the review succeeds.
TEST_F(EngineTest, PartlySkippedReviewSucceedsWithTheOtherChunks) {
  ScriptedRuntime runtime({
      Fails(Transient(kSchemaFailure)),
      Fails(Transient(kSchemaFailure)),
      Fails(Transient(kSchemaFailure)),
      Ok({.ChangeSummary = {}, .Findings = {Finding("src/b.go", 20, 20)}}),
  });
  Options options = BaseOptions();
  options.MaxFilesPerChunk = 1;
  auto result = RunScripted(runtime, options);
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->SkippedChunks, (std::vector<SkippedChunk>{
                                       {.Index = 0, .Count = 2, .Reason = std::string("transient: ") + kSchemaFailure},
                                   }));
  ASSERT_EQ(result->Bundle.Findings.size(), 1u);
  EXPECT_EQ(result->Bundle.Findings[0].Path, "src/b.go");
  // No chunk summarised anything: the summary from the paths stays.
  EXPECT_EQ(result->Bundle.ChangeSummary, findings::SemanticChangeSummary(result->Bundle.Files));
}

// The pause before each retry is the base times the number of failures so far: 20 ms, then 40 ms.
// Only lower bounds are checked, as a busy machine may take longer.
TEST_F(EngineTest, PausesGrowLinearlyAndAttemptsAreBounded) {
  ScriptedRuntime runtime({Fails(Transient("503")), Fails(Transient("503")), Fails(Transient("503"))});
  reliability::RetryPolicy retry = chunkRetryPolicy();
  retry.BaseDelay = 20ms;
  const auto started = Clock::now();
  auto result = RunScripted(runtime, BaseOptions(), callctx::Context::Background(), ValidConfig(), retry);
  ASSERT_FALSE(result);
  ASSERT_EQ(runtime.calls.size(), 3u);
  EXPECT_GE(runtime.calls[1].at - runtime.calls[0].at, 20ms);
  EXPECT_GE(runtime.calls[2].at - runtime.calls[1].at, 40ms);
  for (const auto& call : runtime.calls) {
    ASSERT_TRUE(call.deadline.has_value());
    // The clock is read after the calls, so a limit of 90 seconds from an attempt's start stays
    // within the upper bound, while the lower one, counted from before the first call, has ten
    // seconds to spare.
    EXPECT_LE(*call.deadline, Clock::now() + 90s);
    EXPECT_GT(*call.deadline, started + 80s);
  }
}

// An attempt's own time running out is retried, unlike the end of the caller's context in the next
// test. Three waits of 20 ms with pauses of 1 and 2 ms between them come to about 63 ms.
TEST_F(EngineTest, AttemptThatOutlivesItsTimeIsRetriedThenEnds) {
  const auto wait = [](const callctx::Context& ctx) { ctx.Wait(); };
  std::vector<Step> script(3, Step{.err = {}, .output = {}, .during = wait});
  // The runtime reports the end of its attempt as runtimes do: with the
  // context's error.
  for (Step& step : script) step.err = errors::Wrap(callctx::DeadlineExceeded(), "agent run");
  ScriptedRuntime runtime(script);
  reliability::RetryPolicy retry = FastRetry();
  retry.AttemptTimeout = 20ms;
  auto result = RunScripted(runtime, BaseOptions(), callctx::Context::Background(), ValidConfig(), retry);
  ASSERT_FALSE(result);
  EXPECT_EQ(runtime.calls.size(), 3u);
  EXPECT_EQ(result.error().Text(), "agent run: context deadline exceeded");
}

// Cancels from inside the runtime call, so the scripted answer is still returned and the engine
// must notice the cancellation by itself, either in the pause after a failure or before calling
// for chunk 1.
TEST_F(EngineTest, CallerContextEndsTheReview) {
  struct Case {
    const char* name;
    bool succeed_then_cancel;  // chunk 0 succeeds and cancels: chunk 1 never runs
  };
  for (const Case& c : {Case{"between attempts", false}, Case{"between chunks", true}}) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = callctx::WithCancel(callctx::Context::Background());
    Step step = c.succeed_then_cancel ? Ok() : Fails(Transient("503"));
    step.during = [&cancel](const callctx::Context&) { cancel(); };
    ScriptedRuntime runtime({step});
    Options options = BaseOptions();
    options.MaxFilesPerChunk = 1;
    reliability::RetryPolicy retry = FastRetry();
    retry.BaseDelay = 10s;  // the cancellation must cut the pause short
    const auto started = Clock::now();
    auto result = RunScripted(runtime, options, ctx, ValidConfig(), retry);
    ASSERT_FALSE(result);
    // Half the 10 s pause, so the check fails if the pause is waited out.
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_EQ(runtime.calls.size(), 1u);
    EXPECT_TRUE(errors::Is(result.error(), callctx::Canceled()));
    EXPECT_EQ(errors::As<Error>(result.error()), nullptr);  // a plain context error
  }
}

// The first two cases break two things at once, and the error that comes back tells which step ran
// first. The others break one thing and check the message it leads to.
TEST_F(EngineTest, FailingStepsInOrder) {
  struct Case {
    const char* name;
    std::function<void(config::Config&, Options&)> change;
    const char* error_prefix;
  };
  const std::string not_a_repo = repo_.outside();
  const Case cases[] = {
      {"configuration before git",
       [&](config::Config& cfg, Options& o) {
         cfg.Defaults.Provider = "missing";
         o.WorkingDir = not_a_repo;
       },
       "config: unknown defaults.provider \"missing\""},
      {"git before the language",
       [](config::Config&, Options& o) {
         o.BaseSHA = "no-such-revision";
         o.Language = "en\nfr";
       },
       "internal: resolve \"no-such-revision\": "},
      {"language", [](config::Config&, Options& o) { o.Language = "en\nfr"; },
       "config: review.language must be a single line"},
      {"review checks",
       [](config::Config&, Options& o) {
         o.ReviewChecks = {"perf", "foo"};
       },
       "config: invalid review.checks value \"foo\""},
      {"block-on once findings exist", [](config::Config&, Options& o) { o.BlockOn = "severe"; },
       "config: invalid severity: severe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config cfg = ValidConfig();
    Options options = BaseOptions();
    c.change(cfg, options);
    // Only the block-on case gets as far as the runtime. Its answer holds no finding, and the
    // severity is refused all the same, since applyBlockingPolicy runs whenever a chunk was
    // answered.
    ScriptedRuntime runtime({Ok()});
    auto result = RunScripted(runtime, options, callctx::Context::Background(), cfg);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Text().starts_with(c.error_prefix)) << result.error().Text();
  }
}

// The check callers run before a review refuses exactly the values the
// review would refuse, with its text and kind, the block-on severity too,
// which the review itself only reads once findings exist.
TEST(CheckOptionsTest, RefusesWhatTheReviewWould) {
  const struct {
    const char* name;
    std::function<void(Options&)> change;
    const char* error_prefix;  // empty: accepted
  } cases[] = {
      {"configured values", [](Options&) {}, ""},
      {"values as typed",
       [](Options& o) {
         o.BlockOn = " HIGH";
         o.Language = " de ";
         o.ReviewChecks = {"perf", "bugs"};
       },
       ""},
      {"language", [](Options& o) { o.Language = "en\nfr"; }, "config: review.language must be a single line"},
      {"review checks", [](Options& o) { o.ReviewChecks = {"perf", "foo"}; },
       "config: invalid review.checks value \"foo\""},
      {"block-on", [](Options& o) { o.BlockOn = "severe"; }, "config: invalid severity: severe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No commits or folder are set: the check works from the configuration and these options
    // alone, so callers can run it before there is any diff.
    Options options;
    c.change(options);
    errors::Status checked = CheckOptions(ValidConfig(), options);
    if (std::string_view(c.error_prefix).empty()) {
      EXPECT_TRUE(checked) << checked.error().Text();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().Text().starts_with(c.error_prefix)) << checked.error().Text();
    const Error* engine_error = errors::As<Error>(checked.error());
    ASSERT_NE(engine_error, nullptr);
    EXPECT_EQ(engine_error->Kind, kKindConfig);
  }
}

// The only change is a deletion, so no file is reviewable and no chunk is made. The result must
// still be complete, with the deletion counted and listed in Files but left out of the bundle.
TEST(EngineNoChunkTest, OnlyDeletedFilesNeedNoAgent) {
  Repo repo;
  repo.Write("gone.txt", "x\n");
  const std::string base = repo.Commit("base");
  repo.Remove("gone.txt");
  const std::string head = repo.Commit("head");

  // With no answers scripted, any call to the runtime fails the test.
  ScriptedRuntime runtime({});
  Options options;
  options.WorkingDir = repo.root();
  options.BaseSHA = base;
  options.HeadSHA = head;
  options.BlockOn = "not-a-severity";  // never examined without findings to block
  auto result = runWithRetryPolicy(callctx::Context::Background(), runtime, ValidConfig(), options, chunkRetryPolicy());
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_TRUE(runtime.calls.empty());
  EXPECT_EQ(result->ChangedFiles, 1);
  EXPECT_EQ(result->ReviewableFiles, 0);
  EXPECT_EQ(result->ContextChunks, 0);
  EXPECT_EQ(result->TestSummary, "no_tests_in_diff");
  ASSERT_EQ(result->Files.size(), 1u);
  EXPECT_EQ(result->Files[0].FromPath, "gone.txt");
  EXPECT_TRUE(result->Bundle.Files.empty());
  EXPECT_TRUE(result->Bundle.ChangeSummary.empty());
  EXPECT_TRUE(result->Bundle.Findings.empty());
  EXPECT_EQ(result->Bundle.ReviewID, "review");
}

// Takes the path of a real caller: Run, then AgentRuntime, which builds the agent through the
// factory. Just the agent is replaced, so the configured command isn't started, and the answer
// comes as JSON text that must be parsed into findings.
TEST_F(EngineTest, RunReviewsWithTheConfiguredProvidersAgent) {
  std::vector<std::string> commands;
  int turns = 0;
  // The hooks must stay in scope until Run has returned. Their lambdas hold commands and turns by
  // reference; both are declared earlier and so outlive them.
  agentfactory::ScopedHooks hooks({.NewACPAgent = [&](acpagent::AgentSettings settings) {
    commands.insert(commands.end(), settings.Command.begin(), settings.Command.end());
    return agentfw::New({.Name = settings.Name,
                         .Run = [&turns](const agentfw::InvocationContextPtr& ctx, const agentfw::EventYield& yield) {
                           ++turns;
                           agentfw::EventPtr event = agentfw::NewEvent(ctx->InvocationID());
                           event->Content = genai::NewContentFromText(
                               R"({"change_summary":["Renames a line"],"findings":[{"rule_id":"correctness.wording",)"
                               R"("category":"correctness","severity":"critical","confidence":0.9,"path":"src/a.go",)"
                               R"("start_line":10,"end_line":10,"title":"t","message":"m","evidence":"line ten"}]})",
                               genai::kRoleModel);
                           event->TurnComplete = true;
                           yield(event, errors::Error());
                         }});
  }});
  // Qualified because testing::Test has a private member called Run, which an unqualified call in
  // this body would find first.
  auto result = reviewer::Run(callctx::Context::Background(), ValidConfig(), BaseOptions());
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(commands, std::vector<std::string>{"fake-agent"});
  EXPECT_EQ(turns, 1);
  ASSERT_EQ(result->Bundle.Findings.size(), 1u);
  EXPECT_EQ(result->Bundle.Findings[0].Path, "src/a.go");
  EXPECT_TRUE(result->Bundle.Findings[0].Blocking);
  EXPECT_EQ(result->Bundle.ChangeSummary, std::vector<std::string>{"Renames a line"});
}

}  // namespace
}  // namespace kavenor::reviewer
