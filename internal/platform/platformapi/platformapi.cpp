/*
 * Sends JSON payloads and GET requests to a host's REST API and turns answers outside 2xx into an
 * APIError. DoJSON and Get share the same path: build the request, add the non-blank headers, send
 * it through the given or default client, then mask credentials in a refused body before
 * StatusError quotes it. GetAllPages repeats Get along the Link headers and hands each answer to a
 * visitor. Failures are returned at once and nothing is retried.
 */
#include "internal/platform/platformapi/platformapi.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "internal/version/version.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::platformapi {
namespace {

// JSON has no text for NaN or the infinities; refuse them before sending.
template <class JsonT>
errors::Status CheckEncodable(const JsonT& value) {
  // Only floating-point numbers can hold NaN or an infinity; objects and arrays are searched
  // recursively until the first such value.
  if (value.is_number_float()) return jsontext::CheckFinite(value.template get<double>());
  if (value.is_structured()) {
    for (const auto& member : value) {
      if (auto ok = CheckEncodable(member); !ok) return ok;
    }
  }
  return {};
}

// Without a '?' find gives npos, and substr then keeps the whole URL.
std::string WithoutQuery(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

// GitLab's token headers; the other hosts take theirs in Authorization,
// which the HTTP client masks of itself.
constexpr std::string_view kTokenHeaders[] = {"Private-Token", "Job-Token"};

void SetNonBlankHeaders(httpclient::Request& req, const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (text::TrimSpaceView(value).empty()) continue;
    // Compared without regard to case, as HTTP header names are, so "private-token" is also set as
    // a credential.
    const bool token = std::any_of(std::begin(kTokenHeaders), std::end(kTokenHeaders),
                                   [&](std::string_view header) { return text::EqualFoldASCII(name, header); });
    if (token) {
      req.SetCredentialHeader(name, value);
    } else {
      req.SetHeader(name, value);
    }
  }
}

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

const httpclient::Client& DefaultClient(const httpclient::Client* client) {
  // Built on the first call and shared from then on; C++ makes this initialisation happen once
  // even with concurrent callers.
  static const httpclient::Client kDefault(httpclient::Options{
      .StallTimeout = std::chrono::seconds(120), .UserAgent = httpclient::UserAgentFor(version::Version)});
  return client != nullptr ? *client : kDefault;
}

errors::Error StatusError(std::string_view method, std::string_view url, const httpclient::Response& response) {
  std::string excerpt = httpclient::Excerpt(response.Body);
  // The reason phrase is the host's text too.
  if (excerpt.empty()) excerpt = httpclient::Excerpt(response.Status);
  std::string message = fmt::format("platform api {} {} failed: status={} body={}", method,
                                    httpclient::RedactedURL(url), response.StatusCode, excerpt);
  // The excerpt can be moved here because the message already holds its own copy.
  return errors::MakeError<APIError>(std::move(message), response.StatusCode, std::move(excerpt));
}

errors::Status DoJSON(const callctx::Context& ctx, const httpclient::Client* client, std::string_view method,
                      std::string_view url, const Headers& headers, const jsontext::Json& payload) {
  // Checked first, so a payload that cannot be encoded sends nothing.
  if (auto ok = CheckEncodable(payload); !ok) return ok;
  auto req = httpclient::NewRequest(std::string(method), std::string(url), jsontext::Encode(payload, false));
  if (!req) return errors::Fail(req.error());
  req->SetHeader("Content-Type", "application/json");
  SetNonBlankHeaders(*req, headers);
  auto res = DefaultClient(client).Do(ctx, *req);
  if (!res) return errors::Fail(res.error());
  if (!IsSuccess(res->StatusCode)) {
    // Masking must come before StatusError cuts the body: a token straddling the 8192-byte cut
    // would otherwise be quoted in part, no longer matching the full secret.
    res->Body = httpclient::HideCredentials(ctx, *req, res->Body);
    return errors::Fail(StatusError(method, url, *res));
  }
  return {};
}

errors::Status DoJSON(const callctx::Context& ctx, const httpclient::Client* client, std::string_view method,
                      std::string_view url, const Headers& headers, const nlohmann::json& payload) {
  // The explicit conversion selects the other overload; passing payload as it is would call this
  // one again without end.
  return DoJSON(ctx, client, method, url, headers, jsontext::Json(payload));
}

errors::Result<httpclient::Response> Get(const callctx::Context& ctx, const httpclient::Client* client,
                                         std::string_view url, const Headers& headers) {
  auto req = httpclient::NewRequest("GET", std::string(url));
  if (!req) return errors::Fail(req.error());
  SetNonBlankHeaders(*req, headers);
  auto res = DefaultClient(client).Do(ctx, *req);
  if (!res) return errors::Fail(res.error());
  if (!IsSuccess(res->StatusCode)) {
    res->Body = httpclient::HideCredentials(ctx, *req, res->Body);
    return errors::Fail(StatusError("GET", WithoutQuery(url), *res));
  }
  return res;
}

errors::Status GetAllPages(const callctx::Context& ctx, const httpclient::Client* client, std::string_view url,
                           const Headers& headers,
                           const std::function<errors::Status(const httpclient::Response&)>& visit) {
  std::set<std::string> visited;
  std::string next(url);
  // insert reports false for a URL already fetched, which ends a loop of pages quietly, as a
  // success.
  while (!next.empty() && visited.insert(next).second) {
    // The size includes the URL about to be fetched, so 100 pages are visited and the 101st
    // distinct URL fails before any request for it.
    if (visited.size() > kMaxPages) {
      return errors::Fail(
          errors::Errorf("platform api GET {}: stopped after {} pages: the host keeps naming a next page",
                         httpclient::RedactedURL(WithoutQuery(url)), kMaxPages));
    }
    auto res = Get(ctx, client, next, headers);
    if (!res) return errors::Fail(res.error());
    // The page is handed over before its Link header is judged, so visit may already have seen
    // pages when the walk fails.
    if (auto ok = visit(*res); !ok) return ok;
    next = httpclient::NextPageURL(res->HeaderValue("Link"));
    // Compared with the starting URL, not the previous page, because the same headers go out with
    // every request.
    if (!next.empty() && !httpclient::SameOrigin(url, next)) {
      return errors::Fail(errors::Errorf("platform api GET {}: next page {} is on another host",
                                         httpclient::RedactedURL(WithoutQuery(url)),
                                         text::Quote(httpclient::RedactedURL(WithoutQuery(next)))));
    }
  }
  return {};
}

}  // namespace kavenor::platformapi
