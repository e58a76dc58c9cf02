/*
 * Escapes text for use in URLs, finds the next page in a Link header and compares two URLs by
 * scheme, host and port. Both public escapers run one byte loop and differ only in how a space is
 * written. The header is read by plain text search and its address returned as it stands, while
 * origins are parsed by libcurl, and a URL it refuses matches nothing.
 */
#include <curl/curl.h>

#include <memory>
#include <string>

#include "pkg/httpclient/curl_handles.hpp"
#include "pkg/httpclient/httpclient.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::httpclient {
namespace {

bool IsUnreserved(unsigned char c) {
  // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61), so one range covers both cases. Bytes from
  // 0x80 keep their high bit and fail every test.
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

std::string Escape(std::string_view s, bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Where char is signed, a byte from 0x80 would be negative and so would the index c >> 4
    // below.
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out += ch;
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      // Each byte is escaped on its own: é, the bytes C3 A9, becomes %C3%A9.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

// Scheme, host and port of an absolute URL, the port filled in from the
// scheme when absent; empty when the URL does not parse.
std::string Origin(std::string_view url) {
  detail::CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return {};
  std::string origin;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* value = nullptr;
    // With CURLU_DEFAULT_PORT an https URL yields 443 whether or not it names the port, so both
    // spellings compare equal.
    if (curl_url_get(parsed.get(), part, &value, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK) {
      return {};
    }
    // Scheme and host ignore case. The bar after each part keeps neighbours from running together,
    // as in https|host|443|.
    origin += text::ToLower(value);
    origin += '|';
    curl_free(value);
  }
  return origin;
}

}  // namespace

std::string TrimTrailingSlashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// A slash becomes %2F, so s must be a single segment, not a whole path.
std::string PathEscape(std::string_view s) { return Escape(s, false); }

// A real plus sign becomes %2B, distinct from the plus written for a space.
std::string QueryEscape(std::string_view s) { return Escape(s, true); }

std::string NextPageURL(std::string_view link_header) {
  // Entries are `<url>; param; param`, separated by commas; a comma may also
  // stand inside the URL, so entries are found by their angle brackets.
  size_t pos = 0;
  while ((pos = link_header.find('<', pos)) != std::string_view::npos) {
    const size_t close = link_header.find('>', pos);
    if (close == std::string_view::npos) break;
    const std::string_view url = link_header.substr(pos + 1, close - pos - 1);
    // The parameters run up to the next entry's bracket, so the last one still carries the
    // separating comma; it is stripped from the value before the quotes are looked for.
    size_t params_end = link_header.find('<', close);
    if (params_end == std::string_view::npos) params_end = link_header.size();
    std::string_view params = link_header.substr(close + 1, params_end - close - 1);
    while (!params.empty()) {
      const size_t semi = params.find(';');
      std::string_view param = text::TrimSpaceView(params.substr(0, semi));
      params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
      const size_t eq = param.find('=');
      if (eq == std::string_view::npos || text::ToLower(text::TrimSpaceView(param.substr(0, eq))) != "rel") continue;
      std::string_view value = text::TrimSpaceView(param.substr(eq + 1));
      while (!value.empty() && (value.back() == ',' || value.back() == ' ')) value.remove_suffix(1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // rel may list several relations: rel="next last".
      size_t start = 0;
      while (start <= value.size()) {
        size_t end = value.find(' ', start);
        if (end == std::string_view::npos) end = value.size();
        if (text::ToLower(value.substr(start, end - start)) == "next") return std::string(url);
        start = end + 1;
      }
    }
    pos = close + 1;
  }
  return {};
}

bool SameOrigin(std::string_view a, std::string_view b) {
  const std::string origin_a = Origin(a);
  // Without the empty check, two URLs that both fail to parse would count as the same origin.
  return !origin_a.empty() && origin_a == Origin(b);
}

}  // namespace kavenor::httpclient
