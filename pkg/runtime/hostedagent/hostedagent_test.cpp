/*
 * Runs hosted-model agents and their models against local fake HTTP servers and checks both the
 * request that was sent and the events or errors that come back. Most tests point a base URL
 * setting at the fake server, build a model, wrap it in an agent and play one turn through a real
 * runner and an in-memory session; the adapter tests call the model directly. The setting has to
 * be in place before the model is made, since the OpenAI model reads it on creation. One test
 * replaces the provider with a scripted model to look at the agent alone.
 */
#include "pkg/runtime/hostedagent/hostedagent.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pkg/agentfw/runner.hpp"
#include "pkg/genai/client.hpp"
#include "pkg/redact/redact.hpp"
#include "pkg/testutil/fake_server.hpp"
#include "pkg/testutil/scoped_env.hpp"

namespace kavenor::hostedagent {
namespace {

using std::chrono::milliseconds;
using testutil::FakeServer;
using testutil::ScopedEnv;

// The content goes through the JSON writer, so quotes and line feeds in it arrive escaped and the
// reply stays valid JSON whatever text a test passes.
std::string ChatReply(std::string_view content) {
  return R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)" +
         nlohmann::json(content).dump() + "}}]}";
}

// A fake chat-completions endpoint that records what it was sent.
struct FakeOpenAI {
  FakeServer fake;
  // Declared after fake because its initialiser asks fake for the URL. The trailing slash is
  // deliberate: the requested path must still come out with single slashes.
  ScopedEnv base{std::string(kOpenAIBaseURLVariable), fake.URL("/")};
  std::atomic<int> hits = 0;
  // Written by the handler while it serves a request, so a test reads these after its call has
  // returned.
  std::string path, authorization, content_type, body;
  int status = 200;
  std::string reply = ChatReply("ok");
  std::string retry_after;

  // The handler holds this object's address and reads status, reply and retry_after at request
  // time. A test may therefore change them after construction, as long as it does so before the
  // turn starts.
  FakeOpenAI() {
    fake.server().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      path = req.path;
      authorization = req.get_header_value("Authorization");
      content_type = req.get_header_value("Content-Type");
      body = req.body;
      res.status = status;
      if (!retry_after.empty()) res.set_header("Retry-After", retry_after);
      res.set_content(reply, "application/json");
    });
  }
};

// What one turn handed to its consumer. The tests of this file expect either one event and no
// error, or one error and no event.
struct TurnResult {
  std::vector<agentfw::EventPtr> events;
  std::vector<errors::Error> errors;
};

