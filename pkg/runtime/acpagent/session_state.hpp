// What the session state says about the ACP session of a framework session:
// "cwd" (the working directory of new ACP sessions) and "acp_session"
// ({session_id, meta}, the bound ACP session and the _meta it was made with),
// and the _meta sent with a new or resumed session.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/agentfw/agent.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::acpagent {

inline constexpr std::string_view kStateKeyCWD = "cwd";
inline constexpr std::string_view kStateKeyACPSession = "acp_session";

// The inputs of one session request.
struct acpSessionConfig {
  // The bound ACP session from the state, trimmed; empty when none.
  std::string sessionID{};
  // Absolute once normalizeACPConfigCWD has run.
  std::string cwd{};
  // The _meta object, or none.
  std::optional<nlohmann::json> meta{};
  // meta as compact JSON with sorted keys; "{}" when there is none.
  std::string metaJSON{"{}"};
};

// Reads "cwd" and "acp_session" from the invocation's session state (the
// agent's working directory when "cwd" is absent), adds the reasoning effort
// to the meta and makes the cwd absolute.
errors::Result<acpSessionConfig> resolveSessionConfig(const agentfw::InvocationContextPtr& ctx,
                                                      std::string_view working_dir,
                                                      std::string_view reasoning_effort);

// Sets _meta.codex.config.model_reasoning_effort, replacing any value; a
// blank effort changes nothing. The state's objects are copied, never changed.
errors::Result<acpSessionConfig> addReasoningEffortToSessionConfig(acpSessionConfig config,
                                                                   std::string_view effort);

// Sets _meta.codex.baseInstructions and developerInstructions where they
// hold nothing yet.
errors::Result<acpSessionConfig> addInstructionMetaToSessionConfig(acpSessionConfig config,
                                                                   std::string_view global, std::string_view local);

// Writes metaJSON and requires cwd to name an existing directory, made
// absolute against the process's working directory.
errors::Result<acpSessionConfig> normalizeACPConfigCWD(acpSessionConfig config);

// A copy of meta's "codex" object (empty when absent or null).
errors::Result<nlohmann::json> codexMetaObject(const nlohmann::json& meta);
// A copy of codex's "config" object (empty when absent or null).
errors::Result<nlohmann::json> codexConfigObject(const nlohmann::json& codex);

// Sets object[key] to the trimmed text unless the text is blank or the key
// already holds a non-blank text or any other non-null value.
void setInstructionMetaIfEmpty(nlohmann::json& object, std::string_view key, std::string_view text);

// The "acp_session" value: {session_id, meta}, meta only when metaJSON is an
// object with entries.
nlohmann::json buildACPState(std::string_view session_id, std::string_view meta_json);

// Writes "acp_session" into the live session state; nothing without an
// invocation, a session or a session id.
errors::Status persistRemoteSessionBinding(const agentfw::InvocationContextPtr& ctx, std::string_view session_id,
                                           std::string_view meta_json);

// Compact JSON with sorted keys, "<", ">" and "&" escaped.
errors::Result<std::string> marshalSessionMeta(const nlohmann::json& meta);

}  // namespace kavenor::acpagent
