#include <optional>
#include <utility>

#include "pkg/genai/client.hpp"
#include "pkg/runtime/hostedagent/hostedagent.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::hostedagent {
namespace {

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
      auto response = std::make_shared<agentfw::LLMResponse>();
      response->UsageMetadata = answer->UsageMetadata;
      response->TurnComplete = true;
      if (!answer->Candidates.empty()) {
        response->Content = answer->Candidates.front().Content;
        response->FinishReason = answer->Candidates.front().FinishReason;
      } else if (answer->PromptFeedback) {
        response->ErrorCode = answer->PromptFeedback->BlockReason;
        response->ErrorMessage = answer->PromptFeedback->BlockReasonMessage;
      }
      yield(response, errors::Error());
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
