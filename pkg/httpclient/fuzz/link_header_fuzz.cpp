// Reads arbitrary text as what a code host's answer hands the page walk: the
// first line is the URL of the first request, the rest a Link header. The
// next page must come from inside the header, and the origin check that
// keeps the token on its host must be symmetric and hold for a URL and
// itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/httpclient/httpclient.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavenor::httpclient;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t newline = text.find('\n');
  const std::string_view first = text.substr(0, newline);
  const std::string_view link = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

  const std::string next = NextPageURL(link);
  if (!next.empty() && link.find("<" + next + ">") == std::string_view::npos) __builtin_trap();
  if (SameOrigin(first, next) != SameOrigin(next, first)) __builtin_trap();
  if (SameOrigin(first, next) && !SameOrigin(first, first)) __builtin_trap();
  (void)TrimTrailingSlashes(first);
  return 0;
}
