// A small client of the Gemini API's generateContent method (Google AI
// Studio back end, REST).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/genai/content.hpp"
#include "pkg/httpclient/httpclient.hpp"

namespace kavenor::genai {

inline constexpr std::string_view kDefaultBaseURL = "https://generativelanguage.googleapis.com";
// Setting that replaces kDefaultBaseURL (a proxy, a regional endpoint, a
// test server).
inline constexpr std::string_view kBaseURLVariable = "GOOGLE_GEMINI_BASE_URL";

struct HTTPOptions {
  // Empty: GOOGLE_GEMINI_BASE_URL, else kDefaultBaseURL.
  std::string BaseURL{};
};

struct ClientConfig {
  // Empty: GOOGLE_API_KEY, else GEMINI_API_KEY.
  std::string APIKey{};
  genai::HTTPOptions HTTPOptions{};
};

struct Candidate {
  std::optional<genai::Content> Content{};
  std::string FinishReason{};
  // Why the model stopped, in words; mostly sent with a safety stop.
  std::string FinishMessage{};
};

struct PromptFeedback {
  std::string BlockReason{};
  std::string BlockReasonMessage{};
};

struct GenerateContentResponse {
  std::vector<Candidate> Candidates{};
  std::optional<genai::PromptFeedback> PromptFeedback{};
  std::optional<genai::UsageMetadata> UsageMetadata{};
};

class Client {
 public:
  // Fails with "api key is required for Google AI backend" when neither the
  // configuration nor the environment gives a key.
  static errors::Result<Client> New(const callctx::Context& ctx, std::optional<ClientConfig> cfg);

  // POST {base}/v1beta/models/{model}:generateContent with the key in the
  // x-goog-api-key header. A status outside 2xx fails with an
  // httpclient::StatusError whose text starts "Error <status>" and which
  // keeps the pause a 429 or 503 asked for.
  errors::Result<GenerateContentResponse> GenerateContent(const callctx::Context& ctx, std::string_view model,
                                                          const std::vector<Content>& contents,
                                                          const std::optional<GenerateContentConfig>& config) const;

 private:
  Client(std::string api_key, std::string base_url) : api_key_(std::move(api_key)), base_url_(std::move(base_url)) {}

  std::string api_key_;
  std::string base_url_;
  httpclient::Client http_;
};

// Wire forms, shared with tests.
std::string EncodeGenerateContentRequest(const std::vector<Content>& contents,
                                         const std::optional<GenerateContentConfig>& config);
errors::Result<GenerateContentResponse> DecodeGenerateContentResponse(std::string_view body);

}  // namespace kavenor::genai
