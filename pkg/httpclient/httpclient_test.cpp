#include "pkg/httpclient/httpclient.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include "internal/version/version.hpp"
#include "pkg/testutil/fake_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace kavenor::httpclient {
namespace {

using testutil::FakeServer;

using std::chrono::milliseconds;

Request MustRequest(std::string method, std::string url, std::string body = {}) {
  auto req = NewRequest(std::move(method), std::move(url), std::move(body));
  EXPECT_TRUE(req.has_value()) << req.error().Text();
  return *req;
}

// Answers with the head and a first part of the body, then stalls until the
// test lets go.
void SendPartThenHold(FakeServer& fake, httplib::Response& res) {
  res.set_chunked_content_provider("text/plain", [&fake](size_t offset, httplib::DataSink& sink) {
    if (offset == 0) {
      sink.write("partial", 7);
      return true;
    }
    fake.Hold();
    sink.done();
    return true;
  });
}

// A port that was free a moment ago and that nobody listens on.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(ClientTest, SendsExactlyTheGivenRequestAndReturnsAnyStatus) {
  FakeServer fake;
  httplib::Request seen;
  fake.server().Post("/v1/x", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req;
    res.status = 418;
    res.set_header("X-Reply", "yes");
    res.set_content("  teapot  ", "text/plain");
  });
  Request req = MustRequest("POST", fake.URL("/v1/x"), R"({"a":1})");
  req.SetHeader("Authorization", "Bearer k");
  req.SetHeader("Content-Type", "application/json");

  auto res = Client(Options{.UserAgent = "kavenor/9.9"}).Do(callctx::Context(), req);

  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->StatusCode, 418);
  EXPECT_EQ(res->Body, "  teapot  ");
  EXPECT_EQ(res->HeaderValue("x-reply"), "yes");
  EXPECT_EQ(seen.body, R"({"a":1})");
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer k");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_header_value("User-Agent"), "kavenor/9.9");
  EXPECT_FALSE(seen.has_header("Expect"));
  EXPECT_FALSE(seen.has_header("Accept"));
}

TEST(ClientTest, UserAgentNamesKavenorAndTheVersionPassedIn) {
  FakeServer fake;
  std::string agent;
  fake.server().Get("/", [&](const httplib::Request& req, httplib::Response&) { agent = req.get_header_value("User-Agent"); });
  ASSERT_TRUE(Client().Do(callctx::Context(), MustRequest("GET", fake.URL("/"))).has_value());
  EXPECT_EQ(agent, "kavenor");
  const Client versioned(Options{.UserAgent = UserAgentFor(version::Version)});
  ASSERT_TRUE(versioned.Do(callctx::Context(), MustRequest("GET", fake.URL("/"))).has_value());
  EXPECT_EQ(agent, "kavenor/" + std::string(version::Version));
}

TEST(ClientTest, StatusCarriesTheReasonPhrase) {
  FakeServer fake;
  fake.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  fake.server().Get("/odd", [](const httplib::Request&, httplib::Response& res) { res.status = 299; });
  auto missing = Client().Do(callctx::Context(), MustRequest("GET", fake.URL("/missing")));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->Status, "404 Not Found");
  // A code without a known phrase keeps whatever the server sent.
  auto odd = Client().Do(callctx::Context(), MustRequest("GET", fake.URL("/odd")));
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->StatusCode, 299);
  EXPECT_TRUE(odd->Status.starts_with("299")) << odd->Status;
  EXPECT_EQ(StatusText(422), "Unprocessable Entity");
  EXPECT_EQ(StatusText(599), "");
}

