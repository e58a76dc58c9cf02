#include "internal/reliability/reliability.hpp"

#include <array>
#include <string_view>

#include "pkg/text/text.hpp"

namespace kavenor::reliability {
namespace {

constexpr std::array<std::string_view, 9> kTransientMarkers = {
    "timeout", "temporarily unavailable", "temporary failure", "rate limit", "too many requests",
    "429",     "502",                     "503",               "504",
};

bool IsNetworkTimeout(const errors::Error& err) {
  return errors::Walk(err, [](const errors::Error& link) {
    const auto* reporter = dynamic_cast<const errors::TimeoutReporter*>(link.node());
    return reporter != nullptr && reporter->Timeout();
  });
}

}  // namespace

bool IsTransient(const errors::Error& err) {
  if (!err) return false;
  if (errors::Is(err, callctx::DeadlineExceeded()) || errors::Is(err, callctx::Canceled())) return true;
  if (IsNetworkTimeout(err)) return true;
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

    if (errors::Error done = ctx.WaitFor(attempt * policy.BaseDelay)) return errors::Fail(done);
  }
  return {};  // unreachable: the last attempt always returns above
}

}  // namespace kavenor::reliability
