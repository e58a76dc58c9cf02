/*
 * Runs a Client against a scripted FakeAgent and checks what a prompt hands its caller: a queue of
 * updates and a queue with one result. A scenario is JSON that lists, per session/prompt request,
 * the steps the agent takes in answer. Tests that need an answer call Initialize before Prompt,
 * then drain both queues and compare them, and often the agent's record of received messages, with
 * the script. Two tests use no agent and call the content renderer and the quiet-period wait
 * directly. Timing checks retry a few times for the lower bound, since a busy machine can shorten
 * a measured gap.
 */
#include <thread>

#include <gtest/gtest.h>

#include "pkg/runtime/acpagent/client.hpp"
#include "pkg/runtime/acpagent/client_internal.hpp"
#include "pkg/runtime/acpagent/client_testing.hpp"

namespace kavenor::acpagent {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ChunkText;
using testing::Drain;
using testing::FakeAgent;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer slows threads enough to break lower time bounds by itself. Only those bounds are
// dropped under it; order, counts and upper bounds still apply.
constexpr bool kSlowedByThreadSanitizer = true;
#else
constexpr bool kSlowedByThreadSanitizer = false;
#endif

// The agent numbers the chunks by adding an index to the text, so chunks("sess-1", 2, "one")
// reaches the client as "one0" and "one1". Tests rely on these numbers to prove order.
json chunks(const char* session, int count, const char* text = "c") {
  return {{"chunks", {{"session", session}, {"count", count}, {"text", text}}}};
}

// Answers the prompt request with success. The steps before it in a list are the ones whose
// updates must reach the caller ahead of the result.
json endTurn() { return {{"result", {{"stopReason", "end_turn"}}}}; }

// A scenario whose first prompt runs these steps.
json promptScenario(json steps, json extra = json::object()) {
  // The outer array has one entry per prompt request, so the steps, often an array themselves, are
  // nested as a single element. Without the nesting each step would count as the answer to a
  // different prompt.
  extra["on"]["session/prompt"] = json::array({std::move(steps)});
  return extra;
}

class PromptTest : public ::testing::Test {
 protected:
  // Some agents here exit in the middle of a prompt. A write to a pipe nobody reads raises
  // SIGPIPE, which by default would end the whole test process instead of failing one write.
  void SetUp() override { stream::IgnoreSigpipe(); }
};

TEST_F(PromptTest, UpdatesArriveInOrderBeforeTheResult) {
  struct Row {
    const char* name;
    json answer;
  };
  // All rows carry the same ten updates and differ only in how the bytes are cut into writes. The
  // client has to find message borders by itself, so the expected outcome is the same for each.
  const std::vector<Row> rows = {
      {"separate writes", json::array({chunks("sess-1", 10), endTurn()})},
      {"one write", {{"coalesce", true}, {"steps", json::array({chunks("sess-1", 10), endTurn()})}}},
      {"lines split over two writes", {{"split", true}, {"steps", json::array({chunks("sess-1", 10), endTurn()})}}},
  };
  // Runs the row once; gap is the time from the last update to the result,
  // as the reader saw them.
  auto run = [](const Row& row, callctx::Clock::duration& gap) {
    // Each run gets its own agent and client, because the checks below expect exactly one prompt
    // in the agent's record.
    FakeAgent fake(promptScenario(row.answer));
    auto client = fake.Start();
    // A failed ASSERT returns from this lambda only, not from the test. That is why the loop
    // further down asks HasFatalFailure before it goes on.
    ASSERT_TRUE(client->Initialize(callctx::Context::Background()));
    auto streams = client->Prompt(callctx::Context::Background(), "sess-1", "review this");
    ASSERT_TRUE(streams) << streams.error().Text();
    auto outcome = Drain(*streams);
    ASSERT_EQ(outcome.updates.size(), 10u);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(ChunkText(outcome.updates[i]), "c" + std::to_string(i));
      EXPECT_EQ(outcome.updates[i].Method, "session/update");
    }
    ASSERT_EQ(outcome.results.size(), 1u);
    const PromptResult& result = outcome.results[0];
    EXPECT_FALSE(result.Err);
    EXPECT_EQ(result.Response.StopReason, "end_turn");
    EXPECT_EQ(result.Raw, R"({"stopReason":"end_turn"})");
    EXPECT_TRUE(client->Close());
    auto sent = fake.Received("session/prompt");
    ASSERT_EQ(sent.size(), 1u);
    // Plain text goes over the wire as a prompt array with a single text block, next to the
    // session id.
    EXPECT_EQ(sent[0]["params"],
              json({{"sessionId", "sess-1"}, {"prompt", json::array({{{"type", "text"}, {"text", "review this"}}})}}));
    gap = outcome.result_at - outcome.last_update_at;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The result waits for the quiet period after the last update. The
    // period bounds nothing: a dispatcher held up for longer (as under
    // ThreadSanitizer on a busy machine) lets the result overtake, and a
    // reader held up after the last update sees a shorter gap. So the
    // bound must hold in one of a few tries; everything else in each.
    callctx::Clock::duration longest{};
    // Stops at the first gap that is long enough: gaps of 9 ms and then 21 ms end the loop after
    // two tries with longest at 21 ms. The 15 ms bound sits below the 20 ms quiet period to leave
    // room for a late reader.
    for (int attempt = 0; attempt < 3 && longest < 15ms && !HasFatalFailure(); ++attempt) {
      // Starts at zero, so a run that gives up early cannot pass for a long gap.
      callctx::Clock::duration gap{};
      run(row, gap);
      longest = std::max(longest, gap);
    }
    if (!kSlowedByThreadSanitizer && !HasFatalFailure()) {
      EXPECT_GE(longest, 15ms);
    }
  }
}

