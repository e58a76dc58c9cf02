// JSON encoding and decoding of the protocol records.
//
// ToJson writes the protocol's keys, leaving out unset optional fields and
// "_meta" unless it is an object. FromJson is lenient where the protocol is:
// an optional field of the wrong type reads as unset, unknown keys are
// ignored; a required field that is missing or of the wrong type is an error
// naming the record and the key. A session update or content block of a kind
// this library does not know reads as one with no member set.
#pragma once

#include <string>

#include "pkg/acp/types.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::acp {

Json ToJson(const Implementation& v);
Json ToJson(const ClientCapabilities& v);
Json ToJson(const InitializeRequest& v);
Json ToJson(const AgentCapabilities& v);
Json ToJson(const InitializeResponse& v);
Json ToJson(const AuthenticateRequest& v);
Json ToJson(const McpServer& v);
Json ToJson(const NewSessionRequest& v);
Json ToJson(const ResumeSessionRequest& v);
Json ToJson(const LoadSessionRequest& v);
Json ToJson(const SessionModelState& v);
Json ToJson(const SessionModeState& v);
Json ToJson(const NewSessionResponse& v);
Json ToJson(const ResumeSessionResponse& v);
Json ToJson(const SetSessionModelRequest& v);
Json ToJson(const SetSessionModeRequest& v);
Json ToJson(const SessionConfigOption& v);
Json ToJson(const SetSessionConfigOptionRequest& v);
Json ToJson(const SetSessionConfigOptionResponse& v);
Json ToJson(const ContentBlock& v);
Json ToJson(const ContentChunk& v);
Json ToJson(const ToolCall& v);
Json ToJson(const ToolCallUpdate& v);
Json ToJson(const Plan& v);
Json ToJson(const UsageUpdate& v);
// The update object with its "sessionUpdate" discriminator; null when no
// member is set.
Json ToJson(const SessionUpdate& v);
Json ToJson(const SessionNotification& v);
Json ToJson(const PromptRequest& v);
Json ToJson(const Usage& v);
Json ToJson(const PromptResponse& v);
Json ToJson(const PermissionOption& v);
Json ToJson(const RequestPermissionRequest& v);
Json ToJson(const RequestPermissionResponse& v);

[[nodiscard]] errors::Status FromJson(const Json& j, Implementation& out);
[[nodiscard]] errors::Status FromJson(const Json& j, ClientCapabilities& out);
[[nodiscard]] errors::Status FromJson(const Json& j, InitializeRequest& out);
[[nodiscard]] errors::Status FromJson(const Json& j, AgentCapabilities& out);
[[nodiscard]] errors::Status FromJson(const Json& j, InitializeResponse& out);
[[nodiscard]] errors::Status FromJson(const Json& j, AuthenticateRequest& out);
[[nodiscard]] errors::Status FromJson(const Json& j, McpServer& out);
[[nodiscard]] errors::Status FromJson(const Json& j, NewSessionRequest& out);
[[nodiscard]] errors::Status FromJson(const Json& j, ResumeSessionRequest& out);
[[nodiscard]] errors::Status FromJson(const Json& j, LoadSessionRequest& out);
[[nodiscard]] errors::Status FromJson(const Json& j, SessionModelState& out);
[[nodiscard]] errors::Status FromJson(const Json& j, SessionModeState& out);
[[nodiscard]] errors::Status FromJson(const Json& j, NewSessionResponse& out);
[[nodiscard]] errors::Status FromJson(const Json& j, ResumeSessionResponse& out);
[[nodiscard]] errors::Status FromJson(const Json& j, SetSessionModelRequest& out);
[[nodiscard]] errors::Status FromJson(const Json& j, SetSessionModeRequest& out);
[[nodiscard]] errors::Status FromJson(const Json& j, SessionConfigOption& out);
[[nodiscard]] errors::Status FromJson(const Json& j, SetSessionConfigOptionRequest& out);
[[nodiscard]] errors::Status FromJson(const Json& j, SetSessionConfigOptionResponse& out);
[[nodiscard]] errors::Status FromJson(const Json& j, ContentBlock& out);
[[nodiscard]] errors::Status FromJson(const Json& j, ContentChunk& out);
[[nodiscard]] errors::Status FromJson(const Json& j, ToolCall& out);
[[nodiscard]] errors::Status FromJson(const Json& j, ToolCallUpdate& out);
[[nodiscard]] errors::Status FromJson(const Json& j, Plan& out);
[[nodiscard]] errors::Status FromJson(const Json& j, UsageUpdate& out);
[[nodiscard]] errors::Status FromJson(const Json& j, SessionUpdate& out);
[[nodiscard]] errors::Status FromJson(const Json& j, SessionNotification& out);
[[nodiscard]] errors::Status FromJson(const Json& j, PromptRequest& out);
[[nodiscard]] errors::Status FromJson(const Json& j, Usage& out);
[[nodiscard]] errors::Status FromJson(const Json& j, PromptResponse& out);
[[nodiscard]] errors::Status FromJson(const Json& j, PermissionOption& out);
[[nodiscard]] errors::Status FromJson(const Json& j, RequestPermissionRequest& out);
[[nodiscard]] errors::Status FromJson(const Json& j, RequestPermissionResponse& out);

// Convenience: decode into a fresh record.
template <class T>
errors::Result<T> Decode(const Json& j) {
  T out{};
  if (auto status = FromJson(j, out); !status) return errors::Fail(status.error());
  return out;
}

// Compact JSON text on one line; invalid UTF-8 in strings becomes U+FFFD.
std::string Compact(const Json& j);

}  // namespace kavenor::acp
