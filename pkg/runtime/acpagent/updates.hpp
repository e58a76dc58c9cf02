// Session updates of a running prompt turned into framework events, and the
// terminal provider errors some agent programs report beside them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/errors/errors.hpp"
#include "pkg/genai/content.hpp"

namespace kavenor::acpagent {

// A provider failure that ended the agent's turn; both texts are never empty.
struct terminalPromptError {
  std::string Message{};
  std::string Code{};
};

// The terminal error a message of the given JSON-RPC method reports through
// its params: "error" (unless it will be retried) and "turn/completed" (when
// the turn failed); none for every other method.
std::optional<terminalPromptError> terminalPromptErrorFromMessage(std::string_view method, std::string_view raw);
std::optional<terminalPromptError> parsePromptErrorNotification(std::string_view raw);
std::optional<terminalPromptError> parseTurnCompletedTerminalError(std::string_view raw);
// The trimmed message, or the trimmed details when it is blank; the code from
// info, or "provider_error". None when message and details are both blank.
std::optional<terminalPromptError> newTerminalPromptError(std::string_view message, const nlohmann::json* info,
                                                          std::string_view details);
// A text as itself, an object of one member as that member's name, other
// objects and null as "", anything else in its default text form.
std::string stringifyTerminalErrorCode(const nlohmann::json* value);

// A token count from the agent, clamped to the 32 bits the usage record holds.
int32_t clampTokenCount(int64_t count);
int32_t clampTokenCount(uint64_t count);
// Truncated toward zero, then clamped.
int32_t clampTokenCount(double count);

// Usage from a legacy "usage_update" object (inputTokens, outputTokens,
// totalTokens, cachedReadTokens); none when none of them is a number.
std::optional<genai::UsageMetadata> mapACPLegacyUsageToUsageMetadata(const nlohmann::json* update);

// Standard Base64 with padding; empty text is an error.
errors::Result<std::string> decodeBase64(std::string_view text);

}  // namespace kavenor::acpagent
