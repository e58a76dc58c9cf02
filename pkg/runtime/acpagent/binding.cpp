// Which ACP session a turn prompts: the one bound to the framework session,
// a new one, or after the agent lost it, the same one resumed or a new one.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "pkg/jsontext/jsontext.hpp"
#include "pkg/runtime/acpagent/agent_internal.hpp"
#include "pkg/runtime/acpagent/session_state.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::acpagent {
namespace {

// Picks the remote session a turn prompts and records its id in the framework session's state.
// ensureRemoteSession takes the id already stored there without asking the agent, or resolves the
// instructions and lets createRemoteSession open a session. After a failed prompt,
// recoverRemoteSession reads that id back, tries to resume it, and falls back to
// createRemoteSession when resuming is not possible. Each path that succeeds stores the binding
// last, so a failed step before that leaves the state as it was.
void logBoundRemoteSession(const AgentImpl& agent, std::string_view message, std::string_view session_id,
                           std::string_view cwd, std::string_view meta_json, const agentfw::Logger& logger) {
  if (!logger.Enabled(agentfw::Level::kDebug)) return;
  std::vector<agentfw::Field> fields = {{"acp_session_id", std::string(session_id)}, {"cwd", std::string(cwd)}};
  // The metadata is kept as JSON text and parsed here so that it is logged as a structure. Text
  // that does not parse is left out of the record and does not fail the turn.
  if (auto meta = jsontext::Parse(meta_json); meta) fields.push_back({"meta", std::move(*meta)});
  if (!agent.sessionModel.empty()) fields.push_back({"model", agent.sessionModel});
  if (!agent.sessionMode.empty()) fields.push_back({"mode", agent.sessionMode});
  logger.Debug(message, std::move(fields));
}

nlohmann::json metaOrEmpty(const acpSessionConfig& config) {
  return config.meta.value_or(nlohmann::json::object());
}

// The same instructions travel twice: inside the config's _meta for the agent, and as plain text
// that createRemoteSession hands back in the binding.
struct newSession {
  acpSessionConfig config;
  std::string instructions;
};

// The turn's instructions, resolved for a session about to be created, and
// the config with them in its _meta.
errors::Result<newSession> newSessionInputs(const AgentImpl& agent, const agentfw::InvocationContextPtr& ctx,
                                            acpSessionConfig config) {
  // Runs before any request to the agent, so instructions that cannot be resolved fail the turn
  // without leaving a session behind there.
  auto parts = resolveInstructionParts(agent.instructions, ctx);
  if (!parts) return errors::Fail(parts.error());
  auto with_meta = addInstructionMetaToSessionConfig(std::move(config), parts->global, parts->local);
  if (!with_meta) return errors::Fail(with_meta.error());
  return newSession{.config = std::move(*with_meta), .instructions = parts->combined()};
}

// The option that sets the reasoning effort: by its id, else by category.
const acp::SessionConfigOption* reasoningEffortOption(const std::vector<acp::SessionConfigOption>& options) {
  // The first category match is only a fallback, so the loop goes on: an id match further down
  // still wins. With the options "effort" (category thought_level) and then "reasoning_effort",
  // the second is returned. The result points into the caller's vector and is valid only as long
  // as that is.
  const acp::SessionConfigOption* by_category = nullptr;
  for (const acp::SessionConfigOption& option : options) {
    if (option.Id == "reasoning_effort") return &option;
    if (by_category == nullptr && option.Category == "thought_level") by_category = &option;
  }
  return by_category;
}

// The value ids a select option offers, listed flat or in groups.
std::vector<std::string> offeredValues(const acp::SessionConfigOption& option) {
  std::vector<std::string> values;
  for (const acp::SessionConfigSelectOption& value : option.Options) values.push_back(value.Value);
  for (const acp::SessionConfigSelectGroup& group : option.Groups) {
    for (const acp::SessionConfigSelectOption& value : group.Options) values.push_back(value.Value);
  }
  return values;
}

// Agents that ignore the effort in _meta offer it as a session option: it
// is set before the session's first prompt. A value the option does not
// list leaves the agent's own, with a warning.
errors::Status applyReasoningEffort(const AgentImpl& agent, const callctx::Context& call,
                                    const std::string& session_id, const agentfw::Logger& logger) {
  if (agent.reasoningEffort.empty()) return {};
  // Kept in a named local because option and config_id below point into it until the request has
  // been sent.
  const std::vector<acp::SessionConfigOption> options = agent.client->SessionConfigOptions(session_id);
  const acp::SessionConfigOption* option = reasoningEffortOption(options);
  // Without such an option the effort stays in _meta alone, and no warning is written.
  if (option == nullptr) return {};
  const std::vector<std::string> values = offeredValues(*option);
  // The comparison is exact, so "High" does not match an offered "high". A value not offered still
  // counts as success, and the session goes on.
  if (std::find(values.begin(), values.end(), agent.reasoningEffort) == values.end()) {
    // The offered values are the agent's words.
    const std::string offered = text::EscapeNonPrintable(fmt::format("{}", fmt::join(values, ", ")));
    agent.client->WriteDiagnostic(
        fmt::format("warning: reasoning_effort {} is not offered by the agent (offered: {}); its own setting is used\n",
                    text::Quote(agent.reasoningEffort), offered));
    return {};
  }
  const std::string& config_id = option->Id;
  if (auto set = agent.client->SetSessionConfigOption(call, session_id, config_id, agent.reasoningEffort); !set) {
    // An agent without this method is treated like one without the option. Other errors fail the
    // creation or the resume that called this.
    if (!isACPMethodNotFoundError(set.error())) {
      return errors::Fail(errors::Wrap(set.error(), "set acp session reasoning effort"));
    }
    logger.Debug("acp session/set_config_option unsupported; continuing",
                 {{"acp_session_id", session_id}, {"config_id", config_id}});
  }
  return {};
}

}  // namespace