// Plays one turn the way a consumer would: it creates a session, hands the agent to a runner and
// collects what the run yields. The context covers the session as well as the run, so a deadline
// or a cancellation in it reaches the model request.
TurnResult RunTurn(const agentfw::AgentPtr& agent, genai::Content message, callctx::Context ctx = {}) {
  auto service = agentfw::NewInMemorySessionService();
  auto session = service->Create(ctx, {"app", "user", "", {}});
  auto runner = agentfw::Runner::New({"app", agent, service});
  TurnResult result;
  runner->Run(ctx, "user", (*session)->ID(), std::move(message))
      .ForEach([&](const agentfw::EventPtr& event, const errors::Error& err) {
        // The error is looked at first because the agent passes a null event along with a failure.
        if (err) {
          result.errors.push_back(err);
        } else if (event->Author != "user") {
          // Events authored by the user are left out, so the counts in the tests cover the agent's
          // answer alone.
          result.events.push_back(event);
        }
        // Going on after an error or a final event lets a surplus one show up in the counts.
        return true;
      });
  return result;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. Call it only once the
// base URL setting is in place, since the model reads it here.
agentfw::AgentPtr MustOpenAIAgent(std::string_view instruction, std::string_view global_instruction,
                                  std::string key = "sk-test") {
  auto model = NewOpenAIModel(std::move(key), "gpt-test");
  EXPECT_TRUE(model.has_value()) << model.error().Text();
  auto agent = New("Reviewer", "reviews", instruction, global_instruction, *model);
  EXPECT_TRUE(agent.has_value()) << agent.error().Text();
  return *agent;
}

TEST(HostedAgentTest, TurnSendsInstructionsAndUserMessageAndEndsWithOneFinalEvent) {
  struct Case {
    const char* name;
    std::string instruction, global_instruction, want_body;
  };
  const Case cases[] = {
      {"no instructions", " ", "\n", R"({"model":"gpt-test","messages":[{"role":"user","content":"hello \u003cb\u003e"}]})"},
      {"global only", "", "  review it  ",
       R"({"model":"gpt-test","messages":[{"role":"system","content":"review it"},{"role":"user","content":"hello \u003cb\u003e"}]})"},
      {"both", " local ", "global",
       R"({"model":"gpt-test","messages":[{"role":"system","content":"global\n\nlocal"},{"role":"user","content":"hello \u003cb\u003e"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOpenAI api;
    // Unlike the instructions, the answer is not trimmed: its leading spaces and final line feed
    // must reach the event unchanged.
    api.reply = ChatReply("  {\"a\":1}\n");
    genai::Content message{"user", {genai::Part::FromText("hello "), genai::Part::FromText("<b>")}};

    TurnResult turn = RunTurn(MustOpenAIAgent(c.instruction, c.global_instruction), message);

    EXPECT_EQ(api.path, "/v1/chat/completions");
    EXPECT_EQ(api.authorization, "Bearer sk-test");
    EXPECT_EQ(api.content_type, "application/json");
    EXPECT_EQ(api.body, c.want_body);
    ASSERT_TRUE(turn.errors.empty()) << turn.errors[0].Text();
    ASSERT_EQ(turn.events.size(), 1u);
    const agentfw::Event& event = *turn.events[0];
    EXPECT_TRUE(event.TurnComplete);
    EXPECT_FALSE(event.Partial);
    EXPECT_EQ(event.Author, "Reviewer");
    EXPECT_EQ(event.Content->Role, "model");
    ASSERT_EQ(event.Content->Parts.size(), 1u);
    EXPECT_EQ(event.Content->Parts[0].Text, "  {\"a\":1}\n");
  }
}

// The model name in the request differs from the adapter's own on purpose: the bodies expected
// below carry "gpt-test", so the adapter's name is what gets sent.
agentfw::LLMRequest RequestWith(std::vector<genai::Content> contents, genai::GenerateContentConfig config = {}) {
  return agentfw::LLMRequest{.Model = "ignored", .Contents = std::move(contents), .Config = std::move(config)};
}

// Holds the last pair the stream yielded; pairs tells whether it was the only one.
struct Generated {
  agentfw::LLMResponsePtr response;
  errors::Error err;
  int pairs = 0;
};

// Asks for streaming, whereas the agent asks for a single answer, so both values of the flag are
// exercised in this file. The adapter must yield exactly one pair either way.
Generated Generate(agentfw::Model& model, const agentfw::LLMRequest& req, callctx::Context ctx = {}) {
  Generated out;
  model.GenerateContent(ctx, req, true).ForEach([&](const agentfw::LLMResponsePtr& response, const errors::Error& err) {
    ++out.pairs;
    out.response = response;
    out.err = err;
    return true;
  });
  return out;
}

TEST(OpenAIModelTest, BuildsMessagesAndSettingsFromTheModelRequest) {
  using genai::NewContentFromText;
  // A function call carries no text, so this content must vanish from the messages instead of
  // being sent empty.
  genai::Content call_only{"model", {genai::Part{.FunctionCall = genai::FunctionCall{"1", "f", {}}}}};
  genai::GenerateContentConfig tuned;
  // The role given here has no effect: the instruction is sent as "system", with its two parts
  // joined to "sys tem".
  tuned.SystemInstruction = genai::Content{"model", {genai::Part::FromText("sys"), genai::Part::FromText(" tem")}};
  // A float widened to double on output, which is why the body shows 0.699999988079071. The 0.5
  // below has an exact binary form and prints as it is.
  tuned.Temperature = 0.7f;
  tuned.TopP = 0.5f;
  tuned.MaxOutputTokens = 128;
  tuned.StopSequences = {"END"};
  // A temperature of 0 and a negative token limit count as not set and stay out of the body.
  genai::GenerateContentConfig zero;
  zero.Temperature = 0.0f;
  zero.MaxOutputTokens = -5;
  struct Case {
    const char* name;
    agentfw::LLMRequest req;
    std::string want_body;
  };
  // Roles are compared trimmed and without regard to case: " Model " and "ASSISTANT" become
  // assistant, "System" becomes system, and "tool" or an empty role falls back to user. A content
  // of blanks is dropped, but one that is kept retains its outer spaces, as " x " does. A system
  // instruction alone is enough to send a request.
  const Case cases[] = {
      {"roles",
       RequestWith({NewContentFromText("a", " Model "), NewContentFromText("b", "tool"), NewContentFromText("c", ""),
                    NewContentFromText("d", "ASSISTANT"), NewContentFromText("e", "System"),
                    NewContentFromText("f", "user")}),
       R"({"model":"gpt-test","messages":[{"role":"assistant","content":"a"},{"role":"user","content":"b"},)"
       R"({"role":"user","content":"c"},{"role":"assistant","content":"d"},{"role":"system","content":"e"},)"
       R"({"role":"user","content":"f"}]})"},
      {"blank and text-less contents skipped",
       RequestWith({NewContentFromText("  ", "user"), call_only, NewContentFromText(" x ", "user")}),
       R"({"model":"gpt-test","messages":[{"role":"user","content":" x "}]})"},
      {"system instruction only and every setting", RequestWith({NewContentFromText("\t", "user")}, tuned),
       R"({"model":"gpt-test","messages":[{"role":"system","content":"sys tem"}],)"
       R"("temperature":0.699999988079071,"top_p":0.5,"max_tokens":128,"stop":["END"]})"},
      {"zero settings not written", RequestWith({NewContentFromText("q", "user")}, zero),
       R"({"model":"gpt-test","messages":[{"role":"user","content":"q"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOpenAI api;
    auto model = NewOpenAIModel("sk-test", "gpt-test");
    ASSERT_TRUE(model.has_value());
    Generated out = Generate(**model, c.req);
    ASSERT_FALSE(out.err) << out.err.Text();
    EXPECT_EQ(out.pairs, 1);
    EXPECT_EQ(api.body, c.want_body);
    EXPECT_TRUE(out.response->TurnComplete);
  }
}

// With no message left after blank contents are dropped, the failure comes through the stream as
// its single pair and the server is not contacted.
TEST(OpenAIModelTest, RequestWithoutTextSendsNothing) {
  FakeOpenAI api;
  auto model = NewOpenAIModel("sk-test", "gpt-test");
  Generated out = Generate(**model, RequestWith({genai::NewContentFromText(" ", "user")}));
  EXPECT_EQ(out.err.Text(), "openai request missing content");
  EXPECT_EQ(out.pairs, 1);
  EXPECT_EQ(api.hits, 0);
}

// Failures of the exchange itself become the turn's error, each with the "generate content: "
// prefix that the agent adds. A deliberate refusal is handled differently, as a final event, in
// the next test.
TEST(OpenAIModelTest, AnswerFailuresInsideATurn) {
  struct Case {
    int status;
    std::string reply, want;  // want: the start of the turn's failure
    // Set where the text after the prefix matters. For the 429 row it proves that a blank body
    // adds nothing, which a comparison of the start alone would miss.
    bool whole = false;       // want is the whole text
  };
  // The body of a failed status is quoted trimmed. Of several choices only the first counts: its
  // blank content is an error even though the second one has text. For malformed JSON the parser's
  // own detail is left unchecked.
  const Case cases[] = {
      {429, "   \n", "generate content: openai request failed: ", true},
      {500, "  {\"error\":\"rate limit\"}\n", "generate content: openai request failed: {\"error\":\"rate limit\"}", true},
      {200, R"({"choices":[{"message":{"content":" \n"}},{"message":{"content":"second"}}]})",
       "generate content: openai response missing content"},
      {200, R"({"choices":[{"message":{"content":null}}]})", "generate content: openai response missing content"},
      {200, "", "generate content: parse openai response: json: "},
      {200, "[]", "generate content: parse openai response: json: cannot decode array into openai response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    FakeOpenAI api;
    api.status = c.status;
    api.reply = c.reply;
    TurnResult turn = RunTurn(MustOpenAIAgent("", ""), genai::NewContentFromText("q", "user"));
    EXPECT_TRUE(turn.events.empty());
    ASSERT_EQ(turn.errors.size(), 1u);
    EXPECT_TRUE(turn.errors[0].Text().starts_with(c.want)) << turn.errors[0].Text();
    if (c.whole) {
      EXPECT_EQ(turn.errors[0].Text(), c.want);
    }
  }
}

// A model that gave no answer on purpose (a refusal, a content filter, a
// safety stop, a blocked prompt) or none at all ends the turn with a final
// event that says why, for the consumer to report; the answer's bytes are
// kept as they came.
TEST(HostedAgentTest, AnswersWithheldByTheModelEndTheTurnWithTheReason) {
  struct Case {
    const char* name;
    std::string provider, body;
    std::string want_text, want_code, want_message, want_finish;
  };
  // A refusal gives the code "refusal" with its text as the message, while a content filter gives
  // a code alone. Explanations of an unexpected JSON type are ignored and the answer stands. For
  // Gemini, SAFETY and RECITATION are content stops and set the code, but MAX_TOKENS is not, so
  // the cut answer is passed on with just its finish reason. The "no candidates" message appears
  // only when the prompt feedback gives neither code nor message.
  const Case cases[] = {
      {"refusal", "openai",
       R"({"choices":[{"message":{"role":"assistant","content":null,"refusal":"I can't help with that."},)"
       R"("finish_reason":"stop"}]})",
       "", "refusal", "I can't help with that.", "stop"},
      {"content filter", "openai",
       R"({"choices":[{"message":{"role":"assistant","content":null},"finish_reason":"content_filter"}]})", "",
       "content_filter", "", "content_filter"},
      {"no choices", "openai", R"({"choices":[]})", "", "", "openai response has no choices", ""},
      {"choices absent", "openai", R"({"object":"chat.completion"})", "", "", "openai response has no choices", ""},
      {"answer beside a null refusal", "openai",
       R"({"choices":[{"message":{"content":" ok ","refusal":null},"finish_reason":"stop"}]})", " ok ", "", "", "stop"},
      {"explanations of an unexpected type", "openai",
       R"({"choices":[{"message":{"content":"ok","refusal":{"kind":"none"}},"finish_reason":7}]})", "ok", "", "", ""},
      {"safety stop", "aistudio",
       R"({"candidates":[{"finishReason":"SAFETY","safetyRatings":[{"category":"HARM_CATEGORY_DANGEROUS_CONTENT",)"
       R"("probability":"HIGH","blocked":true}]}]})",
       "", "SAFETY", "", "SAFETY"},
      {"recitation", "aistudio",
       R"({"candidates":[{"content":{"role":"model","parts":[]},"finishReason":"RECITATION",)"
       R"("finishMessage":"Recites a source."}]})",
       "", "RECITATION", "Recites a source.", "RECITATION"},
      {"blocked prompt", "aistudio", R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"}})", "",
       "PROHIBITED_CONTENT", "", ""},
      {"no candidates", "aistudio", R"({"candidates":[]})", "", "", "gemini response has no candidates", ""},
      {"answer cut at its length", "aistudio",
       R"({"candidates":[{"content":{"parts":[{"text":"{\"a\""}]},"finishReason":"MAX_TOKENS"}]})", "{\"a\"", "", "",
       "MAX_TOKENS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer fake;
    fake.server().Post(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(c.body, "application/json");
    });
    // Both providers are pointed at the same server, so one loop body serves the rows of either.
    ScopedEnv openai_base(std::string(kOpenAIBaseURLVariable), fake.URL(""));
    ScopedEnv gemini_base(std::string(genai::kBaseURLVariable), fake.URL(""));
    agentfw::ModelPtr model = c.provider == "openai" ? agentfw::ModelPtr(*NewOpenAIModel("sk-test", "m"))
                                                     : *NewAIStudioModel(callctx::Context(), "k", "m");

    TurnResult turn = RunTurn(*New("r", "d", "", "", model), genai::NewContentFromText("q", "user"));

    ASSERT_TRUE(turn.errors.empty()) << turn.errors[0].Text();
    ASSERT_EQ(turn.events.size(), 1u);
    const agentfw::Event& event = *turn.events[0];
    EXPECT_TRUE(event.TurnComplete);
    // Content can be dereferenced even when the model said nothing, because the agent puts a text
    // content, possibly empty, on its final event.
    EXPECT_EQ(genai::VisibleText(*event.Content), c.want_text);
    EXPECT_EQ(event.ErrorCode, c.want_code);
    EXPECT_EQ(event.ErrorMessage, c.want_message);
    EXPECT_EQ(event.FinishReason, c.want_finish);
  }
}

