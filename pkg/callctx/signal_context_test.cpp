/*
 * Raises real signals in the test process and checks how NotifyContext turns them into
 * cancellation, exit codes and restored handlers. Dispositions and the active notifier are
 * process-wide state, so the tests confine notifiers to inner scopes and inspect the dispositions
 * after the destructor has run.
 */
#include "pkg/callctx/signal_context.hpp"

#include <chrono>
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kavenor::callctx {
namespace {

using namespace std::chrono_literals;

// A null new action makes sigaction report the current disposition without changing it.
sighandler_t CurrentHandler(int sig) {
  struct sigaction now {};
  ::sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

TEST(NotifyContextTest, SignalCancelsAndGivesItsExitCode) {
  const struct {
    int sig;
    int exit_code;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    // A separate parent lets the test show that the signal cancels only the notifier's context and
    // does not travel upwards.
    auto parent = WithValue(Context::Background(), &c, nullptr);
    {
      auto notifier = NotifyContext(parent);
      ASSERT_TRUE(notifier) << notifier.error().Text();
      const Context ctx = (*notifier)->context();
      EXPECT_FALSE(ctx.Done());
      EXPECT_EQ((*notifier)->Received(), 0);
      EXPECT_EQ((*notifier)->ExitCode(), 0);

      ASSERT_EQ(::kill(::getpid(), c.sig), 0);
      // Cancellation happens on the watcher thread after it reads the pipe, so the test waits
      // instead of checking at once.
      EXPECT_TRUE(errors::Is(ctx.WaitFor(10s), Canceled())) << c.sig;
      EXPECT_EQ((*notifier)->Received(), c.sig);
      EXPECT_EQ((*notifier)->ExitCode(), c.exit_code);
      EXPECT_FALSE(parent.Done());
    }
    EXPECT_EQ(CurrentHandler(c.sig), SIG_DFL) << "disposition restored";
  }
}

TEST(NotifyContextTest, OneAtATimeAndEndsItsContext) {
  Context ctx;
  {
    auto first = NotifyContext(Context::Background(), {SIGTERM});
    ASSERT_TRUE(first) << first.error().Text();
    auto second = NotifyContext(Context::Background(), {SIGTERM});
    // The failed attempt never owned the handler slot, so its destruction leaves the first
    // notifier registered.
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Text(), "signal context: another one is active");
    ctx = (*first)->context();
    EXPECT_NE(CurrentHandler(SIGTERM), SIG_DFL);
    EXPECT_EQ(CurrentHandler(SIGINT), SIG_DFL) << "only the signals asked for";
  }
  EXPECT_TRUE(ctx.Done());
  auto again = NotifyContext(Context::Background());
  EXPECT_TRUE(again) << "usable again once the first is gone";
}

TEST(NotifyContextTest, IgnoredSignalsStayIgnored) {
  ::signal(SIGTERM, SIG_IGN);
  {
    auto notifier = NotifyContext(Context::Background());
    ASSERT_TRUE(notifier) << notifier.error().Text();
    // NotifyContext skips ignored signals, so only SIGINT gets a handler here and only SIGINT is
    // restored later.
    EXPECT_EQ(CurrentHandler(SIGTERM), SIG_IGN);
    EXPECT_NE(CurrentHandler(SIGINT), SIG_DFL);
  }
  EXPECT_EQ(CurrentHandler(SIGINT), SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
}

}  // namespace
}  // namespace kavenor::callctx
