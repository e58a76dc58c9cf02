// `review local` against hosted models that fail the way real ones do: a
// connection dropped mid-answer, a server error, a rate limit with
// Retry-After, a refusal or safety stop, an answer without any candidate.
// What is retried is decided by what the failure is, never by its words.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

#include "internal/cmd/root.hpp"
#include "internal/cmd/testdata/review_test_support.hpp"
#include "internal/reviewer/internal.hpp"
#include "pkg/testutil/fake_server.hpp"
#include "pkg/testutil/test_repo.hpp"

namespace kavenor::cmd {
namespace {
// Unity builds put every test file of the package in one unit.
namespace hosted_failures {

using reviewtest::CliRun;

constexpr const char* kConfig = reviewtest::kProvidersConfig;
// The good answer that both provider formats wrap. It leads to one finding, which is why a
// successful row ends with "findings=1". It must stay above the constants built from it, as
// objects in one file are initialised from top to bottom.
const std::string kAnswer = reviewtest::BoundCheckAnswer();
// Only the common part of the pause warning, without the seconds, so that RunCases can also check
// that no pause was announced at all.
constexpr std::string_view kWaiting = "the provider asked to retry later";
// Past the largest time the clock counts in nanoseconds (2262).
constexpr const char* kFarDate = "Fri, 31 Dec 9999 23:59:59 GMT";

// One answer of the stand-in. A truncated answer promises twice the bytes
// it sends, then closes the connection.
struct Reply {
  int status = 200;
  std::string body{};
  std::string retry_after{};
  bool truncated = false;
};

// Wraps the text as a chat completion, where the client finds it at choices[0].message.content.
// The extra braces make the one-element array.
Reply OpenAIAnswer(const std::string& text) {
  return {.status = 200,
          .body = nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump()};
}
// The same text in Gemini's form, at candidates[0].content.parts[0].text.
Reply GeminiAnswer(const std::string& text) {
  return {.status = 200,
          .body = nlohmann::json{{"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}}}}}}
                      .dump()};
}

// OpenAI and Gemini on one loopback server: the fault a given number of
// times (-1: always), then good answers.
class ScriptedModels {
 public:
  ScriptedModels() {
    // One handler takes every POST, since both providers are pointed at this server. The OpenAI
    // path picks the OpenAI form and any other path is answered as Gemini.
    fake_.server().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      const bool openai = req.path == "/v1/chat/completions";
      Reply reply;
      {
        // The handler runs on a server thread while the test thread scripts and reads the
        // counters. The lock covers only choosing the reply, not sending it.
        std::lock_guard lock(mu_);
        ++requests_;
        // With 1, the first request gets the fault and the counter drops to 0, so the second gets
        // the good answer. A value of -1 is neither 0 nor above 0, so it is never counted down and
        // the fault stays for good.
        const bool fault = faults_left_ != 0;
        if (faults_left_ > 0) --faults_left_;
        reply = fault ? fault_ : (openai ? OpenAIAnswer(kAnswer) : GeminiAnswer(kAnswer));
      }
      res.status = reply.status;
      // Set before the body is chosen, so a truncated reply can carry the header too.
      if (!reply.retry_after.empty()) res.set_header("Retry-After", reply.retry_after);
      if (!reply.truncated) return res.set_content(reply.body, "application/json");
      // The declared length is 2N for a body of N bytes. The first call, at offset 0, writes the N
      // bytes; the next, at offset N, returns false, which makes the server give up and close the
      // connection with half the promised bytes missing.
      res.set_content_provider(2 * reply.body.size(), "application/json",
                               [body = reply.body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;
                                 return sink.write(body.data(), body.size());
                               });
    });
  }

  std::string URL() const { return fake_.URL(""); }
  // Replaces the fault, its count and the request counter in one step, so that Requests afterwards
  // covers only what came in since this call.
  void Script(Reply fault, int times) {
    std::lock_guard lock(mu_);
    fault_ = std::move(fault);
    faults_left_ = times;
    requests_ = 0;
  }
  int Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  testutil::FakeServer fake_;
  std::mutex mu_;
  Reply fault_;
  int faults_left_ = 0;
  int requests_ = 0;
};

// Drops one final newline and returns what follows the last remaining one. For text with no other
// newline rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned. "a\nb\n" gives
// "b".
std::string LastLine(const std::string& text) {
  std::string_view rest(text);
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  return std::string(rest.substr(rest.rfind('\n') + 1));
}

bool HoldsControlByte(std::string_view line) {
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, compare
  // below 0x20 and be taken for control bytes. Tab and carriage return count as control bytes
  // here.
  return std::any_of(line.begin(), line.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// One row of the tables. The tables fill it by position, so the field order is part of their
// meaning; trailing fields may be left out and then stay empty, which means success for last and
// no expected warning for warning.
struct Case {
  const char* name = "";
  std::string provider{};
  Reply fault{};
  int times = 0;       // -1: every request
  int code = 0;        // exit code of the review
  int requests = 0;    // that reached the stand-in
  std::string last{};  // start of the last line on standard error; empty on success
  std::string warning{};  // a line standard error must hold
};

// Holds a repository with a change to review and a server that plays both providers. The full
// command runs against them, so the rows cover the path from the HTTP answer through the retries
// to the exit code and the text on standard error.
class ReviewHostedFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two commits of the change become the --base and --head of each review.
    std::tie(base_, head_) = reviewtest::CommitBoundCheckChange(repo_);
    reviewtest::WriteConfig(repo_.root(), kConfig);
    // Both providers get the same address; the server tells them apart by path.
    env_.Set("KAVENOR_OPENAI_API_URL", models_.URL());
    env_.Set("GOOGLE_GEMINI_BASE_URL", models_.URL());
    env_.Set("OPENAI_API_KEY", "sk-test");
    env_.Set("GEMINI_API_KEY", "gm-test");
    // Removed so that a key in the developer's own environment cannot take part beside
    // GEMINI_API_KEY.
    env_.Set("GOOGLE_API_KEY", std::nullopt);
  }

  // The review as the command runs it, with the engine's own retry policy
  // but short pauses of its own, so that only pauses a provider asks for
  // take real time.
  CliRun Review() {
    auto root = newRootCommandWithRunner(
        [](const callctx::Context& ctx, const config::Config& cfg, const reviewer::Options& options) {
          // Starting from the engine's own policy keeps its number of attempts and its limit on
          // provider pauses under test. Only the base delay is shortened, to 5 ms, so rows that
          // fail three times still finish quickly.
          reliability::RetryPolicy policy = reviewer::chunkRetryPolicy();
          policy.BaseDelay = std::chrono::milliseconds(5);
          reviewer::AgentRuntime runtime;
          return reviewer::runWithRetryPolicy(ctx, runtime, cfg, options, policy);
        });
    stream::StringWriter out;
    stream::StringWriter err;
    // Goes through Execute so that errors become exit codes and a printed last line just as in the
    // real command, with both streams kept in memory.
    const int code = Execute(*root, {"review", "local", "--base", base_, "--head", head_, "--context-lines", "0"},
                             out, err);
    return CliRun{.code = code, .out = out.text(), .err = err.text()};
  }

  // Each case on a fresh script; the stand-in counts the requests of one
  // review.
  void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The configuration stays the same for all rows and this variable picks the provider. It is
      // restored at the end of the iteration.
      testutil::ScopedEnv provider("KAVENOR_PROVIDER", c.provider);
      // Must come before Review: it sets the request count back to 0, and the count below would
      // otherwise include earlier rows.
      models_.Script(c.fault, c.times);
      CliRun run = Review();
      EXPECT_EQ(run.code, c.code) << run.err;
      // The count shows what the exit code cannot: exit code 3 after three requests is a failure
      // that was retried, and after one request it is a failure whose requested pause was too long
      // to wait for.
      EXPECT_EQ(models_.Requests(), c.requests);
      // An empty last stands for a review that succeeds in the end. Standard output must then
      // close with one finding, so a good answer after a fault is used in full and only once.
      if (c.last.empty()) {
        EXPECT_TRUE(run.out.ends_with("findings=1\nbundle=.artifacts/kavenor/findings.json\n")) << run.out;
      } else {
        // Compared as a prefix, because some messages go on with text the row cannot know in
        // advance, such as the server's URL after Post.
        EXPECT_TRUE(LastLine(run.err).starts_with(c.last)) << run.err;
        // Text from a provider ends up on the user's terminal, so escape sequences in it must be
        // printed in visible form, such as \x1b, and not as raw bytes.
        EXPECT_FALSE(HoldsControlByte(LastLine(run.err))) << run.err;
      }
      if (!c.warning.empty()) {
        // The added newline ties the warning to the end of its line, so a message with further
        // text after it does not match.
        EXPECT_NE(run.err.find(c.warning + "\n"), std::string::npos) << run.err;
      }
      // A pause is announced only where a row expects it.
      if (c.warning.find(kWaiting) == std::string::npos) {
        EXPECT_EQ(run.err.find(kWaiting), std::string::npos) << run.err;
      }
    }
  }