TEST(ClientTest, BodyOverTheCapFailsClearly) {
  FakeServer fake;
  fake.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4096, 'x'), "text/plain");
  });
  struct Case {
    size_t cap;
    bool ok;
  };
  for (const Case& c : {Case{4096, true}, Case{4095, false}}) {
    auto res = Client(Options{.MaxBodyBytes = c.cap}).Do(callctx::Context(), MustRequest("GET", fake.URL("/big")));
    ASSERT_EQ(res.has_value(), c.ok) << c.cap;
    if (c.ok) {
      EXPECT_EQ(res->Body.size(), 4096u);
      continue;
    }
    EXPECT_EQ(res.error().Text(), "Get \"" + fake.URL("/big") + "\": response body exceeds the limit of 4095 bytes");
    ASSERT_NE(errors::As<TransportError>(res.error()), nullptr);
    EXPECT_TRUE(errors::As<TransportError>(res.error())->DuringBody());
  }
  EXPECT_EQ(Options().MaxBodyBytes, 16u << 20);
  EXPECT_EQ(Options().ConnectTimeout, std::chrono::seconds(30));
  EXPECT_EQ(Options().Timeout, milliseconds(0));
}

TEST(ClientTest, DoesNotFollowRedirects) {
  FakeServer fake;
  std::atomic<int> target_hits = 0;
  fake.server().Get("/from", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(fake.URL("/to")); });
  fake.server().Get("/to", [&](const httplib::Request&, httplib::Response&) { ++target_hits; });
  auto res = Client().Do(callctx::Context(), MustRequest("GET", fake.URL("/from")));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->StatusCode, 302);
  EXPECT_EQ(target_hits, 0);
}

TEST(ClientTest, RefusesHeaderValuesThatCouldInjectHeaders) {
  FakeServer fake;
  std::atomic<int> hits = 0;
  fake.server().Get("/", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  const std::string values[] = {"secret\n", "sec\rret", std::string("sec\0ret", 7), "a\r\nX-Evil: 1"};
  for (const std::string& value : values) {
    Request req = MustRequest("GET", fake.URL("/"));
    req.SetHeader("Authorization", value);
    auto res = Client().Do(callctx::Context(), req);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().Text(), "Get \"" + fake.URL("/") + "\": invalid header field value for \"Authorization\"");
  }
  Request bad_name = MustRequest("GET", fake.URL("/"));
  bad_name.SetHeader("Bad Name", "v");
  EXPECT_FALSE(Client().Do(callctx::Context(), bad_name).has_value());
  EXPECT_EQ(hits, 0);
}

TEST(NewRequestTest, AcceptsOnlyAbsoluteHttpUrls) {
  EXPECT_TRUE(NewRequest("POST", "https://api.example.test/v1").has_value());
  struct Case {
    std::string method, url, want;
  };
  const Case cases[] = {
      {"GET", "ftp://host/x", "parse \"ftp://host/x\": unsupported protocol scheme \"ftp\""},
      {"GET", "", "parse \"\": "},
      {"GET", "/relative/path", "parse \"/relative/path\": "},
      {"GET", "ftp://u:s3cret@host/x", "parse \"ftp://xxxxx@host/x\": unsupported protocol scheme \"ftp\""},
      {"BAD METHOD", "http://h/", "invalid method \"BAD METHOD\""},
  };
  for (const Case& c : cases) {
    auto req = NewRequest(c.method, c.url);
    ASSERT_FALSE(req.has_value()) << c.url;
    EXPECT_TRUE(req.error().Text().starts_with(c.want)) << req.error().Text();
  }
}

