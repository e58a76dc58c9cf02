// Agents backed by a hosted language model: each turn is exactly one model
// request and ends with one final event (or one failure). The model is the
// OpenAI chat-completions API or the Gemini API of Google AI Studio.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pkg/agentfw/agent.hpp"
#include "pkg/agentfw/model.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/httpclient/httpclient.hpp"

namespace kavenor::hostedagent {

// Setting that replaces kDefaultOpenAIBaseURL; "/v1/chat/completions" is
// appended to it.
inline constexpr std::string_view kOpenAIBaseURLVariable = "KAVENOR_OPENAI_API_URL";
inline constexpr std::string_view kDefaultOpenAIBaseURL = "https://api.openai.com";

// The hosted-model agent. Instructions are trimmed; the global one comes
// first in the system text. When the model withholds its answer (a refusal,
// a content filter or safety stop, a blocked prompt, no choice or candidate
// at all) the final event carries the provider's reason in its error code
// and message.
errors::Result<agentfw::AgentPtr> New(std::string name, std::string description, std::string_view instruction,
                                      std::string_view global_instruction, agentfw::ModelPtr model);

// Adapter of the OpenAI chat-completions API to the model interface: one
// exchange per call, streaming or not.
class OpenAIModel final : public agentfw::Model {
 public:
  agentfw::ResponseStream GenerateContent(const callctx::Context& ctx, const agentfw::LLMRequest& req,
                                          bool stream) override;
  std::string Name() const override { return name_; }

 private:
  friend errors::Result<std::shared_ptr<OpenAIModel>> NewOpenAIModel(std::string api_key, std::string model);
  OpenAIModel(std::string name, std::string api_key, std::string base_url);

  std::string name_;
  std::string api_key_;
  std::string base_url_;
  httpclient::Client client_;
};

// The key is trimmed, the model kept as given; the base URL is read from
// KAVENOR_OPENAI_API_URL now. A status outside 2xx fails with an
// httpclient::StatusError reading "openai request failed: <body>", which
// keeps the pause a 429 or 503 asked for.
errors::Result<std::shared_ptr<OpenAIModel>> NewOpenAIModel(std::string api_key, std::string model);

// The Gemini model for Google AI Studio. The key is trimmed; a blank key
// leaves the choice of key to the Gemini client (GOOGLE_API_KEY, then
// GEMINI_API_KEY).
errors::Result<agentfw::ModelPtr> NewAIStudioModel(const callctx::Context& ctx, std::string api_key,
                                                   std::string model);

}  // namespace kavenor::hostedagent
