#include "pkg/httpclient/httpclient.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "pkg/httpclient/curl_handles.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::httpclient {
namespace {

// The longest single wait between checks of the exchange's limits; the
// real wake-ups come from curl activity, the call context or a deadline.
constexpr std::chrono::milliseconds kMaxPoll{1000};

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

// Control characters other than horizontal tab would end the header line
// early or be mangled on the wire.
bool IsValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// "POST" -> "Post", as request errors conventionally name the method.
std::string MethodLabel(std::string_view method) {
  std::string label = text::ToLower(method);
  if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = static_cast<char>(label[0] - 'a' + 'A');
  return label;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Lets a call-context callback on another thread wake the transfer loop
// without racing the loop's clean-up.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;

  void Wake() {
    std::lock_guard lock(mu);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
};

}  // namespace

// Multi handles between exchanges. libcurl keeps the connections an exchange
// leaves open in the cache of its multi handle, so taking the handle the last
// exchange gave back reuses its connection. One exchange holds a handle at a
// time: libcurl handles must not be used by two threads at once.
class ConnectionPool {
 public:
  detail::CurlMulti Take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        detail::CurlMulti multi = std::move(idle_.back());
        idle_.pop_back();
        return multi;
      }
    }
    return detail::CurlMulti(curl_multi_init());
  }
  void GiveBack(detail::CurlMulti multi) {
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(multi));
  }

 private:
  std::mutex mu_;
  std::vector<detail::CurlMulti> idle_;
};

namespace {

// Attaches the easy handle to a multi handle of the pool for one exchange.
// Detaching it leaves a finished exchange's connection in the multi handle's
// cache; libcurl closes one that ends mid-transfer or after an error.
class Transfer {
 public:
  Transfer(CURL* easy, ConnectionPool& pool, std::shared_ptr<Waker> waker)
      : easy_(easy), pool_(pool), waker_(std::move(waker)), multi_(pool.Take()) {
    if (!multi_) return;
    if (curl_multi_add_handle(multi_.get(), easy_) != CURLM_OK) {
      multi_.reset();
      return;
    }
    std::lock_guard lock(waker_->mu);
    waker_->multi = multi_.get();
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (!multi_) return;
    {
      std::lock_guard lock(waker_->mu);
      waker_->multi = nullptr;
    }
    curl_multi_remove_handle(multi_.get(), easy_);
    pool_.GiveBack(std::move(multi_));
  }
  CURLM* multi() const { return multi_.get(); }

 private:
  CURL* easy_;
  ConnectionPool& pool_;
  std::shared_ptr<Waker> waker_;
  detail::CurlMulti multi_;
};

struct ExchangeState {
  Response response;
  size_t max_body = kDefaultMaxBodyBytes;
  bool head_done = false;
  bool body_too_large = false;
  // What follows the protocol on the status line: "404 Not Found", or "404"
  // where the protocol has no reason phrase.
  std::string status_line;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<ExchangeState*>(user);
  const size_t n = size * count;
  if (n > state->max_body - state->response.Body.size()) {
    state->body_too_large = true;
    return 0;  // makes libcurl abort the transfer
  }
  state->response.Body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<ExchangeState*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim 1xx answer) starts a new head.
    state->response.Headers.clear();
    state->head_done = false;
    const size_t space = line.find(' ');
    state->status_line = space == std::string_view::npos ? std::string() : text::TrimSpace(line.substr(space + 1));
  } else if (line.empty()) {
    state->head_done = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    state->response.Headers.push_back(
        Header{std::string(line.substr(0, colon)), text::TrimSpace(line.substr(colon + 1))});
  }
  return size * count;
}

errors::Error ParseError(std::string_view url, std::string_view reason) {
  return errors::Errorf("parse {}: {}", text::Quote(RedactedURL(url)), reason);
}

