// One turn of the ACP agent: bind the ACP session, send the prompt, turn the
// updates into events and end with one turn-complete event.
#include "pkg/agentfw/logging.hpp"
#include "pkg/chans/chans.hpp"
#include "pkg/runtime/acpagent/agent_internal.hpp"
#include "pkg/runtime/acpagent/session_state.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::acpagent {
namespace {

void logAgentEvent(const agentfw::Logger& logger, const agentfw::EventPtr& event, std::string_view message) {
  if (!event || !logger.Enabled(agentfw::Level::kTrace)) return;
  std::vector<agentfw::Field> fields = {{"invocation_id", event->InvocationID},
                                        {"partial", event->Partial},
                                        {"turn_complete", event->TurnComplete}};
  if (!event->FinishReason.empty()) fields.push_back({"finish_reason", event->FinishReason});
  if (event->Content) fields.push_back({"has_content", true});
  logger.Trace(message, std::move(fields));
}

// The event that records the binding in the session state; null when there
// is nothing to record.
agentfw::EventPtr bindingEvent(const agentfw::InvocationContextPtr& ctx, const remoteSessionBinding& binding) {
  agentfw::EventPtr event = agentfw::NewEvent(ctx->InvocationID());
  persistSessionStateDelta(event, binding.sessionID, binding.metaJSON);
  return event->Actions.StateDelta.empty() ? nullptr : event;
}

std::string promptFor(const remoteSessionBinding& binding, std::string prompt) {
  if (binding.created) return prependInstructionsToPrompt(binding.instructions, prompt);
  return prompt;
}

// Takes one update of the prompt into the outcome and hands its event, if
// any, to the consumer; false when the consumer wants no more.
bool collectUpdate(const agentfw::InvocationContextPtr& ctx, const agentfw::Logger& logger,
                   const ExtendedSessionNotification& notification, promptOutcome& outcome,
                   const agentfw::EventYield& yield) {
  if (auto terminal = terminalPromptErrorFromNotification(notification)) outcome.terminalError = std::move(terminal);
  const acp::SessionUpdate& update = notification.SessionNotification.Update;
  // Anything else the agent sends (a thought, a tool call, a plan, a
  // request of its own) ends the message it was writing.
  if (!update.AgentMessageChunk) outcome.messageBreakPending = true;
  agentfw::EventPtr event = mapACPUpdateToEvent(ctx->InvocationID(), logger, notification);
  if (!event) return true;
  if (update.AgentMessageChunk && event->Content) {
    auto id = event->CustomMetadata.find(std::string(kMessageIDMetadataKey));
    appendMessageText(outcome, genai::VisibleText(*event->Content),
                      id != event->CustomMetadata.end() ? id->second : nlohmann::json());
  }
  if (auto plan = event->Actions.StateDelta.find(std::string(kStateKeyACPPlan));
      plan != event->Actions.StateDelta.end() && plan->second.is_object()) {
    outcome.plan = plan->second;
  }
  // Passed on at once rather than held until the prompt ends: what the turn
  // keeps must not grow with the number of updates, and a consumer that has
  // seen enough (an answer over its limit) ends the turn there.
  logAgentEvent(logger, event, "yielding acp update event");
  return yield(event, errors::Error());
}

// One text part per message, so that whoever reads the answer knows where
// each message began; joined, the parts are the agent's text unchanged.
genai::Content answerContent(const promptOutcome& outcome) {
  genai::Content content{.Role = std::string(genai::kRoleModel)};
  content.Parts.reserve(outcome.messageStarts.size() + 1);
  const std::string_view answer = outcome.answer;
  size_t begin = 0;
  for (size_t start : outcome.messageStarts) {
    content.Parts.push_back(genai::Part::FromText(std::string(answer.substr(begin, start - begin))));
    begin = start;
  }
  content.Parts.push_back(genai::Part::FromText(std::string(answer.substr(begin))));
  return content;
}

agentfw::EventPtr finalEvent(const AgentImpl& agent, const agentfw::InvocationContextPtr& ctx,
                             const remoteSessionBinding& binding, const promptOutcome& outcome) {
  agentfw::EventPtr event = agentfw::NewEvent(ctx->InvocationID());
  if (outcome.result) {
    event->FinishReason = mapACPStopReasonToFinishReason(outcome.result->Response.StopReason);
    event->UsageMetadata = mapACPUsageToUsageMetadata(outcome.result->Usage);
  }
  if (!outcome.answer.empty()) {
    event->Content = answerContent(outcome);
  } else if (outcome.terminalError) {
    event->ErrorMessage = outcome.terminalError->Message;
    event->ErrorCode = outcome.terminalError->Code;
  }
  if (outcome.plan) event->Actions.StateDelta[std::string(kStateKeyACPPlan)] = *outcome.plan;
  persistSessionStateDelta(event, binding.sessionID, binding.metaJSON);
  maybeSaveOutputToState(agent, event, outcome.answer);
  event->TurnComplete = true;
  return event;
}

}  // namespace

