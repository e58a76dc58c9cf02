// The agent's turn end to end against the scripted fake agent program.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkg/agentfw/runner.hpp"
#include "pkg/agentfw/session.hpp"
#include "pkg/runtime/acpagent/agent.hpp"
#include "pkg/runtime/acpagent/client_testing.hpp"
#include "pkg/runtime/structuredagent/structuredagent.hpp"

namespace kavenor::acpagent {
namespace {

using nlohmann::json;
using testing::FakeAgent;
using testing::LockedStringWriter;

constexpr std::string_view kPrompt = "Review this diff";
// The text that the fixture's default instructions combine to: the global one trimmed, a blank
// line, then the other with {lang} replaced by "English" from the session state. A change to those
// defaults must be repeated here.
constexpr std::string_view kInstructions = "Review the change.\n\nAnswer in English.";

// Turns a braced list into one json value: the steps of a single answer. A scenario maps a method
// to a list of such answers, so the nesting is method, answers, steps, and a missing level changes
// the meaning of the script.
json Steps(json steps) { return steps; }
// The step that answers the request and so ends a prompt. The usage key is left out when no usage
// is given, rather than being sent as null.
json Result(std::string stop_reason = "end_turn", json usage = nullptr) {
  json result = {{"stopReason", std::move(stop_reason)}};
  if (!usage.is_null()) result["usage"] = std::move(usage);
  return {{"result", std::move(result)}};
}
json Notify(std::string method, json params) {
  return {{"notify", {{"method", std::move(method)}, {"params", std::move(params)}}}};
}
// The session id must be that of the session being prompted, so scripts that answer after a
// recovery into a new session pass "sess-2". Passing "agent_thought_chunk" as the kind gives a
// thought, which is shown as an event but is not part of the answer.
json Chunk(std::string text, std::string session = "sess-1", std::string kind = "agent_message_chunk") {
  return Notify("session/update", {{"sessionId", std::move(session)},
                                   {"update", {{"sessionUpdate", std::move(kind)},
                                               {"content", {{"type", "text"}, {"text", std::move(text)}}}}}});
}
// The code is the general internal error of JSON-RPC, and the recovery test uses the same code
// with the message "Internal error" for a failure that must not be recovered. The message is what
// tells the two apart.
json NotFound() { return {{"error", {{"code", -32603}, {"message", "Session not found"}}}}; }

// An agent over a fake program, and the framework session its turns run in.
struct Fixture {
  // Command, folder and stderr sink overwrite whatever a test put into the settings. The two
  // instructions are filled in only when empty, so a test can replace them but cannot ask for
  // none.
  explicit Fixture(json scenario, AgentSettings settings = {}) : fake(std::move(scenario)) {
    settings.Command = fake.Command();
    settings.WorkingDir = fake.dir().path();
    settings.Stderr = stderr_sink;
    if (settings.GlobalInstruction.empty()) settings.GlobalInstruction = " Review the change. ";
    if (settings.Instruction.empty()) settings.Instruction = "Answer in {lang}.";
    auto built = New(std::move(settings));
    // A constructor cannot use the fatal ASSERT macros, so a failed New is recorded here and
    // leaves the agent null. Each test therefore asserts f.agent before using it.
    EXPECT_TRUE(built.has_value()) << built.error().Text();
    if (built) agent = std::move(*built);
    // The state supplies {lang} for the instruction template. Its cwd is the same folder as the
    // WorkingDir setting, so a check of the cwd in session/new does not tell which of the two was
    // sent.
    session = std::make_shared<agentfw::Session>("fw-1", "app", "user",
                                                 agentfw::StateMap{{"cwd", fake.dir().path()}, {"lang", "English"}});
  }
  ~Fixture() {
    // Every test that leaves its agent in place also checks that it closes without an error. Tests
    // that call Close themselves reset the pointer afterwards, which skips this.
    if (agent) {
      EXPECT_TRUE(agent->Close().has_value());
    }
  }

  // Each call builds a new invocation over the same framework session, so two calls make two turns
  // that share the state and the ACP session bound in it.
  agentfw::InvocationContextPtr Invocation(std::string_view prompt = kPrompt,
                                           callctx::Context ctx = callctx::Context::Background()) const {
    return agentfw::NewInvocationContext({.Context = std::move(ctx),
                                          .Agent = agent,
                                          .Session = session,
                                          .UserContent = genai::NewContentFromText(std::string(prompt), "user")});
  }

  // The prompt texts the fake received, in order.
  std::vector<std::string> Prompts() const {
    // Reads the first content block of each prompt only; text in further blocks would go
    // unnoticed.
    std::vector<std::string> texts;
    for (const json& message : fake.Received("session/prompt")) {
      texts.push_back(message["params"]["prompt"][0]["text"].get<std::string>());
    }
    return texts;
  }

  // Members are destroyed in reverse order, so the fake goes last, after the agent and the sink
  // that were set up from it. Keep it first: the constructor's initializer list and the settings
  // depend on it as well.
  FakeAgent fake;
  std::shared_ptr<LockedStringWriter> stderr_sink = std::make_shared<LockedStringWriter>();
  std::shared_ptr<Agent> agent;
  agentfw::SessionPtr session;
};

// What the consumer of one turn received. Events and errors are kept apart, so the position of an
// error among the events is not recorded.
struct Turn {
  std::vector<agentfw::EventPtr> events;
  errors::Error err;
  // Counted because err keeps only the last error, and a second one would otherwise go unseen.
  int errors = 0;