// The connection was refused, reset, or closed before the answer was
// whole: the peer or the path to it had a bad moment.
bool IsDroppedConnection(CURLcode result) {
  switch (result) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string UserAgentFor(std::string_view version) {
  return version.empty() ? std::string("kavenor") : "kavenor/" + std::string(version);
}

std::vector<errors::Error> TransportError::Causes() const {
  if (!cause_) return {};
  return {cause_};
}

void Request::SetHeader(std::string_view name, std::string value) {
  std::erase_if(Headers, [&](const Header& h) { return text::EqualFoldASCII(h.Name, name); });
  Headers.push_back(Header{std::string(name), std::move(value)});
}

void Request::SetCredentialHeader(std::string_view name, std::string value) {
  SetHeader(name, std::move(value));
  CredentialHeaders.emplace_back(name);
}

std::string Response::HeaderValue(std::string_view name) const {
  for (const httpclient::Header& h : Headers) {
    if (text::EqualFoldASCII(h.Name, name)) return h.Value;
  }
  return {};
}

errors::Result<Request> NewRequest(std::string method, std::string url, std::string body) {
  GlobalInit();
  if (method.empty()) method = "GET";
  if (!IsToken(method)) return errors::Fail(errors::Errorf("invalid method {}", text::Quote(method)));

  detail::CurlUrl parsed(curl_url());
  if (!parsed) return errors::Fail(ParseError(url, "out of memory"));
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return errors::Fail(ParseError(url, curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return errors::Fail(ParseError(url, "missing protocol scheme"));
  }
  std::string scheme_text = text::ToLower(scheme);
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https") {
    return errors::Fail(ParseError(url, "unsupported protocol scheme " + text::Quote(scheme_text)));
  }
  return Request{std::move(method), std::move(url), {}, std::move(body), {}};
}

Client::Client(Options options) : options_(std::move(options)), pool_(std::make_shared<ConnectionPool>()) {
  // Before the first client exists, so that the pool's connections are
  // closed before libcurl's TLS library cleans up at exit.
  GlobalInit();
  if (options_.UserAgent.empty()) options_.UserAgent = UserAgentFor({});
}

errors::Result<Response> Client::Do(const callctx::Context& ctx, const Request& req) const {
  GlobalInit();
  const std::string label = MethodLabel(req.Method.empty() ? "GET" : req.Method);
  auto fail = [&](std::string reason, bool timeout, bool during_body, errors::Error cause = {},
                  bool transient = false) {
    return errors::Fail(errors::MakeError<TransportError>(fmt::format("{} {}: {}", label, text::Quote(RedactedURL(req.URL)), reason),
                                                          timeout, during_body, std::move(cause), transient));
  };
  auto fail_ctx = [&](const errors::Error& ended, bool during_body) {
    return fail(ended.Text(), false, during_body, ended);
  };

  if (errors::Error ended = ctx.Err()) return fail_ctx(ended, false);

  // Validate everything that goes on the wire before anything is sent.
  const std::string method = req.Method.empty() ? "GET" : req.Method;
  if (!IsToken(method)) return fail("invalid method " + text::Quote(method), false, false);
  bool has_content_type = false;
  bool has_accept = false;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) -> bool {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  for (const Header& h : req.Headers) {
    if (!IsToken(h.Name)) return fail("invalid header field name " + text::Quote(h.Name), false, false);
    // The value is never echoed: it is often a credential.
    if (!IsValidHeaderValue(h.Value)) {
      return fail("invalid header field value for " + text::Quote(h.Name), false, false);
    }
    has_content_type = has_content_type || text::EqualFoldASCII(h.Name, "Content-Type");
    has_accept = has_accept || text::EqualFoldASCII(h.Name, "Accept");
    // "Name;" is libcurl's way of sending a header with an empty value.
    if (!add_header(h.Value.empty() ? h.Name + ";" : h.Name + ": " + h.Value)) {
      return fail("out of memory", false, false);
    }
  }
  // Send only what the caller asked for: no default Accept, Content-Type or
  // 100-continue handshake from libcurl.
  if ((!has_content_type && !add_header("Content-Type:")) || (!has_accept && !add_header("Accept:")) ||
      !add_header("Expect:")) {
    return fail("out of memory", false, false);
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("out of memory", false, false);
  CURL* h = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {0};
  ExchangeState state;
  state.max_body = options_.MaxBodyBytes;

  curl_easy_setopt(h, CURLOPT_URL, req.URL.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_USERAGENT, options_.UserAgent.c_str());
  if (options_.StallTimeout.count() > 0) {
    // libcurl measures the rate in whole seconds.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<int64_t>(1, (options_.StallTimeout.count() + 999) / 1000)));
  }
  if (options_.ConnectTimeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.ConnectTimeout.count()));
  }
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && req.Body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (!req.Body.empty() || method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.Body.data());
    }
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const auto start = callctx::Clock::now();
  std::optional<callctx::TimePoint> limit;
  if (options_.Timeout.count() > 0) limit = start + options_.Timeout;

  auto waker = std::make_shared<Waker>();
  Transfer transfer(h, *pool_, waker);
  if (transfer.multi() == nullptr) return fail("out of memory", false, false);
  // Declared after the transfer so that it is unregistered first.
  callctx::CallbackRegistration wake_on_done = ctx.OnDone([waker] { waker->Wake(); });

  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(transfer.multi(), &running); mc != CURLM_OK) {
      return fail(curl_multi_strerror(mc), false, state.head_done);
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(transfer.multi(), &queued)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      break;
    }
    if (errors::Error ended = ctx.Err()) return fail_ctx(ended, state.head_done);
    const auto now = callctx::Clock::now();
    if (limit && now >= *limit) {
      return fail(state.head_done ? "client timeout exceeded while reading body"
                                  : "client timeout exceeded while awaiting headers",
                  true, state.head_done);
    }
    auto wait_until = now + kMaxPoll;
    if (limit) wait_until = std::min(wait_until, *limit);
    if (auto deadline = ctx.Deadline()) wait_until = std::min(wait_until, *deadline);
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(wait_until - now);
    curl_multi_poll(transfer.multi(), nullptr, 0, static_cast<int>(std::max<int64_t>(wait.count(), 0)), nullptr);
  }

  if (state.body_too_large) {
    return fail(fmt::format("response body exceeds the limit of {} bytes", options_.MaxBodyBytes), false, true);
  }
  if (result != CURLE_OK) {
    std::string reason = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(result);
    return fail(std::move(reason), result == CURLE_OPERATION_TIMEDOUT, state.head_done, {},
                IsDroppedConnection(result));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  state.response.StatusCode = static_cast<int>(status);
  state.response.Status = state.status_line;
  if (state.response.Status.find(' ') == std::string::npos) {
    // No reason phrase on the wire (HTTP/2 has none).
    state.response.Status = std::to_string(status);
    if (std::string_view phrase = StatusText(state.response.StatusCode); !phrase.empty()) {
      state.response.Status += ' ';
      state.response.Status += phrase;
    }
  }
  return std::move(state.response);
}

}  // namespace kavenor::httpclient
