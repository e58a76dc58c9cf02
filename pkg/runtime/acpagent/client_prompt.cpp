// Prompts and the ordered update stream: the dispatcher moves updates from
// the wire to the prompt of their session; a prompt's result is published
// once its answer has arrived and its updates have gone quiet.
#include <fmt/format.h>

#include "pkg/acp/codec.hpp"
#include "pkg/jsontext/jsontext.hpp"
#include "pkg/runtime/acpagent/client.hpp"
#include "pkg/runtime/acpagent/client_internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::acpagent {
namespace {

using agentfw::Field;

// Its address is the context key.
const char kSuppressLastChunkLogKey = 0;

}  // namespace

callctx::Context withSuppressLastChunkLog(const callctx::Context& parent, bool suppress) {
  return callctx::WithValue(parent, &kSuppressLastChunkLogKey, std::make_shared<const bool>(suppress));
}

bool suppressLastChunkLogFromContext(const callctx::Context& ctx) {
  auto value = ctx.ValueAs<bool>(&kSuppressLastChunkLogKey);
  return value && *value;
}

void waitForUpdateIdle(const callctx::Context& ctx, chans::Queue<updateToken>& signal) {
  callctx::TimePoint quiet_at = callctx::Clock::now() + kUpdateQuietPeriod;
  for (;;) {
    std::optional<updateToken> ping;
    size_t chosen = chans::Select({chans::Done(ctx), chans::Recv(signal, ping), chans::At(quiet_at)});
    if (chosen != 1) return;
    quiet_at = callctx::Clock::now() + kUpdateQuietPeriod;
  }
}

errors::Result<PromptStreams> Client::Prompt(const callctx::Context& ctx, const std::string& session_id,
                                             std::string text) {
  if (text::TrimSpaceView(text).empty()) return errors::Fail(errors::New("acp prompt is required"));
  const size_t size = text.size();
  // Not a braced list, whose elements would be copied.
  std::vector<acp::ContentBlock> blocks;
  blocks.push_back(acp::ContentBlock::FromText(std::move(text)));
  return promptWithBlocks(ctx, session_id, std::move(blocks), size);
}

errors::Result<PromptStreams> Client::PromptWithContent(const callctx::Context& ctx, const std::string& session_id,
                                                        std::vector<acp::ContentBlock> blocks) {
  if (blocks.empty()) return errors::Fail(errors::New("acp prompt content is required"));
  return promptWithBlocks(ctx, session_id, std::move(blocks), 0);
}

errors::Result<PromptStreams> Client::promptWithBlocks(const callctx::Context& ctx, const std::string& session_id,
                                                       std::vector<acp::ContentBlock> blocks, size_t prompt_len) {
  if (text::TrimSpaceView(session_id).empty()) return errors::Fail(errors::New("acp session id is required"));
  auto prompt = std::make_shared<activePrompt>();
  prompt->sessionID = session_id;
  prompt->logger = loggerForContext(ctx);
  {
    std::lock_guard lock(state_mu_);
    if (active_by_session_.contains(session_id)) return errors::Fail(errors::New("acp prompt already active"));
    active_by_session_.emplace(session_id, prompt);
  }
  if (prompt->logger.Enabled(agentfw::Level::kDebug)) {
    std::vector<Field> fields = {{"acp_session_id", session_id},
                                 {"prompt", renderACPContentBlocks(blocks)},
                                 {"prompt_blocks", blocks.size()}};
    if (prompt_len > 0) fields.push_back({"prompt_len", prompt_len});
    prompt->logger.Debug("sending acp session/prompt", std::move(fields));
  }
  auto result = std::make_shared<ResultQueue>(1);
  PromptStreams streams{prompt->updates, result};
  std::lock_guard lock(prompt_tasks_mu_);
  prompt_tasks_.emplace_back([this, ctx, session_id, blocks = std::move(blocks), prompt, result]() mutable {
    runPrompt(std::move(ctx), std::move(session_id), std::move(blocks), std::move(prompt), std::move(result));
  });
  return streams;
}

void Client::runPrompt(callctx::Context ctx, std::string session_id, std::vector<acp::ContentBlock> blocks,
                       std::shared_ptr<activePrompt> prompt, std::shared_ptr<ResultQueue> result_queue) {
  acp::PromptRequest request;
  request.SessionId = session_id;
  request.Prompt = std::move(blocks);
  auto response = conn_->Request<acp::PromptResponse>(ctx, acp::kMethodSessionPrompt, request);
  waitForUpdateIdle(ctx, prompt->signal);
  if (!suppressLastChunkLogFromContext(ctx)) logLastChunkInSeries(session_id);

  const agentfw::Logger& logger = prompt->logger;
  PromptResult result;
  if (!response) {
    logger.Error("acp session/prompt failed", {{"error", response.error().Text()}, {"acp_session_id", session_id}});
    result.Err = response.error();
  } else {
    nlohmann::json usage = response->Usage ? acp::ToJson(*response->Usage) : nlohmann::json();
    logger.Debug("acp session/prompt completed",
                 {{"acp_session_id", session_id}, {"stop_reason", response->StopReason}, {"usage", usage}});
    result.Usage = response->Usage;
    result.Raw = acp::Compact(acp::ToJson(*response));
    result.Response = std::move(*response);
  }
  result_queue->TryPush(std::move(result));
  clearActive(session_id);
  result_queue->Close();
}