// Every way an exchange can run out of time or be stopped, with what the
// error must say about it.
TEST(ClientTest, TimeLimitsAndCancellationAbortTransfersInFlight) {
  enum class Stop { kClientTimeout, kDeadline, kCancel };
  struct Case {
    const char* name;
    Stop stop;
    bool stall_in_body;
  };
  const Case cases[] = {
      {"client timeout awaiting headers", Stop::kClientTimeout, false},
      {"client timeout reading body", Stop::kClientTimeout, true},
      {"context deadline", Stop::kDeadline, false},
      {"context deadline reading body", Stop::kDeadline, true},
      {"cancellation mid-request", Stop::kCancel, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer fake;
    std::atomic<bool> arrived = false;
    fake.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
      arrived = true;
      if (!c.stall_in_body) {
        fake.Hold();
        return;
      }
      SendPartThenHold(fake, res);
    });

    Client client(Options{.Timeout = c.stop == Stop::kClientTimeout ? milliseconds(300) : milliseconds(0)});
    auto [ctx, cancel] = c.stop == Stop::kDeadline ? callctx::WithTimeout(callctx::Context(), milliseconds(300))
                                                  : callctx::WithCancel(callctx::Context());
    std::thread canceller;
    if (c.stop == Stop::kCancel) {
      canceller = std::thread([&, cancel = std::move(cancel)]() mutable {
        while (!arrived) std::this_thread::sleep_for(milliseconds(5));
        cancel();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    auto res = client.Do(ctx, MustRequest("GET", fake.URL("/slow")));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (canceller.joinable()) canceller.join();

    ASSERT_FALSE(res.has_value());
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    const auto* transport = errors::As<TransportError>(res.error());
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->DuringBody(), c.stall_in_body);
    const std::string prefix = "Get \"" + fake.URL("/slow") + "\": ";
    switch (c.stop) {
      case Stop::kClientTimeout:
        EXPECT_TRUE(transport->Timeout());
        EXPECT_EQ(res.error().Text(), prefix + (c.stall_in_body ? "client timeout exceeded while reading body"
                                                                : "client timeout exceeded while awaiting headers"));
        break;
      case Stop::kDeadline:
        EXPECT_TRUE(errors::Is(res.error(), callctx::DeadlineExceeded()));
        EXPECT_EQ(res.error().Text(), prefix + "context deadline exceeded");
        break;
      case Stop::kCancel:
        EXPECT_TRUE(errors::Is(res.error(), callctx::Canceled()));
        EXPECT_EQ(res.error().Text(), prefix + "context canceled");
        break;
    }
  }
}

// Records the client port of every request the server answers.
class PortLog {
 public:
  void Add(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    ports_.push_back(req.remote_port);
  }
  std::vector<int> ports() const {
    std::lock_guard lock(mu_);
    return ports_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<int> ports_;
};

TEST(ClientTest, RequestsOfOneClientShareOneConnection) {
  FakeServer fake;
  PortLog log;
  auto echo = [&](const httplib::Request& req, httplib::Response& res) {
    log.Add(req);
    res.set_content(req.method + " " + req.body, "text/plain");
  };
  fake.server().Get("/r", echo);
  fake.server().Post("/r", echo);
  fake.server().Patch("/r", echo);
  fake.server().Get("/missing", [&](const httplib::Request& req, httplib::Response& res) {
    log.Add(req);
    res.status = 404;
  });
  const Client client;
  struct Step {
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* answer;
  };
  const Step steps[] = {{"GET", "/r", "", 200, "GET "},
                        {"POST", "/r", R"({"a":1})", 200, R"(POST {"a":1})"},
                        {"GET", "/missing", "", 404, ""},
                        {"PATCH", "/r", "x", 200, "PATCH x"},
                        {"POST", "/r", "", 200, "POST "}};
  for (const Step& step : steps) {
    auto res = client.Do(callctx::Context(), MustRequest(step.method, fake.URL(step.path), step.body));
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->StatusCode, step.status) << step.method << " " << step.path;
    EXPECT_EQ(res->Body, step.answer);
  }
  const std::vector<int> ports = log.ports();
  ASSERT_EQ(ports.size(), std::size(steps));
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), 1u) << "each request opened a connection";
}