// Initialize is not called, so the errors have to come from the client's own argument checks. Text
// or a session id made only of white space counts as missing.
TEST_F(PromptTest, PromptArgumentsAreChecked) {
  FakeAgent fake(json::object());
  auto client = fake.Start();
  const callctx::Context ctx;
  struct Row {
    const char* name;
    errors::Result<PromptStreams> got;
    const char* want;
  };
  std::vector<Row> rows;
  rows.push_back({"blank text", client->Prompt(ctx, "sess-1", " \n"), "acp prompt is required"});
  rows.push_back({"no blocks", client->PromptWithContent(ctx, "sess-1", {}), "acp prompt content is required"});
  rows.push_back({"blank session", client->Prompt(ctx, "  ", "hi"), "acp session id is required"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.got);
    EXPECT_EQ(row.got.error().Text(), row.want);
  }
  EXPECT_TRUE(client->Close());
}

TEST_F(PromptTest, OnePromptPerSessionAndUpdatesOnlyToTheirOwnSession) {
  // The 200 ms sleep keeps the first prompt active while the others are started. No prompt runs on
  // "other", so its three stray chunks must not show up in either stream.
  json slow = json::array({chunks("sess-1", 2, "one"), chunks("other", 3, "stray"), {{"sleep_ms", 200}}, endTurn()});
  json fast = json::array({chunks("sess-2", 1, "two"), endTurn()});
  // Answers are handed out in the order prompts reach the agent. The refused prompt "b" must
  // therefore never get there, or it would use up the fast answer meant for "sess-2".
  FakeAgent fake(json{{"on", {{"session/prompt", json::array({slow, fast})}}}});
  auto client = fake.Start();
  ASSERT_TRUE(client->Initialize(callctx::Context::Background()));
  auto first = client->Prompt(callctx::Context::Background(), "sess-1", "a");
  ASSERT_TRUE(first);
  auto again = client->Prompt(callctx::Context::Background(), "sess-1", "b");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "acp prompt already active");
  // The limit is per session: a second session may prompt while "sess-1" is still busy.
  auto second = client->Prompt(callctx::Context::Background(), "sess-2", "c");
  ASSERT_TRUE(second) << second.error().Text();
  // Drained one after the other, although both prompts run at once. What "sess-2" receives has to
  // wait in its own queues until its turn comes.
  auto one = Drain(*first);
  auto two = Drain(*second);
  ASSERT_EQ(one.updates.size(), 2u);
  EXPECT_EQ(ChunkText(one.updates[1]), "one1");
  ASSERT_EQ(two.updates.size(), 1u);
  EXPECT_EQ(ChunkText(two.updates[0]), "two0");
  // Once deactivated, the session takes a new prompt.
  auto third = client->Prompt(callctx::Context::Background(), "sess-1", "d");
  ASSERT_TRUE(third) << third.error().Text();
  EXPECT_EQ(Drain(*third).results.size(), 1u);
  EXPECT_TRUE(client->Close());
}