TEST(OpenAIModelTest, FailedStatusesTravelWithTheError) {
  for (int status : {400, 401, 403, 404, 408, 429, 500, 503}) {
    SCOPED_TRACE(status);
    FakeOpenAI api;
    api.status = status;
    api.reply = R"({"error":{"message":"no"}})";
    // Sent with every status, so the check below shows that the status decides whether the pause
    // is kept.
    api.retry_after = "7";
    TurnResult turn = RunTurn(MustOpenAIAgent("", ""), genai::NewContentFromText("q", "user"));
    ASSERT_EQ(turn.errors.size(), 1u);
    EXPECT_EQ(turn.errors[0].Text(), R"(generate content: openai request failed: {"error":{"message":"no"}})");
    // The agent wraps the error with its prefix; the status must still be found through that
    // wrapping, since a consumer has no other way to learn it than parsing text.
    const auto* failed = errors::As<httpclient::StatusError>(turn.errors[0]);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->StatusCode(), status);
    // Only an overloaded server's wish to be left alone is kept.
    EXPECT_EQ(failed->RetryAfter(), status == 429 || status == 503 ? std::chrono::seconds(7) : milliseconds(0));
  }
}

// Surrounding white space has to go because a line break within a header value makes the request
// fail, as the last row of the next test shows.
TEST(HostedAgentTest, KeysAreTrimmed) {
  {
    // The inner block ends this server and its base URL setting before the Gemini half begins.
    FakeOpenAI api;
    RunTurn(MustOpenAIAgent("", "", " sk-test\r\n"), genai::NewContentFromText("q", "user"));
    EXPECT_EQ(api.authorization, "Bearer sk-test");
  }
  FakeServer fake;
  ScopedEnv base(std::string(genai::kBaseURLVariable), fake.URL(""));
  std::string key;
  fake.server().Post(R"(/v1beta/models/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    key = req.get_header_value("x-goog-api-key");
    res.set_content(R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})", "application/json");
  });
  auto agent = New("g", "d", "", "", *NewAIStudioModel(callctx::Context(), "\tAIza-key\n", "gemini"));
  TurnResult turn = RunTurn(*agent, genai::NewContentFromText("input", "user"));
  ASSERT_TRUE(turn.errors.empty()) << turn.errors[0].Text();
  EXPECT_EQ(key, "AIza-key");
}

