// Content records of the Gemini API, which double as the message format
// between agents: a role and an ordered list of parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavenor::genai {

inline constexpr std::string_view kRoleUser = "user";
inline constexpr std::string_view kRoleModel = "model";

struct Blob {
  std::string Data{};  // raw bytes
  std::string MIMEType{};
};

struct FileData {
  std::string FileURI{};
  std::string MIMEType{};
};

struct FunctionCall {
  std::string ID{};
  std::string Name{};
  nlohmann::json Args = nlohmann::json::object();
};

struct FunctionResponse {
  std::string ID{};
  std::string Name{};
  nlohmann::json Response = nlohmann::json::object();
};

// One piece of a content. Usually exactly one of the payloads is set; a part
// whose only payload is its text is a text part.
struct Part {
  std::string Text{};
  // Marks model reasoning that is not part of the visible answer.
  bool Thought = false;
  std::optional<Blob> InlineData{};
  std::optional<genai::FileData> FileData{};
  std::optional<genai::FunctionCall> FunctionCall{};
  std::optional<genai::FunctionResponse> FunctionResponse{};

  static Part FromText(std::string text);
};

struct Content {
  std::string Role{};
  std::vector<Part> Parts{};
};

// A content holding one text part under the given role.
Content NewContentFromText(std::string text, std::string_view role);

// The texts of the parts not flagged as thought, joined without separator;
// empty texts contribute nothing.
std::string VisibleText(const Content& content);

// Token counts reported with a model answer.
struct UsageMetadata {
  int32_t PromptTokenCount = 0;
  int32_t CandidatesTokenCount = 0;
  int32_t TotalTokenCount = 0;
  int32_t CachedContentTokenCount = 0;
};

// Generation settings of one model request. Unset optionals are not sent.
struct GenerateContentConfig {
  std::optional<Content> SystemInstruction{};
  std::optional<float> Temperature{};
  std::optional<float> TopP{};
  int32_t MaxOutputTokens = 0;
  std::vector<std::string> StopSequences{};
};

}  // namespace kavenor::genai