TEST_F(PromptTest, OtherMessagesNamingTheSessionAreForwarded) {
  json permission{{"method", "session/request_permission"},
                  {"params", {{"sessionId", "sess-1"}, {"toolCall", {{"toolCallId", "t"}}}, {"options", json::array()}}}};
  // The first notification names the session through a padded threadId and the second names none,
  // so only the first can be matched. With the permission request that makes two updates from
  // three messages.
  json steps = json::array({
      {{"notify", {{"method", "turn/completed"}, {"params", {{"threadId", " sess-1 "}, {"turn", {{"status", "failed"}}}}}}}},
      {{"notify", {{"method", "turn/completed"}, {"params", {{"turn", {{"status", "failed"}}}}}}}},
      {{"request", permission}},
      endTurn(),
  });
  FakeAgent fake(promptScenario(steps));
  auto client = fake.Start();
  ASSERT_TRUE(client->Initialize(callctx::Context::Background()));
  auto outcome = Drain(*client->Prompt(callctx::Context::Background(), "sess-1", "a"));
  ASSERT_EQ(outcome.updates.size(), 2u);
  EXPECT_EQ(outcome.updates[0].Method, "turn/completed");
  // The padding of " sess-1 " is gone: the id is trimmed before it is matched and reported.
  EXPECT_EQ(outcome.updates[0].SessionNotification.SessionId, "sess-1");
  // This message holds no session update, hence the kind "unknown". Its content is still available
  // through Raw, which holds the params and not the whole message.
  EXPECT_EQ(sessionUpdateKind(outcome.updates[0].SessionNotification.Update), "unknown");
  EXPECT_EQ(json::parse(outcome.updates[0].Raw)["turn"]["status"], "failed");
  EXPECT_EQ(outcome.updates[1].Method, "session/request_permission");
  // Forwarding the request does not replace answering it. The agent still gets its reply, here a
  // cancelled outcome.
  EXPECT_EQ(fake.AnswerTo("fake-1")["result"]["outcome"]["outcome"], "cancelled");
  EXPECT_TRUE(client->Close());
}

