/*
 * Runs the client against a local HTTP server that records the last request, then compares what
 * arrived and what came back with expected text. Tests point the client at that server through the
 * base URL variable or the configuration, and this must be done before Client::New, which reads
 * both. The encoder is also tested directly, and creation with a malformed URL needs no server.
 */
#include "pkg/genai/client.hpp"

#include <gtest/gtest.h>

#include "pkg/testutil/fake_server.hpp"
#include "pkg/testutil/scoped_env.hpp"

namespace kavenor::genai {
namespace {

using testutil::FakeServer;
using testutil::ScopedEnv;

// The handler fills this by position, so the order of the fields must match the order of values in
// ServeGenerate.
struct Seen {
  std::string path, query_key, api_key, content_type, body;
};

// Serves generateContent for any model, remembering the last request.
void ServeGenerate(FakeServer& fake, Seen& seen, int status, std::string reply) {
  // The handler runs after this function has returned, so status and reply are captured by copy.
  // Only seen is a reference, and it must stay alive while requests are served.
  fake.server().Post(R"(/v1beta/models/(.+))", [&seen, status, reply](const httplib::Request& req, httplib::Response& res) {
    seen = {req.target, req.get_param_value("key"), req.get_header_value("x-goog-api-key"),
            req.get_header_value("Content-Type"), req.body};
    res.status = status;
    res.set_content(reply, "application/json");
  });
}

TEST(ClientTest, PostsContentsWithTheKeyInAHeaderAndDecodesTheAnswer) {
  FakeServer fake;
  Seen seen;
  ServeGenerate(fake, seen, 200, R"({"candidates":[{"content":{"role":"model","parts":[{"text":"a"},{"text":"b","thought":true}]},"finishReason":"STOP"}],
                                    "usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":4,"totalTokenCount":7}})");
  // The trailing slash is deliberate: the expected path below has a single leading slash, so it
  // also checks that New trims the base URL.
  ScopedEnv base(std::string(kBaseURLVariable), fake.URL("/"));
  auto client = Client::New(callctx::Context(), ClientConfig{.APIKey = "k-1"});
  ASSERT_TRUE(client.has_value()) << client.error().Text();

  GenerateContentConfig config;
  config.SystemInstruction = NewContentFromText("be <brief>", kRoleUser);
  auto res = client->GenerateContent(callctx::Context(), "gemini-2.5-flash", {NewContentFromText("hi", kRoleUser)},
                                     config);

  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(seen.path, "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(seen.api_key, "k-1");
  // An empty value shows that the key did not travel in the query as well.
  EXPECT_EQ(seen.query_key, "");
  EXPECT_EQ(seen.content_type, "application/json");
  EXPECT_EQ(seen.body,
            R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],)"
            R"("systemInstruction":{"role":"user","parts":[{"text":"be \u003cbrief\u003e"}]}})");
  ASSERT_EQ(res->Candidates.size(), 1u);
  EXPECT_EQ(res->Candidates[0].FinishReason, "STOP");
  ASSERT_EQ(res->Candidates[0].Content->Parts.size(), 2u);
  EXPECT_TRUE(res->Candidates[0].Content->Parts[1].Thought);
  EXPECT_EQ(res->UsageMetadata->TotalTokenCount, 7);
}

TEST(ClientTest, ModelNameStaysOnePathSegment) {
  FakeServer fake;
  Seen seen;
  ServeGenerate(fake, seen, 200, "{}");
  ScopedEnv base(std::string(kBaseURLVariable), fake.URL("//"));
  auto client = Client::New(callctx::Context(), ClientConfig{.APIKey = "k"});
  ASSERT_TRUE(client.has_value());
  // The second name would climb the path and add a query if sent as it is. Encoded, its slashes,
  // question mark, equals sign and hash become %2F, %3F, %3D and %23, while the dots stay, and the
  // server sees no key parameter.
  for (auto [model, want] : {std::pair{"models/gemini-pro", "/v1beta/models/gemini-pro:generateContent"},
                             std::pair{"a/../b?key=x#f", "/v1beta/models/a%2F..%2Fb%3Fkey%3Dx%23f:generateContent"}}) {
    ASSERT_TRUE(client->GenerateContent(callctx::Context(), model, {}, std::nullopt).has_value()) << model;
    EXPECT_EQ(seen.path, want);
    EXPECT_EQ(seen.query_key, "");
  }
}

// TopP stays unset throughout, so the second comparison also shows that an unset field is left out
// of a generationConfig that is present. The value 0.5 is exact in binary, so widening it from
// float does not change its digits.
TEST(ClientTest, EncodesGenerationSettingsOnlyWhenSet) {
  GenerateContentConfig config;
  EXPECT_EQ(EncodeGenerateContentRequest({}, config), R"({"contents":[]})");
  config.Temperature = 0.5f;
  config.MaxOutputTokens = 64;
  config.StopSequences = {"END"};
  EXPECT_EQ(EncodeGenerateContentRequest({}, config),
            R"({"contents":[],"generationConfig":{"temperature":0.5,"maxOutputTokens":64,"stopSequences":["END"]}})");
}

