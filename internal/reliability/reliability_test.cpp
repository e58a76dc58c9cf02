/*
 * Checks which errors count as transient and how the retry loop counts attempts, pauses and stops.
 * The classifier is tested with a table of error chains. The loop is driven by operations that
 * fail on purpose, mostly through a recorder that stores the time of each call, so the gaps
 * between calls show the pauses taken. Lower bounds on gaps are exact, while upper bounds leave
 * ample room for a slow machine. Returned errors are often compared by node, which shows that the
 * very same error came back and not a copy or a wrapper.
 */
#include "internal/reliability/reliability.hpp"

#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/httpclient/httpclient.hpp"

namespace kavenor::reliability {
namespace {

using namespace std::chrono_literals;
using callctx::Clock;

// A failure that says itself whether it may pass and what pause it asks for.
struct PeerFailure final : errors::Node, errors::TransientReporter {
  // The message holds none of the marker words, so the classifier's verdict on this error can come
  // only from transient_. Public inheritance from both bases is what lets the code under test cast
  // from the node to the reporter.
  PeerFailure(bool transient, std::chrono::milliseconds retry_after) : transient_(transient), retry_after_(retry_after) {}
  std::string Message() const override { return "peer said no"; }
  bool Transient() const override { return transient_; }
  std::chrono::milliseconds RetryAfter() const override { return retry_after_; }
  bool transient_;
  std::chrono::milliseconds retry_after_;
};

TEST(IsTransientTest, Table) {
  // Its text says "stalled" and not "timeout", so the expected true can come only from Timeout()
  // and not from the marker search.
  struct TimeoutNode final : errors::Node, errors::TimeoutReporter {
    std::string Message() const override { return "dial tcp: i/o stalled"; }
    bool Timeout() const override { return true; }
  };
  // Wrapped once, so the status has to be found further down the chain and not just at its head.
  auto status = [](int code, std::string body) {
    return errors::Wrap(errors::MakeError<httpclient::StatusError>(code, std::move(body)), "generate content");
  };
  struct Case {
    errors::Error err;
    bool transient;
  };
  // The rows with a status set words against code: 409 with "429 rate limit" in its body must be
  // false, though the text alone would give true. The last row joins a time-out text with a 413,
  // and the status still wins over its neighbour.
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
      // Decided by what the failure is, whatever its words.
      {errors::Wrap(errors::MakeError<PeerFailure>(true, 0ms), "generate content"), true},
      {errors::Wrap(errors::MakeError<PeerFailure>(false, 0ms), "generate content"), false},
      // An HTTP status outweighs the words of the body it came with.
      {status(409, "429 rate limit, too many requests"), false},
      {status(422, "upstream timeout"), false},
      {status(400, "503"), false},
      {status(501, "not implemented"), true},
      {status(507, "insufficient storage"), true},
      {status(408, "slow"), true},
      {errors::Join({errors::New("read tcp: i/o timeout"), status(413, "too large")}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTransient(c.err), c.transient) << c.err.Text();
}

// Fails every call with the same stored error and notes when each call began. The operation
// captures this object by pointer, so the recorder must outlive every use of what Op returns.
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
  // Three attempts have two pauses between them: 1 x 20ms and 2 x 20ms. The third failure is
  // returned at once, with no pause after it.
  RetryPolicy policy{.Attempts = 3, .BaseDelay = 20ms, .AttemptTimeout = 0ms, .ShouldRetry = nullptr};
  errors::Status status = RetryWithPolicy(callctx::Context::Background(), policy, rec.Op());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().node(), rec.failure.node());  // returned unchanged
  ASSERT_EQ(rec.calls.size(), 3u);
  EXPECT_GE(rec.calls[1] - rec.calls[0], 20ms);
  EXPECT_GE(rec.calls[2] - rec.calls[1], 40ms);
}

// Both rows expect one call for different reasons: "invalid api key" is not transient, so two
// attempts stay unused, while a count of 0 is raised to 1 although "status 503" would be worth
// retrying.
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
  // The default classifier finds nothing transient in "again", so reaching a third call proves
  // that the custom test replaced it. Two failures and one success leave two of the five attempts
  // unused.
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
  // Cancelled before the call, so the loop must return the context's error without running the
  // operation at all.
  cancel();
  Recorder none{.calls = {}, .failure = errors::New("status 503")};
  errors::Status before = RetryWithPolicy(cancelled, RetryPolicy{.Attempts = 3, .BaseDelay = 1ms, .AttemptTimeout = 0ms, .ShouldRetry = nullptr}, none.Op());
  EXPECT_TRUE(errors::Is(before.error(), callctx::Canceled()));
  EXPECT_TRUE(none.calls.empty());

