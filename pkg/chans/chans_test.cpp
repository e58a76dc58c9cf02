/*
 * Tests the queue, the one-shot signal and Select, first on one thread and then with threads
 * racing. Blocking paths are reached by having a helper thread sleep briefly before it pushes,
 * closes, fires or cancels. The last test runs producers and consumers together and counts
 * deliveries, relying on Close to end the consumers once the queue is drained.
 */
#include "pkg/chans/chans.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kavenor::chans {
namespace {

using namespace std::chrono_literals;

TEST(QueueTest, TryPushRefusesWhenFullOrClosedAndKeepsTheValue) {
  Queue<std::string> queue(1);
  std::string first = "a";
  std::string second = "b";
  EXPECT_EQ(queue.TryPushFrom(first), PushResult::kOk);
  EXPECT_EQ(queue.TryPushFrom(second), PushResult::kFull);
  // A refused push must not move from its argument, so the caller can retry with the same value.
  EXPECT_EQ(second, "b");
  EXPECT_TRUE(queue.Close());
  EXPECT_FALSE(queue.Close());
  EXPECT_EQ(queue.TryPushFrom(second), PushResult::kClosed);
  // A closed queue still gives out what it holds, then reports the end.
  EXPECT_EQ(queue.Pop(), std::optional<std::string>("a"));
  EXPECT_EQ(queue.Pop(), std::nullopt);
  std::string out;
  EXPECT_EQ(queue.TryPop(out), PopResult::kClosed);
}

// Items keep their order while the queue's storage wraps around and grows
// with the oldest item in the middle of it.
TEST(QueueTest, KeepsOrderAcrossWrapAndGrowth) {
  // Capacity 7 lets the ring grow from four slots to seven, not eight, because growth is capped at
  // the capacity.
  Queue<std::string> queue(7);
  int next_in = 0;
  int next_out = 0;
  auto pushSome = [&](int n) {
    // ASSERT_EQ returns only from this lambda; the test body carries on after a failure.
    for (int i = 0; i < n; ++i) ASSERT_EQ(queue.TryPush(std::to_string(next_in++)), PushResult::kOk);
  };
  auto popSome = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(queue.Pop(), std::optional<std::string>(std::to_string(next_out++)));
  };
  // After three pushes and two pops the head is at slot 2 with one item. The next three items go
  // to slots 3, 0 and 1, filling all four, so the push after them has to grow a wrapped ring and
  // unroll it in order.
  pushSome(3);
  popSome(2);
  pushSome(3);  // wraps the first four slots
  pushSome(3);  // grows while wrapped
  popSome(5);
  pushSome(3);
  EXPECT_EQ(queue.size(), 5u);
  pushSome(2);
  std::string refused = "x";
  EXPECT_EQ(queue.TryPushFrom(refused), PushResult::kFull);
  popSome(7);
  EXPECT_EQ(next_out, next_in);
  EXPECT_EQ(queue.size(), 0u);
}

TEST(QueueTest, PushWithAbortEndsWhenTheSignalFires) {
  Queue<int> queue(1);
  ASSERT_EQ(queue.TryPush(1), PushResult::kOk);
  Signal abort;
  std::thread firer([&] {
    std::this_thread::sleep_for(20ms);
    abort.Fire();
  });
  // The queue is full and nobody pops, so only the signal can end this push.
  EXPECT_EQ(queue.Push(2, abort), PushResult::kAborted);
  firer.join();
  // A fired signal wins even when there is room.
  queue.Pop();
  // Now there is room, but PushFrom lists the abort signal before the send, so Select never
  // attempts the push.
  EXPECT_EQ(queue.Push(3, abort), PushResult::kAborted);
}

TEST(SelectTest, PrefersTheFirstReadyCaseInOrder) {
  Queue<int> queue(2);
  Signal fired;
  fired.Fire();
  ASSERT_EQ(queue.TryPush(7), PushResult::kOk);
  std::optional<int> got;
  EXPECT_EQ(Select({On(fired), Recv(queue, got)}), 0u);
  // Select stops at the first ready case, so the receive was not attempted and item 7 is still
  // queued for the next call.
  EXPECT_FALSE(got.has_value());
  EXPECT_EQ(Select({Recv(queue, got), On(fired)}), 0u);
  EXPECT_EQ(got, 7);
}