  // One word per event: "bind:<id>", "chunk:<text>", "thought:<text>",
  // "tool:<id>", "usage", "plan" or "final".
  std::vector<std::string> Shape() const {
    std::vector<std::string> shape;
    for (const agentfw::EventPtr& e : events) {
      // The order of these tests matters. The final event can also carry content, the binding,
      // usage and a plan, so it has to be recognized by TurnComplete first. "plan" is the
      // fallback, which means that an event with none of the other marks is named "plan" too.
      if (e->TurnComplete) {
        shape.push_back("final");
      } else if (e->Content && !e->Content->Parts.empty() && e->Content->Parts[0].FunctionCall) {
        shape.push_back("tool:" + e->Content->Parts[0].FunctionCall->ID);
      } else if (e->Content && !e->Content->Parts.empty()) {
        shape.push_back((e->Content->Parts[0].Thought ? "thought:" : "chunk:") + e->Content->Parts[0].Text);
      } else if (e->Actions.StateDelta.contains("acp_session")) {
        shape.push_back("bind:" + e->Actions.StateDelta.at("acp_session")["session_id"].get<std::string>());
      } else if (e->UsageMetadata) {
        shape.push_back("usage");
      } else {
        shape.push_back("plan");
      }
    }
    return shape;
  }
  // Simply the last event, so there must be one. Callers first assert that the turn had no error,
  // since a failed turn ends without a turn-complete event.
  const agentfw::EventPtr& Final() const { return events.back(); }
};

// Runs a turn to its end by asking for more after every event. An error arrives with a null event,
// which is why the event is stored only in the other branch; Shape and the tests dereference the
// stored pointers without a check.
Turn RunTurn(agentfw::Agent& agent, const agentfw::InvocationContextPtr& ctx) {
  Turn turn;
  agent.Run(ctx).ForEach([&](const agentfw::EventPtr& event, const errors::Error& err) {
    if (err) {
      turn.err = err;
      ++turn.errors;
    } else {
      turn.events.push_back(event);
    }
    return true;
  });
  return turn;
}

using Strings = std::vector<std::string>;

TEST(AgentTurnTest, HappyPathSendsInstructionsOnceAndEndsWithTheAnswer) {
  // The thought comes after the last chunk, so it sets a message break that no later text uses,
  // and its text must be missing from the answer. The usage figures are all different, so a
  // swapped field shows.
  json prompt_answer = Steps({Chunk(" The "), Chunk("answer "),
                              Chunk("hidden", "sess-1", "agent_thought_chunk"),
                              Result("end_turn", {{"inputTokens", 11}, {"outputTokens", 5}, {"totalTokens", 16},
                                                  {"cachedReadTokens", 2}})});
  // The blanks around "high" are there to be trimmed; the metadata below expects "high". The
  // server's command list and its Args must arrive as one list, ["-v", "x"].
  Fixture f(json{{"on", {{"session/prompt", {prompt_answer}}}}},
            {.ReasoningEffort = " high ",
             .MCPServers = {{"tools", {.Type = "stdio", .Cmd = {"/bin/sh", "-v"}, .Args = {"x"}, .Env = {{"K", "v"}}}}},
             .OutputKey = "answer"});
  ASSERT_TRUE(f.agent);
  EXPECT_EQ(f.agent->Name(), "ACPAgent");
  EXPECT_EQ(f.agent->Description(), "ACP runtime exposed via agentfw");

  // The binding is in the live state before anything is prompted.
  bool bound_before_prompt = false;
  Turn turn;
  // RunTurn would look too late here. The state and the fake's received messages have to be
  // examined while the first event is being handed over, because the turn sends its prompt only
  // after the consumer has accepted that event.
  f.agent->Run(f.Invocation()).ForEach([&](const agentfw::EventPtr& event, const errors::Error& err) {
    if (turn.events.empty() && !err) {
      bound_before_prompt = f.session->State().Get("acp_session").has_value() &&
                            f.fake.Received("session/prompt").empty();
    }
    if (err) turn.err = err;
    if (event) turn.events.push_back(event);
    return true;
  });
  ASSERT_FALSE(turn.err) << turn.err.Text();
  EXPECT_TRUE(bound_before_prompt);
  // The binding comes before any text, each update is its own event in the order sent, and exactly
  // one final event closes the turn.
  EXPECT_EQ(turn.Shape(), (Strings{"bind:sess-1", "chunk: The ", "chunk:answer ", "thought:hidden", "final"}));

  // The global instruction becomes baseInstructions and the agent's own becomes
  // developerInstructions, already expanded. The same metadata must appear in the live state, in
  // the binding event, in the final event and in the session/new request.
  const json meta = json::parse(R"({"codex":{"baseInstructions":"Review the change.",
      "config":{"model_reasoning_effort":"high"},"developerInstructions":"Answer in English."}})");
  const json binding = {{"session_id", "sess-1"}, {"meta", meta}};
  EXPECT_EQ(f.session->State().Get("acp_session").value(), binding);
  EXPECT_EQ(turn.events[0]->Actions.StateDelta.at("acp_session"), binding);
  // The binding event must not be partial, since persistSessionStateDelta adds nothing to a
  // partial event. The chunks are partial: the final event repeats their text as the whole answer.
  EXPECT_FALSE(turn.events[0]->Partial);
  EXPECT_TRUE(turn.events[1]->Partial);

  const agentfw::EventPtr& final = turn.Final();
  ASSERT_TRUE(final->Content.has_value());
  EXPECT_EQ(final->Content->Role, "model");
  // " The " and "answer " are joined byte for byte. Only the check for an empty prompt trims text
  // in a turn; the answer keeps its outer blanks here and under the output key.
  EXPECT_EQ(genai::VisibleText(*final->Content), " The answer ");
  EXPECT_EQ(final->FinishReason, "STOP");
  ASSERT_TRUE(final->UsageMetadata.has_value());
  EXPECT_EQ(final->UsageMetadata->PromptTokenCount, 11);
  EXPECT_EQ(final->UsageMetadata->CandidatesTokenCount, 5);
  EXPECT_EQ(final->UsageMetadata->TotalTokenCount, 16);
  EXPECT_EQ(final->UsageMetadata->CachedContentTokenCount, 2);
  EXPECT_EQ(final->Actions.StateDelta.at("answer"), " The answer ");  // stored with its blanks
  EXPECT_EQ(final->Actions.StateDelta.at("acp_session"), binding);
  EXPECT_FALSE(final->Partial);
  EXPECT_EQ(final->Author, "ACPAgent");
  EXPECT_TRUE(final->ErrorCode.empty());

  const auto created = f.fake.Received("session/new");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["params"]["cwd"], f.fake.dir().path());
  EXPECT_EQ(created[0]["params"]["_meta"], meta);
  EXPECT_EQ(created[0]["params"]["mcpServers"],
            json::parse(R"([{"name":"tools","command":"/bin/sh","args":["-v","x"],"env":[{"name":"K","value":"v"}]}])"));
  // A newly created session gets the instructions in the prompt as well as in the metadata, set
  // off by the "User message:" line.
  EXPECT_EQ(f.Prompts(), Strings{std::string(kInstructions) + "\n\nUser message:\n" + std::string(kPrompt)});
}

