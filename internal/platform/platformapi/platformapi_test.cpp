/*
 * Exercises the request helpers over HTTP against a local fake server. Handlers record what
 * arrived or answer with a chosen status, body and Link header, and the tests then compare the
 * request as received, or the exact error text, with what is expected. Passing a null client makes
 * the requests go through the shared default client. The later tests cover paging: the normal end,
 * a loop, a foreign host, the page limit and a failing visitor.
 */
#include "internal/platform/platformapi/platformapi.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <limits>
#include <mutex>
#include <vector>

#include "internal/version/version.hpp"
#include "pkg/testutil/fake_server.hpp"

namespace kavenor::platformapi {
namespace {

using testutil::FakeServer;

TEST(DoJSONTest, SendsCompactSortedJSONWithTheNonBlankHeaders) {
  FakeServer fake;
  // Copied out of the handler so that the request can be checked after the call returns.
  httplib::Request seen;
  fake.server().Patch("/repos/o/r/issues/comments/7", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req;
    res.status = 200;
    // A body that is not JSON proves that a successful answer is accepted by its status alone.
    res.set_content("{not json at all", "application/json");  // never decoded
  });
  // The keys are given out of order and the values hold characters that the encoder escapes, so
  // one expected string covers both sorting and escaping.
  nlohmann::json payload = {{"path", "a<b>.go"}, {"body", "x & y"}, {"line", 3}};
  const Headers headers = {{"Authorization", "Bearer tok"}, {"X-Blank", "  "}, {"Accept", "application/vnd.github+json"}};

  auto ok = DoJSON(callctx::Context(), nullptr, "PATCH", fake.URL("/repos/o/r/issues/comments/7"), headers, payload);

  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(seen.body, R"({"body":"x \u0026 y","line":3,"path":"a\u003cb\u003e.go"})");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.get_header_value("Accept"), "application/vnd.github+json");
  EXPECT_FALSE(seen.has_header("X-Blank"));
  EXPECT_EQ(seen.get_header_value("User-Agent"), "kavenor/" + std::string(version::Version));
}

TEST(DoJSONTest, NonSuccessAnswersNameMethodURLStatusAndBodyExcerpt) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want_tail;
  };
  // 10000 bytes in all. The a and b runs add up to 8192, so a correct cut keeps every b and drops
  // every c.
  const std::string long_body = std::string(8000, 'a') + std::string(192, 'b') + std::string(1808, 'c');
  // In the last row the secret starts after 8190 bytes. It is masked first, so the cut at 8192
  // keeps two characters of the mask; cutting first would have left "s3" in the error. The blank
  // body takes the same fallback as the empty one, because trimming leaves nothing to quote.
  const Case cases[] = {
      {"empty body gives the status line", 404, "", "status=404 body=404 Not Found"},
      {"blank body gives the status line", 500, " \n\t ", "status=500 body=500 Internal Server Error"},
      {"body trimmed", 422, "\n  {\"message\":\"Validation Failed\"}  \n", "status=422 body={\"message\":\"Validation Failed\"}"},
      {"body cut to 8192 bytes", 400, long_body, "status=400 body=" + long_body.substr(0, 8192)},
      {"redirect is not success", 302, "moved", "status=302 body=moved"},
      {"echoed credential masked", 401, "Authorization: Bearer s3cret\nPrivate-Token: gl-s3cret",
       "status=401 body=Authorization: xxxxx\\nPrivate-Token: xxxxx"},
      {"controls of an error page escaped", 502, "\x1b]0;title\x07<h1>\x1b[2J\x1b[31mBad\x08</h1>",
       R"(status=502 body=\x1b]0;title\a<h1>\x1b[2J\x1b[31mBad\b</h1>)"},
      {"credential masked before the cut", 400, std::string(8190, 'a') + "s3cret",
       "status=400 body=" + std::string(8190, 'a') + "xx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer fake;
    fake.server().Post("/x", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      // With no content set the answer has an empty body, which makes the message fall back to the
      // status line.
      if (!c.body.empty()) res.set_content(c.body, "text/plain");
    });
    // One secret travels in Authorization and the other in Private-Token, so both ways of marking
    // a credential header are exercised.
    auto ok = DoJSON(callctx::Context(), nullptr, "POST", fake.URL("/x"), {{"Authorization", "Bearer s3cret"}, {"Private-Token", "gl-s3cret"}},
                     nlohmann::json::object());
    ASSERT_FALSE(ok.has_value());
    EXPECT_EQ(ok.error().Text(), "platform api POST " + fake.URL("/x") + " failed: " + c.want_tail);
    EXPECT_EQ(ok.error().Text().find("s3cret"), std::string::npos);
    // Callers find the status through the error chain, so the type must survive and not just the
    // text.
    const auto* api = errors::As<APIError>(ok.error());
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->StatusCode(), c.status);
  }
}