// The effort is set between creation and persisting: it has to precede the first prompt, and an id
// whose setup failed must not reach the state, where the next turn would reuse it.
errors::Result<remoteSessionBinding> createRemoteSession(const AgentImpl& agent,
                                                         const agentfw::InvocationContextPtr& ctx,
                                                         const callctx::Context& call, std::string_view instructions,
                                                         const agentfw::Logger& logger,
                                                         const acpSessionConfig& config) {
  auto created = agent.client->CreateSessionWithMeta(call, config.cwd, agent.sessionModel, agent.sessionMode,
                                                     agent.mcpServers, metaOrEmpty(config));
  if (!created) return errors::Fail(created.error());
  const std::string session_id = created->SessionId;
  if (auto applied = applyReasoningEffort(agent, call, session_id, logger); !applied) {
    return errors::Fail(applied.error());
  }
  logBoundRemoteSession(agent, "created new acp session for agentfw session", session_id, config.cwd,
                        config.metaJSON, logger);
  if (auto persisted = persistRemoteSessionBinding(ctx, session_id, config.metaJSON); !persisted) {
    return errors::Fail(persisted.error());
  }
  // Marks the session as fresh and carries the trimmed instructions. Bindings for reused or
  // resumed sessions leave both fields at their defaults.
  return remoteSessionBinding{.sessionID = session_id,
                              .metaJSON = config.metaJSON,
                              .created = true,
                              .instructions = text::TrimSpace(instructions)};
}

errors::Result<remoteSessionBinding> ensureRemoteSession(const AgentImpl& agent,
                                                         const agentfw::InvocationContextPtr& ctx,
                                                         const callctx::Context& call, const agentfw::Logger& logger) {
  auto config = resolveSessionConfig(ctx, agent.workingDir, agent.reasoningEffort);
  if (!config) return errors::Fail(config.error());
  if (!config->sessionID.empty()) {
    // The agent program is trusted to still know the session; a prompt that
    // says otherwise leads to recoverRemoteSession.
    logger.Debug("using acp session id from agentfw session state", {{"acp_session_id", config->sessionID}});
    // Stored again even though the id was just read, because recoverRemoteSession looks only at
    // the live state to learn which session failed.
    if (auto persisted = persistRemoteSessionBinding(ctx, config->sessionID, config->metaJSON); !persisted) {
      return errors::Fail(persisted.error());
    }
    return remoteSessionBinding{.sessionID = config->sessionID, .metaJSON = config->metaJSON};
  }
  // The config is moved from here on; use inputs->config, which also has the instructions in its
  // _meta.
  auto inputs = newSessionInputs(agent, ctx, std::move(*config));
  if (!inputs) return errors::Fail(inputs.error());
  return createRemoteSession(agent, ctx, call, inputs->instructions, logger, inputs->config);
}

