// Session updates of a running prompt turned into framework events, and the
// terminal provider errors some agent programs report beside them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/acp/types.hpp"
#include "pkg/agentfw/event.hpp"
#include "pkg/agentfw/logging.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/genai/content.hpp"
#include "pkg/runtime/acpagent/client.hpp"

namespace kavenor::acpagent {

// A provider failure that ended the agent's turn; both texts are never empty.
struct terminalPromptError {
  std::string Message{};
  std::string Code{};
};

inline constexpr std::string_view kStateKeyACPPlan = "acp_plan";
inline constexpr std::string_view kMessageIDMetadataKey = "acp_message_id";
inline constexpr std::string_view kToolCallFunctionName = "acp_tool_call";
inline constexpr std::string_view kToolCallUpdateFunctionName = "acp_tool_call_update";

// The event an update yields, or null for updates that show the user
// nothing. Chunks, plans and legacy usage give partial events; tool calls and
// their updates give complete ones. Never fails.
agentfw::EventPtr mapACPUpdateToEvent(std::string_view invocation_id, const agentfw::Logger& logger,
                                      const ExtendedSessionNotification& notification);

agentfw::EventPtr mapACPUserMessageChunk(std::string_view invocation_id, const acp::ContentChunk& chunk,
                                         const agentfw::Logger& logger);
agentfw::EventPtr mapACPAgentMessageChunk(std::string_view invocation_id, const acp::ContentChunk& chunk,
                                          const agentfw::Logger& logger);
agentfw::EventPtr mapACPAgentThoughtChunk(std::string_view invocation_id, const acp::ContentChunk& chunk,
                                          const agentfw::Logger& logger);
agentfw::EventPtr mapACPToolCall(std::string_view invocation_id, const acp::ToolCall& call);
agentfw::EventPtr mapACPToolCallUpdate(std::string_view invocation_id, const acp::ToolCallUpdate& update);
agentfw::EventPtr mapACPPlanUpdate(std::string_view invocation_id, const acp::Plan& plan);
agentfw::EventPtr mapACPLegacyUsageUpdate(std::string_view invocation_id, const nlohmann::json& update,
                                          const agentfw::Logger& logger);

// A text part for non-empty text, inline data for images and audio whose
// Base64 decodes, file data for image URIs and resource links; none (logged)
// for everything else.
std::optional<genai::Part> mapACPContentBlockToPart(const acp::ContentBlock& block, const agentfw::Logger& logger);
std::optional<genai::Part> mapACPImageToPart(const acp::ImageContent& image);
std::optional<genai::Part> mapACPAudioToPart(const acp::AudioContent& audio);
std::optional<genai::Part> mapACPResourceLinkToPart(const acp::ResourceLink& link);

// Exactly "pending" and "in_progress".
bool isACPToolStatusLongRunning(std::string_view status);

// The kind of the update (sessionUpdateKind); for "unknown", the
// "update"."sessionUpdate" text of the raw params when there is one.
std::string extendedSessionUpdateType(const ExtendedSessionNotification& notification);

// "text", "image", "audio", "resource_link", "resource" or "unknown".
std::string_view acpContentBlockType(const acp::ContentBlock& block);

// The terminal error a notification of the prompt reports, if any.
std::optional<terminalPromptError> terminalPromptErrorFromNotification(
    const ExtendedSessionNotification& notification);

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
