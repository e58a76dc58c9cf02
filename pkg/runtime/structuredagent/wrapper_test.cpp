/*
 * These tests drive the structured wrapper around a scripted inner agent and check what goes in,
 * what comes out and what is logged. Most go through Harness, which runs the wrapper in a runner
 * over an in-memory session and sorts the results into events and errors. The scripted agent
 * records its view of each run in a shared Seen, so a test can compare the prompts and count the
 * attempts. The prompt builder, the output collector and the log helpers are also called directly,
 * without a runner.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/agentfw/logging.hpp"
#include "pkg/agentfw/runner.hpp"
#include "pkg/runtime/structuredagent/internal.hpp"
#include "pkg/runtime/structuredagent/structuredagent.hpp"

namespace kavenor::structuredagent {
namespace {

using Strings = std::vector<std::string>;

// One pair a scripted agent emits.
struct Step {
  std::string text{};
  bool partial = false;
  bool turn_complete = false;
  // Becomes the Thought flag of the emitted part; the tests expect such text to count neither as
  // answer nor as input.
  bool thought = false;
  // When set, the run yields a null event with this error and stops, so the other fields of the
  // step and any later steps are not used.
  std::string error{};
  bool absent = false;  // a null event
};
using Script = std::vector<Step>;

// A complete reply in a single event: not partial, and closing the turn itself.
Script Answer(std::string text) { return {Step{.text = std::move(text), .turn_complete = true}}; }

// What the scripted agent saw on each run.
struct Seen {
  // Its length doubles as the run counter that picks the next script, so exactly one entry must be
  // added on each run.
  Strings prompts;
  Strings roles;
  Strings invocation_ids;
  // Raw pointers here and in agents serve identity checks; they do not keep the objects alive.
  std::vector<agentfw::Session*> sessions;
  std::vector<agentfw::Agent*> agents;
};

// A function agent that plays runs[i] on its i-th run (the last one repeats).
agentfw::AgentPtr ScriptedAgent(std::vector<Script> runs, std::shared_ptr<Seen> seen, std::string name = "Inner",
                                std::string description = "scripted") {
  auto agent = agentfw::New({
      .Name = std::move(name),
      .Description = std::move(description),
      .Run =
          [runs = std::move(runs), seen](const agentfw::InvocationContextPtr& ctx, const agentfw::EventYield& yield) {
            // Taken before this run is recorded, so the size is the number of earlier runs. With
            // two scripts the third run gets min(2, 1) = 1, the last one again. The list must hold
            // at least one script, because size() - 1 would wrap around on an empty one.
            const size_t index = std::min(seen->prompts.size(), runs.size() - 1);
            // Missing user content is stored as an empty string, which keeps the lists in Seen the
            // same length and index i pointing at the same run in each.
            seen->prompts.push_back(ctx->UserContent() ? genai::VisibleText(*ctx->UserContent()) : "");
            seen->roles.push_back(ctx->UserContent() ? ctx->UserContent()->Role : "");
            seen->invocation_ids.push_back(ctx->InvocationID());
            seen->sessions.push_back(ctx->Session().get());
            seen->agents.push_back(ctx->Agent().get());
            for (const Step& step : runs[index]) {
              if (!step.error.empty()) {
                yield(nullptr, errors::New(step.error));
                return;
              }
              // Stays null for an absent step, which is then yielded without an error: the case of
              // an agent that emits nothing usable.
              agentfw::EventPtr event;
              if (!step.absent) {
                event = agentfw::NewEvent(ctx->InvocationID());
                genai::Part part = genai::Part::FromText(step.text);
                part.Thought = step.thought;
                event->Content = genai::Content{.Role = std::string(genai::kRoleModel), .Parts = {part}};
                event->Partial = step.partial;
                event->TurnComplete = step.turn_complete;
              }
              // A false result means the consumer wants no more events, so the script must end
              // here instead of calling yield again.
              if (!yield(event, errors::Error())) return;
            }
          },
  });
  EXPECT_TRUE(agent.has_value());
  return *agent;
}

agentfw::AgentPtr MustWrap(agentfw::AgentPtr agent, std::vector<Option> opts = {}) {
  auto wrapper = NewAgent(std::move(agent), std::move(opts));
  // The streamed text is evaluated only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(wrapper.has_value()) << wrapper.error().Text();
  return *wrapper;
}

struct Outcome {
  std::vector<agentfw::EventPtr> events;
  std::vector<errors::Error> errors;
  // Gives the first error, or an empty string if there was none, so comparing it with an expected
  // message also fails when the run unexpectedly succeeds.
  std::string ErrorText() const { return errors.empty() ? "" : errors.front().Text(); }
};

// Runs agent once through a runner in a fresh in-memory session.
struct Harness {
  std::shared_ptr<agentfw::SessionService> service = agentfw::NewInMemorySessionService();
  // Must stay below service, since members are initialised in declaration order and this
  // initialiser uses it.
  agentfw::SessionPtr session = service->Create(callctx::Context(), {"kavenor", "kavenor-user", "", {}}).value();

  Outcome Run(const agentfw::AgentPtr& agent, genai::Content message, callctx::Context ctx = callctx::Context()) {
    Outcome outcome;
    auto runner = agentfw::Runner::New({"kavenor", agent, service}).value();
    runner.Run(std::move(ctx), "kavenor-user", session->ID(), std::move(message))
        .ForEach([&](const agentfw::EventPtr& event, const errors::Error& err) {
          if (err) {
            outcome.errors.push_back(err);
          } else {
            outcome.events.push_back(event);
          }
          // Keeps the iteration going after an error too, so anything emitted later would still
          // show up in the outcome.
          return true;
        });
    return outcome;
  }
  Outcome Run(const agentfw::AgentPtr& agent, std::string input) {
    return Run(agent, genai::NewContentFromText(std::move(input), genai::kRoleUser));
  }
};

std::string ReadGolden(const std::string& name) {
  // Binary mode keeps line endings untouched, because the prompts are compared byte for byte.
  std::ifstream in(std::string(KAVENOR_TESTDATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  // A file that cannot be opened leaves the buffer empty; this check reports it by name and not
  // just as a puzzling prompt mismatch.
  EXPECT_FALSE(buffer.str().empty()) << name;
  return buffer.str();
}

// The fixed start of an output failure. Tests append the specific cause after the last newline and
// compare the whole text, so a change in the wording or order of the wrapped errors shows up here.
const std::string kOutputFailureHead =
    "validate structured output: structured output schema validation error\n"
    "structured I/O schema validation error\n";
const std::string kInputFailureHead =
    "validate structured input: structured input schema validation error\n"
    "structured I/O schema validation error\n";

TEST(NewAgentTest, NamesDescriptionsAndRefusals) {
  struct Case {
    std::string inner_name;
    std::string inner_description;
    std::string want_name;
    std::string want_description;
  };
  // The wrapper's name is the trimmed inner name plus a suffix, and its description is trimmed as
  // well. When nothing is left after trimming, as in the last row, fixed defaults take over and no
  // suffix is added.
  const std::vector<Case> cases = {
      {"Reviewer", "reviews", "Reviewer_structured", "reviews"},
      {"  Reviewer \n", "  reviews\t", "Reviewer_structured", "reviews"},
      {" ", "", "StructuredWrappedAgent", "Structured I/O wrapper around an agentfw agent."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner_name);
    auto inner = ScriptedAgent({Answer("{}")}, std::make_shared<Seen>(), c.inner_name, c.inner_description);
    agentfw::AgentPtr wrapper = MustWrap(inner);
    EXPECT_EQ(wrapper->Name(), c.want_name);
    EXPECT_EQ(wrapper->Description(), c.want_description);
    EXPECT_EQ(wrapper->SubAgents(), std::vector<agentfw::AgentPtr>{inner});
    // The lookup uses the untrimmed name, since the inner agent keeps the name it was created
    // with.
    EXPECT_EQ(wrapper->FindAgent(c.inner_name), inner.get());
    EXPECT_EQ(dynamic_cast<agentfw::Closer*>(wrapper.get()), nullptr);
  }

  struct Refusal {
    std::vector<Option> opts;
    std::string want_prefix;
  };
  // Construction fails on a bad schema, before any run. The last row breaks both schemas and
  // expects the input one to be reported, which fixes the order of the checks.
  const std::vector<Refusal> refusals = {
      {{WithInputSchema("{\"type\": 7}")}, "input schema invalid: "},
      {{WithOutputSchema("not json")}, "output schema invalid: json: "},
      {{WithInputSchema("[}"), WithOutputSchema("[}")}, "input schema invalid: "},
  };
  for (const Refusal& r : refusals) {
    auto got = NewAgent(ScriptedAgent({Answer("{}")}, std::make_shared<Seen>()), r.opts);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Text().starts_with(r.want_prefix)) << got.error().Text();
  }
  auto absent = NewAgent(nullptr);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().Text(), "wrapped agent is required");
}

// Both option sets are compared with the same golden file, which is what shows that blank options
// change nothing.
TEST(PromptTest, WrappedAgentGetsThePromptBytesAsItsOwnInvocation) {
  // Blank schema options and absent options leave the defaults in place.
  const std::vector<std::vector<Option>> option_sets = {
      {},
      {WithInputSchema(" \n "), Option(), WithOutputSchema("")},
  };
  for (const std::vector<Option>& opts : option_sets) {
    auto seen = std::make_shared<Seen>();
    auto inner = ScriptedAgent({Answer("{\"output\":\"ok\"}")}, seen);
    Harness harness;
    // The message has whitespace around the JSON, so the golden comparison also covers how the
    // wrapper treats it.
    Outcome outcome = harness.Run(MustWrap(inner, opts), "\n  {\"input\":\"hello\"}  \n");
    ASSERT_TRUE(outcome.errors.empty()) << outcome.ErrorText();
    ASSERT_EQ(seen->prompts.size(), 1u);
    EXPECT_EQ(seen->prompts[0], ReadGolden("prompt_default.golden"));
    EXPECT_EQ(seen->roles[0], "user");
    // The inner agent must find itself in its context, not the wrapper, while the session and the
    // invocation ID below stay those of the outer run.
    EXPECT_EQ(seen->agents[0], inner.get());
    EXPECT_EQ(seen->sessions[0], harness.session.get());
    EXPECT_EQ(seen->invocation_ids[0], outcome.events.at(0)->InvocationID);
  }
}

// The input and the instruction contain template markers, and the instruction also has characters
// that HTML escaping would alter. A second expansion or an escaping step would therefore make the
// result differ from plain insertion.
TEST(PromptTest, SystemInstructionLeadsAndPlaceholdersInValuesStayLiteral) {
  const std::string prompt = buildPrompt({
      .Input = "{\"input\":\"a\\tb {{ end }}\"}",
      .InputSchema = kDefaultInputSchema,
      .OutputSchema = kDefaultOutputSchema,
      .SystemInstruction = "Review <carefully> & \"quote\".\n{{ .Input }}",
  });
  EXPECT_EQ(prompt, ReadGolden("prompt_instruction.golden"));
}

TEST(WrapperRunTest, AsksAgainWithTheSamePromptWhileRetriesRemain) {
  const std::string kValid = "{\"output\":\"ok\"}";
  const std::string kNoJSON = "extract output JSON: no JSON object found at byte start or line start";
  struct Case {
    std::string name;
    std::vector<Option> opts;
    std::vector<Script> runs;
    size_t want_runs;
    std::string want_error;  // empty: kValid is answered
  };
  // Retries come on top of the first attempt: the default of one gives at most two runs, three
  // give up to four, and a negative count still gives one. Rows with a single script rely on its
  // repetition to fail the same way on the second run.
  const std::vector<Case> cases = {
      {"valid first answer", {}, {Answer(kValid)}, 1, ""},
      {"prose then valid", {}, {Answer("Let me look."), Answer(kValid)}, 2, ""},
      {"two answers without JSON", {}, {Answer("Let me look.")}, 2, kOutputFailureHead + kNoJSON},
      {"two answers off the schema",
       {},
       {Answer("{\"output\": 1}")},
       2,
       kOutputFailureHead + "output does not match schema: <root>: Failed to validate against schema associated "
                            "with property name 'output'.; <root>[output]: Value type not permitted by 'type' "
                            "constraint."},
      {"negative retries ask once",
       {WithOutputValidationRetries(-1)},
       {Answer("no"), Answer(kValid)},
       1,
       kOutputFailureHead + kNoJSON},
      {"more retries",
       {WithOutputValidationRetries(3)},
       {Answer("a"), Answer("b"), Answer("c"), Answer(kValid)},
       4,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto seen = std::make_shared<Seen>();
    Harness harness;
    Outcome outcome = harness.Run(MustWrap(ScriptedAgent(c.runs, seen), c.opts), "{\"input\":\"x\"}");
    EXPECT_EQ(seen->prompts.size(), c.want_runs);
    // Starts at the second run and compares each with the first: a retry carries no hint of what
    // was wrong and stays in the same session and invocation.
    for (size_t i = 1; i < seen->prompts.size(); ++i) {
      EXPECT_EQ(seen->prompts[i], seen->prompts[0]);
      EXPECT_EQ(seen->sessions[i], harness.session.get());
      EXPECT_EQ(seen->invocation_ids[i], seen->invocation_ids[0]);
    }
    if (c.want_error.empty()) {
      ASSERT_TRUE(outcome.errors.empty()) << outcome.ErrorText();
      // The two events are the answer and the closing turn marker; rejected answers from earlier
      // attempts must not appear among them.
      ASSERT_EQ(outcome.events.size(), 2u);
      EXPECT_EQ(genai::VisibleText(*outcome.events[0]->Content), kValid);
    } else {
      EXPECT_TRUE(outcome.events.empty());
      ASSERT_EQ(outcome.errors.size(), 1u);
      EXPECT_EQ(outcome.ErrorText(), c.want_error);
      // The error must match both the output-specific sentinel and the general one, so callers can
      // test for either.
      EXPECT_TRUE(errors::Is(outcome.errors[0], ErrOutputSchemaValidation()));
      EXPECT_TRUE(errors::Is(outcome.errors[0], ErrSchemaValidation()));
    }
  }
}

TEST(WrapperRunTest, SuccessEmitsTheObjectAsWrittenThenTurnComplete) {
  auto seen = std::make_shared<Seen>();
  // Without the thought, the pieces join to "Sure:\n{ \"output\" : \"x\" }\n```". The object
  // begins at a line start, is split across two events and is followed by a fence, so extraction
  // has to work on the joined text.
  Script inner_events = {
      Step{.text = "thinking", .thought = true},
      Step{.text = "Sure:\n{ \"output\" :", .partial = true},
      Step{.text = " \"x\" }\n```", .partial = true},
  };
  agentfw::AgentPtr wrapper = MustWrap(ScriptedAgent({inner_events}, seen));
  Harness harness;
  Outcome outcome = harness.Run(wrapper, "{\"input\":\"x\"}");
  ASSERT_TRUE(outcome.errors.empty()) << outcome.ErrorText();
  ASSERT_EQ(outcome.events.size(), 2u);
  const agentfw::EventPtr& answer = outcome.events[0];
  ASSERT_TRUE(answer->Content.has_value());
  EXPECT_EQ(answer->Content->Role, "model");
  ASSERT_EQ(answer->Content->Parts.size(), 1u);
  // The odd spacing inside the braces must survive, which rules out parsing the object and writing
  // it out again.
  EXPECT_EQ(answer->Content->Parts[0].Text, "{ \"output\" : \"x\" }");
  EXPECT_EQ(answer->Author, "Inner_structured");
  EXPECT_FALSE(answer->Partial);
  // The answer does not close the turn itself; the separate, content-free event after it does.
  EXPECT_FALSE(answer->TurnComplete);
  EXPECT_TRUE(outcome.events[1]->TurnComplete);
  EXPECT_FALSE(outcome.events[1]->Content.has_value());
  EXPECT_NE(outcome.events[0]->ID, outcome.events[1]->ID);
}

TEST(WrapperRunTest, InputMustMatchTheInputSchema) {
  struct Case {
    std::string name;
    genai::Content input;
    std::string want_error;  // a prefix when it ends with ": "
  };
  // The rows cover input that is blank, has no parts, is valid JSON of the wrong shape, or is not
  // JSON. In the last one the JSON would match the schema, but it sits in a thought part and so
  // counts as empty.
  const std::vector<Case> cases = {
      {"blank", genai::NewContentFromText(" \n\t", "user"), kInputFailureHead + "input is empty"},
      {"no user content parts", genai::Content{.Role = "user", .Parts = {}}, kInputFailureHead + "input is empty"},
      {"off the schema", genai::NewContentFromText("{\"in\":\"x\"}", "user"),
       kInputFailureHead + "input does not match schema: <root>: Missing required property 'input'."},
      {"not JSON", genai::NewContentFromText("review this", "user"), kInputFailureHead + "validate input schema: "},
      {"thought part only", genai::Content{.Role = "user", .Parts = {{.Text = "{\"input\":\"x\"}", .Thought = true}}},
       kInputFailureHead + "input is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto seen = std::make_shared<Seen>();
    Harness harness;
    Outcome outcome = harness.Run(MustWrap(ScriptedAgent({Answer("{}")}, seen)), c.input);
    // Bad input has to be refused before the inner agent is started, and unlike bad output it is
    // not retried.
    EXPECT_TRUE(seen->prompts.empty());
    EXPECT_TRUE(outcome.events.empty());
    ASSERT_EQ(outcome.errors.size(), 1u);
    // A trailing ": " marks rows where the detail that follows is left open, so only the beginning
    // is compared.
    if (c.want_error.ends_with(": ")) {
      EXPECT_TRUE(outcome.ErrorText().starts_with(c.want_error)) << outcome.ErrorText();
    } else {
      EXPECT_EQ(outcome.ErrorText(), c.want_error);
    }
    EXPECT_TRUE(errors::Is(outcome.errors[0], ErrInputSchemaValidation()));
    EXPECT_TRUE(errors::Is(outcome.errors[0], ErrSchemaValidation()));
    EXPECT_FALSE(errors::Is(outcome.errors[0], ErrOutputSchemaValidation()));
  }
}

TEST(WrapperRunTest, InputOfSeveralPartsIsTheirConcatenationWithoutThoughts) {
  auto seen = std::make_shared<Seen>();
  Harness harness;
  // Neither visible half is valid JSON alone. Joined without a separator they give {"input":"x"},
  // while the thought between them would break it.
  genai::Content input{
      .Role = "user",
      .Parts = {{.Text = "{\"input\":"}, {.Text = "ignored", .Thought = true}, {.Text = ""}, {.Text = "\"x\"}"}}};
  Outcome outcome = harness.Run(MustWrap(ScriptedAgent({Answer("{\"output\":\"y\"}")}, seen)), input);
  ASSERT_TRUE(outcome.errors.empty()) << outcome.ErrorText();
  ASSERT_EQ(seen->prompts.size(), 1u);
  EXPECT_TRUE(seen->prompts[0].ends_with("\tInput JSON:\n{\"input\":\"x\"}\n"));
}

TEST(WrapperRunTest, WrappedAgentErrorsPassUnchanged) {
  struct Case {
    std::string name;
    std::vector<Script> runs;
    size_t want_runs;
  };
  // An error from the inner agent ends the turn and is not retried. In the second row the retry
  // comes from the missing JSON of run one; the error then stops run two. In the first row the
  // partial text already received is discarded.
  const std::vector<Case> cases = {
      {"first run", {{Step{.text = "part", .partial = true}, Step{.error = "model unavailable (503)"}}}, 1},
      {"second run", {Answer("no json"), {Step{.error = "model unavailable (503)"}}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto seen = std::make_shared<Seen>();
    Harness harness;
    Outcome outcome = harness.Run(MustWrap(ScriptedAgent(c.runs, seen)), "{\"input\":\"x\"}");
    EXPECT_EQ(seen->prompts.size(), c.want_runs);
    EXPECT_TRUE(outcome.events.empty());
    // Full equality, not a prefix match: the wrapper may not add context of its own to this error.
    EXPECT_EQ(outcome.ErrorText(), "model unavailable (503)");
  }
}

TEST(WrapperRunTest, OversizedAnswerFailsTheTurn) {
  auto seen = std::make_shared<Seen>();
  Harness harness;
  // One byte past the limit of 1048576. The single run expected below shows that an oversized
  // answer is fatal and does not use up a retry.
  const std::string big(kDefaultMaxAccumulatedOutputBytes + 1, 'x');
  Outcome outcome = harness.Run(MustWrap(ScriptedAgent({Answer(big)}, seen)), "{\"input\":\"x\"}");
  EXPECT_EQ(outcome.ErrorText(), "accumulated output exceeds limit: 1048576 bytes");
  EXPECT_EQ(seen->prompts.size(), 1u);
}

TEST(CollectWrappedOutputTest, EventRules) {
  // Two halves of 524288 bytes reach the limit exactly and are accepted; one extra byte in the
  // second half is refused. This shows the limit applies to the running total, not to each event.
  const auto half = static_cast<size_t>(kDefaultMaxAccumulatedOutputBytes / 2);
  struct Case {
    std::string name;
    Script events;
    std::string want_output;
    // Counts the non-null events up to and including the one that completes the turn. In the
    // absent-event row, three steps give 2.
    int want_inner;
    // Counts those of them with visible text, so a thought or a bare turn marker raises the other
    // count but not this one.
    int want_text;
    bool want_turn_complete;
    std::string want_error;
  };
  // A non-partial event with text that completes the turn replaces what was gathered; other text
  // is appended. Completion also ends the collection, so later steps leave no trace in text or
  // counts.
  const std::vector<Case> cases = {
      {"final event replaces partials",
       {{.text = "{\"a\"", .partial = true},
        {.text = ":1}", .partial = true},
        {.text = "{\"b\":2}", .turn_complete = true},
        {.text = "after"}},
       "{\"b\":2}",
       3,
       3,
       true,
       ""},
      {"partials alone are joined",
       {{.text = "ab", .partial = true}, {.text = "cd", .partial = true}},
       "abcd",
       2,
       2,
       false,
       ""},
      {"non-partial pieces are joined too", {{.text = "ab"}, {.text = "cd"}}, "abcd", 2, 2, false, ""},
      {"turn complete without text ends it",
       {{.text = "ab", .partial = true}, {.turn_complete = true}, {.text = "late", .turn_complete = true}},
       "ab",
       2,
       1,
       true,
       ""},
      {"partial turn complete is appended and ends it",
       {{.text = "ab", .partial = true}, {.text = "cd", .partial = true, .turn_complete = true}, {.text = "late"}},
       "abcd",
       2,
       2,
       true,
       ""},
      {"absent events and thoughts carry no text",
       {{.absent = true}, {.text = "hmm", .thought = true}, {.text = "ab"}},
       "ab",
       2,
       1,
       false,
       ""},
      {"partials up to the limit",
       {{.text = std::string(half, 'a'), .partial = true}, {.text = std::string(half, 'b'), .partial = true}},
       std::string(half, 'a') + std::string(half, 'b'),
       2,
       2,
       false,
       ""},
      {"one byte over the limit",
       {{.text = std::string(half, 'a'), .partial = true}, {.text = std::string(half + 1, 'b'), .partial = true}},
       "",
       0,
       0,
       false,
       "accumulated output exceeds limit: 1048576 bytes"},
      {"final answer over the limit",
       {{.text = std::string(kDefaultMaxAccumulatedOutputBytes + 1, 'a'), .turn_complete = true}},
       "",
       0,
       0,
       false,
       "accumulated output exceeds limit: 1048576 bytes"},
      {"error", {{.text = "ab"}, {.error = "stream broke"}}, "", 0, 0, false, "stream broke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto seen = std::make_shared<Seen>();
    agentfw::AgentPtr agent = ScriptedAgent({c.events}, seen);
    // No runner is involved, so the context names just the agent.
    auto ctx = agentfw::NewInvocationContext({.Agent = agent});
    auto got = collectWrappedOutput(*agent, ctx, kDefaultMaxAccumulatedOutputBytes);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want_error);
      // Failed collections have no result to inspect; the zeros and false in those rows are
      // fillers.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->output, c.want_output);
    EXPECT_EQ(got->innerEventCount, c.want_inner);
    EXPECT_EQ(got->textEventCount, c.want_text);
    EXPECT_EQ(got->sawTurnComplete, c.want_turn_complete);
  }
}

// Only what the wrapper emits is stored; state the wrapped agent asks for
// on its own events is dropped with them, while direct writes to the live
// state stay.
TEST(WrapperRunTest, OnlyTheWrappersEventsReachTheSession) {
  auto agent = agentfw::New({
      .Name = "Inner",
      .Run =
          [](const agentfw::InvocationContextPtr& ctx, const agentfw::EventYield& yield) {
            (void)ctx->Session()->State().Set("acp_session", {{"session_id", "s-1"}});
            agentfw::EventPtr event = agentfw::NewEvent(ctx->InvocationID());
            event->Content = genai::NewContentFromText("{\"output\":\"ok\"}", genai::kRoleModel);
            event->TurnComplete = true;
            // Travels with the event and would be applied when that event is stored. The wrapper
            // consumes the event, so this key must be missing afterwards.
            event->Actions.StateDelta["acp_plan"] = nlohmann::json::array();
            yield(event, errors::Error());
          },
  });
  ASSERT_TRUE(agent.has_value());
  Harness harness;
  Outcome outcome = harness.Run(MustWrap(*agent), "{\"input\":\"x\"}");
  ASSERT_TRUE(outcome.errors.empty()) << outcome.ErrorText();
  const agentfw::StateMap state = harness.session->State().All();
  EXPECT_TRUE(state.contains("acp_session"));
  EXPECT_FALSE(state.contains("acp_plan"));
  Strings authors;
  for (const agentfw::EventPtr& event : harness.session->Events()) authors.push_back(event->Author);
  // The stored history is the user message, the answer and the turn marker. An author of "Inner"
  // would mean that a raw inner event had leaked through.
  EXPECT_EQ(authors, (Strings{"user", "Inner_structured", "Inner_structured"}));
}

class RecordingHandler final : public agentfw::Handler {
 public:
  // Debug has to be enabled, since every record this test expects is at that level.
  bool Enabled(agentfw::Level level) const override { return level >= agentfw::Level::kDebug; }
  void Handle(const agentfw::Record& record) override {
    // Guards appends from concurrent log calls. The test reads records without the lock, after the
    // run has returned.
    std::lock_guard lock(mu_);
    records.push_back(record);
  }
  std::vector<agentfw::Record> records;

 private:
  std::mutex mu_;
};

TEST(WrapperRunTest, LogsEachStepThroughTheContextLogger) {
  auto handler = std::make_shared<RecordingHandler>();
  callctx::Context ctx = agentfw::WithLogger(callctx::Context(), agentfw::Logger(handler));
  Harness harness;
  // 413 bytes without any JSON: long enough to be cut in the log preview and certain to fail
  // validation on both attempts. Being partial, the event also leaves the turn open, which
  // triggers the synthetic turn_complete message.
  std::string long_answer = "Let me look: " + std::string(400, 'z');
  Outcome outcome =
      harness.Run(MustWrap(ScriptedAgent({{Step{.text = long_answer, .partial = true}}}, std::make_shared<Seen>())),
                  genai::NewContentFromText("{\"input\":\"x\"}", "user"), ctx);
  ASSERT_EQ(outcome.errors.size(), 1u);

  Strings messages;
  for (const agentfw::Record& record : handler->records) {
    messages.push_back(record.Message);
    EXPECT_EQ(record.Level, agentfw::Level::kDebug);
    // Fatal, because the next lines index the first two fields.
    ASSERT_GE(record.Fields.size(), 2u);
    EXPECT_EQ(record.Fields[0].Key, "subcomponent");
    EXPECT_EQ(record.Fields[0].Value, "structured_wrapper_agent");
    EXPECT_EQ(record.Fields[1].Key, "agent_name");
    EXPECT_EQ(record.Fields[1].Value, "Inner_structured");
  }
  // The order is part of the check. The forwarding and collecting messages appear once although
  // the agent is asked twice; validation is logged for each attempt.
  EXPECT_EQ(messages, (Strings{
                          "received structured wrapper input",
                          "forwarding wrapped prompt to inner agent",
                          "wrapped agent did not emit turn_complete; appended synthetic turn_complete event",
                          "collected inner agent events",
                          "collected accumulated output from inner agent",
                          "validating output schema",
                          "output schema validation failed, retrying",
                          "validating output schema",
                          "output schema validation failed after all retries",
                      }));
  // Index 4 is the accumulated output message in the list above, so adding or moving a log call
  // means changing this index too.
  const agentfw::Record& collected = handler->records[4];
  EXPECT_EQ(collected.Fields[4].Key, "accumulated_output_preview");
  EXPECT_EQ(collected.Fields[4].Value, long_answer.substr(0, 320) + "...(truncated)");
}

TEST(LogHelpersTest, PreviewsAndValidationTail) {
  EXPECT_EQ(truncateForLog(std::string(320, 'a')), std::string(320, 'a'));
  // A preview never ends inside a UTF-8 sequence.
  EXPECT_EQ(truncateForLog(std::string(319, 'a') + "\xc3\xa9tail"), std::string(319, 'a') + "...(truncated)");
  // The brace in "{x}" is in mid-line and is passed over; the object at the line start is picked.
  // With no such object, as in the next check, the text comes back whole.
  EXPECT_EQ(validationJSONForLog("prose {x}\n{\"a\":1}"), "{\"a\":1}");
  EXPECT_EQ(validationJSONForLog("prose {x}"), "prose {x}");
}

}  // namespace
}  // namespace kavenor::structuredagent
