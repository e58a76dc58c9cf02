// Bounded retries with a per-attempt time limit and linearly growing pauses,
// and the shared test of whether an error is worth retrying.
#pragma once

#include <chrono>
#include <functional>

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
};

using Operation = std::function<errors::Status(const callctx::Context&)>;

// Runs op up to policy.Attempts times. Returns success, the last error of op
// unchanged, or the caller's context error when it ends before or between
// attempts.
errors::Status RetryWithPolicy(const callctx::Context& ctx, const RetryPolicy& policy, const Operation& op);

// Context ends, network time-outs and texts that name a time-out, rate limit
// or gateway failure.
bool IsTransient(const errors::Error& err);

}  // namespace kavenor::reliability
