// What a failed answer says about trying again: whether its status is one
// that passes, and how long the server asked the client to wait.
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "pkg/httpclient/httpclient.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::httpclient {
namespace {

// Far beyond any pause a caller would honour, and small enough that the
// milliseconds cannot overflow.
constexpr std::chrono::seconds kLongestPause{std::chrono::hours(24 * 365)};

bool AllDigits(std::string_view value) {
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::chrono::milliseconds Capped(std::chrono::seconds pause) {
  return std::chrono::milliseconds(std::clamp(pause, std::chrono::seconds{0}, kLongestPause));
}

}  // namespace

bool IsTransientStatus(int code) { return code == 408 || code == 429 || (code >= 500 && code <= 599); }

bool StatusError::Transient() const { return IsTransientStatus(status_code_); }

std::chrono::milliseconds RetryAfter(const Response& res) {
  if (res.StatusCode != 429 && res.StatusCode != 503) return {};
  const std::string value = text::TrimSpace(res.HeaderValue("Retry-After"));
  if (value.empty()) return {};
  if (AllDigits(value)) {
    int64_t seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec == std::errc::result_out_of_range) return Capped(kLongestPause);
    if (ec != std::errc() || end != value.data() + value.size()) return {};
    return Capped(std::chrono::seconds(std::min<int64_t>(seconds, kLongestPause.count())));
  }
  // libcurl reads every date form HTTP allows (IMF-fixdate, RFC 850 and
  // asctime).
  const time_t when = curl_getdate(value.c_str(), nullptr);
  if (when == -1) return {};
  // In whole seconds: the clock's nanoseconds end in 2262, and a date may
  // lie far beyond. Counted from the start of the current second, so a
  // pause is never shorter than the server asked.
  const time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (when <= now) return {};
  return Capped(std::chrono::seconds(when - now));
}

}  // namespace kavenor::httpclient