// Each row breaks the exchange at a different point and expects one error and no event. The
// wording tells the points apart: "send openai request" until the response headers have arrived,
// "read openai response" after that.
TEST(OpenAIModelTest, DeadlineCancellationAndBadKeysEndTheExchange) {
  // Where the fake server stops answering: not at all, before it sends headers, or part way
  // through the body.
  enum class Stall { kNone, kHeaders, kBody };
  struct Case {
    const char* name;
    Stall stall;
    bool cancel;
    std::string key;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"never answered", Stall::kHeaders, false, "sk-test", "generate content: send openai request: Post \""},
      {"cancelled mid-request", Stall::kHeaders, true, "sk-test", "generate content: send openai request: Post \""},
      {"stalls in the body", Stall::kBody, false, "sk-test", "generate content: read openai response: Post \""},
      {"key with a line break inside", Stall::kNone, false, "sk-te\nst", "generate content: send openai request: Post \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer fake;
    ScopedEnv base(std::string(kOpenAIBaseURLVariable), fake.URL(""));
    // Atomic because the server's handler sets it while the canceller thread polls it.
    std::atomic<bool> arrived = false;
    fake.server().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
      arrived = true;
      if (c.stall == Stall::kHeaders) fake.Hold();
      if (c.stall != Stall::kBody) return;
      res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
        // Sends the 11 bytes of {"choices": first, so the client has its headers and the start of
        // a body before the stall begins.
        if (offset == 0) return sink.write("{\"choices\":", 11);
        fake.Hold();
        sink.done();
        return true;
      });
    });
    // Rows without a cancellation get a deadline of 300 ms, which ends the stalled ones. The row
    // with the bad key fails before any request arrives, so its deadline plays no part.
    auto [ctx, cancel] = c.cancel ? callctx::WithCancel(callctx::Context())
                                  : callctx::WithTimeout(callctx::Context(), milliseconds(300));
    std::thread canceller;
    if (c.cancel) {
      // Waits until the request has reached the server, so the cancellation hits an exchange in
      // progress and not one yet to start. The cancel function is moved into the thread, which is
      // its only user.
      canceller = std::thread([&arrived, cancel = std::move(cancel)]() mutable {
        while (!arrived) std::this_thread::sleep_for(milliseconds(5));
        cancel();
      });
    }
    TurnResult turn = RunTurn(MustOpenAIAgent("", "", c.key), genai::NewContentFromText("q", "user"), ctx);
    // A std::thread that is still joinable when destroyed terminates the process, and this one
    // refers to a local of the loop body. Rows without a canceller leave it not joinable.
    if (canceller.joinable()) canceller.join();

    EXPECT_TRUE(turn.events.empty());
    ASSERT_EQ(turn.errors.size(), 1u);
    const std::string text = turn.errors[0].Text();
    EXPECT_TRUE(text.starts_with(c.want_prefix)) << text;
    // The key is rejected on the client's side: the server sees nothing, and the error names the
    // header without quoting any of its value.
    if (c.stall == Stall::kNone) {
      EXPECT_FALSE(arrived);
      EXPECT_TRUE(text.ends_with("invalid header field value for \"Authorization\"")) << text;
      EXPECT_EQ(text.find("sk-te"), std::string::npos);
    } else {
      // The cause must remain recognisable beneath the prefixes, so that a consumer can tell a
      // cancelled run from one that ran out of time.
      EXPECT_TRUE(errors::Is(turn.errors[0], c.cancel ? callctx::Canceled() : callctx::DeadlineExceeded())) << text;
    }
  }
}