  auto [ctx, stop] = callctx::WithCancel({});
  // Cancels from another thread about 30ms in, when the first attempt has failed and the 10s pause
  // is under way.
  std::thread stopper([&] {
    std::this_thread::sleep_for(30ms);
    stop();
  });
  Recorder during{.calls = {}, .failure = errors::New("status 503")};
  auto start = Clock::now();
  errors::Status status =
      RetryWithPolicy(ctx, RetryPolicy{.Attempts = 3, .BaseDelay = 10s, .AttemptTimeout = 0ms, .ShouldRetry = nullptr},
                      during.Op());
  // Joined before the checks, because destroying a thread that is still joinable ends the process.
  stopper.join();
  // The caller sees the cancellation and not the "status 503" that led to the pause.
  EXPECT_TRUE(errors::Is(status.error(), callctx::Canceled()));
  EXPECT_EQ(during.calls.size(), 1u);
  // Half of the 10s pause: passing shows that the wait was cut short and not slept through.
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(RetryWithPolicyTest, AttemptTimeoutEndsAttemptAndIsRetried) {
  int calls = 0;
  RetryPolicy policy{.Attempts = 2, .BaseDelay = 1ms, .AttemptTimeout = 20ms, .ShouldRetry = nullptr};
  errors::Status status = RetryWithPolicy({}, policy, [&](const callctx::Context& attempt) -> errors::Status {
    ++calls;
    // Blocks until the attempt's own 20ms limit ends it. The caller's context has no deadline, so
    // the resulting error belongs to the attempt alone and the loop may try again. The second
    // time-out is returned because no attempt is left.
    return errors::Fail(attempt.Wait());
  });
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(errors::Is(status.error(), callctx::DeadlineExceeded()));
}

TEST(RetryWithPolicyTest, AskedPausesAreHonouredWithinTheBudget) {
  struct Case {
    std::string_view name;
    std::chrono::milliseconds asked;
    std::chrono::milliseconds attempt_timeout;
    std::chrono::milliseconds caller_timeout;  // 0: the caller has no deadline
    size_t calls;
    std::chrono::milliseconds least_gap;
    std::vector<std::chrono::milliseconds> announced;
  };
  // With two attempts the policy's own pause is 1 x 30ms. An asked 80ms replaces it and is
  // announced; an asked 1ms is ignored and nothing is announced. An asked 10s exceeds the 1s
  // attempt limit in one row and the 2s caller deadline in the other, so both stop after one call.
  const Case cases[] = {
      {"longer than the policy's pause", 80ms, 0ms, 0ms, 2, 80ms, {80ms}},
      {"shorter than the policy's pause", 1ms, 0ms, 0ms, 2, 30ms, {}},
      {"beyond the attempt's time limit", 10s, 1s, 0ms, 1, 0ms, {}},
      {"beyond the caller's deadline", 10s, 0ms, 2s, 1, 0ms, {}},
  };
  for (const Case& c : cases) {
    callctx::Context ctx = callctx::Context::Background();
    callctx::CancelFunc cancel;
    // Only rows with a caller limit get a deadline; the others keep the background context, so the
    // attempt limit, if there is one, is the whole budget.
    if (c.caller_timeout.count() > 0) std::tie(ctx, cancel) = callctx::WithTimeout(ctx, c.caller_timeout);
    Recorder rec{.calls = {}, .failure = errors::MakeError<PeerFailure>(true, c.asked)};
    std::vector<std::chrono::milliseconds> announced;
    RetryPolicy policy{.Attempts = 2, .BaseDelay = 30ms, .AttemptTimeout = c.attempt_timeout, .ShouldRetry = nullptr,
                       .AnnounceAskedPause = [&](const callctx::Context&, std::chrono::milliseconds pause) {
                         announced.push_back(pause);
                       }};
    const auto start = Clock::now();
    errors::Status status = RetryWithPolicy(ctx, policy, rec.Op());
    cancel();
    ASSERT_FALSE(status) << c.name;
    // Giving up on a long pause must hand back the peer's own error, not a deadline error, since
    // no deadline has passed yet.
    EXPECT_EQ(status.error().node(), rec.failure.node()) << c.name;
    ASSERT_EQ(rec.calls.size(), c.calls) << c.name;
    if (c.calls == 2) {
      EXPECT_GE(rec.calls[1] - rec.calls[0], c.least_gap) << c.name;
    }
    // A pause that cannot be waited out ends the retries at once.
    if (c.calls == 1) {
      // Far below the 1s and 2s limits, so waiting until the budget ran out would fail here as
      // surely as waiting the full 10s.
      EXPECT_LT(Clock::now() - start, 500ms) << c.name;
    }
    EXPECT_EQ(announced, c.announced) << c.name;
  }
}

TEST(RetryWithPolicyTest, CancellationEndsAnAskedPause) {
  auto [ctx, stop] = callctx::WithCancel({});
  std::thread stopper([&] {
    std::this_thread::sleep_for(30ms);
    stop();
  });
  // With no attempt limit and no deadline there is no budget to refuse 20s, so the loop really
  // begins the wait. This covers the asked pause, where the earlier cancellation test covers the
  // policy's own.
  Recorder rec{.calls = {}, .failure = errors::MakeError<PeerFailure>(true, 20s)};
  const auto start = Clock::now();
  errors::Status status = RetryWithPolicy(
      ctx, RetryPolicy{.Attempts = 2, .BaseDelay = 1ms, .AttemptTimeout = 0ms, .ShouldRetry = nullptr}, rec.Op());
  stopper.join();
  EXPECT_TRUE(errors::Is(status.error(), callctx::Canceled()));
  EXPECT_EQ(rec.calls.size(), 1u);
  EXPECT_LT(Clock::now() - start, 5s);
}

}  // namespace
}  // namespace kavenor::reliability