TEST(DoJSONTest, EncodingRequestAndTransportFailuresComeBackUnchanged) {
  FakeServer fake;
  // Stays zero through all three failures, which shows that none of them reached the handler.
  int hits = 0;
  fake.server().Post("/x", [&](const httplib::Request&, httplib::Response&) { ++hits; });

  // The NaN sits inside an object, so the check has to descend to find it.
  auto nan = DoJSON(callctx::Context(), nullptr, "POST", fake.URL("/x"), {},
                    nlohmann::json{{"v", std::numeric_limits<double>::quiet_NaN()}});
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().Text(), "json: unsupported value: NaN");

  auto bad_url = DoJSON(callctx::Context(), nullptr, "POST", "ftp://host/x", {}, nlohmann::json::object());
  ASSERT_FALSE(bad_url.has_value());
  EXPECT_EQ(bad_url.error().Text(), "parse \"ftp://host/x\": unsupported protocol scheme \"ftp\"");

  // Cancelled before the call, so the request must end with the context's own error although the
  // server is up.
  auto [ctx, cancel] = callctx::WithCancel(callctx::Context());
  cancel();
  auto ended = DoJSON(ctx, nullptr, "POST", fake.URL("/x"), {}, nlohmann::json::object());
  ASSERT_FALSE(ended.has_value());
  EXPECT_TRUE(errors::Is(ended.error(), callctx::Canceled()));
  EXPECT_EQ(hits, 0);
}

TEST(DefaultClientTest, GivenClientWinsElseOneSharedDefault) {
  const httpclient::Client mine;
  EXPECT_EQ(&DefaultClient(&mine), &mine);
  // Comparing addresses shows that both calls return the same object and not two equal clients.
  EXPECT_EQ(&DefaultClient(nullptr), &DefaultClient(nullptr));
  // Zero stands for no overall time limit; the call context and the stall limit end a request
  // instead.
  EXPECT_EQ(DefaultClient(nullptr).options().Timeout.count(), 0);
  EXPECT_EQ(DefaultClient(nullptr).options().StallTimeout, std::chrono::seconds(120));
}

TEST(GetTest, SendsNoBodyAndNamesTheURLWithoutItsQueryOnFailure) {
  FakeServer fake;
  httplib::Request seen;
  fake.server().Get("/list", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req;
    res.status = 401;
    res.set_content(R"({"message":"Bad credentials"})", "application/json");
  });
  // The query must reach the server yet be absent from the error, so both the received parameter
  // and the message are checked below.
  auto res = Get(callctx::Context(), nullptr, fake.URL("/list?per_page=100"), {{"Authorization", "Bearer t"}});
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Text(),
            "platform api GET " + fake.URL("/list") + R"( failed: status=401 body={"message":"Bad credentials"})");
  EXPECT_EQ(seen.get_param_value("per_page"), "100");
  EXPECT_FALSE(seen.has_header("Content-Type"));
  EXPECT_EQ(seen.body, "");
}