TEST(OpenAIModelTest, BaseUrlComesFromTheSettingAndIsChecked) {
  {
    FakeOpenAI api;  // sets the base URL with a trailing slash
    auto model = NewOpenAIModel("sk-test", "gpt-test");
    ASSERT_FALSE(Generate(**model, RequestWith({genai::NewContentFromText("q", "user")})).err);
    EXPECT_EQ(api.path, "/v1/chat/completions");
  }
  // Creating the model succeeds even with an unusable base URL; the error comes with the first
  // request and quotes the URL after the path was appended.
  ScopedEnv base(std::string(kOpenAIBaseURLVariable), "not a url");
  auto model = NewOpenAIModel("sk-test", "gpt-test");
  Generated out = Generate(**model, RequestWith({genai::NewContentFromText("q", "user")}));
  EXPECT_TRUE(out.err.Text().starts_with("create openai request: parse \"not a url/v1/chat/completions\": "))
      << out.err.Text();
}

TEST(OpenAIModelTest, NewOpenAIModelChecksKeyAndModel) {
  EXPECT_EQ(NewOpenAIModel(" \t", "gpt").error().Text(), "api_key is required for openai provider");
  EXPECT_EQ(NewOpenAIModel("k", " ").error().Text(), "model is required for openai provider");
  // With both values blank the key is reported, so the key is checked before the model.
  EXPECT_EQ(NewOpenAIModel(" ", " ").error().Text(), "api_key is required for openai provider");
  auto model = NewOpenAIModel(" k ", " gpt-4o ");
  ASSERT_TRUE(model.has_value());
  // The model name is trimmed only to test whether it is blank; the name itself keeps its spaces.
  EXPECT_EQ((*model)->Name(), " gpt-4o ");
}