void appendMessageText(promptOutcome& outcome, std::string_view text, const nlohmann::json& message_id) {
  if (text.empty()) return;
  const bool new_id = !message_id.is_null() && !outcome.lastMessageID.is_null() && message_id != outcome.lastMessageID;
  if ((outcome.messageBreakPending || new_id) && !outcome.answer.empty()) {
    outcome.messageStarts.push_back(outcome.answer.size());
  }
  outcome.messageBreakPending = false;
  if (!message_id.is_null()) outcome.lastMessageID = message_id;
  outcome.answer.append(text);
}

std::string extractPromptText(const std::optional<genai::Content>& content) {
  if (!content) return {};
  std::string text;
  for (const genai::Part& part : content->Parts) text += part.Text;
  return text::TrimSpace(text);
}

std::string mapACPStopReasonToFinishReason(std::string_view stop_reason) {
  if (stop_reason == "end_turn") return "STOP";
  if (stop_reason == "max_tokens") return "MAX_TOKENS";
  if (stop_reason == "refusal") return "PROHIBITED_CONTENT";
  if (stop_reason == "cancelled" || stop_reason == "max_turn_requests") return "OTHER";
  return "FINISH_REASON_UNSPECIFIED";
}

std::optional<genai::UsageMetadata> mapACPUsageToUsageMetadata(const std::optional<acp::Usage>& usage) {
  if (!usage) return std::nullopt;
  genai::UsageMetadata metadata{
      .PromptTokenCount = clampTokenCount(usage->InputTokens),
      .CandidatesTokenCount = clampTokenCount(usage->OutputTokens),
      .TotalTokenCount = clampTokenCount(usage->TotalTokens),
  };
  if (usage->CachedReadTokens) metadata.CachedContentTokenCount = clampTokenCount(*usage->CachedReadTokens);
  return metadata;
}

void maybeSaveOutputToState(const AgentImpl& agent, const agentfw::EventPtr& event, const std::string& text) {
  if (agent.outputKey.empty() || !event || event->Partial || text.empty()) return;
  event->Actions.StateDelta[agent.outputKey] = text;
}

void persistSessionStateDelta(const agentfw::EventPtr& event, std::string_view session_id,
                              std::string_view meta_json) {
  if (!event || event->Partial || text::TrimSpaceView(session_id).empty()) return;
  event->Actions.StateDelta[std::string(kStateKeyACPSession)] = buildACPState(session_id, meta_json);
}

agentfw::Logger invocationLogger(const AgentImpl& agent, const callctx::Context& ctx) {
  agentfw::Logger carried = agentfw::LoggerFromContext(ctx);
  if (carried.Enabled()) return carried.With({agentfw::Subcomponent(kAgentSubcomponent)});
  return agent.logger;
}

callctx::Context sessionLogger(const callctx::Context& ctx, const agentfw::Logger& logger,
                               std::string_view session_id) {
  if (!logger.Enabled()) return ctx;
  return agentfw::WithLogger(ctx, logger.With({{"session_id", std::string(session_id)},
                                               {"agentfw_session_id", std::string(session_id)}}));
}