  testutil::Repo repo_;
  reviewtest::ScopedEnv env_;
  // Initialised from repo_, so it has to be declared after it. It is also destroyed first, which
  // leaves the repository directory before that is removed.
  testutil::ScopedChdir chdir_{repo_.root()};
  ScriptedModels models_;
  std::string base_;
  std::string head_;
};

// The body is a complete, valid answer and only the promised length is wrong. A client that parsed
// what it had received would report success after one request, so these rows show that the short
// read itself counts as a failure.
const Reply kTruncatedOpenAI = {.status = 200, .body = OpenAIAnswer(kAnswer).body, .truncated = true};
const Reply kTruncatedGemini = {.status = 200, .body = GeminiAnswer(kAnswer).body, .truncated = true};
// Has the provider's usual error fields, from which the Gemini client builds "Error 500, Message:
// ..., Status: INTERNAL".
const Reply kGeminiInternal = {
    .status = 500,
    .body = R"({"error":{"code":500,"message":"An internal error has occurred.","status":"INTERNAL"}})"};
const Reply kOpenAIServerError = {.status = 500, .body = R"({"error":{"message":"The server had an error."}})"};

TEST_F(ReviewHostedFailuresTest, OpenAI) {
  // The two prefixes differ only in the class of the error. The transient one goes with exit code
  // 3, the internal one with exit code 5, and config errors, spelled out in their rows, with exit
  // code 2.
  const std::string openai_failed = "kavenor: transient: generate content: openai request failed: ";
  const std::string openai_internal = "kavenor: internal: generate content: openai request failed: ";
  // Three attempts are the limit, so a lasting transient fault gives 3 requests and a single one
  // gives 2. A pause of 1 s is waited out; with 3600 s the run gives up after 1 request but stays
  // transient. Refusals, filtered answers and empty choices arrive with status 200: they are
  // retried too, then the chunk is skipped with a warning, and the review fails because its only
  // chunk has no answer.
  RunCases({
               {"closed mid-answer once", "gpt", kTruncatedOpenAI, 1, 0, 2, ""},
               {"closed mid-answer always", "gpt", kTruncatedOpenAI, -1, 3, 3,
                "kavenor: transient: generate content: read openai response: Post \""},
               {"server error once", "gpt", kOpenAIServerError, 1, 0, 2, ""},
               {"server error always", "gpt", kOpenAIServerError, -1, 3, 3,
                openai_failed + R"({"error":{"message":"The server had an error."}})"},
               {"rate limit with a pause inside the budget", "gpt",
                {.status = 429, .body = R"({"error":{"message":"Slow down."}})", .retry_after = "1"}, 1, 0, 2, "",
                "warning: the provider asked to retry later; waiting 1s before the next attempt"},
               {"rate limit with a pause beyond the budget", "gpt",
                {.status = 429, .body = R"({"error":{"message":"Slow down."}})", .retry_after = "3600"}, -1, 3, 1,
                openai_failed + R"({"error":{"message":"Slow down."}})"},
               {"bad request, not retried", "gpt", {.status = 400, .body = R"({"error":{"message":"bad"}})"}, -1, 2,
                1, "kavenor: config: generate content: openai request failed: "},
               // The status decides, whatever the body says.
               {"conflict, not retried", "gpt", {.status = 409, .body = R"({"error":{"message":"Conflict."}})"}, -1,
                5, 1, openai_internal + R"({"error":{"message":"Conflict."}})"},
               {"request too large, not retried", "gpt",
                {.status = 413, .body = R"({"error":{"message":"Request too large."}})"}, -1, 5, 1, openai_internal},
               {"unprocessable, not retried", "gpt",
                {.status = 422, .body = R"({"error":{"message":"Invalid request."}})"}, -1, 5, 1, openai_internal},
               {"4xx whose body names a rate limit, not retried", "gpt",
                {.status = 402, .body = R"({"error":{"message":"429: rate limit exceeded, too many requests"}})"},
                -1, 5, 1, openai_internal},
               {"uncommon server error, retried", "gpt", {.status = 501, .body = R"({"error":{"message":"No."}})"},
                -1, 3, 3, openai_failed + R"({"error":{"message":"No."}})"},
               {"rate limit with a pause past 2262", "gpt",
                {.status = 429, .body = R"({"error":{"message":"Slow down."}})", .retry_after = kFarDate}, -1, 3, 1,
                openai_failed + R"({"error":{"message":"Slow down."}})"},
               {"error page with terminal controls", "gpt",
                {.status = 400, .body = "\x1b]0;title\x07\x1b[2J\x1b[31mbad\x08 request\r\n</html>"}, -1, 2, 1,
                R"(kavenor: config: generate content: openai request failed: \x1b]0;title\a\x1b[2J\x1b[31mbad\b )"
                R"(request\r\n</html>)"},
               {"refusal", "gpt",
                {.status = 200,
                 .body = R"({"choices":[{"message":{"role":"assistant","content":null,"refusal":"I can't help with )"
                         R"(that."},"finish_reason":"stop"}]})"},
                -1, 3, 3, "kavenor: transient: no chunk produced a valid structured answer",
                "warning: chunk 1/1 skipped: transient: provider reported an error (refusal): I can't help with "
                "that."},
               {"content filter", "gpt",
                {.status = 200,
                 .body = R"({"choices":[{"message":{"role":"assistant","content":null},)"
                         R"("finish_reason":"content_filter"}]})"},
                -1, 3, 3, "kavenor: transient: no chunk produced a valid structured answer",
                "warning: chunk 1/1 skipped: transient: provider reported an error (content_filter)"},
               {"no choices", "gpt", {.status = 200, .body = R"({"choices":[]})"}, -1, 3, 3,
                "kavenor: transient: no chunk produced a valid structured answer",
                "warning: chunk 1/1 skipped: transient: provider reported an error: openai response has no choices"},
  });
}

