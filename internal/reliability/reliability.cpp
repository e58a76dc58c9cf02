/*
 * Runs an operation until it succeeds, fails for good, uses up its attempts or loses its caller's
 * context. After a failure the retry loop asks a predicate, by default the classifier here,
 * whether to go on, then picks the longer of its own pause and the one the error asks for. The
 * classifier goes from firm evidence to weak: context errors, HTTP status, self-reporting errors,
 * and last the words of the message.
 */
#include "internal/reliability/reliability.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "pkg/httpclient/httpclient.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::reliability {
namespace {

// Compared with lowered text, so entries must be lower case. They match anywhere in the message:
// "Rate Limit exceeded" matches "rate limit".
constexpr std::array<std::string_view, 9> kTransientMarkers = {
    "timeout", "temporarily unavailable", "temporary failure", "rate limit", "too many requests",
    "429",     "502",                     "503",               "504",
};

// Whether some link of the chain is a Reporter for which test holds.
template <class Reporter, class Test>
bool AnyReporter(const errors::Error& err, Test&& test) {
  return errors::Walk(err, [&](const errors::Error& link) {
    const auto* reporter = dynamic_cast<const Reporter*>(link.node());
    return reporter != nullptr && test(*reporter);
  });
}

// How long the caller can wait for a pause a peer asked for: no longer than
// the next attempt would be given, and never past the caller's deadline.
std::optional<callctx::Duration> PauseBudget(const callctx::Context& ctx, const RetryPolicy& policy) {
  // Stays empty when neither limit exists, and then an asked pause of any length is accepted. With
  // a 1s attempt limit and 400ms left for the caller, the budget is 400ms.
  std::optional<callctx::Duration> budget;
  if (policy.AttemptTimeout.count() > 0) budget = policy.AttemptTimeout;
  if (auto deadline = ctx.Deadline()) {
    const callctx::Duration left = *deadline - callctx::Clock::now();
    budget = budget ? std::min(*budget, left) : left;
  }
  return budget;
}

}  // namespace

std::chrono::milliseconds AskedPause(const errors::Error& err) {
  std::chrono::milliseconds asked{0};
  AnyReporter<errors::TransientReporter>(err, [&](const errors::TransientReporter& reporter) {
    asked = reporter.RetryAfter();
    // Returning true ends the walk at the first positive pause. Reporters that ask for nothing are
    // passed over, and a negative leftover is raised to zero below.
    return asked.count() > 0;
  });
  return std::max(asked, std::chrono::milliseconds{0});
}

std::optional<bool> TransientByStatus(const errors::Error& err) {
  const auto* status = errors::As<httpclient::StatusError>(err);
  if (status == nullptr) return std::nullopt;
  return status->Transient();
}

bool IsTransient(const errors::Error& err) {
  if (!err) return false;
  // Comes first so that an attempt that ran out of time is retried. If the caller's own context
  // has ended, the retry loop notices that separately and stops.
  if (errors::Is(err, callctx::DeadlineExceeded()) || errors::Is(err, callctx::Canceled())) return true;
  // A false here is final too: falling through would let the words of a 4xx body turn it into a
  // retry.
  if (const std::optional<bool> by_status = TransientByStatus(err)) return *by_status;
  if (AnyReporter<errors::TimeoutReporter>(err, [](const errors::TimeoutReporter& r) { return r.Timeout(); })) {
    return true;
  }
  if (AnyReporter<errors::TransientReporter>(err, [](const errors::TransientReporter& r) { return r.Transient(); })) {
    return true;
  }
  std::string lowered = text::ToLower(err.Text());
  for (std::string_view marker : kTransientMarkers) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

errors::Status RetryWithPolicy(const callctx::Context& ctx, const RetryPolicy& policy, const Operation& op) {
  const int attempts = policy.Attempts < 1 ? 1 : policy.Attempts;
  const auto& should_retry = policy.ShouldRetry ? policy.ShouldRetry : IsTransient;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // Checked before every attempt, the first included, so op is not started for a caller that has
    // already gone.
    if (errors::Error done = ctx.Err()) return errors::Fail(done);

    errors::Status result;
    if (policy.AttemptTimeout.count() > 0) {
      auto [attempt_ctx, cancel] = callctx::WithTimeout(ctx, policy.AttemptTimeout);
      result = op(attempt_ctx);
      cancel();
    } else {
      result = op(ctx);
    }
    if (result) return {};
    if (attempt == attempts || !should_retry(result.error())) return result;

    // Grows with the attempt number: a BaseDelay of 20ms gives 20ms, then 40ms.
    std::chrono::milliseconds pause = attempt * policy.BaseDelay;
    if (const std::chrono::milliseconds asked = AskedPause(result.error()); asked > pause) {
      // Asking again before the peer is ready only earns the same answer.
      if (auto budget = PauseBudget(ctx, policy); budget && asked > *budget) return result;
      pause = asked;
      // Reached only after the budget check, so a pause that is refused is not announced.
      if (policy.AnnounceAskedPause) policy.AnnounceAskedPause(ctx, pause);
    }
    if (errors::Error done = ctx.WaitFor(pause)) return errors::Fail(done);
  }
  return {};  // unreachable: the last attempt always returns above
}

}  // namespace kavenor::reliability