errors::Result<remoteSessionBinding> recoverRemoteSession(const AgentImpl& agent,
                                                          const agentfw::InvocationContextPtr& ctx,
                                                          const callctx::Context& call,
                                                          const errors::Error& prompt_err,
                                                          const agentfw::Logger& logger) {
  // The live state holds the binding this turn made, so this is the session
  // that failed.
  auto config = resolveSessionConfig(ctx, agent.workingDir, agent.reasoningEffort);
  if (!config) return errors::Fail(config.error());

  // With no stored id, or an agent that cannot resume, recovery goes straight to a new session.
  if (!config->sessionID.empty() && agent.client->SupportsSessionResume()) {
    const std::string& session_id = config->sessionID;
    auto resumed = agent.client->ResumeSessionWithMeta(call, session_id, config->cwd, metaOrEmpty(*config),
                                                       agent.mcpServers);
    if (resumed) {
      // These point into the resume answer, or are null when it lists no models or modes. The call
      // below writes the new current ids through them.
      acp::SessionModelState* models = resumed->Models ? &*resumed->Models : nullptr;
      acp::SessionModeState* modes = resumed->Modes ? &*resumed->Modes : nullptr;
      // The resume request has no place for model and mode, unlike session creation, so they are
      // set separately, followed by the effort.
      if (auto applied = agent.client->applySessionModelAndMode(call, session_id, agent.sessionModel,
                                                                agent.sessionMode, models, modes);
          !applied) {
        return errors::Fail(applied.error());
      }
      if (auto applied = applyReasoningEffort(agent, call, session_id, logger); !applied) {
        return errors::Fail(applied.error());
      }
      logBoundRemoteSession(agent, "resumed acp session after prompt failure", session_id, config->cwd,
                            config->metaJSON, logger);
      if (auto persisted = persistRemoteSessionBinding(ctx, session_id, config->metaJSON); !persisted) {
        return errors::Fail(persisted.error());
      }
      return remoteSessionBinding{.sessionID = session_id, .metaJSON = config->metaJSON};
    }
    // The agent still has the session active, so it is kept as it is: model, mode and effort are
    // not sent again.
    if (isACPSessionAlreadyExistsError(resumed.error())) {
      logger.Debug("acp session already active after prompt failure", {{"acp_session_id", session_id}});
      if (auto persisted = persistRemoteSessionBinding(ctx, session_id, config->metaJSON); !persisted) {
        return errors::Fail(persisted.error());
      }
      return remoteSessionBinding{.sessionID = session_id, .metaJSON = config->metaJSON};
    }
    // Only a "session not found" answer may fall through to a new session. After another error the
    // old session may still exist, and replacing it would lose its conversation.
    if (!isACPSessionNotFoundError(resumed.error())) {
      return errors::Fail(errors::Wrap(
          resumed.error(), fmt::format("resume acp session {} after prompt failure", text::Quote(session_id))));
    }
    logger.Warn("acp session resume unavailable after prompt failure; falling back to session/new",
                {{"acp_session_id", session_id}});
  }

  // The move must stay outside the block above, where session_id refers into config. The new
  // session's id then replaces the lost one in the state.
  auto inputs = newSessionInputs(agent, ctx, std::move(*config));
  if (!inputs) return errors::Fail(inputs.error());
  auto created = createRemoteSession(agent, ctx, call, inputs->instructions, logger, inputs->config);
  if (!created) {
    // Names both failures: the creation error is wrapped, and the prompt error that started the
    // recovery is quoted in the message.
    return errors::Fail(errors::Wrap(
        created.error(), fmt::format("recover acp session after prompt failure {}", text::Quote(prompt_err.Text()))));
  }
  return created;
}

}  // namespace kavenor::acpagent