TEST(ClientTest, AConnectionLeftMidAnswerIsNotReused) {
  enum class Stop { kBodyCap, kClientTimeout, kCancel };
  struct Case {
    const char* name;
    Stop stop;
  };
  for (const Case& c : {Case{"body over the cap", Stop::kBodyCap}, Case{"client timeout", Stop::kClientTimeout},
                        Case{"cancellation", Stop::kCancel}}) {
    SCOPED_TRACE(c.name);
    FakeServer fake;
    PortLog log;
    fake.server().Get("/partial", [&](const httplib::Request& req, httplib::Response& res) {
      log.Add(req);
      if (c.stop == Stop::kBodyCap) {
        res.set_content(std::string(4096, 'x'), "text/plain");
        return;
      }
      SendPartThenHold(fake, res);
    });
    fake.server().Get("/whole", [&](const httplib::Request& req, httplib::Response& res) {
      log.Add(req);
      res.set_content("whole", "text/plain");
    });
    const Client client(Options{.Timeout = c.stop == Stop::kClientTimeout ? milliseconds(300) : milliseconds(0),
                                .MaxBodyBytes = 1024});
    auto [ctx, cancel] = callctx::WithCancel(callctx::Context());
    std::thread canceller;
    if (c.stop == Stop::kCancel) {
      canceller = std::thread([&, cancel = std::move(cancel)]() mutable {
        // Once the broken answer has started: the first request was a whole one.
        while (log.ports().size() < 2) std::this_thread::sleep_for(milliseconds(5));
        std::this_thread::sleep_for(milliseconds(50));
        cancel();
      });
    }
    ASSERT_TRUE(client.Do(callctx::Context(), MustRequest("GET", fake.URL("/whole"))).has_value());
    auto failed = client.Do(ctx, MustRequest("GET", fake.URL("/partial")));
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(failed.has_value());

    // The rest of the broken answer must not be read as the next one.
    auto next = client.Do(callctx::Context(), MustRequest("GET", fake.URL("/whole")));
    ASSERT_TRUE(next.has_value()) << next.error().Text();
    EXPECT_EQ(next->Body, "whole");
    const std::vector<int> ports = log.ports();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0], ports[1]) << "the first answer's connection was not reused";
    EXPECT_NE(ports[2], ports[1]);
  }
}

