// When a failed chunk review is tried again, and when it is skipped.
#include <fmt/format.h>

#include "internal/reviewer/internal.hpp"
#include "internal/reviewer/provider_errors.hpp"
#include "pkg/redact/redact.hpp"
#include "pkg/stream/stream.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::reviewer {

bool isStructuredOutputProviderMessage(std::string_view text) {
  return text.find("structured output schema validation") != std::string_view::npos ||
         text.find("no json object found") != std::string_view::npos;
}

bool isStructuredOutputProviderError(const errors::Error& err) {
  if (!err) return false;
  return isStructuredOutputProviderMessage(text::ToLower(text::TrimSpaceView(err.Text())));
}

bool isSkippableChunkError(const errors::Error& err) {
  return isStructuredOutputProviderError(err) || isProviderTurnError(err);
}

bool shouldRetryChunk(const errors::Error& err) {
  // The runtime has already judged its own failures; a "config" or
  // "internal" error must not be retried even when its text mentions a
  // time-out.
  if (const auto* engine_error = errors::As<Error>(err)) return engine_error->Kind == kKindTransient;
  return reliability::IsTransient(err);
}

namespace {

// "5s", "0.25s": a pause as the user is told of it.
std::string formatPause(std::chrono::milliseconds pause) {
  if (pause.count() % 1000 == 0) return fmt::format("{}s", pause.count() / 1000);
  std::string shown = fmt::format("{:.3f}", static_cast<double>(pause.count()) / 1000.0);
  while (shown.ends_with('0')) shown.pop_back();
  return shown + "s";
}

void announceAskedPause(const callctx::Context& ctx, std::chrono::milliseconds pause) {
  // Through the run's masked standard error, like every other warning.
  auto scope = redact::ScopeOf(ctx);
  stream::Writer& err = scope && scope->stderr_writer ? *scope->stderr_writer : stream::Stderr();
  // A pause the user cannot be told of is still taken.
  [[maybe_unused]] auto ignored = err.Write(fmt::format(
      "warning: the provider asked to retry later; waiting {} before the next attempt\n", formatPause(pause)));
}

}  // namespace

reliability::RetryPolicy chunkRetryPolicy() {
  using namespace std::chrono_literals;
  return reliability::RetryPolicy{.Attempts = 3,
                                  .BaseDelay = 750ms,
                                  .AttemptTimeout = 90s,
                                  .ShouldRetry = shouldRetryChunk,
                                  .AnnounceAskedPause = announceAskedPause};
}

}  // namespace kavenor::reviewer
