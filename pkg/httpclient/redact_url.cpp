// User information hidden from every URL an error text names.
#include <curl/curl.h>

#include <memory>
#include <string>

#include "pkg/httpclient/curl_handles.hpp"
#include "pkg/httpclient/httpclient.hpp"

namespace kavenor::httpclient {
namespace {

bool IsSchemeChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// The end of what reads as "scheme:" at the start of url, or 0.
size_t SchemeEnd(std::string_view url) {
  size_t pos = 0;
  while (pos < url.size() && IsSchemeChar(url[pos], pos == 0)) ++pos;
  return pos > 0 && pos < url.size() && url[pos] == ':' ? pos + 1 : 0;
}

size_t SkipSlashes(std::string_view url, size_t pos, size_t most) {
  for (size_t n = 0; n < most && pos < url.size() && url[pos] == '/'; ++n) ++pos;
  return pos;
}

// Where the authority starts as libcurl reads the URL: after its scheme and
// the one to three slashes it allows there. A text libcurl refuses (it still
// reaches error texts) is read leniently: after anything like a scheme and
// every slash behind it.
size_t AuthorityStart(std::string_view url) {
  const std::string text(url);
  detail::CurlUrl parsed(curl_url());
  char* scheme = nullptr;
  if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    const size_t scheme_size = std::string_view(scheme).size();
    curl_free(scheme);
    return SkipSlashes(url, scheme_size + 1, 3);
  }
  return SkipSlashes(url, SchemeEnd(url), url.size());
}

}  // namespace

std::string RedactedURL(std::string_view url) {
  const size_t start = AuthorityStart(url);
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  // The last "@" rather than libcurl's first: a password holding "@" is
  // hidden whole even where the URL then fails to parse.
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += "xxxxx";
  out += url.substr(start + at);
  return out;
}

}  // namespace kavenor::httpclient