TEST(HostedAgentTest, NewRequiresAModel) {
  EXPECT_EQ(New("a", "d", "", "", nullptr).error().Text(), "model is required");
}

TEST(HostedAgentTest, ModelFailureAndEmptyAnswer) {
  // Plays back a fixed list of texts and errors and records the request it was given, which shows
  // what the agent does without any provider's rules in between.
  class ScriptedModel final : public agentfw::Model {
   public:
    explicit ScriptedModel(std::vector<std::pair<std::string, errors::Error>> script) : script_(std::move(script)) {}
    agentfw::ResponseStream GenerateContent(const callctx::Context&, const agentfw::LLMRequest& req, bool stream) override {
      seen = req;
      seen_stream = stream;
      // The stream refers to this model and not to a copy, so the model has to outlive it; the
      // test's shared pointer sees to that.
      return agentfw::ResponseStream([this](const agentfw::ResponseStream::Yield& yield) {
        for (const auto& [text, err] : script_) {
          auto response = std::make_shared<agentfw::LLMResponse>();
          // An empty text leaves the response without content, a case the agent has to pass over
          // when it gathers the answer.
          if (!text.empty()) response->Content = genai::NewContentFromText(text, "model");
          // Honours the consumer's wish to stop: the agent returns false on an error, so in the
          // "failure after text" row the entry "c" is not played.
          if (!yield(err ? nullptr : response, err)) return;
        }
      });
    }
    std::string Name() const override { return "scripted"; }
    agentfw::LLMRequest seen;
    // Starts as true so that finding it false proves the agent passed the flag itself.
    bool seen_stream = true;

   private:
    std::vector<std::pair<std::string, errors::Error>> script_;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, errors::Error>> script;
    std::string want_text, want_error;
  };
  // Texts of several responses are joined into one answer. A failure discards what came before it,
  // so "a" does not surface. A model that yields no text still gets a final event, with one empty
  // part; treating blank content as an error is the OpenAI adapter's rule, not the agent's.
  const Case cases[] = {
      {"texts accumulate", {{"a", {}}, {"", {}}, {"b", {}}}, "ab", ""},
      {"no text", {{"", {}}}, "", ""},
      {"failure after text", {{"a", {}}, {"", errors::New("boom")}, {"c", {}}}, "", "generate content: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = std::make_shared<ScriptedModel>(c.script);
    auto agent = New("a", "d", "", "", model);
    TurnResult turn = RunTurn(*agent, genai::NewContentFromText("q", "user"));
    // The agent fills in the name reported by the model.
    EXPECT_EQ(model->seen.Model, "scripted");
    EXPECT_FALSE(model->seen_stream);
    ASSERT_TRUE(model->seen.Config.has_value());
    // Without instructions the config is present but its system instruction stays unset, not set
    // to an empty text.
    EXPECT_FALSE(model->seen.Config->SystemInstruction.has_value());
    ASSERT_EQ(model->seen.Contents.size(), 1u);
    if (!c.want_error.empty()) {
      EXPECT_TRUE(turn.events.empty());
      ASSERT_EQ(turn.errors.size(), 1u);
      EXPECT_EQ(turn.errors[0].Text(), c.want_error);
      continue;
    }
    ASSERT_EQ(turn.events.size(), 1u);
    ASSERT_EQ(turn.events[0]->Content->Parts.size(), 1u);
    EXPECT_EQ(turn.events[0]->Content->Parts[0].Text, c.want_text);
  }
}

TEST(AIStudioModelTest, TurnPostsToGenerateContentWithTheKeyInAHeader) {
  FakeServer fake;
  ScopedEnv base(std::string(genai::kBaseURLVariable), fake.URL(""));
  std::string target, key, body;
  fake.server().Post(R"(/v1beta/models/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    target = req.target;
    key = req.get_header_value("x-goog-api-key");
    body = req.body;
    // The first candidate splits its answer over two parts, which must be joined to {"ok":true}.
    // The second candidate must not contribute.
    res.set_content(R"({"candidates":[{"content":{"role":"model","parts":[{"text":"{\"ok\""},{"text":":true}"}]}},)"
                    R"({"content":{"parts":[{"text":"ignored"}]}}]})",
                    "application/json");
  });
  auto model = NewAIStudioModel(callctx::Context(), "AIza-key", "gemini-2.5-flash");
  ASSERT_TRUE(model.has_value()) << model.error().Text();
  EXPECT_EQ((*model)->Name(), "gemini-2.5-flash");
  auto agent = New("g", "d", "local", "global", *model);

  TurnResult turn = RunTurn(*agent, genai::NewContentFromText("input", "user"));

  ASSERT_TRUE(turn.errors.empty()) << turn.errors[0].Text();
  EXPECT_EQ(target, "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(key, "AIza-key");
  // The whole body is compared, so a field that is added or reordered shows up here. The system
  // instruction travels beside the contents, not as one of them.
  EXPECT_EQ(body, R"({"contents":[{"role":"user","parts":[{"text":"input"}]}],)"
                  R"("systemInstruction":{"role":"user","parts":[{"text":"global\n\nlocal"}]}})");
  ASSERT_EQ(turn.events.size(), 1u);
  EXPECT_EQ(turn.events[0]->Content->Parts[0].Text, "{\"ok\":true}");
}

