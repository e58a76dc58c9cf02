// When a failed chunk review is tried again, and when it is skipped.
#include "internal/reviewer/internal.hpp"
#include "internal/reviewer/provider_errors.hpp"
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

reliability::RetryPolicy chunkRetryPolicy() {
  using namespace std::chrono_literals;
  return reliability::RetryPolicy{
      .Attempts = 3, .BaseDelay = 750ms, .AttemptTimeout = 90s, .ShouldRetry = shouldRetryChunk};
}

}  // namespace kavenor::reviewer
