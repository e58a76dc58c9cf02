// The language-model interface that model-backed agents call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/agentfw/stream.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/genai/content.hpp"

namespace kavenor::agentfw {

struct LLMRequest {
  std::string Model{};
  std::vector<genai::Content> Contents{};
  std::optional<genai::GenerateContentConfig> Config{};
};

struct LLMResponse {
  std::optional<genai::Content> Content{};
  std::optional<genai::UsageMetadata> UsageMetadata{};
  std::string FinishReason{};
  bool Partial = false;
  bool TurnComplete = false;
  std::string ErrorCode{};
  std::string ErrorMessage{};
};

using LLMResponsePtr = std::shared_ptr<const LLMResponse>;
using ResponseStream = Stream<LLMResponsePtr>;

class Model {
 public:
  virtual ~Model() = default;
  // The exchange happens while the stream is pulled; implementations copy
  // what they need from ctx and req, which may be gone by then.
  virtual ResponseStream GenerateContent(const callctx::Context& ctx, const LLMRequest& req, bool stream) = 0;
  virtual std::string Name() const = 0;
};

using ModelPtr = std::shared_ptr<Model>;

}  // namespace kavenor::agentfw