TEST(AIStudioModelTest, CreationChecksModelAndKey) {
  // Both variables are unset first; a key in the environment of the test run would otherwise stand
  // in for the blank one and hide the error expected below.
  ScopedEnv google("GOOGLE_API_KEY", std::nullopt);
  ScopedEnv gemini("GEMINI_API_KEY", std::nullopt);
  EXPECT_EQ(NewAIStudioModel(callctx::Context(), "k", " ").error().Text(), "model is required for aistudio provider");
  EXPECT_EQ(NewAIStudioModel(callctx::Context(), "  ", "gemini").error().Text(),
            "create gemini model: api key is required for Google AI backend");
  // With a key in the environment, the same kind of blank argument is accepted.
  ScopedEnv from_env("GEMINI_API_KEY", "env-key");
  EXPECT_TRUE(NewAIStudioModel(callctx::Context(), " ", "gemini").has_value());
}

// A failed Gemini request ends in the same error type as a failed OpenAI one, so a consumer can
// read the status without knowing the provider. The text is put together from the code, message
// and status fields of the JSON body.
TEST(AIStudioModelTest, StatusErrorsCarryTheStatusCode) {
  FakeServer fake;
  ScopedEnv base(std::string(genai::kBaseURLVariable), fake.URL(""));
  fake.server().Post(R"(/v1beta/models/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content(R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})",
                    "application/json");
  });
  auto agent = New("g", "d", "", "", *NewAIStudioModel(callctx::Context(), "k", "gemini"));
  TurnResult turn = RunTurn(*agent, genai::NewContentFromText("input", "user"));
  ASSERT_EQ(turn.errors.size(), 1u);
  EXPECT_EQ(turn.errors[0].Text(), "generate content: Error 503, Message: The model is overloaded., Status: UNAVAILABLE");
  const auto* failed = errors::As<httpclient::StatusError>(turn.errors[0]);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->StatusCode(), 503);
}