TEST_F(PromptTest, FailedPromptsStillGiveOneResultAndEndBothStreams) {
  struct Row {
    const char* name;
    json scenario;
    // Only the start of the error text is compared, which leaves room for details after it.
    std::string want_prefix;
  };
  const std::vector<Row> rows = {
      {"error answer", promptScenario(json::array({{{"error", {{"code", -32603}, {"message", "boom"}}}}})),
       "boom (code -32603)"},
      {"agent crashes mid-prompt", promptScenario(json::array({chunks("sess-1", 3), {{"exit", 9}}})),
       "acp connection closed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeAgent fake(row.scenario);
    auto client = fake.Start();
    ASSERT_TRUE(client->Initialize(callctx::Context::Background()));
    auto started = callctx::Clock::now();
    auto outcome = Drain(*client->Prompt(callctx::Context::Background(), "sess-1", "a"));
    // A prompt whose agent has died must end promptly. The limit turns a slow end into a failure.
    EXPECT_LT(callctx::Clock::now() - started, 2s);
    ASSERT_EQ(outcome.results.size(), 1u);
    ASSERT_TRUE(outcome.results[0].Err);
    // With position 0, rfind looks at the start of the string only, so a result of 0 means that
    // the text begins with the prefix.
    EXPECT_EQ(outcome.results[0].Err.Text().rfind(row.want_prefix, 0), 0u) << outcome.results[0].Err.Text();
    EXPECT_FALSE(outcome.results[0].Raw);
    // The status is ignored on purpose, because the agent of the second row has exited with code 9
    // and the test is about the prompt, not about closing.
    [[maybe_unused]] auto closed = client->Close();
  }
}

TEST_F(PromptTest, CancelledPromptSendsCancelRequestAndFailsWithTheContextError) {
  // The agent sends one chunk and then never answers, so nothing but the cancel can end the
  // prompt.
  FakeAgent fake(promptScenario(json::array({chunks("sess-1", 1), {{"hang", true}}})));
  auto client = fake.Start();
  ASSERT_TRUE(client->Initialize(callctx::Context::Background()));
  auto [ctx, cancel] = callctx::WithCancel(callctx::Context::Background());
  auto streams = client->Prompt(ctx, "sess-1", "a");
  ASSERT_TRUE(streams);
  // Waiting for the first update proves that the agent has the prompt. Cancelling earlier could
  // win the race against the request itself, and there would be no id to compare below.
  auto first = streams->Updates->Pop();
  ASSERT_TRUE(first);
  cancel();
  auto outcome = Drain(*streams);
  ASSERT_EQ(outcome.results.size(), 1u);
  EXPECT_TRUE(errors::Is(outcome.results[0].Err, callctx::Canceled()));
  EXPECT_TRUE(client->Close());
  auto prompt = fake.Received("session/prompt");
  auto cancels = fake.Received("$/cancel_request");
  ASSERT_EQ(prompt.size(), 1u);
  ASSERT_EQ(cancels.size(), 1u);
  // The cancel refers to the prompt by its JSON-RPC id. It carries no id of its own because it is
  // a notification and expects no answer.
  EXPECT_EQ(cancels[0]["params"]["requestId"], prompt[0]["id"]);
  EXPECT_FALSE(cancels[0].contains("id"));
}

TEST_F(PromptTest, NoUpdateOfARunningPromptIsDroppedWhileNobodyReads) {
  // 64 fill the prompt's queue, one more is held by the stalled dispatcher,
  // 256 fill the client's queue; the rest wait in the pipe.
  json steps = json::array({chunks("sess-1", 65), {{"sleep_ms", 200}}, chunks("sess-1", 2000), endTurn()});
  FakeAgent fake(promptScenario(steps));
  auto client = fake.Start();
  ASSERT_TRUE(client->Initialize(callctx::Context::Background()));
  auto streams = client->Prompt(callctx::Context::Background(), "sess-1", "a");
  ASSERT_TRUE(streams);
  // Outlasts the 200 ms pause, so the second burst meets full queues. The client can hold 64 + 1 +
  // 256 = 321 of the 2065 updates; the remaining 1744 have to wait behind them without loss.
  std::this_thread::sleep_for(500ms);  // nobody reads
  auto outcome = Drain(*streams);
  ASSERT_EQ(outcome.updates.size(), 65u + 2000u);
  for (size_t i = 0; i < outcome.updates.size(); ++i) {
    // Numbering restarts with the second burst: update 64 is "c64", update 65 is "c0" and update
    // 2064 is "c1999".
    EXPECT_EQ(ChunkText(outcome.updates[i]), "c" + std::to_string(i < 65 ? i : i - 65)) << i;
  }
  ASSERT_EQ(outcome.results.size(), 1u);
  EXPECT_FALSE(outcome.results[0].Err);
  EXPECT_TRUE(client->Close());
}

TEST_F(PromptTest, ACallerThatStopsReadingHoldsNothingUp) {
  // The caller closes its queue after one update: the rest of the flood is
  // dropped, and the answer behind it still arrives.
  json steps = json::array({chunks("sess-1", 3000), endTurn()});
  FakeAgent fake(promptScenario(steps));
  auto client = fake.Start();
  ASSERT_TRUE(client->Initialize(callctx::Context::Background()));
  auto first = client->Prompt(callctx::Context::Background(), "sess-1", "a");
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->Updates->Pop().has_value());
  // Closing from the reading side tells the client to drop further updates. If the queue were
  // merely left unread, it would fill up and stall the dispatcher with the answer still behind it.
  first->Updates->Close();
  auto result = first->Result->Pop();
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->Err);
  EXPECT_TRUE(client->Close());
}

TEST_F(PromptTest, ContentBlocksRenderForTheLog) {
  acp::ContentBlock image;
  image.Image = acp::ImageContent{"AAAA", "image/png"};
  acp::ContentBlock unknown;
  acp::ContentBlock link;
  link.ResourceLink = acp::ResourceLink{"file:///a \"b\"", "a"};
  // Text is trimmed, blocks are joined by a blank line, and an image shows as its kind only, so
  // its data stays out of the log.
  EXPECT_EQ(renderACPContentBlocks({acp::ContentBlock::FromText("  look here \n"), image}), "look here\n\nimage");
  // A block with no known content and a blank text add nothing, not even a separator.
  EXPECT_EQ(renderACPContentBlocks({unknown, acp::ContentBlock::FromText("  ")}), "");
  // Quotes inside the uri are escaped, which keeps the end of the quoted value clear.
  EXPECT_EQ(renderACPContentBlocks({link}), "resource_link name=\"a\" uri=\"file:///a \\\"b\\\"\"");
}

