// HTTP client on libcurl for the hosted-model APIs and the code hosts.
//
// An exchange ends with the caller's call context (deadline or cancellation
// abort a transfer in flight) and, when configured, with the client's own
// time limit for the whole exchange, body included. Redirects are never
// followed and TLS peers are always verified. Header values with control
// characters are refused, so a secret read with a trailing newline cannot
// smuggle extra headers. Nothing here logs requests, headers or bodies.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::httpclient {

struct Header {
  std::string Name{};
  std::string Value{};
};

struct Request {
  std::string Method{};
  std::string URL{};
  std::vector<Header> Headers{};
  std::string Body{};
  // Names of the headers that carry credentials besides Authorization and
  // Proxy-Authorization: each caller names its own (an API key header, a
  // code host's token header), and error texts mask their values.
  std::vector<std::string> CredentialHeaders{};

  // Replaces every header of that name (compared without regard to case).
  void SetHeader(std::string_view name, std::string value);
  // SetHeader for a header whose value is a credential.
  void SetCredentialHeader(std::string_view name, std::string value);
};

// The URL with its whole user information, if any, replaced by "xxxxx"
// ("https://xxxxx@host/"), found where libcurl would read it (so also in
// "http:/user:pw@host"). Error texts name URLs only this way: a base URL may
// carry a token or proxy credentials, and errors reach logs.
std::string RedactedURL(std::string_view url);

// The URL without the slashes at its end, so that a base URL configured as
// "https://host/" and "https://host" give the same request paths.
std::string TrimTrailingSlashes(std::string_view url);

// Escapes s for use as one segment of a URL path: every byte but the
// unreserved ones (letters, digits, "-", ".", "_", "~") becomes %XX, so a
// "/" or ".." inside a name can never reach another path.
std::string PathEscape(std::string_view s);

// Escapes s for use as a query value ("a b&c" -> "a+b%26c").
std::string QueryEscape(std::string_view s);

// The URL of the "next" relation of a Link header
// (`<https://host/x?page=2>; rel="next", <...>; rel="last"`), or empty.
std::string NextPageURL(std::string_view link_header);

// Whether two absolute URLs share scheme, host and port; false when either
// does not parse. Callers that follow a URL taken from an answer check it
// against the first request before sending their credentials there.
bool SameOrigin(std::string_view a, std::string_view b);

// The reason phrase of a status code ("Not Found" for 404), or empty for a
// code without one.
std::string_view StatusText(int code);

// "kavenor/<version>", or "kavenor" for an empty version.
std::string UserAgentFor(std::string_view version);

// Checks the method and that the URL is an absolute http or https URL.
// Failures read `parse "<url>": <reason>`, the URL redacted.
errors::Result<Request> NewRequest(std::string method, std::string url, std::string body = {});

struct Response {
  int StatusCode = 0;
  // Code and reason phrase, "404 Not Found": the phrase the server sent,
  // else StatusText of the code.
  std::string Status{};
  std::vector<Header> Headers{};
  std::string Body{};

  // The first value of the header (name compared without regard to case),
  // or empty.
  std::string HeaderValue(std::string_view name) const;
};

inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{30'000};
inline constexpr size_t kDefaultMaxBodyBytes = size_t{16} << 20;

struct Options {
  // Limit on one whole exchange, reading of the body included; zero or less
  // means none.
  std::chrono::milliseconds Timeout{0};
  // Limit on reaching the peer (connection and TLS handshake) only, so that
  // an unreachable host fails even when the exchange has no limit.
  std::chrono::milliseconds ConnectTimeout{kDefaultConnectTimeout};
  // An exchange during which no byte moves for this long fails, naming the
  // URL; zero or less means none. For peers that should answer promptly
  // (the code hosts), so that a dead host cannot hang a CI job.
  std::chrono::milliseconds StallTimeout{0};
  // Answers with a longer body fail instead of filling memory.
  size_t MaxBodyBytes = kDefaultMaxBodyBytes;
  // Empty: "kavenor". Callers that know the release pass UserAgentFor(version).
  std::string UserAgent{};
};

// Failure of an exchange after the request was accepted for sending. Its
// text reads like `Post "<url>": <reason>`, the URL redacted. Ends of the call context wrap
// callctx::Canceled() or callctx::DeadlineExceeded().
class TransportError final : public errors::Node,
                             public errors::TimeoutReporter,
                             public errors::TransientReporter {
 public:
  TransportError(std::string message, bool timeout, bool during_body, errors::Error cause, bool transient = false)
      : message_(std::move(message)),
        timeout_(timeout),
        during_body_(during_body),
        transient_(transient || timeout),
        cause_(std::move(cause)) {}

  std::string Message() const override { return message_; }
  std::vector<errors::Error> Causes() const override;
  // The client's own limit or a transport time-out struck.
  bool Timeout() const override { return timeout_; }
  // The connection failed in a way that sending again may get past: it was
  // refused, reset or closed before the answer was whole, or timed out. A
  // request kavenor refused to send, a TLS or name failure and an answer
  // over the size limit are not.
  bool Transient() const override { return transient_; }
  // The response head had arrived; the failure struck while the body was
  // being read.
  bool DuringBody() const { return during_body_; }

 private:
  std::string message_;
  bool timeout_;
  bool during_body_;
  bool transient_;
  errors::Error cause_;
};

// A response whose status says the request failed. The text is whatever
// the caller chose to report; the status stays reachable for callers that
// must tell a rejected request (bad key, unknown model) from a passing
// failure.
class StatusError final : public errors::Node, public errors::TransientReporter {
 public:
  StatusError(int status_code, std::string message, std::chrono::milliseconds retry_after = {})
      : status_code_(status_code), message_(std::move(message)), retry_after_(retry_after) {}

  std::string Message() const override { return message_; }
  int StatusCode() const { return status_code_; }
  // IsTransientStatus of the code.
  bool Transient() const override;
  // What the answer's Retry-After asked for (see RetryAfter).
  std::chrono::milliseconds RetryAfter() const override { return retry_after_; }

 private:
  int status_code_;
  std::string message_;
  std::chrono::milliseconds retry_after_;
};

// Statuses that say the server could not answer now but may later: 408,
// 429 and every 5xx (500 to 599).
bool IsTransientStatus(int code);

// The pause a 429 or 503 answer asks for in its Retry-After header, given
// in seconds or as an HTTP date (counted from now); zero for other
// statuses, without the header, for a date already past and for a value
// that is neither.
std::chrono::milliseconds RetryAfter(const Response& res);

// Peer text that error texts quote is cut to this many bytes before it is
// escaped: an answer of megabytes must not flood a CI log.
inline constexpr size_t kMaxQuotedBytes = 8192;

// answer with the credentials the request carried (the values of its
// Authorization and Proxy-Authorization headers and of those it names in
// CredentialHeaders) and those of ctx's redact scope masked: a proxy or
// error page that echoes the request must not put them in an error.
std::string HideCredentials(const callctx::Context& ctx, const Request& sent, std::string_view answer);
// At most kMaxQuotedBytes of peer_text trimmed, cut on a character
// boundary, then escaped (text::EscapeNonPrintable) so that it stays on one
// line and cannot drive the terminal. Mask first (HideCredentials), so that
// no cut leaves part of a secret behind.
std::string Excerpt(std::string_view peer_text);
// Excerpt(HideCredentials(...)): what an error may quote of an answer.
std::string QuotedAnswer(const callctx::Context& ctx, const Request& sent, std::string_view answer);

class ConnectionPool;

// Thread-safe. Connections stay open between exchanges and are reused for
// later requests to the same scheme, host and port, so a run that makes many
// calls to one host pays for one TCP and TLS handshake; concurrent exchanges
// each get a connection of their own. Copies share the connections.
class Client {
 public:
  explicit Client(Options options = {});

  // Sends the request and reads the whole response. Any status is a
  // response; only transport failures are errors.
  errors::Result<Response> Do(const callctx::Context& ctx, const Request& req) const;

  const Options& options() const { return options_; }

 private:
  Options options_;
  // Const, so that a move copies it and a moved-from client still works.
  const std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace kavenor::httpclient
