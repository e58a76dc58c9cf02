// Bounded retries with a per-attempt time limit and linearly growing pauses,
// and the shared test of whether an error is worth retrying.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::reliability {

struct RetryPolicy {
  int Attempts = 1;
  std::chrono::milliseconds BaseDelay{0};
  // 0 or less: attempts have no time limit of their own.
  std::chrono::milliseconds AttemptTimeout{0};
  // Absent means IsTransient.
  std::function<bool(const errors::Error&)> ShouldRetry;
  // Told how long the pause before the next attempt lasts when a failure's
  // asked pause (AskedPause) made it longer than the policy's own; called
  // before the pause starts. May be absent.
  std::function<void(const callctx::Context&, std::chrono::milliseconds)> AnnounceAskedPause{};
};

using Operation = std::function<errors::Status(const callctx::Context&)>;

// Runs op up to policy.Attempts times, pausing attempt x BaseDelay after a
// failed attempt, or as long as the failure asked (AskedPause) when that is
// longer. An asked pause longer than one attempt may last, or than the
// caller's context has left, is not waited out: the failure is returned at
// once. Returns success, the last error of op unchanged, or the caller's
// context error when it ends before or between attempts.
errors::Status RetryWithPolicy(const callctx::Context& ctx, const RetryPolicy& policy, const Operation& op);

// The end of the call context is always transient. Otherwise a failure
// that carries an HTTP status (httpclient::StatusError) is transient
// exactly when its status is (httpclient::IsTransientStatus), whatever its
// text says, and any other is transient for network time-outs, failures
// that report themselves transient (errors::TransientReporter: dropped
// connections, overloaded servers) and texts that name a time-out, rate
// limit or gateway failure.
bool IsTransient(const errors::Error& err);

// Whether the HTTP status in the chain of err (httpclient::StatusError) may
// pass when asked again; nothing when the chain carries none. Where it
// answers, the words of the failure must not decide: a 4xx body may well
// say "rate limit".
std::optional<bool> TransientByStatus(const errors::Error& err);

// The pause the first failure in the chain of err that names one asked for
// (an HTTP Retry-After); zero when none did.
std::chrono::milliseconds AskedPause(const errors::Error& err);

}  // namespace kavenor::reliability