TEST(SelectTest, WakesOnEachKindOfSource) {
  struct Row {
    const char* name;
    std::function<void(Queue<int>&, Signal&, callctx::CancelFunc&)> trigger;
    // Index of the case expected to win. Closing gives 0 just as an item does, because Recv is
    // also ready on a closed, empty queue.
    size_t want;
  };
  std::vector<Row> rows = {
      {"item", [](Queue<int>& q, Signal&, callctx::CancelFunc&) { q.TryPush(1); }, 0},
      {"close", [](Queue<int>& q, Signal&, callctx::CancelFunc&) { q.Close(); }, 0},
      {"signal", [](Queue<int>&, Signal& s, callctx::CancelFunc&) { s.Fire(); }, 1},
      {"context", [](Queue<int>&, Signal&, callctx::CancelFunc& cancel) { cancel(); }, 2},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    Queue<int> queue(1);
    Signal signal;
    auto [ctx, cancel] = callctx::WithCancel(callctx::Context::Background());
    std::thread trigger([&] {
      // The delay makes it likely that Select is already asleep, so the wake-up path is tested and
      // not just the initial check.
      std::this_thread::sleep_for(10ms);
      row.trigger(queue, signal, cancel);
    });
    std::optional<int> got;
    // The time case would return 3, which no row expects, so a lost wake-up shows as a mismatch
    // after five seconds instead of a hang.
    EXPECT_EQ(Select({Recv(queue, got), On(signal), Done(ctx), At(callctx::Clock::now() + 5s)}), row.want);
    trigger.join();
  }
}

TEST(SelectTest, TimesOutAtTheGivenPoint) {
  Queue<int> queue(1);
  std::optional<int> got;
  auto start = callctx::Clock::now();
  // No item ever arrives, so Select has to wake by itself at the time case, index 1.
  EXPECT_EQ(Select({Recv(queue, got), At(start + 30ms)}), 1u);
  EXPECT_GE(callctx::Clock::now() - start, 30ms);
}

TEST(SignalTest, WaitForReportsWhetherItFired) {
  Signal signal;
  EXPECT_FALSE(signal.WaitFor(5ms));
  EXPECT_TRUE(signal.Fire());
  EXPECT_FALSE(signal.Fire());
  // With a zero timeout this succeeds only because the signal has already fired; the Wait below
  // returns at once for the same reason.
  EXPECT_TRUE(signal.WaitFor(0ms));
  signal.Wait();
}

// Several producers and consumers through a small queue, with Select on the
// consumer side racing against a close: every item arrives exactly once.
TEST(ChansConcurrencyTest, ItemsArriveExactlyOnceUnderContention) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  // Eight slots for 8000 items make producers and consumers block on each other often.
  Queue<int> queue(8);
  Signal stop;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      // Gives every item a distinct number: producer 3 ends with 3 * 2000 + 1999 = 7999, the last
      // index of seen.
      for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(queue.Push(p * kPerProducer + i, stop), PushResult::kOk);
    });
  }
  std::vector<int> seen(kProducers * kPerProducer, 0);
  std::mutex seen_mu;
  std::vector<std::thread> consumers;
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back([&] {
      for (;;) {
        std::optional<int> got;
        // An empty got with index 0 means the queue is closed and drained, which is how consumers
        // finish here; stop is never fired.
        if (Select({Recv(queue, got), On(stop)}) == 1 || !got) return;
        std::lock_guard lock(seen_mu);
        ++seen[static_cast<size_t>(*got)];
      }
    });
  }
  for (auto& t : producers) t.join();
  // Closes only after the producers are joined, since a push on a closed queue would return
  // kClosed and fail their assertion.
  queue.Close();
  for (auto& t : consumers) t.join();
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1) << i;
}

}  // namespace
}  // namespace kavenor::chans
