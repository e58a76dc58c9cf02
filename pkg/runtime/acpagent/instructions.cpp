/*
 * Resolves an agent's global and local instructions for one turn and shapes them into text for a
 * prompt. resolveInstructionParts runs resolveSingleInstruction for the global source and then the
 * local one, handing each provider a readonlyInvocationContext over the same invocation. The
 * trimmed parts are joined by combinedInstructions, and prependInstructionsToPrompt sets such a
 * joined text ahead of the user's prompt. The view's getters test their pointers first, so a null
 * invocation gives empty answers instead of a crash.
 */
#include "pkg/runtime/acpagent/instructions.hpp"

#include <fmt/format.h>

#include "pkg/agentfw/session.hpp"
#include "pkg/runtime/acpagent/template.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::acpagent {
namespace {

// Answers as a session without entries would: a lookup fails with ErrStateKeyNotExist, so a
// provider handles a missing session and a missing key alike.
class emptyReadonlyState final : public agentfw::ReadonlyState {
 public:
  agentfw::StateMap All() const override { return {}; }
  errors::Result<nlohmann::json> Get(std::string_view /*key*/) const override {
    return errors::Fail(agentfw::ErrStateKeyNotExist());
  }
};

// ReadonlyState and UserContent return references, so their empty answers need static storage; a
// local object would dangle once the call returned.
const emptyReadonlyState kEmptyState;
const std::optional<genai::Content> kNoContent;

}  // namespace

std::string readonlyInvocationContext::AgentName() const {
  if (!invocation_) return {};
  agentfw::AgentPtr agent = invocation_->Agent();
  return agent ? agent->Name() : std::string();
}

std::string readonlyInvocationContext::AppName() const {
  agentfw::SessionPtr session = invocation_ ? invocation_->Session() : nullptr;
  return session ? session->AppName() : std::string();
}

std::string readonlyInvocationContext::Branch() const { return invocation_ ? invocation_->Branch() : std::string(); }

std::optional<callctx::TimePoint> readonlyInvocationContext::Deadline() const {
  return invocation_ ? invocation_->Deadline() : std::nullopt;
}

bool readonlyInvocationContext::Done() const { return invocation_ && invocation_->Done(); }

errors::Error readonlyInvocationContext::Err() const { return invocation_ ? invocation_->Err() : errors::Error(); }

std::string readonlyInvocationContext::InvocationID() const {
  return invocation_ ? invocation_->InvocationID() : std::string();
}

const agentfw::ReadonlyState& readonlyInvocationContext::ReadonlyState() const {
  // Covers two cases, no invocation and an invocation without a session.
  if (!invocation_ || !invocation_->Session()) return kEmptyState;
  // The session outlives the invocation that holds it.
  return invocation_->Session()->State();
}

std::string readonlyInvocationContext::SessionID() const {
  agentfw::SessionPtr session = invocation_ ? invocation_->Session() : nullptr;
  return session ? session->ID() : std::string();
}

const std::optional<genai::Content>& readonlyInvocationContext::UserContent() const {
  return invocation_ ? invocation_->UserContent() : kNoContent;
}

std::string readonlyInvocationContext::UserID() const {
  agentfw::SessionPtr session = invocation_ ? invocation_->Session() : nullptr;
  return session ? session->UserID() : std::string();
}

std::shared_ptr<const void> readonlyInvocationContext::Value(const void* key) const {
  return invocation_ ? invocation_->Value(key) : nullptr;
}

errors::Result<std::string> resolveSingleInstruction(const agentfw::InvocationContextPtr& ctx,
                                                     const agentfw::ReadonlyContext& readonly,
                                                     std::string_view text, const InstructionProvider& provider,
                                                     std::string_view label) {
  // A provider wins even when a static text is also set. Its text skips injectSessionState, so
  // braces in it stay literal: "{lang}" is sent as "{lang}".
  if (provider) {
    auto provided = provider(readonly);
    if (!provided) return errors::Fail(errors::Wrap(provided.error(), fmt::format("evaluate {} provider", label)));
    return provided;
  }
  const std::string_view trimmed = text::TrimSpaceView(text);
  // Returning here keeps a blank instruction from touching the session state, so it also works
  // with a null ctx.
  if (trimmed.empty()) return std::string();
  auto injected = injectSessionState(ctx, trimmed);
  if (!injected) {
    return errors::Fail(errors::Wrap(injected.error(), fmt::format("inject session state into {}", label)));
  }
  return injected;
}

errors::Result<resolvedInstructionParts> resolveInstructionParts(const instructionSources& sources,
                                                                 const agentfw::InvocationContextPtr& ctx) {
  // The view is a temporary that lives only until this call returns, so a provider must not keep a
  // reference to it.
  auto global = resolveSingleInstruction(ctx, readonlyInvocationContext(ctx), sources.globalInstruction,
                                         sources.globalInstructionProvider, "global instruction");
  if (!global) return errors::Fail(global.error());
  auto local = resolveSingleInstruction(ctx, readonlyInvocationContext(ctx), sources.instruction,
                                        sources.instructionProvider, "instruction");
  if (!local) return errors::Fail(local.error());
  // Trimming again matters for provider texts, which arrive untrimmed, and for blanks that a
  // template value brings in at either end.
  return resolvedInstructionParts{.global = text::TrimSpace(*global), .local = text::TrimSpace(*local)};
}

std::string resolvedInstructionParts::combined() const { return combinedInstructions(global, local); }

std::string combinedInstructions(std::string_view global, std::string_view local) {
  std::string out;
  for (std::string_view part : {global, local}) {
    part = text::TrimSpaceView(part);
    if (part.empty()) continue;
    // The separator depends on what is already written, not on the position: "" and "local" give
    // "local", without a leading blank line.
    if (!out.empty()) out += "\n\n";
    out += part;
  }
  return out;
}

std::string prependInstructionsToPrompt(std::string_view instructions, std::string_view prompt) {
  const std::string_view trimmed = text::TrimSpaceView(instructions);
  // Blank instructions must not leave a bare "User message:" heading, so the prompt goes out
  // alone.
  if (trimmed.empty()) return std::string(prompt);
  return fmt::format("{}\n\nUser message:\n{}", trimmed, prompt);
}

std::string normalizeInstruction(std::string_view instruction, std::string_view fallback) {
  const std::string_view trimmed = text::TrimSpaceView(instruction);
  // The fallback is trimmed too, so the result is empty when both are blank.
  return std::string(trimmed.empty() ? text::TrimSpaceView(fallback) : trimmed);
}

}  // namespace kavenor::acpagent