TEST(ClientTest, ConcurrentExchangesEachGetAConnection) {
  FakeServer fake;
  PortLog log;
  std::atomic<bool> held = false;
  fake.server().Get("/held", [&](const httplib::Request& req, httplib::Response& res) {
    log.Add(req);
    held = true;
    fake.Hold();
    res.set_content("held", "text/plain");
  });
  fake.server().Get("/quick", [&](const httplib::Request& req, httplib::Response& res) {
    log.Add(req);
    res.set_content("quick", "text/plain");
  });
  const Client client;
  errors::Result<Response> slow = errors::Fail(errors::New("not run"));
  std::thread first([&] { slow = client.Do(callctx::Context(), MustRequest("GET", fake.URL("/held"))); });
  while (!held) std::this_thread::sleep_for(milliseconds(5));

  const auto start = std::chrono::steady_clock::now();
  auto quick = client.Do(callctx::Context(), MustRequest("GET", fake.URL("/quick")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "waited for the other exchange";
  fake.Release();
  first.join();
  ASSERT_TRUE(quick.has_value()) << quick.error().Text();
  ASSERT_TRUE(slow.has_value()) << slow.error().Text();
  EXPECT_EQ(quick->Body, "quick");
  EXPECT_EQ(slow->Body, "held");

  // Both connections stay open for later requests.
  ASSERT_TRUE(client.Do(callctx::Context(), MustRequest("GET", fake.URL("/quick"))).has_value());
  const std::vector<int> ports = log.ports();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_NE(ports[0], ports[1]);
  EXPECT_TRUE(ports[2] == ports[0] || ports[2] == ports[1]);
}

TEST(ClientTest, StalledTransferFailsNamingTheURL) {
  FakeServer fake;
  fake.server().Get("/stall", [&](const httplib::Request&, httplib::Response&) { fake.Hold(); });
  const auto start = std::chrono::steady_clock::now();
  auto res = Client(Options{.StallTimeout = milliseconds(1000)}).Do(callctx::Context(), MustRequest("GET", fake.URL("/stall")));
  ASSERT_FALSE(res.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(res.error().Text().starts_with("Get \"" + fake.URL("/stall") + "\": ")) << res.error().Text();
  ASSERT_NE(errors::As<TransportError>(res.error()), nullptr);
  EXPECT_TRUE(errors::As<TransportError>(res.error())->Timeout());
}

TEST(ClientTest, EndedContextSendsNothing) {
  FakeServer fake;
  std::atomic<int> hits = 0;
  fake.server().Get("/", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  auto [ctx, cancel] = callctx::WithCancel(callctx::Context());
  cancel();
  auto res = Client().Do(ctx, MustRequest("GET", fake.URL("/")));
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(errors::Is(res.error(), callctx::Canceled()));
  EXPECT_EQ(hits, 0);
}

TEST(RedactedURLTest, HidesTheWholeUserInformation) {
  struct Case {
    std::string url, want;
  };
  const Case cases[] = {
      {"http://user:s3cret@proxy:8080/v1?a=b", "http://xxxxx@proxy:8080/v1?a=b"},
      {"https://TOKEN@api.example.test/", "https://xxxxx@api.example.test/"},
      {"http:/u:pw@h", "http:/xxxxx@h"},
      {"http:///u:pw@h/x", "http:///xxxxx@h/x"},
      {"HTTPS://u;opt@h", "HTTPS://xxxxx@h"},
      {"https://user:p@ss:w0rd@host", "https://xxxxx@host"},
      {"http:////u:pw@h", "http:////xxxxx@h"},
      {"http://:s3cret@host/", "http://xxxxx@host/"},
      {"ftp://u:s3cret@host/x", "ftp://xxxxx@host/x"},
      {"user:s3cret@host/x", "user:xxxxx@host/x"},
      {"http://host:80/models/a@b:c", "http://host:80/models/a@b:c"},
      {"http://host?x=a@b", "http://host?x=a@b"},
      {"http://host", "http://host"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactedURL(c.url), c.want) << c.url;
}

// An answer that echoes the request loses the values of HTTP's credential
// headers and of those the caller marked; other headers stay readable.
TEST(HideCredentialsTest, MasksTheHeadersTheRequestMarks) {
  Request req = MustRequest("GET", "http://127.0.0.1:9/x");
  req.SetHeader("Authorization", "Bearer auth-secret-1");
  req.SetHeader("proxy-authorization", "Basic proxy-secret-2");
  req.SetCredentialHeader("X-Api-Key", "key-secret-3");
  req.SetHeader("Accept", "application/vnd.test+json");
  req.SetHeader("Private-Token", "not-marked-4");
  const std::string echoed =
      "Authorization: Bearer auth-secret-1\nProxy-Authorization: Basic proxy-secret-2\n"
      "X-Api-Key: key-secret-3\nAccept: application/vnd.test+json\nPrivate-Token: not-marked-4";
  EXPECT_EQ(HideCredentials(callctx::Context::Background(), req, echoed),
            "Authorization: xxxxx\nProxy-Authorization: xxxxx\nX-Api-Key: xxxxx\n"
            "Accept: application/vnd.test+json\nPrivate-Token: not-marked-4");
}

// What an error quotes of a peer's answer: trimmed, cut to the limit on a
// character, then escaped, so that the cut never splits an escape and the
// terminal is never driven by the answer.
TEST(ExcerptTest, TrimsCutsThenEscapes) {
  struct Case {
    std::string name, answer, want;
  };
  const std::string before_limit(kMaxQuotedBytes - 1, 'a');
  const Case cases[] = {
      {"blank around", " \r\n<h1>Bad Gateway</h1>\n\t", "<h1>Bad Gateway</h1>"},
      {"controls of an error page", "\x1b]0;title\x07\x1b[2J\x1b[31mred\x08\r\nnext",
       R"(\x1b]0;title\a\x1b[2J\x1b[31mred\b\r\nnext)"},
      {"escape at the limit", before_limit + "\x1b" + "tail", before_limit + R"(\x1b)"},
      {"character across the limit", before_limit + "\xc3\xa9tail", before_limit},
      {"bytes that are not UTF-8", "caf\xe9 \xff", R"(caf\xe9 \xff)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Excerpt(c.answer), c.want) << c.name;

  Request req = MustRequest("GET", "http://127.0.0.1:9/x");
  req.SetHeader("Authorization", "Bearer auth-secret-1");
  EXPECT_EQ(QuotedAnswer(callctx::Context::Background(), req, "\x1b[1mtoken auth-secret-1\n"),
            R"(\x1b[1mtoken xxxxx)");
}

TEST(EscapeTest, PathSegmentsAndQueryValues) {
  struct Case {
    std::string in, path, query;
  };
  const Case cases[] = {
      {"octo-org_1.x~", "octo-org_1.x~", "octo-org_1.x~"},
      {"group/sub project", "group%2Fsub%20project", "group%2Fsub+project"},
      {"..", "..", ".."},
      {"a?b#c&d=e%", "a%3Fb%23c%26d%3De%25", "a%3Fb%23c%26d%3De%25"},
      {"\xc3\xa9", "%C3%A9", "%C3%A9"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
  }
}

TEST(NextPageURLTest, FindsTheNextRelation) {
  struct Case {
    std::string header, want;
  };
  const Case cases[] = {
      {R"(<https://api.test/r?page=2>; rel="next", <https://api.test/r?page=5>; rel="last")", "https://api.test/r?page=2"},
      {R"(<https://api.test/r?page=1>; rel="prev", <https://api.test/r?page=3>; rel="next")", "https://api.test/r?page=3"},
      {R"(<https://api.test/r?a=1,2&page=2>;rel=next)", "https://api.test/r?a=1,2&page=2"},
      {R"(<https://api.test/r?page=9>; rel="next last")", "https://api.test/r?page=9"},
      {R"(<https://api.test/r?page=1>; rel="first", <https://api.test/r?page=4>; rel="last")", ""},
      {R"(<https://api.test/r?page=2>; title="next")", ""},
      {"", ""},
      {"<unterminated; rel=\"next\"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NextPageURL(c.header), c.want) << c.header;
}

TEST(SameOriginTest, ComparesSchemeHostAndPort) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"https://api.test/x", "https://API.test:443/y?page=2", true},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", true},
      {"https://api.test/x", "http://api.test/x", false},
      {"https://api.test/x", "https://api.test:8443/x", false},
      {"https://api.test/x", "https://evil.test/x", false},
      {"https://api.test/x", "/relative", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameOrigin(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(TrimTrailingSlashesTest, DropsEverySlashAtTheEnd) {
  EXPECT_EQ(TrimTrailingSlashes("https://host//"), "https://host");
  EXPECT_EQ(TrimTrailingSlashes("https://host/v1"), "https://host/v1");
  EXPECT_EQ(TrimTrailingSlashes("/"), "");
}

TEST(ClientTest, ConnectionFailureIsAnError) {
  const int port = ClosedPort();
  const std::string host = "127.0.0.1:" + std::to_string(port) + "/";
  // Every form of user information libcurl sends is hidden whole.
  for (const std::string scheme : {"http://user:", "http://", "http:/user:", "http:///"}) {
    auto res = Client().Do(callctx::Context(), MustRequest("GET", scheme + "s3cret@" + host));
    ASSERT_FALSE(res.has_value()) << scheme;
    EXPECT_NE(errors::As<TransportError>(res.error()), nullptr);
    EXPECT_FALSE(errors::As<TransportError>(res.error())->Timeout());
    const std::string text = res.error().Text();
    const std::string prefix = scheme.substr(0, scheme.find_last_of('/') + 1);
    EXPECT_TRUE(text.starts_with("Get \"" + prefix + "xxxxx@" + host + "\": ")) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  }
}

TEST(ClientTest, TransportFailuresSayWhetherSendingAgainMayPass) {
  enum class Fault { kClosedEarly, kRefused, kClientTimeout, kBodyOverCap, kBadHeader };
  struct Case {
    const char* name;
    Fault fault;
    bool transient;
    std::string_view reason;  // the end of the error's text
  };
  const Case cases[] = {
      {"closed mid-answer", Fault::kClosedEarly, true, "transfer closed with 494 bytes remaining to read"},
      {"connection refused", Fault::kRefused, true, ""},
      {"client time limit", Fault::kClientTimeout, true, "client timeout exceeded while reading body"},
      {"answer over the size limit", Fault::kBodyOverCap, false, "response body exceeds the limit of 1024 bytes"},
      {"header kavenor refuses to send", Fault::kBadHeader, false, "invalid header field value for \"X-Key\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer fake;
    fake.server().Post("/answer", [&](const httplib::Request&, httplib::Response& res) {
      if (c.fault == Fault::kBodyOverCap) return res.set_content(std::string(4096, 'x'), "application/json");
      if (c.fault == Fault::kClientTimeout) return SendPartThenHold(fake, res);
      // The head promises 988 bytes; the connection closes after 494.
      res.set_content_provider(988, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        const std::string half(494, 'x');
        return sink.write(half.data(), half.size());
      });
    });
    const std::string url =
        c.fault == Fault::kRefused ? "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/answer" : fake.URL("/answer");
    Request req = MustRequest("POST", url, "{}");
    if (c.fault == Fault::kBadHeader) req.SetHeader("X-Key", "a\nb");
    const Client client(Options{.Timeout = milliseconds(c.fault == Fault::kClientTimeout ? 300 : 0), .MaxBodyBytes = 1024});

    auto res = client.Do(callctx::Context(), req);
    fake.Release();
    ASSERT_FALSE(res.has_value());
    const auto* failure = errors::As<errors::TransientReporter>(res.error());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->Transient(), c.transient) << res.error().Text();
    EXPECT_EQ(failure->RetryAfter(), milliseconds(0));
    EXPECT_TRUE(res.error().Text().ends_with(c.reason)) << res.error().Text();
  }
}

std::string HTTPDate(std::chrono::system_clock::time_point when) {
  const time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char out[64];
  std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return out;
}

TEST(RetryAfterTest, OnlyOverloadedAnswersAskForAPause) {
  using std::chrono::seconds;
  const auto now = std::chrono::system_clock::now();
  struct Case {
    int status;
    std::string header;
    milliseconds least, most;
  };
  const Case cases[] = {
      {429, "5", seconds(5), seconds(5)},
      {503, " 12 ", seconds(12), seconds(12)},
      {429, "0", seconds(0), seconds(0)},
      {429, HTTPDate(now + seconds(40)), seconds(38), seconds(41)},
      {503, HTTPDate(now - seconds(40)), seconds(0), seconds(0)},
      {429, "99999999999999999999999", std::chrono::hours(24 * 365), std::chrono::hours(24 * 365)},
      // Beyond what the clock counts in nanoseconds: still the longest pause.
      {429, "Fri, 31 Dec 9999 23:59:59 GMT", std::chrono::hours(24 * 365), std::chrono::hours(24 * 365)},
      {503, "Sat, 12 Apr 2262 00:00:00 GMT", std::chrono::hours(24 * 365), std::chrono::hours(24 * 365)},
      {429, "-3", seconds(0), seconds(0)},
      {429, "1.5", seconds(0), seconds(0)},
      {429, "soon", seconds(0), seconds(0)},
      {429, "", seconds(0), seconds(0)},
      // Other statuses ask for nothing, whatever they send.
      {500, "5", seconds(0), seconds(0)},
      {502, "5", seconds(0), seconds(0)},
      {200, "5", seconds(0), seconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.header);
    Response res{.StatusCode = c.status, .Status = {}, .Headers = {}, .Body = {}};
    if (!c.header.empty()) res.Headers.push_back({"retry-after", c.header});
    const milliseconds pause = RetryAfter(res);
    EXPECT_GE(pause, c.least);
    EXPECT_LE(pause, c.most);
  }
}

TEST(StatusErrorTest, PassingStatusesAreTransient) {
  const struct {
    int status;
    bool transient;
  } cases[] = {{408, true},  {429, true},  {500, true},  {502, true},  {503, true},  {504, true},
               {501, true},  {507, true},  {599, true},  {400, false}, {401, false}, {403, false},
               {404, false}, {409, false}, {413, false}, {422, false}, {499, false}, {600, false},
               {200, false}, {302, false}};
  for (const auto& c : cases) {
    const StatusError err(c.status, "failed", milliseconds(250));
    EXPECT_EQ(err.Transient(), c.transient) << c.status;
    EXPECT_EQ(err.RetryAfter(), milliseconds(250));
  }
}

}  // namespace
}  // namespace kavenor::httpclient