TEST(AgentTurnTest, MCPServersGoOnlyOverTransportsTheAgentOffers) {
  // One server for each transport. The stdio server is expected in every case below because it
  // depends on no declared capability.
  const std::map<std::string, MCPServerConfig> servers = {
      {"docs", {.Type = "http", .URL = "https://docs/mcp"}},
      {"events", {.Type = "sse", .URL = "https://events/sse"}},
      {"local", {.Type = "stdio", .Cmd = {"/bin/sh"}}},
  };
  // A null argument leaves mcpCapabilities out altogether, which is different from declaring it
  // with false values. The client must read a missing declaration as "not offered".
  const auto initialize = [](json capabilities) {
    json result = {{"protocolVersion", 1}, {"agentCapabilities", json::object()}};
    if (!capabilities.is_null()) result["agentCapabilities"]["mcpCapabilities"] = std::move(capabilities);
    return json::array({Steps({{{"result", std::move(result)}}})});
  };
  const std::string not_http = "warning: mcp server \"docs\" is not handed to the agent: it does not offer the http "
                               "transport\n";
  const std::string not_sse = "warning: mcp server \"events\" is not handed to the agent: it does not offer the sse "
                              "transport\n";
  struct Case {
    std::string_view name;
    json capabilities;
    Strings sent;
    std::string warnings;
  };
  // In "http only" the sse key is absent rather than false, and the "events" server is still
  // dropped with a warning. A dropped server does not fail the turn; the remaining ones are sent
  // in name order, and so are the warnings.
  const Case cases[] = {
      {"both offered", {{"http", true}, {"sse", true}}, {"docs", "events", "local"}, ""},
      {"http only", {{"http", true}}, {"docs", "local"}, not_sse},
      {"none declared", nullptr, {"local"}, not_http + not_sse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(json{{"on", {{"initialize", initialize(c.capabilities)}}}}, {.MCPServers = servers});
    ASSERT_TRUE(f.agent);
    Turn turn = RunTurn(*f.agent, f.Invocation());
    ASSERT_FALSE(turn.err) << turn.err.Text();
    const auto created = f.fake.Received("session/new");
    ASSERT_EQ(created.size(), 1u);
    Strings sent;
    for (const json& server : created[0]["params"]["mcpServers"]) sent.push_back(server["name"]);
    EXPECT_EQ(sent, c.sent);
    // The sink is compared as a whole, so any other line written to it, or a warning given twice,
    // fails the case.
    EXPECT_EQ(f.stderr_sink->Text(), c.warnings);
  }
}

TEST(AgentTurnTest, SecondTurnInTheSameSessionReusesItWithoutInstructions) {
  // Two answers are listed, one for each turn's prompt. The first not being JSON makes no
  // difference to this agent, which passes text on without parsing it.
  Fixture f(json{{"on", {{"session/prompt", {Steps({Chunk("not json"), Result()}), Steps({Chunk("{}"), Result()})}}}}});
  ASSERT_TRUE(f.agent);
  Turn first = RunTurn(*f.agent, f.Invocation());
  ASSERT_FALSE(first.err) << first.err.Text();
  // A session id with blanks around it, as another writer may have left it.
  ASSERT_TRUE(f.session->State().Set("acp_session", {{"session_id", " sess-1 "}}).has_value());
  // The state now holds only a session id, with blanks around it and without the metadata of the
  // first turn. The turn has to accept that as a binding to sess-1 and not create a session.
  Turn second = RunTurn(*f.agent, f.Invocation("Answer again"));
  ASSERT_FALSE(second.err) << second.err.Text();

  // A reused session is announced by a binding event as well, since bindingEvent depends on the id
  // and not on whether the session is new. Because the binding was not created in this turn,
  // promptFor sends "Answer again" without the instructions.
  EXPECT_EQ(second.Shape(), (Strings{"bind:sess-1", "chunk:{}", "final"}));
  EXPECT_EQ(f.fake.Received("session/new").size(), 1u);
  EXPECT_EQ(f.Prompts(), (Strings{std::string(kInstructions) + "\n\nUser message:\n" + std::string(kPrompt),
                                  "Answer again"}));
  // Rewritten with the trimmed id.
  EXPECT_EQ(f.session->State().Get("acp_session").value(), (json{{"session_id", "sess-1"}}));
}

TEST(AgentTurnTest, WrapperAsksAgainInTheSameACPSession) {
  // The first answer fails the output schema; the wrapper's second request
  // runs in the same framework session and so in the same ACP session.
  Fixture f(json{{"on", {{"session/prompt", {Steps({Chunk("no object here"), Result()}),
                                             Steps({Chunk(R"({"output":"fine"})"), Result()})}}}}});
  ASSERT_TRUE(f.agent);
  // The wrapper runs the same agent twice within one invocation, so this covers a binding that the
  // first run wrote and the second must find in the live state, before the invocation as a whole
  // has ended.
  auto wrapper = structuredagent::NewAgent(f.agent);
  ASSERT_TRUE(wrapper.has_value()) << wrapper.error().Text();
  std::shared_ptr<agentfw::SessionService> service = agentfw::NewInMemorySessionService();
  agentfw::SessionPtr session =
      service->Create(callctx::Context(), {"kavenor", "user", "", {{"cwd", f.fake.dir().path()}, {"lang", "English"}}})
          .value();
  auto runner = agentfw::Runner::New({"kavenor", *wrapper, service}).value();
  std::vector<std::string> answers;
  errors::Error err;
  runner.Run(callctx::Context(), "user", session->ID(), genai::NewContentFromText(R"({"input":"diff"})", "user"))
      .ForEach([&](const agentfw::EventPtr& event, const errors::Error& e) {
        if (e) err = e;
        // Partial events are skipped, since they would deliver the text of both attempts piece by
        // piece.
        if (event && event->Content && !event->Partial) answers.push_back(genai::VisibleText(*event->Content));
        return true;
      });
  ASSERT_FALSE(err) << err.Text();
  ASSERT_FALSE(answers.empty());
  // The first complete answer to reach the consumer is already the valid one, so the wrapper has
  // held back "no object here".
  EXPECT_EQ(json::parse(answers.front()), json({{"output", "fine"}}));

  EXPECT_EQ(f.fake.Received("session/new").size(), 1u);
  const Strings prompts = f.Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  // Only the beginning is compared, because the text after the "User message:" line is the
  // wrapper's and not this test's concern. The second prompt must not begin with the instructions,
  // as the ACP session already has them.
  EXPECT_TRUE(prompts[0].starts_with(std::string(kInstructions) + "\n\nUser message:\n")) << prompts[0];
  EXPECT_FALSE(prompts[1].starts_with("Review the change.")) << prompts[1];
  // What the agent wrote into the live state reached the stored session.
  EXPECT_EQ(session->State().Get("acp_session").value()["session_id"], "sess-1");
}

TEST(AgentTurnTest, RecoversOnceFromAnUnknownSession) {
  // An initialize answer that offers session/resume. Cases without it run against an agent that
  // declares no resume, and there the turn must not even try one.
  const json resume_declared = Steps({{{"result",
                                        {{"protocolVersion", 1},
                                         {"agentCapabilities", {{"sessionCapabilities", {{"resume", json::object()}}}}}}}}});
  // The two ids differ so that the binding events show whether a session was kept or replaced:
  // "bind:sess-1" twice means kept, "bind:sess-2" means a new one.
  const json new_sessions = {Steps({{{"result", {{"sessionId", "sess-1"}}}}}),
                             Steps({{{"result", {{"sessionId", "sess-2"}}}}})};
  // What a created session is prompted with. A resumed session gets the bare prompt, so comparing
  // prompts also checks the created flag of the recovered binding.
  const std::string with_instructions = std::string(kInstructions) + "\n\nUser message:\n" + std::string(kPrompt);
  struct Case {
    std::string_view name;
    json on;
    Strings shape;
    Strings prompts;
    size_t resumes;
    std::string error;
  };
  // In "resumed" the first prompt fails, session/resume succeeds, and the second prompt goes to
  // sess-1 without instructions. "Already exists" from resume counts as success in the same way.
  // When resume does not know the session, sess-2 is created and gets the instructions again. In
  // "not found again" one listed answer serves both prompts, so the second failure ends the turn.
  // Any other resume error ends it after one prompt, and an ordinary prompt error reaches the
  // consumer unchanged without any recovery.
  const Case cases[] = {
      {"resumed",
       {{"initialize", {resume_declared}},
        {"session/resume", {Steps({{{"result", json::object()}}})}},
        {"session/prompt", {Steps({NotFound()}), Steps({Chunk("ok"), Result()})}}},
       {"bind:sess-1", "bind:sess-1", "chunk:ok", "final"},
       {with_instructions, std::string(kPrompt)},
       1,
       ""},
      {"already active",
       {{"initialize", {resume_declared}},
        {"session/resume", {Steps({{{"error", {{"code", -32603}, {"message", "Session already exists"}}}}})}},
        {"session/prompt", {Steps({NotFound()}), Steps({Chunk("ok"), Result()})}}},
       {"bind:sess-1", "bind:sess-1", "chunk:ok", "final"},
       {with_instructions, std::string(kPrompt)},
       1,
       ""},
      {"resume does not know it either: a new session",
       {{"initialize", {resume_declared}},
        {"session/new", new_sessions},
        {"session/resume", {Steps({NotFound()})}},
        {"session/prompt", {Steps({NotFound()}), Steps({Chunk("ok", "sess-2"), Result()})}}},
       {"bind:sess-1", "bind:sess-2", "chunk:ok", "final"},
       {with_instructions, with_instructions},
       1,
       ""},
      {"no resume declared: a new session at once",
       {{"session/new", new_sessions}, {"session/prompt", {Steps({NotFound()}), Steps({Chunk("ok", "sess-2"), Result()})}}},
       {"bind:sess-1", "bind:sess-2", "chunk:ok", "final"},
       {with_instructions, with_instructions},
       0,
       ""},
      {"not found again: no third attempt",
       {{"session/new", new_sessions}, {"session/prompt", {Steps({NotFound()})}}},
       {"bind:sess-1", "bind:sess-2"},
       {with_instructions, with_instructions},
       0,
       "Session not found (code -32603)"},
      {"resume fails otherwise",
       {{"initialize", {resume_declared}},
        {"session/resume", {Steps({{{"error", {{"code", -32603}, {"message", "disk full"}}}}})}},
        {"session/prompt", {Steps({NotFound()})}}},
       {"bind:sess-1"},
       {with_instructions},
       1,
       R"x(resume acp session "sess-1" after prompt failure: disk full (code -32603))x"},
      {"the new session fails",
       {{"session/new", {Steps({{{"result", {{"sessionId", "sess-1"}}}}}),
                         Steps({{{"error", {{"code", -32603}, {"message", "too many sessions"}}}}})}},
        {"session/prompt", {Steps({NotFound()})}}},
       {"bind:sess-1"},
       {with_instructions},
       0,
       R"x(recover acp session after prompt failure "Session not found (code -32603)": too many sessions (code -32603))x"},
      {"another prompt error is not recovered",
       {{"session/prompt", {Steps({{{"error", {{"code", -32603}, {"message", "Internal error"}}}}})}}},
       {"bind:sess-1"},
       {with_instructions},
       0,
       "Internal error (code -32603)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(json{{"on", c.on}});
    ASSERT_TRUE(f.agent);
    Turn turn = RunTurn(*f.agent, f.Invocation());
    EXPECT_EQ(turn.Shape(), c.shape);
    EXPECT_EQ(f.Prompts(), c.prompts);
    EXPECT_EQ(f.fake.Received("session/resume").size(), c.resumes);
    EXPECT_EQ(turn.err.Text(), c.error);
    // runTurn returns right after it yields an error, so a failed recovery must not be followed by
    // the error of the first prompt.
    EXPECT_LE(turn.errors, 1);
    // Each case without an error has its second binding at shape[1]. Dropping the five characters
    // of "bind:" leaves the id: "bind:sess-2" gives "sess-2".
    if (c.error.empty()) {
      // The live state names the session that answered.
      EXPECT_EQ(f.session->State().Get("acp_session").value()["session_id"], c.shape[1].substr(5));
    }
  }
}

TEST(AgentTurnTest, UpdatesArriveInWireOrderHoweverTheyAreWritten) {
  json chunks = json::array();
  std::string want;
  Strings shape = {"bind:sess-1"};
  // Numbered texts make a swapped, lost or doubled chunk visible both in the list of events and in
  // the joined answer.
  for (int i = 0; i < 40; ++i) {
    chunks.push_back(Chunk("c" + std::to_string(i)));
    want += "c" + std::to_string(i);
    shape.push_back("chunk:c" + std::to_string(i));
  }
  shape.push_back("final");
  json spaced = json::array();
  for (const json& chunk : chunks) {
    spaced.push_back(chunk);
    spaced.push_back({{"sleep_ms", 3}});
  }
  json one_write = chunks;
  one_write.push_back(Result());
  spaced.push_back(Result());
  // The same 40 chunks and one result, written in three ways. Message borders must come from the
  // protocol's lines and not from how the bytes happen to arrive, so all three have to give the
  // same events. An answer may also be an object with "steps" and writing options, as here,
  // instead of a plain list.
  const std::pair<std::string_view, json> answers[] = {
      {"one write", {{"steps", one_write}, {"coalesce", true}}},
      {"spaced apart", {{"steps", spaced}}},
      {"lines split", {{"steps", one_write}, {"split", true}}},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    Fixture f(json{{"on", {{"session/prompt", {answer}}}}});
    ASSERT_TRUE(f.agent);
    Turn turn = RunTurn(*f.agent, f.Invocation());
    ASSERT_FALSE(turn.err) << turn.err.Text();
    EXPECT_EQ(turn.Shape(), shape);
    EXPECT_EQ(genai::VisibleText(*turn.Final()->Content), want);
  }
}

json Update(json update) { return Notify("session/update", {{"sessionId", "sess-1"}, {"update", std::move(update)}}); }
// Consecutive chunks differ only in their ids here, so nothing but the id can begin a new message.
json MessageWithID(std::string text, json id) {
  return Update({{"sessionUpdate", "agent_message_chunk"}, {"messageId", std::move(id)},
                 {"content", {{"type", "text"}, {"text", std::move(text)}}}});
}

TEST(AgentTurnTest, EachMessageOfTheAnswerIsOnePartOfTheFinalEvent) {
  const std::string answer = R"({"change_summary": ["x"], "findings": []})";
  const json tool_call = Update({{"sessionUpdate", "tool_call"}, {"toolCallId", "t1"}, {"kind", "read"},
                                 {"status", "pending"}, {"title", "Read"}});
  const json tool_done = Update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "t1"}, {"status", "completed"}});
  const json usage = Update({{"sessionUpdate", "usage_update"}, {"size", 10}, {"used", 1}});
  const json plan = Update({{"sessionUpdate", "plan"},
                            {"entries", {{{"content", "read"}, {"status", "pending"}, {"priority", "high"}}}}});
  // A request made by the agent, not a session update. It has to end the current message all the
  // same, because collectUpdate sets the break for everything that is not a message chunk.
  const json permission = {{"request",
                            {{"method", "session/request_permission"},
                             {"params",
                              {{"sessionId", "sess-1"},
                               {"toolCall", {{"toolCallId", "write_todos_1"}}},
                               {"options", {{{"optionId", "no"}, {"name", "No"}, {"kind", "reject_once"}}}}}}}}};
  json split = json::array();  // the JSON answer a few bytes per chunk
  // Cuts the answer into pieces of three bytes, the last one possibly shorter since substr stops
  // at the end. Without a break between them they must come back as one part that still parses as
  // JSON.
  for (size_t i = 0; i < answer.size(); i += 3) split.push_back(Chunk(answer.substr(i, 3)));
  json narrated_split = json::array({Chunk("Reading."), tool_call});
  narrated_split.insert(narrated_split.end(), split.begin(), split.end());
  struct Case {
    std::string_view name;
    json steps;
    Strings parts;  // joined, the agent's text byte for byte
  };
  // For "a", a thought, "b", the thought sets the break and "b" is noted as starting at offset 1,
  // which gives two parts. A tool call before any text notes nothing, because the answer is still
  // empty, so "b" and "c" stay together. An empty chunk returns before it clears the break, so the
  // text after it still starts a new part. With ids, "m2" after "m1" begins a part, while "c" has
  // no id and continues it, giving "a" and "bc".
  const Case cases[] = {
      {"narration, tool call, answer",
       {Chunk("I will read the changed file first."), tool_call, tool_done, Chunk(answer)},
       {"I will read the changed file first.", answer}},
      {"answer split over many chunks", split, {answer}},
      {"narration, tool call, split answer", narrated_split, {"Reading.", answer}},
      {"a thought between two chunks", {Chunk("a"), Chunk("t", "sess-1", "agent_thought_chunk"), Chunk("b")}, {"a", "b"}},
      {"narration ending with a line feed", {Chunk("a\n"), tool_call, Chunk("b")}, {"a\n", "b"}},
      {"tool call before any text", {tool_call, Chunk("b"), Chunk("c")}, {"bc"}},
      {"empty chunk after a tool call keeps the break", {Chunk("a"), tool_call, Chunk(""), Chunk("b")}, {"a", "b"}},
      {"a plan between two chunks", {Chunk("a"), plan, Chunk("b")}, {"a", "b"}},
      {"a usage update between two chunks", {Chunk("a"), usage, Chunk("b")}, {"a", "b"}},
      {"a permission request between two chunks", {Chunk("a"), permission, Chunk("b")}, {"a", "b"}},
      {"same message id", {MessageWithID("a", "m1"), MessageWithID("b", "m1")}, {"ab"}},
      {"new message id", {MessageWithID("a", "m1"), MessageWithID("b", "m2"), Chunk("c")}, {"a", "bc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json steps = c.steps;
    steps.push_back(Result());
    Fixture f(json{{"on", {{"session/prompt", {steps}}}}});
    ASSERT_TRUE(f.agent);
    Turn turn = RunTurn(*f.agent, f.Invocation());
    ASSERT_FALSE(turn.err) << turn.err.Text();
    ASSERT_TRUE(turn.Final()->Content.has_value());
    Strings parts;
    // The parts are compared one by one; joined text alone would look the same wherever the
    // borders were.
    for (const genai::Part& part : turn.Final()->Content->Parts) parts.push_back(part.Text);
    EXPECT_EQ(parts, c.parts);
  }
}

TEST(AgentTurnTest, ReasoningEffortIsSetThroughTheSessionOptionThatOffersIt) {
  const json effort_option = json::parse(R"({"id":"reasoning_effort","name":"Effort","category":"thought_level",
      "type":"select","currentValue":"medium",
      "options":[{"value":"low","name":"Low"},{"value":"medium","name":"Medium"},{"value":"high","name":"High"},
                 {"value":"xhigh","name":"XHigh"}]})");
  // Its id is not reasoning_effort, so only the category can identify it, and its values lie one
  // level deeper, inside a group. Both the search for the option and the search for the value have
  // to cope with that.
  const json grouped_option = json::parse(R"({"id":"thinking","name":"Thinking","category":"thought_level",
      "type":"select","currentValue":"a","options":[{"group":"g","name":"G","options":[{"value":"low","name":"Low"}]}]})");
  // An option with neither the id nor the category of an effort setting. It stands first in one
  // case, so the search has to pass over it rather than take the first option.
  const json model_option = json::parse(R"({"id":"model","name":"Model","category":"model","type":"select",
      "currentValue":"m","options":[{"value":"m","name":"M"}]})");
  json hostile_option = effort_option;
  hostile_option["options"] = json::array({{{"value", "low"}, {"name", "Low"}},
                                           {{"value", "\x1b]0;t\x07\x1b[2Jhigh\u202e"}, {"name", "High"}}});
  const auto new_session = [](json options) {
    return json::array({Steps({{{"result", {{"sessionId", "sess-1"}, {"configOptions", std::move(options)}}}}})});
  };
  // The update is sent before the answer to session/new, which itself names no options. The offer
  // is therefore known only if updates that arrive while the session is being created are kept.
  const json announced_first = json::array({Steps(
      {Update({{"sessionUpdate", "config_option_update"}, {"configOptions", {effort_option}}}),
       {{"result", {{"sessionId", "sess-1"}}}}})});
  struct Case {
    std::string_view name;
    std::string effort;
    json session_new;
    json want_set;  // null: no request
    std::string warning;
  };
  // "minimal" is not among the offered values, so no request is sent, the user gets a warning and
  // the turn goes on. An agent without such an option gets neither a request nor a warning, and
  // with no effort configured nothing happens even though one is offered.
  const Case cases[] = {
      {"offered by id", "low", new_session({model_option, effort_option}),
       {{"sessionId", "sess-1"}, {"configId", "reasoning_effort"}, {"value", "low"}}, ""},
      {"offered by category, grouped", "low", new_session({grouped_option}),
       {{"sessionId", "sess-1"}, {"configId", "thinking"}, {"value", "low"}}, ""},
      {"offered in an update before the session's answer", "high", announced_first,
       {{"sessionId", "sess-1"}, {"configId", "reasoning_effort"}, {"value", "high"}}, ""},
      {"value not offered", "minimal", new_session({effort_option}), nullptr,
       "warning: reasoning_effort \"minimal\" is not offered by the agent (offered: low, medium, high, xhigh); its own "
       "setting is used\n"},
      {"value not offered, offers holding terminal controls", "minimal", new_session({hostile_option}), nullptr,
       R"(warning: reasoning_effort "minimal" is not offered by the agent )"
       R"((offered: low, \x1b]0;t\a\x1b[2Jhigh\u202e); its own setting is used)" "\n"},
      {"no option for it", "high", new_session({model_option}), nullptr, ""},
      {"no effort configured", "", new_session({effort_option}), nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(json{{"on", {{"session/new", c.session_new}, {"session/set_config_option", {Steps({{{"result", json::object()}}})}}}}},
              {.ReasoningEffort = c.effort});
    ASSERT_TRUE(f.agent);
    Turn turn = RunTurn(*f.agent, f.Invocation());
    ASSERT_FALSE(turn.err) << turn.err.Text();
    std::vector<std::string> methods;
    for (const json& message : f.fake.Received()) {
      // Answers to the agent's own requests carry no method, so only requests and notifications
      // enter the list.
      if (message.contains("method")) methods.push_back(message["method"]);
    }
    const auto set = f.fake.Received("session/set_config_option");
    if (c.want_set.is_null()) {
      EXPECT_TRUE(set.empty());
    } else {
      ASSERT_EQ(set.size(), 1u);
      EXPECT_EQ(set[0]["params"], c.want_set);
      // The option has to be set between session/new and session/prompt: it needs the session's
      // id, and set any later it would miss the first prompt.
      EXPECT_EQ(methods, (Strings{"initialize", "session/new", "session/set_config_option", "session/prompt"}));
      // The Codex field stays for bridges that read it.
      EXPECT_EQ(f.fake.Received("session/new")[0]["params"]["_meta"]["codex"]["config"]["model_reasoning_effort"],
                c.effort);
    }
    if (c.warning.empty()) {
      // Only the warning text is searched for here, so other output in the sink does not fail a
      // case.
      EXPECT_EQ(f.stderr_sink->Text().find("warning:"), std::string::npos) << f.stderr_sink->Text();
    } else {
      EXPECT_NE(f.stderr_sink->Text().find(c.warning), std::string::npos) << f.stderr_sink->Text();
    }
  }
}