TEST_F(ReviewHostedFailuresTest, Gemini) {
  // The same rules as for OpenAI, with Gemini's error format. The 2100 date can be represented but
  // lies far beyond the budget, while kFarDate cannot be counted in nanoseconds at all; both must
  // end after 1 request, without an overflow turning the far date into a short pause. A stop
  // reason, with its message if there is one, is repeated in the skip warning, and a blocked
  // prompt is reported the same way although it has no candidate.
  RunCases({
               {"closed mid-answer once", "gemini", kTruncatedGemini, 1, 0, 2, ""},
               {"closed mid-answer always", "gemini", kTruncatedGemini, -1, 3, 3,
                "kavenor: transient: generate content: send gemini request: Post \""},
               {"server error once", "gemini", kGeminiInternal, 1, 0, 2, ""},
               {"server error always", "gemini", kGeminiInternal, -1, 3, 3,
                "kavenor: transient: generate content: Error 500, Message: An internal error has occurred., Status: "
                "INTERNAL"},
               {"overloaded with a pause inside the budget", "gemini",
                {.status = 503,
                 .body = R"({"error":{"code":503,"message":"Overloaded.","status":"UNAVAILABLE"}})",
                 .retry_after = "1"},
                1, 0, 2, "", "warning: the provider asked to retry later; waiting 1s before the next attempt"},
               {"rate limit with a pause beyond the budget", "gemini",
                {.status = 429,
                 .body = R"({"error":{"code":429,"message":"Quota.","status":"RESOURCE_EXHAUSTED"}})",
                 .retry_after = "Fri, 31 Dec 2100 23:59:59 GMT"},
                -1, 3, 1, "kavenor: transient: generate content: Error 429, Message: Quota., Status: RESOURCE_EXHAUSTED"},
               {"rate limit with a pause past 2262", "gemini",
                {.status = 429,
                 .body = R"({"error":{"code":429,"message":"Quota.","status":"RESOURCE_EXHAUSTED"}})",
                 .retry_after = kFarDate},
                -1, 3, 1,
                "kavenor: transient: generate content: Error 429, Message: Quota., Status: RESOURCE_EXHAUSTED"},
               // The status decides, whatever the body says.
               {"conflict, not retried", "gemini",
                {.status = 409,
                 .body = R"({"error":{"code":409,"message":"The request conflicts.","status":"ABORTED"}})"},
                -1, 5, 1, "kavenor: internal: generate content: Error 409, Message: The request conflicts., Status: "
                          "ABORTED"},
               {"request too large, not retried", "gemini",
                {.status = 413,
                 .body = R"({"error":{"code":413,"message":"Request too large.","status":"INVALID_ARGUMENT"}})"},
                -1, 5, 1, "kavenor: internal: generate content: Error 413, "},
               {"unprocessable, not retried", "gemini",
                {.status = 422,
                 .body = R"({"error":{"code":422,"message":"Bad request body.","status":"INVALID_ARGUMENT"}})"},
                -1, 5, 1, "kavenor: internal: generate content: Error 422, "},
               {"4xx whose body names a rate limit, not retried", "gemini",
                {.status = 402,
                 .body = R"({"error":{"code":402,"message":"Rate limit 429: too many requests.","status":"X"}})"},
                -1, 5, 1, "kavenor: internal: generate content: Error 402, "},
               {"uncommon server error, retried", "gemini",
                {.status = 507, .body = R"({"error":{"code":507,"message":"Full.","status":"UNAVAILABLE"}})"}, -1, 3,
                3, "kavenor: transient: generate content: Error 507, Message: Full., Status: UNAVAILABLE"},
               {"error message with terminal controls", "gemini",
                {.status = 400,
                 .body = R"({"error":{"code":400,"message":"\u001b]0;title\u0007\u001b[2J\u001b[31mbad\b",)"
                         R"("status":"INVALID_ARGUMENT"}})"},
                -1, 2, 1,
                R"(kavenor: config: generate content: Error 400, Message: \x1b]0;title\a\x1b[2J\x1b[31mbad\b, )"
                R"(Status: INVALID_ARGUMENT)"},
               {"safety stop", "gemini", {.status = 200, .body = R"({"candidates":[{"finishReason":"SAFETY"}]})"}, -1,
                3, 3, "kavenor: transient: no chunk produced a valid structured answer",
                "warning: chunk 1/1 skipped: transient: provider reported an error (SAFETY)"},
               {"recitation", "gemini",
                {.status = 200,
                 .body = R"({"candidates":[{"finishReason":"RECITATION","finishMessage":"Recites a source."}]})"},
                -1, 3, 3, "kavenor: transient: no chunk produced a valid structured answer",
                "warning: chunk 1/1 skipped: transient: provider reported an error (RECITATION): Recites a source."},
               {"blocked prompt", "gemini",
                {.status = 200, .body = R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"}})"}, -1, 3, 3,
                "kavenor: transient: no chunk produced a valid structured answer",
                "warning: chunk 1/1 skipped: transient: provider reported an error (PROHIBITED_CONTENT)"},
               {"no candidates", "gemini", {.status = 200, .body = R"({"candidates":[]})"}, -1, 3, 3,
                "kavenor: transient: no chunk produced a valid structured answer",
                "warning: chunk 1/1 skipped: transient: provider reported an error: gemini response has no "
                "candidates"},
  });
}

// A pool re-runs a failing member a bounded number of times in one turn
// (here twice more: once per member), and the engine's retries come on top.
TEST_F(ReviewHostedFailuresTest, PoolOverAFailingMember) {
  // The pool sends up to 3 requests in one turn. A lasting server error uses that up in each of
  // the engine's 3 attempts, giving 3 x 3 = 9. A conflict is not retried by the engine, so only
  // the 3 requests of one turn remain. A single dropped connection is made good inside the pool by
  // its second request, without the engine having to try again.
  RunCases({
               {"closed mid-answer once", "fallback", kTruncatedOpenAI, 1, 0, 2, ""},
               {"server error always", "fallback", kOpenAIServerError, -1, 3, 9,
                "kavenor: transient: generate content: openai request failed: "},
               // The member's status still decides through the pool: its
               // re-runs, but none of the engine's.
               {"conflict always", "fallback", {.status = 409, .body = R"({"error":{"message":"rate limit"}})"}, -1,
                5, 3, "kavenor: internal: generate content: openai request failed: "},
  });
}

}  // namespace hosted_failures
}  // namespace
}  // namespace kavenor::cmd
