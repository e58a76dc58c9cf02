#include "internal/reliability/reliability.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kavenor::reliability {
namespace {

using namespace std::chrono_literals;
using callctx::Clock;

TEST(IsTransientTest, Table) {
  struct TimeoutNode final : errors::Node, errors::TimeoutReporter {
    std::string Message() const override { return "dial tcp: i/o stalled"; }
    bool Timeout() const override { return true; }
  };
  struct Case {
    errors::Error err;
    bool transient;
  };
  const Case cases[] = {
      {errors::Error(), false},
      {errors::Wrap(callctx::DeadlineExceeded(), "agent run"), true},
      {errors::Wrap(callctx::Canceled(), "agent run"), true},
      {errors::Wrap(errors::MakeError<TimeoutNode>(), "post"), true},
      {errors::New("openai: status 503 Service Unavailable"), true},
      {errors::New("Rate Limit exceeded"), true},
      {errors::New("read tcp: i/o TIMEOUT"), true},
      {errors::New("too many requests"), true},
      {errors::New("invalid api key"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTransient(c.err), c.transient) << c.err.Text();
}

struct Recorder {
  std::vector<Clock::time_point> calls;
  errors::Error failure;
  Operation Op() {
    return [this](const callctx::Context&) -> errors::Status {
      calls.push_back(Clock::now());
      return errors::Fail(failure);
    };
  }
};

TEST(RetryWithPolicyTest, TransientFailuresUseEveryAttemptWithGrowingPauses) {
  Recorder rec{.calls = {}, .failure = errors::New("status 503")};
  RetryPolicy policy{.Attempts = 3, .BaseDelay = 20ms, .AttemptTimeout = 0ms, .ShouldRetry = nullptr};
  errors::Status status = RetryWithPolicy(callctx::Context::Background(), policy, rec.Op());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().node(), rec.failure.node());  // returned unchanged
  ASSERT_EQ(rec.calls.size(), 3u);
  EXPECT_GE(rec.calls[1] - rec.calls[0], 20ms);
  EXPECT_GE(rec.calls[2] - rec.calls[1], 40ms);
}

TEST(RetryWithPolicyTest, PermanentFailureAndZeroAttemptsRunOnce) {
  const struct {
    std::string_view name;
    int attempts;
    std::string_view failure;
  } cases[] = {
      {"permanent failure", 3, "invalid api key"},
      {"zero attempts", 0, "status 503"},
  };
  for (const auto& c : cases) {
    Recorder rec{.calls = {}, .failure = errors::New(std::string(c.failure))};
    errors::Status status = RetryWithPolicy(
        {}, RetryPolicy{.Attempts = c.attempts, .BaseDelay = 1ms, .AttemptTimeout = 0ms, .ShouldRetry = nullptr},
        rec.Op());
    // The one attempt's error comes back unchanged; a retry loop that
    // reported success after it would be caught here.
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().node(), rec.failure.node()) << c.name;
    EXPECT_EQ(rec.calls.size(), 1u) << c.name;
  }
}

TEST(RetryWithPolicyTest, SuccessStopsAndCustomTestDecides) {
  int calls = 0;
  RetryPolicy policy{.Attempts = 5, .BaseDelay = 1ms, .AttemptTimeout = 0ms,
                     .ShouldRetry = [](const errors::Error& e) { return e.Text() == "again"; }};
  errors::Status status = RetryWithPolicy({}, policy, [&](const callctx::Context&) -> errors::Status {
    if (++calls < 3) return errors::Fail(errors::New("again"));
    return {};
  });
  EXPECT_TRUE(status);
  EXPECT_EQ(calls, 3);
}

TEST(RetryWithPolicyTest, ContextEndingStopsBeforeAndBetweenAttempts) {
  auto [cancelled, cancel] = callctx::WithCancel({});
  cancel();
  Recorder none{.calls = {}, .failure = errors::New("status 503")};
  errors::Status before = RetryWithPolicy(cancelled, RetryPolicy{.Attempts = 3, .BaseDelay = 1ms, .AttemptTimeout = 0ms, .ShouldRetry = nullptr}, none.Op());
  EXPECT_TRUE(errors::Is(before.error(), callctx::Canceled()));
  EXPECT_TRUE(none.calls.empty());

  auto [ctx, stop] = callctx::WithCancel({});
  std::thread stopper([&] {
    std::this_thread::sleep_for(30ms);
    stop();
  });
  Recorder during{.calls = {}, .failure = errors::New("status 503")};
  auto start = Clock::now();
  errors::Status status =
      RetryWithPolicy(ctx, RetryPolicy{.Attempts = 3, .BaseDelay = 10s, .AttemptTimeout = 0ms, .ShouldRetry = nullptr},
                      during.Op());
  stopper.join();
  EXPECT_TRUE(errors::Is(status.error(), callctx::Canceled()));
  EXPECT_EQ(during.calls.size(), 1u);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(RetryWithPolicyTest, AttemptTimeoutEndsAttemptAndIsRetried) {
  int calls = 0;
  RetryPolicy policy{.Attempts = 2, .BaseDelay = 1ms, .AttemptTimeout = 20ms, .ShouldRetry = nullptr};
  errors::Status status = RetryWithPolicy({}, policy, [&](const callctx::Context& attempt) -> errors::Status {
    ++calls;
    return errors::Fail(attempt.Wait());
  });
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(errors::Is(status.error(), callctx::DeadlineExceeded()));
}

}  // namespace
}  // namespace kavenor::reliability
