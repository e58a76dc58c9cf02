// ReviewChunk through the factory's hooks: a scripted agent stands in for
// the agent program or hosted model, so every step runs for real except the
// provider itself.
#include <gtest/gtest.h>

#include <mutex>

#include "internal/reviewer/agent_contract.hpp"
#include "internal/reviewer/internal.hpp"
#include "internal/reviewer/provider_errors.hpp"
#include "pkg/httpclient/httpclient.hpp"
#include "pkg/runtime/agentfactory/hooks.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::reviewer {
namespace {

using Strings = std::vector<std::string>;

// One event of a scripted turn.
struct Emit {
  // Left empty, Play leaves the event's Content unset, so the event has no content at all instead
  // of content with zero parts.
  std::vector<genai::Part> parts{};
  // Unset means no UsageMetadata on the event, which is not the same as reporting zero tokens.
  std::optional<int32_t> total_tokens = std::nullopt;
  std::string error_code{};
  std::string error_message{};
  // Sets TurnComplete, and its opposite sets Partial, so a scripted event is either the end of the
  // turn or a partial piece.
  bool final = true;
};

// A turn: the events in order, then optionally a run error.
struct Turn {
  std::vector<Emit> events{};
  // Yielded after the last event. The default, empty error lets the turn end normally.
  errors::Error err{};
};

// A part marked as thought stands for the model's reasoning, which must stay out of the answer
// text. The tests use it to check that such text is dropped.
genai::Part Text(std::string text, bool thought = false) {
  genai::Part part = genai::Part::FromText(std::move(text));
  part.Thought = thought;
  return part;
}

// The common turn: one final event with a single visible part, no token count and no error.
Turn Answer(std::string text) { return Turn{.events = {{.parts = {Text(std::move(text))}}}}; }

// Plays one scripted turn per run and records what it was asked.
class ScriptedAgent final : public agentfw::ForwardingAgent, public agentfw::Closer {
 public:
  // The run callback captures this, so the object must stay at its address for as long as the
  // inner agent can run. The fixture holds it in a shared_ptr and shares that pointer, not a copy
  // of the agent.
  explicit ScriptedAgent(std::vector<Turn> turns) : turns_(std::move(turns)) {
    set_inner(agentfw::New({.Name = "scripted",
                            .Run = [this](const agentfw::InvocationContextPtr& ctx,
                                          const agentfw::EventYield& yield) { Play(ctx, yield); }})
                  .value());
  }

  // Counts the call and then fails on purpose. Tests that expect a clean review would break if the
  // runtime let a close error replace the result.
  errors::Status Close() override {
    ++closes;
    return errors::Fail(errors::New("closing fails, which must not matter"));
  }

  int closes = 0;
  Strings prompts;
  std::vector<agentfw::StateMap> states;

 private:
  // Runs once per agent run. The prompt and session state are recorded before the script is
  // consulted, so even a run with no turn left shows up in prompts.
  void Play(const agentfw::InvocationContextPtr& ctx, const agentfw::EventYield& yield) {
    // A run without user content is recorded as an empty string, so that prompts and states keep
    // the same length and index i means the same run in both.
    prompts.push_back(ctx->UserContent() ? genai::VisibleText(*ctx->UserContent()) : "");
    states.push_back(ctx->Session()->State().All());
    // More runs than turns ends in an error instead of reading past the vector. A test therefore
    // has to script as many turns as it expects runs.
    if (next_ >= turns_.size()) {
      yield(nullptr, errors::New("unscripted turn"));
      return;
    }
    // The index moves on before anything is yielded, so a turn counts as used even if the consumer
    // stops halfway through it.
    const Turn& turn = turns_[next_++];
    for (const Emit& emit : turn.events) {
      agentfw::EventPtr event = agentfw::NewEvent(ctx->InvocationID());
      if (!emit.parts.empty()) event->Content = genai::Content{.Role = "model", .Parts = emit.parts};
      if (emit.total_tokens) event->UsageMetadata = genai::UsageMetadata{.TotalTokenCount = *emit.total_tokens};
      event->ErrorCode = emit.error_code;
      event->ErrorMessage = emit.error_message;
      event->TurnComplete = emit.final;
      event->Partial = !emit.final;
      // False from yield means the consumer wants no more. Returning here also skips the turn's
      // closing error, since yield must not be called again after that.
      if (!yield(event, errors::Error())) return;
    }
    if (turn.err) yield(nullptr, turn.err);
  }