TEST_F(PromptTest, QuietPeriodWaitsForTwentyMillisecondsWithoutPings) {
  struct Row {
    const char* name;
    std::chrono::milliseconds ping_every;  // 0: no pings
    std::chrono::milliseconds ping_for;
    std::chrono::milliseconds cancel_after;  // 0: never
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds at_most;
  };
  // In the second row pings stop after 100 ms and the quiet 20 ms follow, so about 120 ms are
  // expected. In the third, pings alone would hold the wait for over 1000 ms; ending within 400 ms
  // shows that the cancel at 50 ms did it.
  const std::vector<Row> rows = {
      {"no pings", 0ms, 0ms, 0ms, 20ms, 200ms},
      {"pings keep it waiting", 2ms, 100ms, 0ms, 100ms, 400ms},
      {"context ends it early", 5ms, 1000ms, 50ms, 40ms, 400ms},
  };
  auto measure = [](const Row& row) {
    // One slot is enough, since it matters that a ping came and not how many did.
    chans::Queue<updateToken> signal(1);
    auto [ctx, cancel] = callctx::WithCancel(callctx::Context::Background());
    std::atomic<bool> stop{false};
    auto started = callctx::Clock::now();
    std::thread pinger([&] {
      // The stop flag lets the pinger quit as soon as the wait is over. Otherwise the join in the
      // third row would last the full 1000 ms.
      while (!stop && row.ping_every > 0ms && callctx::Clock::now() - started < row.ping_for) {
        signal.TryPush(updateToken{});
        std::this_thread::sleep_for(row.ping_every);
      }
    });
    // The cancel function comes from a structured binding, which a C++17 lambda cannot capture by
    // name. Its address is captured instead, and the join below keeps it valid.
    std::thread canceller([&, cancel = &cancel] {
      if (row.cancel_after > 0ms) {
        std::this_thread::sleep_for(row.cancel_after);
        (*cancel)();
      }
    });
    waitForUpdateIdle(ctx, signal);
    // Taken before the joins, which would add the threads' remaining sleep to the measured time.
    auto took = callctx::Clock::now() - started;
    stop = true;
    pinger.join();
    canceller.join();
    return took;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A pinger starved for 20 ms on a busy machine ends the wait early, so
    // the lower bound must hold in one of a few tries; the upper bound in
    // every one.
    callctx::Clock::duration longest{};
    for (int attempt = 0; attempt < 3 && longest < row.at_least; ++attempt) {
      const auto took = measure(row);
      EXPECT_LE(took, row.at_most);
      longest = std::max(longest, took);
    }
    if (!kSlowedByThreadSanitizer) {
      EXPECT_GE(longest, row.at_least);
    }
  }
}

// Prompts on several sessions at once while the program ends under them:
// every stream ends, nothing races (run under ThreadSanitizer as well).
TEST_F(PromptTest, ConcurrencyPromptsRacingTheEndOfTheProgram) {
  json answers = json::array();
  for (int i = 0; i < 4; ++i) {
    std::string session = "s" + std::to_string(i);
    answers.push_back(json::array({chunks(session.c_str(), 40), endTurn()}));
  }
  // Whichever prompt arrives fifth makes the agent exit while the other four may still be
  // streaming. Thread order is open, so the sessions in the script need not match the prompting
  // ones, and only results are counted.
  answers.push_back(json::array({chunks("s0", 5), {{"exit", 0}}}));
  FakeAgent fake(json{{"on", {{"session/prompt", answers}}}});
  auto client = fake.Start();
  ASSERT_TRUE(client->Initialize(callctx::Context::Background()));
  std::vector<std::thread> callers;
  std::atomic<int> results{0};
  for (int i = 0; i < 5; ++i) {
    callers.emplace_back([&, i] {
      auto streams = client->Prompt(callctx::Context::Background(), "s" + std::to_string(i), "go");
      // A refused prompt adds nothing to the count, so it shows up below as a total under 5.
      if (!streams) return;
      auto outcome = Drain(*streams);
      results += static_cast<int>(outcome.results.size());
    });
  }
  // The threads use client and results by reference, so they must be finished before the total is
  // read and the client closed.
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(results.load(), 5);
  [[maybe_unused]] auto closed = client->Close();
}

}  // namespace
}  // namespace kavenor::acpagent
