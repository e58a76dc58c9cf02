// The two instructions of an ACP agent, global and local, each a static text
// with session-state templates or a provider called per turn. They are
// resolved only when a turn creates an ACP session: written into the
// session's _meta and, joined, in front of the session's first prompt.
#pragma once

#include <string>
#include <string_view>

#include "pkg/agentfw/agent.hpp"
#include "pkg/agentfw/readonly.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/runtime/acpagent/agent.hpp"

namespace kavenor::acpagent {

// The agent's instruction settings, fixed at construction.
struct instructionSources {
  std::string globalInstruction{};
  InstructionProvider globalInstructionProvider{};
  std::string instruction{};
  InstructionProvider instructionProvider{};
};

// The instructions of one turn, trimmed.
struct resolvedInstructionParts {
  std::string global{};
  std::string local{};

  // The non-blank parts, global first, joined by a blank line.
  std::string combined() const;
};

// A read-only view of an invocation, which may be absent: then every answer
// is empty and the state has no entries.
class readonlyInvocationContext final : public agentfw::ReadonlyContext {
 public:
  explicit readonlyInvocationContext(agentfw::InvocationContextPtr invocation)
      : invocation_(std::move(invocation)) {}

  std::string AgentName() const override;
  std::string AppName() const override;
  std::string Branch() const override;
  std::optional<callctx::TimePoint> Deadline() const override;
  bool Done() const override;
  errors::Error Err() const override;
  std::string InvocationID() const override;
  const agentfw::ReadonlyState& ReadonlyState() const override;
  std::string SessionID() const override;
  const std::optional<genai::Content>& UserContent() const override;
  std::string UserID() const override;
  std::shared_ptr<const void> Value(const void* key) const override;

 private:
  agentfw::InvocationContextPtr invocation_;
};

// Global first; the first failure ends the resolution. Errors read
// "evaluate <label> provider: ..." or "inject session state into <label>: ...".
errors::Result<resolvedInstructionParts> resolveInstructionParts(const instructionSources& sources,
                                                                 const agentfw::InvocationContextPtr& ctx);

// A provider's text as it returns it; otherwise the trimmed static text
// with its templates filled in.
errors::Result<std::string> resolveSingleInstruction(const agentfw::InvocationContextPtr& ctx,
                                                     const agentfw::ReadonlyContext& readonly,
                                                     std::string_view text, const InstructionProvider& provider,
                                                     std::string_view label);

// The non-blank of global and local, trimmed, joined by "\n\n".
std::string combinedInstructions(std::string_view global, std::string_view local);

// The trimmed instructions, "\n\nUser message:\n" and the prompt unchanged;
// the prompt alone when the instructions are blank.
std::string prependInstructionsToPrompt(std::string_view instructions, std::string_view prompt);

// The trimmed instruction, or the trimmed fallback when it is blank.
std::string normalizeInstruction(std::string_view instruction, std::string_view fallback);

}  // namespace kavenor::acpagent