// A proxy or error page that echoes the request, or the code-host token,
// never puts a credential in the error, and a huge answer is quoted cut.
TEST(HostedAgentTest, FailedAnswersQuoteNoCredentialAndAreCut) {
  const std::string key = "sk-live-0123456789abcdef";
  const std::string host_token = "ghp_hosttoken0123456789";
  auto secrets = std::make_shared<redact::Secrets>();
  // Only the host token is registered for withholding. The provider key is not, so its absence
  // from the errors is checked without help from this list.
  secrets->Withhold({host_token});
  // The scope travels in the context, which therefore has to be handed to the turn below.
  const callctx::Context run = redact::WithScope(callctx::Context(), redact::Scope{secrets, nullptr});
  struct Case {
    std::string name, body;
    size_t most_bytes;
  };
  // In the last row the key fills bytes 8180 to 8203 of the body, so a cut between those positions
  // would leave just the front part of it. The limits leave room for the prefixes that are put
  // before the quoted body.
  const Case cases[] = {
      {"echoed headers", "POST /v1 HTTP/1.1\r\nAuthorization: Bearer " + key + "\r\nx-goog-api-key: " + key, 200},
      {"host token", "{\"error\":{\"message\":\"bad " + host_token + "\"}}", 200},
      {"16 MB", std::string(16 << 20, 'e'), 8300},
      {"key across the cut", std::string(8180, 'a') + key + std::string(100, 'b'), 8300},
  };
  for (const Case& c : cases) {
    FakeServer fake;
    fake.server().Post(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 502;
      res.set_content(c.body, "text/plain");
    });
    ScopedEnv openai_base(std::string(kOpenAIBaseURLVariable), fake.URL(""));
    ScopedEnv gemini_base(std::string(genai::kBaseURLVariable), fake.URL(""));
    for (std::string provider : {"openai", "aistudio"}) {
      SCOPED_TRACE(c.name + " " + provider);
      agentfw::ModelPtr model = provider == "openai" ? agentfw::ModelPtr(*NewOpenAIModel(key, "m"))
                                                     : *NewAIStudioModel(run, key, "m");
      TurnResult turn = RunTurn(*New("r", "d", "", "", model), genai::NewContentFromText("q", "user"), run);
      ASSERT_EQ(turn.errors.size(), 1u);
      const std::string text = turn.errors[0].Text();
      EXPECT_LE(text.size(), c.most_bytes);
      for (const std::string& secret : {key, host_token}) {
        // Searching for the first 8 characters also finds a credential that was cut short. The
        // failure message prints at most 300 bytes because the error may be long.
        EXPECT_EQ(text.find(secret.substr(0, 8)), std::string::npos) << text.substr(0, 300);
      }
    }
  }
}

}  // namespace
}  // namespace kavenor::hostedagent