TEST(ClientTest, KeyComesFromConfigurationThenEnvironment) {
  struct Case {
    const char* name;
    std::optional<ClientConfig> config;
    // No value stands for a variable that is absent, an empty string for one that is set but
    // empty; the client has to treat both as not given.
    std::optional<std::string> google, gemini;
    std::string want_key;  // empty: creation fails
  };
  const Case cases[] = {
      {"configured key wins", ClientConfig{.APIKey = "cfg"}, "g", "m", "cfg"},
      {"no configuration", std::nullopt, "g", "m", "g"},
      {"empty configured key", ClientConfig{}, std::nullopt, "m", "m"},
      {"empty variables are unset", std::nullopt, "", "m", "m"},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, ""},
  };
  FakeServer fake;
  Seen seen;
  ServeGenerate(fake, seen, 200, "{}");
  ScopedEnv base(std::string(kBaseURLVariable), fake.URL(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so each case has its own settings, in place before New reads them.
    ScopedEnv google("GOOGLE_API_KEY", c.google);
    ScopedEnv gemini("GEMINI_API_KEY", c.gemini);
    auto client = Client::New(callctx::Context(), c.config);
    if (c.want_key.empty()) {
      ASSERT_FALSE(client.has_value());
      EXPECT_EQ(client.error().Text(), "api key is required for Google AI backend");
      continue;
    }
    ASSERT_TRUE(client.has_value());
    // The chosen key is private to the client, so a request is sent to see which one arrives.
    ASSERT_TRUE(client->GenerateContent(callctx::Context(), "m", {}, std::nullopt).has_value());
    EXPECT_EQ(seen.api_key, c.want_key);
  }
}

TEST(ClientTest, FailuresNameTheStatusAndTheStep) {
  struct Case {
    int status;
    std::string body, want;
  };
  // The cases cover an API error document, plain text with outer blanks, an empty error body, and
  // two 2xx answers that fail in decoding: one is not JSON, the other is JSON but not an object.
  const Case cases[] = {
      {429, R"({"error":{"code":429,"message":"Resource has been exhausted","status":"RESOURCE_EXHAUSTED"}})",
       "Error 429, Message: Resource has been exhausted, Status: RESOURCE_EXHAUSTED"},
      {503, "  upstream unavailable \n", "Error 503, Message: upstream unavailable"},
      {400, "", "Error 400, Message: "},
      {200, "", "parse gemini response: json: "},
      {200, "[1]", "parse gemini response: json: cannot decode array into generateContent response"},
  };
  for (const Case& c : cases) {
    // Each case needs its own reply on the same route, so each gets a new server.
    FakeServer fake;
    Seen seen;
    ServeGenerate(fake, seen, c.status, c.body);
    auto client = Client::New(callctx::Context(), ClientConfig{.APIKey = "k", .HTTPOptions = {fake.URL("")}});
    ASSERT_TRUE(client.has_value());
    auto res = client->GenerateContent(callctx::Context(), "m", {}, std::nullopt);
    ASSERT_FALSE(res.has_value()) << c.body;
    // Only the start is compared, so the parser's own wording after "json: " is left open.
    EXPECT_TRUE(res.error().Text().starts_with(c.want)) << res.error().Text();
  }
}

TEST(ClientTest, DeadlineAbortsARequestThatIsNeverAnswered) {
  FakeServer fake;
  // The handler blocks in Hold instead of answering, so the 200 ms deadline is what ends the call.
  fake.server().Post(R"(/v1beta/models/(.+))", [&](const httplib::Request&, httplib::Response&) { fake.Hold(); });
  auto client = Client::New(callctx::Context(), ClientConfig{.APIKey = "k", .HTTPOptions = {fake.URL("")}});
  ASSERT_TRUE(client.has_value());
  auto [ctx, cancel] = callctx::WithTimeout(callctx::Context(), std::chrono::milliseconds(200));
  auto res = client->GenerateContent(ctx, "m", {}, std::nullopt);
  ASSERT_FALSE(res.has_value());
  // The cause must still be recognisable through the wrapping, and the prefix checked next shows
  // that the send step failed, not the decoding.
  EXPECT_TRUE(errors::Is(res.error(), callctx::DeadlineExceeded()));
  EXPECT_TRUE(res.error().Text().starts_with("send gemini request: Post \"")) << res.error().Text();
}

// The failure has to come from New itself, with the step in front and the rejected text quoted.
TEST(ClientTest, RejectsAMalformedBaseUrlAtCreation) {
  auto client = Client::New(callctx::Context(), ClientConfig{.APIKey = "k", .HTTPOptions = {"not a url"}});
  ASSERT_FALSE(client.has_value());
  EXPECT_TRUE(client.error().Text().starts_with("invalid gemini base url: parse \"not a url\"")) << client.error().Text();
}

}  // namespace
}  // namespace kavenor::genai