  std::vector<Turn> turns_;
  size_t next_ = 0;
};

// The upper-case SUGGESTION key and the unknown "extra" key are deliberate: they carry the
// decoder's rules on key case and unknown keys through the whole review path. ValidOutput must
// stay the decoded form of this text, so change the two together.
constexpr char kValidAnswer[] =
    R"({"change_summary":["Fixes the loop"],"findings":[{"rule_id":"correctness.off-by-one",)"
    R"("category":"correctness","severity":"high","confidence":0.9,"path":"a.go","start_line":3,"end_line":4,)"
    R"("title":"t","message":"m","evidence":"e","SUGGESTION":"s","extra":1}]})";

ChunkOutput ValidOutput() {
  return ChunkOutput{.ChangeSummary = {"Fixes the loop"},
                     .Findings = {{.RuleID = "correctness.off-by-one",
                                   .Category = "correctness",
                                   .Severity = "high",
                                   .Confidence = 0.9,
                                   .Path = "a.go",
                                   .StartLine = 3,
                                   .EndLine = 4,
                                   .Title = "t",
                                   .Message = "m",
                                   .Evidence = "e",
                                   .Suggestion = "s"}}};
}

// The snippet holds "<", "&&" and ">" so that escaping is visible in the prompt.
// ReviewsOneChunkAndClosesTheAgent searches for the encoded form of this one file, so an edit here
// needs the same edit there.
ChunkInput Input() {
  return ChunkInput{.ReviewID = "r",
                    .Repo = "local",
                    .BaseSHA = "b",
                    .HeadSHA = "h",
                    .ChunkIndex = 0,
                    .ChunkCount = 1,
                    .Language = "en",
                    .ReviewChecks = {"bugs"},
                    .TestSummary = "no_tests_in_diff",
                    .Files = {{.Path = "a.go", .Signature = "", .Snippet = "if a < b && c > d {", .Spans = {}}}};
}

class AgentRuntimeTest : public ::testing::Test {
 protected:
  // The hook replaces the building of an ACP agent. It hands out agent_ itself, shared with the
  // fixture, so a test can still read prompts and closes after the runtime has dropped its own
  // pointer.
  AgentRuntimeTest()
      : hooks_({.NewACPAgent = [this](acpagent::AgentSettings settings) -> errors::Result<agentfw::AgentPtr> {
          // Recorded before the error check, so a build that fails leaves its settings behind too.
          settings_.push_back(settings);
          if (build_error_) return errors::Fail(build_error_);
          return agentfw::AgentPtr(agent_);
        }}) {}

  // Only "fake" gets a provider entry. Any other id is unknown to the runtime until the test adds
  // an entry for it, as the hosted case does.
  RuntimeConfig Config(std::string provider = "fake") const {
    RuntimeConfig config{.ProviderID = std::move(provider), .Providers = {}, .MCPServers = {}, .WorkingDir = dir_.path()};
    agentconfig::Config fake{.Type = "generic_acp", .GenericACP = agentconfig::ACPConfig{.Cmd = {"fake-agent"}}};
    config.Providers["fake"] = fake;
    return config;
  }

  // The agent must exist before ReviewChunk runs, because the hook returns whatever agent_ holds
  // at that moment. Each call makes a new one, so closes and prompts start from nothing, while
  // settings_ and build_error_ carry over from earlier calls in the same test.
  ChunkReview Review(std::vector<Turn> turns, const RuntimeConfig& config) {
    agent_ = std::make_shared<ScriptedAgent>(std::move(turns));
    return AgentRuntime().ReviewChunk(callctx::Context::Background(), config, Input());
  }
  ChunkReview Review(std::vector<Turn> turns) { return Review(std::move(turns), Config()); }

  // Looks for the engine's Error in the error chain. The result is empty both when there is no
  // error and when the error is of some other type.
  static std::string Kind(const ChunkReview& review) {
    const auto* engine_error = errors::As<Error>(review.Err);
    return engine_error == nullptr ? "" : engine_error->Kind;
  }

