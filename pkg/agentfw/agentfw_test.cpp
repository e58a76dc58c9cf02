/*
 * Tests the runner, function agents, invocation contexts and the context-carried logger. The
 * runner tests go through Harness, which keeps one in-memory session service and one session, so
 * successive runs see each other's state and stored events. Agents are small lambdas that yield
 * events or errors; the tests then compare what the consumer received with what the session kept.
 * The remaining tests call agents, contexts and loggers directly, apart from the callback test,
 * which also uses Harness.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "pkg/agentfw/agent.hpp"
#include "pkg/agentfw/logging.hpp"
#include "pkg/agentfw/runner.hpp"
#include "pkg/agentfw/session.hpp"

namespace kavenor::agentfw {
namespace {

EventPtr TextEvent(const InvocationContextPtr& ctx, std::string text, bool partial = false) {
  EventPtr event = NewEvent(ctx->InvocationID());
  event->Content = genai::NewContentFromText(std::move(text), genai::kRoleModel);
  event->Partial = partial;
  return event;
}

// The text after << is evaluated only when the check fails, so error() is not asked of a good
// result.
AgentPtr MustNew(AgentConfig cfg) {
  auto agent = New(std::move(cfg));
  EXPECT_TRUE(agent.has_value()) << agent.error().Text();
  return *agent;
}

struct Harness {
  std::shared_ptr<SessionService> service = NewInMemorySessionService();
  SessionPtr session;

  // The session id is left empty in the request; Run later takes the id from the created session.
  explicit Harness(StateMap initial = {}) {
    auto created = service->Create(callctx::Context(), {"app", "user", "", std::move(initial)});
    EXPECT_TRUE(created.has_value());
    session = *created;
  }

  // Runs agent once; stops after max_events events when given.
  std::vector<EventPtr> Run(const AgentPtr& agent, std::vector<errors::Error>* errs = nullptr, int max_events = -1) {
    // A new runner is made for each call, so anything that carries over between runs does so
    // through the service and its session.
    auto runner = Runner::New({"app", agent, service});
    EXPECT_TRUE(runner.has_value());
    std::vector<EventPtr> events;
    runner->Run(callctx::Context(), "user", session->ID(), genai::NewContentFromText("go", genai::kRoleUser))
        .ForEach([&](const EventPtr& event, const errors::Error& err) {
          // Errors are collected apart and do not count towards max_events; returning true keeps
          // the stream going after one.
          if (err) {
            if (errs) errs->push_back(err);
            return true;
          }
          events.push_back(event);
          // A negative limit means no limit. With max_events 1, the first event makes the size 1,
          // 1 < 1 is false, and the stream is told to stop after that event has been kept.
          return max_events < 0 || static_cast<int>(events.size()) < max_events;
        });
    return events;
  }
};

TEST(RunnerTest, StoresNonPartialEventsAndAppliesTheirStateDelta) {
  AgentPtr agent = MustNew({.Name = "writer",
                            .Run = [](const InvocationContextPtr& ctx, const EventYield& yield) {
                              EventPtr partial = TextEvent(ctx, "par", true);
                              // This delta rides on a partial event, so the key must not turn up
                              // in the session state later.
                              partial->Actions.StateDelta["from_partial"] = 1;
                              if (!yield(partial, {})) return;
                              EventPtr final_event = TextEvent(ctx, "done");
                              final_event->TurnComplete = true;
                              final_event->Actions.StateDelta["plan"] = {{"step", "one"}};
                              yield(final_event, {});
                            }});
  Harness h;
  std::vector<EventPtr> events = h.Run(agent);

  // The consumer gets both events, partial and final, although only the final one is stored.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->Author, "writer");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(h.session->State().Get("plan").value(), (nlohmann::json{{"step", "one"}}));
  auto partial_key = h.session->State().Get("from_partial");
  ASSERT_FALSE(partial_key.has_value());
  EXPECT_TRUE(errors::Is(partial_key.error(), ErrStateKeyNotExist()));

  std::vector<EventPtr> stored = h.session->Events();
  ASSERT_EQ(stored.size(), 2u);  // the user's message and the final event
  EXPECT_EQ(stored[0]->Author, "user");
  EXPECT_EQ(genai::VisibleText(*stored[0]->Content), "go");
  // Compares pointers: the session holds the very event object that the consumer received.
  EXPECT_EQ(stored[1], events[1]);
  // The user's message and the agent's answer belong to the same invocation.
  EXPECT_EQ(stored[0]->InvocationID, stored[1]->InvocationID);
}

TEST(RunnerTest, LiveStateWrittenDuringARunIsSeenByTheNextRun) {
  std::vector<nlohmann::json> seen;
  // The first run finds no key, records a JSON null and writes the binding; the second finds it
  // and records the object. The write goes straight to the live state, with no StateDelta on the
  // event.
  AgentPtr agent = MustNew({.Name = "binder",
                            .Run = [&](const InvocationContextPtr& ctx, const EventYield& yield) {
                              State& state = ctx->Session()->State();
                              auto bound = state.Get("acp_session");
                              seen.push_back(bound ? *bound : nlohmann::json());
                              if (!bound) (void)state.Set("acp_session", {{"session_id", "s-1"}});
                              yield(TextEvent(ctx, "ok"), {});
                            }});
  // The initial state also has to survive both runs, which the cwd check at the end covers.
  Harness h(StateMap{{"cwd", "/repo"}});
  h.Run(agent);
  h.Run(agent);

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].is_null());
  EXPECT_EQ(seen[1], (nlohmann::json{{"session_id", "s-1"}}));
  // Fetches the session from the service again, to show that the live write is visible there and
  // not just through the pointer the harness holds.
  auto again = h.service->Get(callctx::Context(), {"app", "user", h.session->ID()});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)->State().Get("acp_session").value()["session_id"], "s-1");
  EXPECT_EQ((*again)->State().Get("cwd").value(), "/repo");
}

TEST(RunnerTest, ConsumerStopEndsTheAgentAndLaterEventsAreNeverMade) {
  int produced = 0;
  bool saw_refusal = false;
  AgentPtr agent = MustNew({.Name = "chatty",
                            .Run = [&](const InvocationContextPtr& ctx, const EventYield& yield) {
                              for (int i = 0; i < 3; ++i) {
                                ++produced;
                                // With a limit of 1, the yield of "0" already returns false, so
                                // the loop never makes "1" or "2".
                                if (!yield(TextEvent(ctx, std::to_string(i)), {})) {
                                  saw_refusal = true;
                                  // A careless agent that keeps going is ignored.
                                  yield(TextEvent(ctx, "late"), {});
                                  return;
                                }
                              }
                            }});
  Harness h;
  std::vector<EventPtr> events = h.Run(agent, nullptr, 1);

  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(produced, 1);
  EXPECT_TRUE(saw_refusal);
  // The user's message and event "0": the event on which the consumer stopped is stored, while
  // "late" is not.
  EXPECT_EQ(h.session->Events().size(), 2u);
}

TEST(RunnerTest, AgentErrorsReachTheConsumer) {
  AgentPtr agent = MustNew({.Name = "failing", .Run = [](const InvocationContextPtr&, const EventYield& yield) {
                              // A null event paired with an error is how an agent reports failure;
                              // the text must arrive unchanged, with no prefix.
                              yield(nullptr, errors::New("generate content: boom"));
                            }});
  Harness h;
  std::vector<errors::Error> errs;
  EXPECT_TRUE(h.Run(agent, &errs).empty());
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].Text(), "generate content: boom");

  std::vector<errors::Error> missing;
  auto runner = Runner::New({"app", agent, h.service});
  // An unknown session does not make Run itself fail: the error comes through the stream as its
  // single pair, prefixed with the step that failed.
  runner->Run(callctx::Context(), "user", "nope", genai::NewContentFromText("x", "user"))
      .ForEach([&](const EventPtr&, const errors::Error& err) {
        missing.push_back(err);
        return true;
      });
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].Text(), "get session: session \"nope\" not found");
}

TEST(RunnerTest, RefusesIncompleteConfiguration) {
  AgentPtr agent = MustNew({.Name = "a", .Run = [](const InvocationContextPtr&, const EventYield&) {}});
  auto service = NewInMemorySessionService();
  // Each call leaves out just one part, so each message can be tied to its own check.
  EXPECT_EQ(Runner::New({"", agent, service}).error().Text(), "app name is required");
  EXPECT_EQ(Runner::New({"app", nullptr, service}).error().Text(), "root agent is required");
  EXPECT_EQ(Runner::New({"app", agent, nullptr}).error().Text(), "session service is required");
}

TEST(AgentTest, CallbacksSurroundTheBody) {
  int body_runs = 0;
  auto body = [&](const InvocationContextPtr& ctx, const EventYield& yield) {
    ++body_runs;
    yield(TextEvent(ctx, "body"), {});
  };
  auto reply = [](std::string text) {
    // Captures text by value, since the parameter is gone by the time the callback runs.
    return [text](const InvocationContextPtr&) -> errors::Result<std::optional<genai::Content>> {
      return genai::NewContentFromText(text, genai::kRoleModel);
    };
  };
  // The before callback's content replaces the body, so this run gives one event, "cached". The
  // other agent gives two, "body" and then "extra", which leaves body_runs at 1 after both runs.
  AgentPtr short_circuit = MustNew({.Name = "a", .BeforeAgentCallbacks = {reply("cached")}, .Run = body});
  AgentPtr after = MustNew({.Name = "b", .Run = body, .AfterAgentCallbacks = {reply("extra")}});
  Harness h;
  std::vector<EventPtr> first = h.Run(short_circuit);
  std::vector<EventPtr> second = h.Run(after);

  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(genai::VisibleText(*first[0]->Content), "cached");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(genai::VisibleText(*second[1]->Content), "extra");
  // The callback returns only a content; the agent wraps it in an event and puts its own name on
  // it.
  EXPECT_EQ(second[1]->Author, "b");
  EXPECT_EQ(body_runs, 1);
}

TEST(AgentTest, NewRejectsBadConfigurations) {
  auto run = [](const InvocationContextPtr&, const EventYield&) {};
  AgentPtr sub = MustNew({.Name = "sub", .Run = run});
  EXPECT_EQ(New({.Name = "x"}).error().Text(), "agent \"x\" has no run function");
  // Listing the same agent twice counts as a duplicate, since the check compares names.
  EXPECT_EQ(New({.Name = "x", .SubAgents = {sub, sub}, .Run = run}).error().Text(),
            "agent \"x\" has more than one sub-agent named \"sub\"");
  AgentPtr parent = MustNew({.Name = "parent", .SubAgents = {sub}, .Run = run});
  // FindAgent considers the agent itself first, whereas FindSubAgent looks only below it, which is
  // why the last lookup of "parent" gives null.
  EXPECT_EQ(parent->FindAgent("parent"), parent.get());
  EXPECT_EQ(parent->FindAgent("sub"), sub.get());
  EXPECT_EQ(parent->FindSubAgent("parent"), nullptr);
}

TEST(InvocationContextTest, DecoratorSharesTheInvocationButNotTheMessage) {
  // Overrides only the user's message; every other question goes to the wrapped context.
  class PromptContext final : public ForwardingInvocationContext {
   public:
    PromptContext(InvocationContextPtr inner, genai::Content prompt)
        : ForwardingInvocationContext(std::move(inner)), prompt_(std::move(prompt)) {}
    const std::optional<genai::Content>& UserContent() const override { return prompt_; }

   private:
    std::optional<genai::Content> prompt_;
  };
  Harness h;
  auto [ctx, cancel] = callctx::WithCancel(callctx::Context());
  InvocationContextPtr outer = NewInvocationContext(
      {.Context = ctx, .Session = h.session, .UserContent = genai::NewContentFromText("raw", "user")});
  auto inner = std::make_shared<PromptContext>(outer, genai::NewContentFromText("prompt", "user"));

  EXPECT_EQ(genai::VisibleText(*inner->UserContent()), "prompt");
  // No id was given, so one was generated when outer was built; the decorator must report that
  // same id rather than a new one.
  EXPECT_EQ(inner->InvocationID(), outer->InvocationID());
  EXPECT_EQ(inner->Session(), h.session);
  // Ending through the decorator sets the flag held by outer. The copy that WithContext makes
  // afterwards shares this flag, so it reports the end as well.
  inner->EndInvocation();
  EXPECT_TRUE(outer->Ended());
  EXPECT_TRUE(outer->WithContext(callctx::Context())->Ended());
  // The decorator keeps no call context of its own, so cancelling the one given to outer shows
  // through it at once.
  cancel();
  EXPECT_TRUE(inner->Done());
  EXPECT_TRUE(errors::Is(inner->Err(), callctx::Canceled()));
}

// Keeps the records it is handed for later inspection. The lock covers only Handle; the test reads
// records directly once logging is over.
class RecordingHandler final : public Handler {
 public:
  explicit RecordingHandler(Level min) : min_(min) {}
  bool Enabled(Level level) const override { return level >= min_; }
  void Handle(const Record& record) override {
    std::lock_guard lock(mu_);
    records.push_back(record);
  }
  std::vector<Record> records;

 private:
  Level min_;
  std::mutex mu_;
};

TEST(LoggerTest, ContextCarriesTheLoggerAndItsFields) {
  // A context without a logger yields a disabled one rather than an error, so callers can log
  // without checking first.
  EXPECT_FALSE(LoggerFromContext(callctx::Context()).Enabled());
  LoggerFromContext(callctx::Context()).Error("dropped");  // must not crash

  auto handler = std::make_shared<RecordingHandler>(Level::kDebug);
  callctx::Context ctx = WithLogger(callctx::Context(), Logger(handler));
  Logger logger = LoggerFromContext(ctx).With({Subcomponent("acpagent.agent")});
  // Trace lies below the handler's minimum of kDebug, so this call must leave no record; only the
  // next one counts.
  logger.Trace("below the level");
  logger.Debug("bound", {{"acp_session_id", "s-1"}, {"meta", {{"k", 1}}}});

  ASSERT_EQ(handler->records.size(), 1u);
  const Record& record = handler->records[0];
  EXPECT_EQ(record.Message, "bound");
  EXPECT_EQ(record.Level, Level::kDebug);
  // One field from With comes first, followed by the two from the call, so index 0 is the
  // subcomponent and index 2 is meta.
  ASSERT_EQ(record.Fields.size(), 3u);
  EXPECT_EQ(record.Fields[0].Key, "subcomponent");
  EXPECT_EQ(record.Fields[0].Value, "acpagent.agent");
  EXPECT_EQ(record.Fields[2].Value, (nlohmann::json{{"k", 1}}));
}

}  // namespace
}  // namespace kavenor::agentfw