TEST(GetAllPagesTest, FollowsNextLinksOnTheSameHostOnly) {
  struct Case {
    const char* name;
    // Empty means that page 3 names no next page; a value starting with "/" is completed with the
    // fake server's address.
    std::string page3_next;  // Link of the last page
    std::string want_error;
    int want_pages;
  };
  // Every row visits three pages, as the link under test is only read after page 3 has been
  // visited. The loop leads back to the exact starting URL, which is already in the visited set,
  // so page 1 is not fetched twice.
  const Case cases[] = {
      {"three pages", "", "", 3},
      {"a loop ends the walk", "/p?page=1", "", 3},
      {"another host is refused", "http://192.0.2.1:9/p?page=4", "next page \"http://192.0.2.1:9/p\" is on another host", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer fake;
    fake.server().Get("/p", [&](const httplib::Request& req, httplib::Response& res) {
      const std::string page = req.get_param_value("page");
      std::string next = page == "1" ? fake.URL("/p?page=2") : page == "2" ? fake.URL("/p?page=3") : c.page3_next;
      if (next.starts_with("/")) next = fake.URL(next);
      if (!next.empty()) res.set_header("Link", "<" + next + R"(>; rel="next")");
      res.set_content("[" + page + "]", "application/json");
    });
    std::vector<std::string> bodies;
    auto ok = GetAllPages(callctx::Context(), nullptr, fake.URL("/p?page=1"), {},
                          [&](const httpclient::Response& res) -> errors::Status {
                            // Keeping the bodies in order lets the test check the sequence of
                            // pages as well as their number.
                            bodies.push_back(res.Body);
                            return {};
                          });
    EXPECT_EQ(static_cast<int>(bodies.size()), c.want_pages);
    if (c.want_error.empty()) {
      EXPECT_TRUE(ok.has_value()) << ok.error().Text();
      EXPECT_EQ(bodies, (std::vector<std::string>{"[1]", "[2]", "[3]"}));
    } else {
      ASSERT_FALSE(ok.has_value());
      // Only part of the text is compared here, since the full message also names the fake
      // server's URL.
      EXPECT_NE(ok.error().Text().find(c.want_error), std::string::npos) << ok.error().Text();
    }
  }
}

TEST(GetAllPagesTest, AHostThatNeverStopsNamingPagesFailsAtTheLimit) {
  FakeServer fake;
  std::mutex mu;
  int hits = 0;
  fake.server().Get("/p", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    ++hits;
    // Each answer names the page after the one requested, so no URL repeats and only the page
    // limit can stop the walk.
    const int page = std::stoi(req.get_param_value("page"));
    res.set_header("Link", "<" + fake.URL("/p?page=" + std::to_string(page + 1)) + R"(>; rel="next")");
    res.set_content("[]", "application/json");
  });
  int visited = 0;
  auto ok = GetAllPages(callctx::Context(), nullptr, fake.URL("/p?page=1"), {{"Authorization", "Bearer s3cret"}},
                        [&](const httpclient::Response&) -> errors::Status {
                          ++visited;
                          return {};
                        });
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().Text(),
            "platform api GET " + fake.URL("/p") + ": stopped after 100 pages: the host keeps naming a next page");
  EXPECT_EQ(ok.error().Text().find("s3cret"), std::string::npos);
  // Pages 1 to 100 are visited; page 101 is named by the last answer but refused before a request
  // is made.
  EXPECT_EQ(visited, 100);
  // The handler changes the counter under the same lock, so the test takes it before reading.
  std::lock_guard lock(mu);
  EXPECT_EQ(hits, 100);
}

TEST(GetAllPagesTest, VisitFailureEndsTheWalk) {
  FakeServer fake;
  int hits = 0;
  fake.server().Get("/p", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    // A next page is always on offer, so a walk that ignored the visitor's error would fetch it
    // and raise the count to 2.
    res.set_header("Link", "<" + fake.URL("/p?page=2") + R"(>; rel="next")");
    res.set_content("[", "application/json");
  });
  auto ok = GetAllPages(callctx::Context(), nullptr, fake.URL("/p"), {},
                        [](const httpclient::Response&) -> errors::Status { return errors::Fail(errors::New("bad page")); });
  ASSERT_FALSE(ok.has_value());
  // The visitor's error comes back as it was, without a prefix from the walk.
  EXPECT_EQ(ok.error().Text(), "bad page");
  EXPECT_EQ(hits, 1);
}

}  // namespace
}  // namespace kavenor::platformapi