TEST(AgentTurnTest, AStalledReaderLosesNothingOfTheAnswer) {
  // 10,000 chunks form one JSON answer while the consumer holds the turn's
  // reader for a second: the agent's writes wait instead of updates being
  // dropped.
  Fixture f(json{{"on", {{"session/prompt", {Steps({Chunk(R"({"parts":")"),
                                                    {{"chunks", {{"count", 10000}, {"text", "x"}}}},
                                                    Chunk(R"("})"), Result()})}}}}});
  ASSERT_TRUE(f.agent);
  std::string want = R"({"parts":")";
  // The "chunks" step numbers its texts, so the expected value runs x0, x1 and so on up to x9999.
  // A single dropped update changes it.
  for (int i = 0; i < 10000; ++i) want += "x" + std::to_string(i);
  want += R"("})";
  Turn turn;
  f.agent->Run(f.Invocation()).ForEach([&](const agentfw::EventPtr& event, const errors::Error& err) {
    // One event, the binding, has been stored when the second arrives, so the pause falls on the
    // first chunk and happens once. The agent goes on writing meanwhile and fills whatever lies
    // between it and the consumer.
    if (turn.events.size() == 1) std::this_thread::sleep_for(std::chrono::seconds(1));
    if (err) turn.err = err;
    if (event) turn.events.push_back(event);
    return true;
  });
  ASSERT_FALSE(turn.err) << turn.err.Text();
  ASSERT_TRUE(turn.Final()->Content.has_value());
  const std::string got = genai::VisibleText(*turn.Final()->Content);
  // The sizes are compared on their own to give a short failure message. The texts are compared
  // inside EXPECT_TRUE, which does not print tens of thousands of characters.
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  // The frame {"parts":" has 10 characters and the closing "} has 2, which is why the value is 12
  // shorter than the whole.
  EXPECT_EQ(json::parse(got)["parts"].get<std::string>().size(), want.size() - 12);
}

TEST(AgentTurnTest, PermissionRequestsAreRefusedAndTheTurnGoesOn) {
  // Both an allowing and a rejecting option are offered, with the allowing one first, so an answer
  // that just takes the first option would be noticed below.
  const json permission = {
      {"request",
       {{"method", "session/request_permission"},
        {"params",
         {{"sessionId", "sess-1"},
          {"toolCall", {{"toolCallId", "t1"}, {"title", "Write file"}}},
          {"options", json::parse(R"([{"optionId":"yes","name":"Allow","kind":"allow_once"},
                                      {"optionId":"no","name":"Reject","kind":"reject_once"}])")}}}}}};
  // A request for a client feature that is not provided. It must be answered with an error, since
  // an agent left without an answer could wait for it for the rest of the turn.
  const json read_file = {
      {"request", {{"method", "fs/read_text_file"}, {"params", {{"sessionId", "sess-1"}, {"path", "/etc/passwd"}}}}}};
  const json tool_call = Notify("session/update",
                                {{"sessionId", "sess-1"},
                                 {"update", {{"sessionUpdate", "tool_call"}, {"toolCallId", "t1"}, {"title", "Write"},
                                             {"status", "pending"}}}});
  Fixture f(json{{"on", {{"session/prompt", {Steps({tool_call, permission, read_file, Chunk("refused"), Result("refusal")})}}}}});
  ASSERT_TRUE(f.agent);
  Turn turn = RunTurn(*f.agent, f.Invocation());
  ASSERT_FALSE(turn.err) << turn.err.Text();
  // The permission request and the file request give no events of their own; the consumer sees the
  // tool call, the text after it and the end.
  EXPECT_EQ(turn.Shape(), (Strings{"bind:sess-1", "tool:t1", "chunk:refused", "final"}));
  EXPECT_EQ(turn.events[1]->LongRunningToolIDs, Strings{"t1"});
  EXPECT_EQ(turn.Final()->FinishReason, "PROHIBITED_CONTENT");
  // The fake's requests are known by ids in the order sent: fake-1 is the permission request and
  // fake-2 the file request. The first is answered by selecting the rejecting option, the second
  // with -32601, JSON-RPC's "method not found".
  EXPECT_EQ(f.fake.AnswerTo("fake-1")["result"], json::parse(R"({"outcome":{"outcome":"selected","optionId":"no"}})"));
  EXPECT_EQ(f.fake.AnswerTo("fake-2")["error"]["code"], -32601);
}

TEST(AgentTurnTest, FinalEventForEachWayAPromptEnds) {
  // Sent as a notification beside the prompt's own answer, which still reports end_turn. The
  // message is expected trimmed, and the error code is the key found inside codexErrorInfo.
  const json terminal_error = Notify("error", {{"threadId", "sess-1"},
                                               {"error", {{"message", " Quota exceeded "}, {"codexErrorInfo", {{"usageLimitExceeded", json::object()}}}}},
                                               {"willRetry", false}});
  const json plan = Notify("session/update",
                           {{"sessionId", "sess-1"},
                            {"update", {{"sessionUpdate", "plan"},
                                        {"entries", {{{"content", "read"}, {"status", "pending"}, {"priority", "high"}}}}}}});
  struct Case {
    std::string_view name;
    json steps;
    std::string finish;
    std::string text;  // empty: no content
    std::string error_code;
    std::string error_message;
    bool plan = false;
    bool answer_stored = false;
  };
  // finalEvent reports a terminal error only when there is no answer text, so "partial answer"
  // leaves both error fields empty. Thoughts are not answer text, so "only thoughts" ends without
  // content. A plan with no entries does not replace the one seen before, and an unknown stop
  // reason such as "paused" maps to the unspecified value without failing the turn.
  const Case cases[] = {
      {"only thoughts", Steps({Chunk("hmm", "sess-1", "agent_thought_chunk"), Result("cancelled")}), "OTHER", "", "", ""},
      {"terminal error without an answer", Steps({terminal_error, Result("end_turn")}), "STOP", "",
       "usageLimitExceeded", "Quota exceeded"},
      {"answer wins over a terminal error", Steps({terminal_error, Chunk("partial answer"), Result("max_tokens")}),
       "MAX_TOKENS", "partial answer", "", "", false, true},
      {"plan kept, unknown stop reason", Steps({plan, Chunk("x"), Result("paused")}), "FINISH_REASON_UNSPECIFIED", "x",
       "", "", true, true},
      {"empty plan keeps the earlier one",
       Steps({plan,
              Notify("session/update",
                     {{"sessionId", "sess-1"}, {"update", {{"sessionUpdate", "plan"}, {"entries", json::array()}}}}),
              Result("max_turn_requests")}),
       "OTHER", "", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(json{{"on", {{"session/prompt", {c.steps}}}}}, {.OutputKey = "answer"});
    ASSERT_TRUE(f.agent);
    Turn turn = RunTurn(*f.agent, f.Invocation());
    ASSERT_FALSE(turn.err) << turn.err.Text();
    const agentfw::EventPtr& final = turn.Final();
    EXPECT_TRUE(final->TurnComplete);
    EXPECT_EQ(final->FinishReason, c.finish);
    EXPECT_EQ(final->Content ? genai::VisibleText(*final->Content) : "", c.text);
    EXPECT_EQ(final->ErrorCode, c.error_code);
    EXPECT_EQ(final->ErrorMessage, c.error_message);
    EXPECT_EQ(final->Actions.StateDelta.contains("acp_plan"), c.plan);
    if (c.plan) {
      EXPECT_EQ(final->Actions.StateDelta.at("acp_plan"),
                json::parse(R"({"entries":[{"content":"read","status":"pending","priority":"high"}]})"));
    }
    // maybeSaveOutputToState ignores an empty answer, so the key is missing in that case rather
    // than set to an empty string, and a value from an earlier turn is not overwritten.
    EXPECT_EQ(final->Actions.StateDelta.contains("answer"), c.answer_stored);
  }
}

TEST(AgentTurnTest, TurnsThatEndWithAnError) {
  {
    SCOPED_TRACE("blank prompt: nothing is sent");
    Fixture f(json::object());
    ASSERT_TRUE(f.agent);
    // The prompt is trimmed to nothing, and runTurn reports that before it binds a session, so the
    // agent program is not asked for one.
    Turn turn = RunTurn(*f.agent, f.Invocation(" \n "));
    EXPECT_EQ(turn.err.Text(), "prompt is empty");
    EXPECT_TRUE(turn.events.empty());
    EXPECT_TRUE(f.fake.Received("session/new").empty());
  }
  {
    SCOPED_TRACE("a required template value is missing: no session is created");
    // The fixture's state has no "missing" key. Instructions are expanded before session/new is
    // sent, so the failure leaves no unused session behind in the agent.
    Fixture f(json::object(), {.Instruction = "Use {missing}"});
    ASSERT_TRUE(f.agent);
    Turn turn = RunTurn(*f.agent, f.Invocation());
    EXPECT_EQ(turn.err.Text(), "inject session state into instruction: state key does not exist");
    EXPECT_TRUE(f.fake.Received("session/new").empty());
  }
  {
    SCOPED_TRACE("the agent crashes mid-prompt: the turn ends at once");
    // The pause gives the chunk time to reach the consumer before the program exits with status 3,
    // which makes the expected list of events stable.
    Fixture f(json{{"on", {{"session/prompt", {Steps({Chunk("a"), {{"sleep_ms", 50}}, {{"exit", 3}}})}}}}});
    ASSERT_TRUE(f.agent);
    const auto start = std::chrono::steady_clock::now();
    Turn turn = RunTurn(*f.agent, f.Invocation());
    // With its program gone the prompt can get no answer, so the turn has to notice the exit
    // itself. The limit is generous and only tells a prompt end from a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(turn.err);
    EXPECT_EQ(turn.errors, 1);
    // Updates are passed on as they come, before the prompt has failed.
    EXPECT_EQ(turn.Shape(), (Strings{"bind:sess-1", "chunk:a"}));
    // Close reports how the program ended, even though the turn has already failed because of it.
    // The reset below keeps the fixture from closing the agent again and expecting success.
    EXPECT_EQ(f.agent->Close().error().Text(), "close acp client: acp client close: acp process exit: exit status 3");
    f.agent.reset();
  }
  {
    SCOPED_TRACE("the invocation ends while the agent works");
    Fixture f(json{{"on", {{"session/prompt", {Steps({Chunk("a")})}}}}});  // never answers
    ASSERT_TRUE(f.agent);
    // 300 ms is long enough for the session and the first chunk, which the expected events
    // include, and then ends a prompt that would otherwise stay open.
    auto [ctx, cancel] = callctx::WithTimeout(callctx::Context::Background(), std::chrono::milliseconds(300));
    Turn turn = RunTurn(*f.agent, f.Invocation(kPrompt, ctx));
    // The consumer gets the context's own error, because runPromptOnce returns it as soon as the
    // invocation is done. The agent is still usable: the fixture closes it afterwards and expects
    // no error.
    EXPECT_TRUE(errors::Is(turn.err, callctx::DeadlineExceeded())) << turn.err.Text();
    EXPECT_EQ(turn.Shape(), (Strings{"bind:sess-1", "chunk:a"}));
  }
}

TEST(AgentTurnTest, ConsumerThatStopsEndsTheTurn) {
  Fixture f(json::object());
  ASSERT_TRUE(f.agent);
  int seen = 0;
  // The first event is the binding. Declining it makes runTurn return before the prompt is sent,
  // but the session exists by then, because it is created before the event is built.
  f.agent->Run(f.Invocation()).ForEach([&](const agentfw::EventPtr&, const errors::Error&) {
    ++seen;
    return false;
  });
  // A consumer that has declined an event must not be called again, not even with an error or a
  // final event.
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(f.fake.Received("session/new").size(), 1u);
  EXPECT_TRUE(f.fake.Received("session/prompt").empty());
}

TEST(AgentTurnTest, ConsumerThatStopsMidPromptEndsItThere) {
  // A consumer that has seen enough (an answer over its limit) ends the
  // turn at once, not after the rest of a flood, and closing the agent
  // then stops the program.
  Fixture f(json{{"on", {{"session/prompt", {Steps({{{"chunks", {{"count", 200000}, {"text", "x"}}}}, Result()})}}}}});
  ASSERT_TRUE(f.agent);
  const auto start = std::chrono::steady_clock::now();
  int seen = 0;
  // Accepts four events and declines the fifth, that is, the binding and three chunks are taken
  // and the fourth chunk ends the turn. runPromptOnce closes the update queue on its way out, so
  // the client drops the rest of the flood instead of waiting for a reader.
  f.agent->Run(f.Invocation()).ForEach([&](const agentfw::EventPtr&, const errors::Error&) { return ++seen < 5; });
  EXPECT_EQ(seen, 5);
  EXPECT_TRUE(f.agent->Close().has_value());
  // The time includes Close, so it also covers a program that is still writing when it is told to
  // stop.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  f.agent.reset();
}

TEST(AgentTurnTest, StubbornProgramIsGoneWithinTheGracePeriod) {
  // The program does not exit when its input is closed, so closing the agent cannot rely on that
  // alone.
  Fixture f(json{{"ignore_eof", true}});
  ASSERT_TRUE(f.agent);
  Turn turn = RunTurn(*f.agent, f.Invocation());
  ASSERT_FALSE(turn.err) << turn.err.Text();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(f.agent->Close().has_value());
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower limit shows that the program is given time to leave by itself, the upper one that
  // the wait is bounded. Close still succeeds, so having to end a stubborn program is not reported
  // as an error.
  EXPECT_GE(took, std::chrono::milliseconds(150));
  EXPECT_LT(took, std::chrono::seconds(2));
  f.agent.reset();
}

TEST(AgentTurnTest, ConstructionFailures) {
  {
    auto agent = New({.Command = {}});
    ASSERT_FALSE(agent.has_value());
    EXPECT_EQ(agent.error().Text(), "acp command is required");
  }
  {
    // The fake answers initialize with protocol version 2, and New must fail with the version in
    // its message rather than return an agent that cannot talk to its program.
    FakeAgent fake(json{{"on", {{"initialize", {Steps({{{"result", {{"protocolVersion", 2}}}}})}}}}});
    auto agent = New({.Command = fake.Command(), .WorkingDir = fake.dir().path()});
    ASSERT_FALSE(agent.has_value());
    EXPECT_EQ(agent.error().Text(), "initialize acp client: unsupported acp protocol version 2");
  }
  const struct {
    // In the first entry "b" is written before "a", but the map sorts them, so the error must be
    // the one for "a" with its unsupported type.
    std::map<std::string, MCPServerConfig> servers;
    std::string error;  // "$DIR" stands for the agent program's folder
  } refused_servers[] = {
      {{{"b", {.Type = "http"}}, {"a", {.Type = "STDIO", .Cmd = {"x"}}}},
       R"(convert mcp servers: unsupported mcp server type "STDIO")"},
      // Looked for in the program's folder, not in this process's.
      {{{"docs", {.Type = "stdio", .Cmd = {"./tools/docs"}}}},
       R"(convert mcp servers: mcp server "docs": exec: "./tools/docs": stat $DIR/tools/docs: no such file or directory)"},
  };
  for (const auto& c : refused_servers) {
    FakeAgent fake(json::object());
    auto agent = New({.Command = fake.Command(), .WorkingDir = fake.dir().path(), .MCPServers = c.servers});
    ASSERT_FALSE(agent.has_value());
    std::string want = c.error;
    // The folder is created at run time, so the table cannot hold its path. The four characters of
    // "$DIR" are replaced once the fake exists; an expected text without them is left as it is.
    if (const size_t at = want.find("$DIR"); at != std::string::npos) want.replace(at, 4, fake.dir().path());
    EXPECT_EQ(agent.error().Text(), want);
    // The program was started and initialized before the definition was checked.
    EXPECT_EQ(fake.Received("initialize").size(), 1u);
  }
}

}  // namespace
}  // namespace kavenor::acpagent
