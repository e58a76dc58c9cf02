// JSON requests to the code hosts' REST APIs, shared by the GitHub, GitLab
// and Azure DevOps adapters.
//
// One request at a time, no retry. An answer outside 200..299 is an error
// that quotes at most the first 8192 bytes of the answer's body, with the
// request's credentials and those of the run masked first; URLs in errors
// are redacted and the request headers (which carry the token) never
// appear in any error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/httpclient/httpclient.hpp"
#include "pkg/jsontext/jsontext.hpp"

namespace kavenor::platformapi {

using Headers = std::map<std::string, std::string>;

// The given client, or the process-wide default one: no time limit of its
// own (requests end with the call context), a 30 s limit on connecting, a
// failure when no byte moves for 120 s, and "kavenor/<version>" as
// User-Agent.
const httpclient::Client& DefaultClient(const httpclient::Client* client);

// Sends payload as compact JSON with "Content-Type: application/json" and
// every header whose value is not blank. A status outside 200..299 fails with
// "platform api <method> <url> failed: status=<code> body=<excerpt>"; the
// answer's body is not decoded.
[[nodiscard]] errors::Status DoJSON(const callctx::Context& ctx, const httpclient::Client* client,
                                    std::string_view method, std::string_view url, const Headers& headers,
                                    const jsontext::Json& payload);
// The same with a map-ordered payload: object keys go out in alphabetical
// order.
[[nodiscard]] errors::Status DoJSON(const callctx::Context& ctx, const httpclient::Client* client,
                                    std::string_view method, std::string_view url, const Headers& headers,
                                    const nlohmann::json& payload);

// A non-2xx answer, found in an error chain with errors::As<APIError>, for
// callers that treat some refusals differently.
class APIError final : public errors::Node {
 public:
  APIError(std::string message, int status_code, std::string excerpt)
      : message_(std::move(message)), status_code_(status_code), excerpt_(std::move(excerpt)) {}
  std::string Message() const override { return message_; }
  int StatusCode() const { return status_code_; }
  // The answer's body as quoted in the message.
  const std::string& Excerpt() const { return excerpt_; }

 private:
  std::string message_;
  int status_code_;
  std::string excerpt_;
};

// The APIError of a non-2xx answer, as DoJSON words it: the answer's body as
// httpclient::Excerpt quotes it (trimmed, cut to 8192 bytes, escaped), or the
// status line when that leaves nothing.
errors::Error StatusError(std::string_view method, std::string_view url, const httpclient::Response& response);

// GET without a body or Content-Type, with the non-blank headers. A non-2xx
// answer fails with StatusError naming the URL without its query.
[[nodiscard]] errors::Result<httpclient::Response> Get(const callctx::Context& ctx, const httpclient::Client* client,
                                                       std::string_view url, const Headers& headers);

// GETs url and then every page its answers name as "next" in their Link
// header, calling visit with each answer in turn; the first failure (of a
// request or of visit) ends the walk. A next page on another origin than url
// is refused, so the credential in the headers never leaves the API host; a
// page already visited ends the walk. A host that still names a next page
// after kMaxPages pages fails the walk instead of keeping it going forever.
inline constexpr size_t kMaxPages = 100;
[[nodiscard]] errors::Status GetAllPages(const callctx::Context& ctx, const httpclient::Client* client,
                                         std::string_view url, const Headers& headers,
                                         const std::function<errors::Status(const httpclient::Response&)>& visit);

}  // namespace kavenor::platformapi