  testutil::TempDir dir_;
  std::vector<acpagent::AgentSettings> settings_;
  errors::Error build_error_;
  std::shared_ptr<ScriptedAgent> agent_;
  // Declared last, so it is destroyed first: the hook captures the fixture and uses settings_,
  // build_error_ and agent_, which must still be alive while it is installed.
  agentfactory::ScopedHooks hooks_;
};

TEST_F(AgentRuntimeTest, ReviewsOneChunkAndClosesTheAgent) {
  // The sentence in front of the JSON shows that the object is picked out of surrounding prose.
  ChunkReview review = Review({Answer(std::string("Here it is:\n") + kValidAnswer)});
  ASSERT_FALSE(review.Err) << review.Err.Text();
  EXPECT_EQ(review.Output, ValidOutput());
  // Closed exactly once, and since Close fails, the checks above also show that its error did not
  // reach the review.
  EXPECT_EQ(agent_->closes, 1);

  ASSERT_EQ(settings_.size(), 1u);
  const acpagent::AgentSettings& s = settings_[0];
  EXPECT_EQ(s.Name, "KavenorReviewerAgent");
  EXPECT_EQ(s.Description, "Kavenor provider-backed review agent");
  EXPECT_EQ(s.GlobalInstruction, kReviewInstruction);
  EXPECT_EQ(s.Instruction, "");
  EXPECT_EQ(s.WorkingDir, dir_.path());
  EXPECT_EQ(s.OutputKey, "");

  // The agent saw the wrapper's prompt around the compact chunk message,
  // with "<", ">" and "&" escaped, in a session that knows the directory.
  ASSERT_EQ(agent_->prompts.size(), 1u);
  EXPECT_NE(agent_->prompts[0].find(
                R"("files":[{"path":"a.go","signature":"","snippet":"if a \u003c b \u0026\u0026 c \u003e d {","spans":[]}]})"),
            std::string::npos)
      << agent_->prompts[0];
  EXPECT_NE(agent_->prompts[0].find(kChunkOutputSchema), std::string::npos);
  EXPECT_EQ(agent_->states[0].at("cwd"), dir_.path());
}

// The answer arrives as [0,10), [10,cut) and [cut,end) in three partial events, and the final
// event is empty, so the text has to be gathered from the partial ones. The thought part contains
// an opening brace that would spoil the JSON if it were joined in.
TEST_F(AgentRuntimeTest, AnswerSplitOverEventsAndParts) {
  const std::string answer = kValidAnswer;
  const size_t cut = answer.size() / 2;
  ChunkReview review = Review({Turn{.events = {
                                        {.parts = {Text(answer.substr(0, 10)), Text("thinking {", true)}, .final = false},
                                        {.parts = {Text(answer.substr(10, cut - 10))}, .final = false},
                                        {.parts = {Text(answer.substr(cut))}, .final = false},
                                        {.final = true},
                                    }}});
  ASSERT_FALSE(review.Err) << review.Err.Text();
  EXPECT_EQ(review.Output, ValidOutput());
}

TEST_F(AgentRuntimeTest, FailuresBeforeTheAgentExists) {
  struct Case {
    const char* name;
    RuntimeConfig config;
    std::string error;
  };
  RuntimeConfig hosted = Config("gpt");
  // The type has blanks around it and mixed case, yet the expected error is the one for openai, so
  // the type is matched after trimming and without regard to case.
  hosted.Providers["gpt"] = agentconfig::Config{.Type = " OpenAI ", .OpenAI = agentconfig::LocalAPIConfig{.Model = "m"}};
  RuntimeConfig missing_dir = Config();
  missing_dir.WorkingDir = dir_.path() + "/nope";
  RuntimeConfig bad_mcp = Config();
  // The provider refers to a server name while the config's own MCPServers is empty, so the lookup
  // fails.
  bad_mcp.Providers["fake"].MCPServers = {"ghost"};
  // Each row must fail with kind "config" before the agent is run. An id of blanks counts as
  // missing, and a quote inside an id comes back escaped in the message, which keeps the quoted id
  // readable.
  const Case cases[] = {
      {"blank provider", Config(" \t"), "config: provider id is required"},
      {"unknown provider", Config("gh\"ost"), "config: unknown provider \"gh\\\"ost\""},
      {"hosted key missing", hosted, "config: openai.api_key is required or OPENAI_API_KEY must be set"},
      {"working directory missing", missing_dir,
       "config: stat session cwd \"" + missing_dir.WorkingDir + "\": stat " + missing_dir.WorkingDir +
           ": no such file or directory"},
      {"unknown mcp server", bad_mcp, "config: agent \"fake\" references unknown mcp server \"ghost\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkReview review = Review({Answer(kValidAnswer)}, c.config);
    EXPECT_EQ(review.Err.Text(), c.error);
    EXPECT_EQ(Kind(review), "config");
    EXPECT_EQ(agent_->closes, 0);
    EXPECT_TRUE(agent_->prompts.empty());
  }

  // Set after the loop because it stays on the fixture and would be in force for later Review
  // calls. Here the hook itself fails, so there is no agent to close and the count stays at zero.
  build_error_ = errors::New("start acp process: exec \"fake-agent\": not found");
  ChunkReview review = Review({Answer(kValidAnswer)});
  EXPECT_EQ(review.Err.Text(), "config: build agent \"fake\": start acp process: exec \"fake-agent\": not found");
  EXPECT_EQ(agent_->closes, 0);
}

TEST_F(AgentRuntimeTest, FailuresAfterTheAgentExistsCloseIt) {
  struct Case {
    const char* name;
    std::vector<Turn> turns;
    std::string kind;
    std::string error;  // prefix
  };
  // Rows about unusable answers script two turns, because the runtime asks once more after an
  // answer that fails validation. Rows with a run error script a single turn, so a second run
  // would meet the "unscripted turn" error. Where a StatusError sits under the "generate content"
  // wrapper, its code decides the kind: 409 is internal even though its text says "rate limit".
  const Case cases[] = {
      {"no json object, twice", {Answer("no idea"), Answer("still none")}, "transient",
       "transient: validate structured output: "},
      {"answer that fails the schema, twice",
       {Answer(R"({"findings":[]})"), Answer(R"({"change_summary":[]})")}, "transient",
       "transient: validate structured output: "},
      {"second answer valid after one invalid", {Answer("{}"), Answer(kValidAnswer)}, "", ""},
      {"run error naming a rate limit", {Turn{.err = errors::New("429 rate limit")}}, "transient",
       "transient: 429 rate limit"},
      {"failed model request", {Turn{.err = errors::New("generate content: openai request failed: busy")}},
       "transient", "transient: generate content: openai request failed: busy"},
      {"hosted model rejects the key",
       {Turn{.err = errors::Wrap(errors::MakeError<httpclient::StatusError>(401, "openai request failed: bad key"),
                                 "generate content")}},
       "config", "config: generate content: openai request failed: bad key"},
      {"hosted model busy stays transient",
       {Turn{.err = errors::Wrap(errors::MakeError<httpclient::StatusError>(429, "openai request failed: slow down"),
                                 "generate content")}},
       "transient", "transient: generate content: openai request failed: slow down"},
      {"hosted model conflict is not retried, whatever its body says",
       {Turn{.err = errors::Wrap(errors::MakeError<httpclient::StatusError>(409, "openai request failed: rate limit"),
                                 "generate content")}},
       "internal", "internal: generate content: openai request failed: rate limit"},
      {"any other run error", {Turn{.err = errors::New("acp connection closed")}}, "internal",
       "internal: acp connection closed"},
      {"provider ends the turn with its own error",
       {Turn{.events = {{.parts = {Text("plan", true)}, .error_code = "usage_limit_exceeded",
                         .error_message = "You've hit your usage limit.\nTry again later."}}}},
       "transient",
       "transient: provider reported an error (usage_limit_exceeded): You've hit your usage limit.\\nTry again "
       "later."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkReview review = Review(c.turns);
    EXPECT_EQ(Kind(review), c.kind);
    // Compared as a prefix because validation errors go on with details that these cases do not
    // pin down.
    EXPECT_TRUE(review.Err.Text().starts_with(c.error)) << review.Err.Text();
    // One close even in the rows with two runs: the second attempt reuses the same agent.
    EXPECT_EQ(agent_->closes, 1);
  }
}

TEST_F(AgentRuntimeTest, ProviderErrorsAreCutAndEscaped) {
  const std::string long_message = "\x1b[31m" + std::string(600, 'x') + "\r\n";
  ChunkReview review = Review({Turn{.events = {{.error_message = long_message}}}});
  // The limit is 500 characters, counted before escaping: the escape sequence takes 5, so 495 of
  // the 600 x's remain and "..." marks the cut. Escaping comes after, which is why the control
  // character appears as four visible ones without using up the limit.
  EXPECT_EQ(review.Err.Text(), "transient: provider reported an error: \\x1b[31m" + std::string(495, 'x') + "...");
  // The test still recognises the provider's error underneath the "transient" wrapper.
  EXPECT_TRUE(isSkippableChunkError(review.Err));
  // C1 controls, bidirectional overrides and stray bytes too; the cut keeps
  // the 500th character whole.
  review = Review({Turn{.events = {{.error_code = "\u202ecode",
                                    .error_message = "\u009b2J\xff" + std::string(495, 'x') + "\u00e9!"}}}});
  // Counted in characters, not bytes: the C1 control, "2", "J" and the stray byte make 4, the x's
  // bring it to 499, and the two-byte "é" is the 500th. The "!" is the one that falls away.
  EXPECT_EQ(review.Err.Text(), "transient: provider reported an error (\\u202ecode): \\u009b2J\\xff" +
                                  std::string(495, 'x') + "\u00e9...");

  // An answer next to the error wins: the error is only reported in place
  // of one.
  review = Review({Turn{.events = {{.parts = {Text(kValidAnswer)}, .error_code = "c", .error_message = "m"}}}});
  EXPECT_FALSE(review.Err) << review.Err.Text();
}

TEST(ReadRunTest, JoinsVisibleTextAndSumsTokens) {
  std::vector<std::pair<agentfw::EventPtr, errors::Error>> pairs;
  auto add = [&](std::vector<genai::Part> parts, std::optional<int32_t> tokens) {
    agentfw::EventPtr event = agentfw::NewEvent("inv");
    if (!parts.empty()) event->Content = genai::Content{.Role = "model", .Parts = std::move(parts)};
    if (tokens) event->UsageMetadata = genai::UsageMetadata{.TotalTokenCount = *tokens};
    pairs.emplace_back(event, errors::Error());
  };
  // The thought part and the part of blanks alone are both dropped, while the leading blank of "
  // 1" is kept, giving {"a": 1 with a single space. The token count is the largest int32_t, so
  // adding the next 5 needs a wider sum.
  add({Text("{\"a\":"), Text("  "), Text("secret", true), Text(" 1")}, 2147483647);
  // A null event without an error has to be passed over, not dereferenced or taken as the end.
  pairs.emplace_back(nullptr, errors::Error());
  add({}, 5);
  add({Text("}")}, std::nullopt);
  // Replays pairs, but puts an error in place of the pair at stop_at and ends there. SIZE_MAX is
  // never reached, so that stream plays to its end.
  auto stream = [&pairs](size_t stop_at) {
    return agentfw::EventStream([&pairs, stop_at](const agentfw::EventYield& yield) {
      for (size_t i = 0; i < pairs.size(); ++i) {
        if (i == stop_at) {
          yield(nullptr, errors::New("ended"));
          return;
        }
        if (!yield(pairs[i].first, pairs[i].second)) return;
      }
    });
  };

  runOutput all = readRun(stream(SIZE_MAX));
  EXPECT_EQ(all.text, "{\"a\": 1}");
  EXPECT_EQ(all.tokens, 2147483652);
  EXPECT_FALSE(all.err);

  // Pairs 0 and 1 get through and the error replaces pair 2. What was read before it is kept: the
  // first event's text and its 2147483647 tokens, without the later 5.
  runOutput cut = readRun(stream(2));
  EXPECT_EQ(cut.text, "{\"a\": 1");
  EXPECT_EQ(cut.tokens, 2147483647);
  EXPECT_EQ(cut.err.Text(), "ended");
}

TEST(ProviderErrorsTest, ValidateHostedProviderConfig) {
  using agentconfig::LocalAPIConfig;
  struct Case {
    const char* name;
    agentconfig::Config provider;
    std::string error;
  };
  // Each failing row lacks just one thing, so the expected message does not depend on which check
  // comes first. A block for the other hosted type does not count, and a value made of blanks is
  // treated as missing.
  const Case cases[] = {
      {"acp passes whatever its blocks hold", {.Type = "generic_acp", .OpenAI = LocalAPIConfig{}}, ""},
      {"openai complete", {.Type = "openai", .OpenAI = LocalAPIConfig{.APIKey = "k", .Model = "m"}}, ""},
      {"openai without block", {.Type = "openai"}, "openai block is required"},
      {"capitals and a trailing blank", {.Type = "OPENAI ", .OpenAI = LocalAPIConfig{.APIKey = "k"}},
       "openai.model is required"},
      {"openai blank key", {.Type = "openai", .OpenAI = LocalAPIConfig{.APIKey = " ", .Model = "m"}},
       "openai.api_key is required or OPENAI_API_KEY must be set"},
      {"aistudio without block", {.Type = "aistudio", .OpenAI = LocalAPIConfig{.APIKey = "k", .Model = "m"}},
       "aistudio block is required"},
      {"aistudio blank model", {.Type = "aistudio", .AIStudio = LocalAPIConfig{.APIKey = "k", .Model = "\n"}},
       "aistudio.model is required"},
      {"aistudio blank key", {.Type = "aistudio", .AIStudio = LocalAPIConfig{.Model = "g"}},
       "aistudio.api_key is required or GEMINI_API_KEY must be set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = validateHostedProviderConfig(c.provider);
    EXPECT_EQ(checked ? std::string() : checked.error().Text(), c.error);
  }
}

TEST(ProviderErrorsTest, Classification) {
  struct Case {
    errors::Error err;
    bool transient, rejected, skippable;
  };
  // Builds a status error whose wrapped text also matches the text rules, so that a row can show
  // the status overriding the words.
  auto status = [](int code, std::string_view body = "x") {
    return errors::Wrap(
        errors::MakeError<httpclient::StatusError>(code, "openai request failed: " + std::string(body)),
        "generate content");
  };
  // Words that no text rule knows: only the status can tell.
  auto gemini_status = [](int code) {
    return errors::Wrap(errors::MakeError<httpclient::StatusError>(code, "Error, Message: oops, Status: X"),
                        "generate content");
  };
  // The three answers are separate questions. Unusable output is both transient and skippable, a
  // provider's own turn error is skippable but not transient, and statuses such as 409, 413 and
  // 422 are none of the three. Text is matched without regard to case or surrounding blanks, and
  // an empty error gives false throughout.
  const Case cases[] = {
      {errors::Error(), false, false, false},
      {errors::New("upstream returned 503"), true, false, false},
      {errors::New("Rate Limit exceeded"), true, false, false},
      {errors::New("  Generate Content: bad REQUEST "), true, false, false},
      {errors::New("validate structured output: structured output schema validation error"), true, false, true},
      {errors::New("no JSON object found"), true, false, true},
      {errors::New("structured input schema validation error"), false, false, false},
      {errors::New("boom"), false, false, false},
      // A status decides alone, though each text names a failed model
      // request, which the text rules call transient.
      {status(400), false, true, false},
      {status(401), false, true, false},
      {status(403), false, true, false},
      {status(404), false, true, false},
      {status(409), false, false, false},
      {status(413), false, false, false},
      {status(422, "rate limit exceeded (429)"), false, false, false},
      {status(408), true, false, false},
      {status(429), true, false, false},
      {status(500), true, false, false},
      {status(501), true, false, false},
      {status(507), true, false, false},
      {gemini_status(500), true, false, false},
      {gemini_status(502), true, false, false},
      {gemini_status(422), false, false, false},
      {gemini_status(401), false, true, false},
      {errors::MakeError<ProviderTurnError>("quota", "out"), false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.Text());
    EXPECT_EQ(isTransientProviderError(c.err), c.transient);
    EXPECT_EQ(isRejectedHostedRequest(c.err), c.rejected);
    EXPECT_EQ(isSkippableChunkError(c.err), c.skippable);
  }
}

TEST(AgentContractTest, TextsKeepTheirShape) {
  // The sizes pin the schema texts byte for byte in length, so an intended edit to a schema has to
  // update its number here as well.
  EXPECT_EQ(kChunkInputSchema.size(), 1305u);
  EXPECT_EQ(kChunkOutputSchema.size(), 1138u);
  Strings lines;
  // Splits on newlines and keeps empty lines. For "a\nb" it takes [0,1), then finds no newline,
  // takes [2,3) and sets start to 4, which is past the size of 3 and ends the loop.
  for (size_t start = 0; start <= kReviewInstruction.size();) {
    size_t end = kReviewInstruction.find('\n', start);
    if (end == std::string_view::npos) end = kReviewInstruction.size();
    lines.emplace_back(kReviewInstruction.substr(start, end - start));
    start = end + 1;
  }
  // Must be an ASSERT: the fixed index below would read out of range on a shorter list.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines.front(), "You are Kavenor, an exhaustive code review agent.");
  EXPECT_EQ(lines[12], "Use rule_id format <category>.<slug>.");
  EXPECT_EQ(lines.back(), "Suggestions are optional and should be short, concrete, and safe to apply.");
}

}  // namespace
}  // namespace kavenor::reviewer