void Client::enqueueUpdateFromWire(ExtendedSessionNotification& notification) {
  // Kept whether or not a prompt runs: agents offer their options before
  // the first prompt, which is when they are applied.
  if (const auto& options = notification.SessionNotification.Update.ConfigOptionUpdate) {
    recordConfigOptions(notification.SessionNotification.SessionId, options->ConfigOptions);
  }
  // A full queue holds up reading, and so the agent's writes: an update of
  // a running prompt is never dropped, and memory stays bounded. The wait
  // always ends: the dispatcher waits only on a prompt whose caller still
  // reads (a caller that stops closes the prompt's queue), drops updates of
  // sessions without a prompt, and everything ends with the program.
  updates_.PushFrom(notification, closed_);
}

void Client::dispatchUpdates() {
  for (;;) {
    std::optional<ExtendedSessionNotification> update;
    std::optional<std::string> deactivated;
    // The end comes first: after it nothing may be delivered, and a prompt
    // waiting to be deactivated must not wait on a dispatcher that is gone.
    size_t chosen = chans::Select({chans::On(closed_), chans::Recv(updates_, update), chans::Recv(deactivate_, deactivated)});
    if (chosen == 0) break;
    if (chosen == 1 && update) dispatchSessionUpdate(*update);
    if (chosen == 2 && deactivated) closeActiveSession(*deactivated);
  }
  dispatch_done_.Fire();
}

void Client::dispatchSessionUpdate(ExtendedSessionNotification& notification) {
  const std::string& session_id = notification.SessionNotification.SessionId;
  const acp::SessionUpdate& update = notification.SessionNotification.Update;
  std::shared_ptr<activePrompt> prompt;
  {
    std::lock_guard lock(state_mu_);
    if (auto it = active_by_session_.find(session_id); it != active_by_session_.end()) {
      prompt = it->second;
      // Only read by the debug record of the last chunk: not worth building
      // for every update when that record goes nowhere.
      const agentfw::Logger& chunk_logger = prompt->logger.Enabled() ? prompt->logger : logger_;
      prompt->lastChunk =
          chunk_logger.Enabled(agentfw::Level::kDebug) ? loggedACPChunkFromUpdate(update) : std::nullopt;
    }
  }
  const agentfw::Logger& logger = prompt && prompt->logger.Enabled() ? prompt->logger : logger_;
  if (logger.Enabled(agentfw::Level::kTrace)) {
    std::string_view kind = sessionUpdateKind(update);
    std::vector<Field> fields = {{"acp_session_id", session_id}, {"update_kind", std::string(kind)}};
    if (kind == "unknown") {
      auto raw = jsontext::Parse(notification.Raw);
      fields.push_back({"raw_update", raw ? *raw : nlohmann::json(notification.Raw)});
    }
    logACPUpdateChunkFields(update, fields);
    logger.Trace("received acp session update", std::move(fields));
  }
  if (!prompt) return;
  if (prompt->updates->PushFrom(notification, closed_) == chans::PushResult::kOk) {
    prompt->signal.TryPush(updateToken{});
  }
}

void Client::clearActive(const std::string& session_id) {
  if (deactivate_.Push(session_id, closed_) == chans::PushResult::kAborted) {
    dispatch_done_.Wait();
    closeActiveSession(session_id);
  }
}

void Client::closeActiveSession(const std::string& session_id) {
  std::shared_ptr<activePrompt> prompt;
  {
    std::lock_guard lock(state_mu_);
    auto it = active_by_session_.find(session_id);
    if (it == active_by_session_.end()) return;
    prompt = std::move(it->second);
    active_by_session_.erase(it);
  }
  prompt->updates->Close();
}

void Client::closeAllActiveSessions() {
  std::map<std::string, std::shared_ptr<activePrompt>> prompts;
  {
    std::lock_guard lock(state_mu_);
    prompts.swap(active_by_session_);
  }
  for (auto& [id, prompt] : prompts) prompt->updates->Close();
}

void Client::logLastChunkInSeries(const std::string& session_id) {
  std::optional<loggedACPChunk> chunk;
  agentfw::Logger logger = logger_;
  {
    std::lock_guard lock(state_mu_);
    auto it = active_by_session_.find(session_id);
    if (it == active_by_session_.end()) return;
    chunk = it->second->lastChunk;
    if (it->second->logger.Enabled()) logger = it->second->logger;
  }
  if (!chunk || !logger.Enabled(agentfw::Level::kDebug)) return;
  std::vector<Field> fields = {{"acp_session_id", session_id},
                               {"update_kind", chunk->kind},
                               {"partial", chunk->partial},
                               {"thought", chunk->thought},
                               {"last_in_series", true}};
  if (!chunk->contentBlock.is_null()) fields.push_back({"acp_content_block", chunk->contentBlock});
  logger.Debug("received last acp chunk in series", std::move(fields));
}

}  // namespace kavenor::acpagent
