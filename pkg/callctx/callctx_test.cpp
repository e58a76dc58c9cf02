/*
 * Exercises how call contexts end: by a cancel call, by a deadline or by destruction of the cancel
 * function, and what descendants, waiters and callbacks then see. Apart from the background check,
 * a test derives contexts from Context::Background(), ends one and checks the error, the wait
 * result or a callback's effect. Cancel functions and callback registrations are kept in locals
 * because dropping either one acts at once: the first cancels, the second unregisters.
 */
#include "pkg/callctx/callctx.hpp"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace kavenor::callctx {
namespace {

using namespace std::chrono_literals;

TEST(CallCtxTest, BackgroundNeverEnds) {
  Context ctx = Context::Background();
  EXPECT_FALSE(ctx.Err());
  EXPECT_FALSE(ctx.Deadline().has_value());
  EXPECT_FALSE(ctx.WaitFor(1ms));
}

TEST(CallCtxTest, CancelReachesDescendantsAndWrappedErrorsMatch) {
  auto [parent, cancel] = WithCancel(Context::Background());
  // child_cancel is never called but must stay bound, since destroying it would cancel child
  // before the parent does.
  auto [child, child_cancel] = WithTimeout(parent, 1h);
  Context valued = WithValue(child, &typeid(int), std::make_shared<int>(7));
  std::atomic<int> fired = 0;
  CallbackRegistration reg = valued.OnDone([&] { ++fired; });
  cancel();
  EXPECT_EQ(valued.Err().Text(), "context canceled");
  EXPECT_TRUE(errors::Is(errors::Wrap(valued.Err(), "step"), Canceled()));
  EXPECT_EQ(fired.load(), 1);
  EXPECT_EQ(*valued.ValueAs<int>(&typeid(int)), 7);
}

TEST(CallCtxTest, DeadlineEndsWaitAndIsInherited) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  auto [child, child_cancel] = WithTimeout(ctx, 1h);
  ASSERT_TRUE(child.Deadline().has_value());
  // The child asked for an hour, but the parent's 20ms deadline comes first, so the child reports
  // that one.
  EXPECT_EQ(*child.Deadline(), *ctx.Deadline());
  auto start = Clock::now();
  errors::Error err = child.Wait();
  EXPECT_TRUE(errors::Is(err, DeadlineExceeded()));
  EXPECT_EQ(err.Text(), "context deadline exceeded");
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(CallCtxTest, CancelFromAnotherThreadWakesWaiter) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The cancel function moves into the thread's lambda, which is mutable so that the body can call
  // it as a non-const object.
  std::thread canceller([c = std::move(cancel)]() mutable {
    std::this_thread::sleep_for(10ms);
    c();
  });
  EXPECT_TRUE(errors::Is(ctx.Wait(), Canceled()));
  canceller.join();
}

TEST(CallCtxTest, DestroyedCancelFuncCancels) {
  Context ctx;
  {
    auto [c, cancel] = WithCancel(Context::Background());
    ctx = c;
  }
  EXPECT_TRUE(errors::Is(ctx.Err(), Canceled()));
  bool ran = false;
  // The context has already ended here, so OnDone has to run the callback before it returns; ran
  // is read straight afterwards.
  CallbackRegistration reg = ctx.OnDone([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(CallCtxTest, DeadlineRunsCallbacksWithoutAWaiter) {
  auto [parent, cancel] = WithTimeout(Context::Background(), 20ms);
  auto [child, child_cancel] = WithCancel(parent);
  std::atomic<bool> fired = false;
  CallbackRegistration reg = child.OnDone([&] { fired = true; });
  // Nothing waits on either context, so the deadline itself has to trigger the callback. The
  // five-second cap turns a missing callback into a failure instead of a hang.
  auto give_up = Clock::now() + 5s;
  while (!fired && Clock::now() < give_up) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(fired.load());
  EXPECT_TRUE(errors::Is(child.Err(), DeadlineExceeded()));
}

TEST(CallCtxTest, CancelBeforeDeadlineKeepsCancellation) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  std::atomic<int> fired = 0;
  CallbackRegistration reg = ctx.OnDone([&] { ++fired; });
  cancel();
  // Sleeps past the 30ms deadline, giving it the chance to run the callback a second time or
  // replace the cancellation error.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(fired.load(), 1);
  EXPECT_TRUE(errors::Is(ctx.Err(), Canceled()));
}

TEST(CallCtxTest, RemovingARunningCallbackWaitsForIt) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> started = false;
  std::atomic<bool> finished = false;
  auto reg = std::make_unique<CallbackRegistration>(ctx.OnDone([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  }));
  std::thread canceller([c = std::move(cancel)]() mutable { c(); });
  while (!started) std::this_thread::yield();
  // Destroys the registration while the callback sleeps on the other thread. This must block until
  // the callback returns, or finished would still be false and the callback could outlive the
  // locals it captures.
  reg.reset();
  EXPECT_TRUE(finished.load());
  canceller.join();
}

TEST(CallCtxTest, CallbackMayRemoveItselfAndRemovedCallbacksNeverRun) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  CallbackRegistration self;
  bool removed_ran = false;
  // The callback resets its own registration while running inside cancel(). Waiting for a running
  // callback, as the previous test requires, would deadlock here.
  self = ctx.OnDone([&] { self.Reset(); });
  CallbackRegistration removed = ctx.OnDone([&] { removed_ran = true; });
  removed.Reset();
  cancel();
  EXPECT_FALSE(removed_ran);
}

}  // namespace
}  // namespace kavenor::callctx