errors::Result<promptOutcome> runPromptOnce(const AgentImpl& agent, const agentfw::InvocationContextPtr& ctx,
                                            const callctx::Context& call, const std::string& session_id,
                                            std::string prompt, const agentfw::Logger& logger,
                                            const agentfw::EventYield& yield) {
  // The prompt carries the code under review: records give its size only.
  logger.Debug("starting acp agent invocation", {{"acp_session_id", session_id}, {"prompt_len", prompt.size()}});
  auto streams = agent.client->Prompt(call, session_id, std::move(prompt));
  if (!streams) return errors::Fail(streams.error());
  UpdateQueue& updates = *streams->Updates;
  ResultQueue& results = *streams->Result;
  // However the loop is left, nobody reads the updates any more: the
  // client then drops them instead of waiting for a reader.
  struct closeOnExit {
    UpdateQueue& queue;
    ~closeOnExit() { queue.Close(); }
  } close_updates{updates};

  promptOutcome outcome;
  bool updates_open = true;
  bool result_open = true;
  const callctx::Context& invocation = ctx->Context();
  while (updates_open || result_open) {
    std::optional<ExtendedSessionNotification> update;
    std::optional<PromptResult> result;
    // The invocation's end is listed first so that it wins over a busy agent.
    size_t chosen;
    if (updates_open && result_open) {
      chosen = chans::Select({chans::Done(invocation), chans::Recv(updates, update), chans::Recv(results, result)});
    } else if (updates_open) {
      chosen = chans::Select({chans::Done(invocation), chans::Recv(updates, update)});
    } else {
      chosen = chans::Select({chans::Done(invocation), chans::Recv(results, result)});
      if (chosen == 1) chosen = 2;
    }
    switch (chosen) {
      case 0:
        return errors::Fail(invocation.Err());
      case 1:
        if (!update) {
          updates_open = false;
          break;
        }
        if (!collectUpdate(ctx, logger, *update, outcome, yield)) {
          outcome.consumerStopped = true;
          return outcome;
        }
        break;
      default:
        if (result) outcome.result = std::move(result);
        result_open = false;
        break;
    }
  }
  if (outcome.result && outcome.result->Err) return errors::Fail(outcome.result->Err);
  logger.Debug("completed acp agent invocation", {{"acp_session_id", session_id}});
  return outcome;
}

void runTurn(const AgentImpl& agent, const agentfw::InvocationContextPtr& ctx, const agentfw::EventYield& yield) {
  const agentfw::Logger logger = invocationLogger(agent, ctx->Context());
  std::string prompt = extractPromptText(ctx->UserContent());
  if (prompt.empty()) {
    yield(nullptr, errors::New("prompt is empty"));
    return;
  }
  agentfw::SessionPtr session = ctx->Session();
  const callctx::Context call = sessionLogger(ctx->Context(), logger, session ? session->ID() : std::string());

  auto binding = ensureRemoteSession(agent, ctx, call, logger);
  if (!binding) {
    yield(nullptr, binding.error());
    return;
  }
  if (agentfw::EventPtr event = bindingEvent(ctx, *binding)) {
    logger.Trace("yielding acp session state event");
    if (!yield(event, errors::Error())) return;
  }

  // The prompt can be as large as the change under review, so it is handed
  // on rather than kept; a second attempt takes it from the content again.
  std::string sent = promptFor(*binding, std::move(prompt));
  auto outcome = runPromptOnce(agent, ctx, call, binding->sessionID, std::move(sent), logger, yield);
  if (!outcome && isACPSessionNotFoundError(outcome.error())) {
    auto recovered = recoverRemoteSession(agent, ctx, call, outcome.error(), logger);
    if (!recovered) {
      yield(nullptr, recovered.error());
      return;
    }
    binding = std::move(recovered);
    if (agentfw::EventPtr event = bindingEvent(ctx, *binding)) {
      logger.Trace("yielding recovered acp session state event");
      if (!yield(event, errors::Error())) return;
    }
    // The only retry: whatever this attempt ends with is final.
    sent = promptFor(*binding, extractPromptText(ctx->UserContent()));
    outcome = runPromptOnce(agent, ctx, call, binding->sessionID, std::move(sent), logger, yield);
  }
  if (!outcome) {
    yield(nullptr, outcome.error());
    return;
  }
  if (outcome->consumerStopped) return;
  agentfw::EventPtr final_event = finalEvent(agent, ctx, *binding, *outcome);
  logAgentEvent(logger, final_event, "yielding final turn complete event");
  yield(final_event, errors::Error());
}

}  // namespace kavenor::acpagent
