#include <optional>
#include <utility>

#include "pkg/genai/client.hpp"
#include "pkg/runtime/hostedagent/hostedagent.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::hostedagent {
namespace {

// Finish reasons with which the model stopped an answer for what it would
// have said rather than for its length or its end.
bool IsContentStop(std::string_view finish_reason) {
  for (std::string_view stop : {"SAFETY", "RECITATION", "BLOCKLIST", "PROHIBITED_CONTENT", "SPII"}) {
    if (finish_reason == stop) return true;
  }
  return false;
}

// The first candidate's content; a blocked prompt, a content stop or an
// answer without any candidate becomes the provider's error.
agentfw::LLMResponse ModelResponse(const genai::GenerateContentResponse& answer) {
  agentfw::LLMResponse response;
  response.UsageMetadata = answer.UsageMetadata;
  response.TurnComplete = true;
  if (answer.Candidates.empty()) {
    if (answer.PromptFeedback) {
      response.ErrorCode = answer.PromptFeedback->BlockReason;
      response.ErrorMessage = answer.PromptFeedback->BlockReasonMessage;
    }
    if (text::TrimSpaceView(response.ErrorCode).empty() && text::TrimSpaceView(response.ErrorMessage).empty()) {
      response.ErrorMessage = "gemini response has no candidates";
    }
    return response;
  }
  const genai::Candidate& first = answer.Candidates.front();
  response.Content = first.Content;
  response.FinishReason = first.FinishReason;
  if (IsContentStop(first.FinishReason)) {
    response.ErrorCode = first.FinishReason;
    response.ErrorMessage = first.FinishMessage;
  }
  return response;
}

// The model interface over the Gemini generateContent client. Streaming is
// not used: the whole answer arrives as one response.
class GeminiModel final : public agentfw::Model {
 public:
  GeminiModel(std::string name, genai::Client client) : name_(std::move(name)), client_(std::move(client)) {}

  agentfw::ResponseStream GenerateContent(const callctx::Context& ctx, const agentfw::LLMRequest& req,
                                          bool /*stream*/) override {
    return agentfw::ResponseStream([name = name_, client = client_, ctx, req](
                                       const agentfw::ResponseStream::Yield& yield) {
      auto answer = client.GenerateContent(ctx, name, req.Contents, req.Config);
      if (!answer) {
        yield(nullptr, answer.error());
        return;
      }
      yield(std::make_shared<const agentfw::LLMResponse>(ModelResponse(*answer)), errors::Error());
    });
  }

  std::string Name() const override { return name_; }

 private:
  std::string name_;
  genai::Client client_;
};

}  // namespace

errors::Result<agentfw::ModelPtr> NewAIStudioModel(const callctx::Context& ctx, std::string api_key,
                                                   std::string model) {
  if (text::TrimSpaceView(model).empty()) return errors::Fail(errors::New("model is required for aistudio provider"));
  std::optional<genai::ClientConfig> config;
  // Trimmed like every key: one read from a file often ends in a line feed.
  if (std::string key = text::TrimSpace(api_key); !key.empty()) config = genai::ClientConfig{.APIKey = std::move(key)};
  auto client = genai::Client::New(ctx, std::move(config));
  if (!client) return errors::Fail(errors::Wrap(client.error(), "create gemini model"));
  return agentfw::ModelPtr(std::make_shared<GeminiModel>(std::move(model), std::move(*client)));
}

}  // namespace kavenor::hostedagent
