/*
 * Builds agents from a config of plain functions, and the context object that a run receives. New
 * checks a config and wraps it in an agent whose Run returns a stream; pulling that stream goes
 * through the before callbacks, the body and the after callbacks in turn, handing events and
 * errors to the consumer's yield. A context and the copies made from it share one ended flag,
 * which the turn reads once, before its first callback.
 */
#include "pkg/agentfw/agent.hpp"

#include <set>
#include <utility>

#include "pkg/text/text.hpp"

namespace kavenor::agentfw {
namespace {

class BasicInvocationContext final : public InvocationContext {
 public:
  BasicInvocationContext(InvocationContextParams params, std::shared_ptr<std::atomic<bool>> ended)
      : params_(std::move(params)), ended_(std::move(ended)) {}

  AgentPtr Agent() const override { return params_.Agent; }
  ArtifactsPtr Artifacts() const override { return params_.Artifacts; }
  std::string Branch() const override { return params_.Branch; }
  const callctx::Context& Context() const override { return params_.Context; }
  void EndInvocation() override { ended_->store(true); }
  bool Ended() const override { return ended_->load(); }
  std::string InvocationID() const override { return params_.InvocationID; }
  const agentfw::RunConfig& RunConfig() const override { return params_.RunConfig; }
  SessionPtr Session() const override { return params_.Session; }
  const std::optional<genai::Content>& UserContent() const override { return params_.UserContent; }

  InvocationContextPtr WithContext(callctx::Context ctx) const override {
    InvocationContextParams params = params_;
    params.Context = std::move(ctx);
    // The copy is the same invocation, so ending either ends both.
    return std::make_shared<BasicInvocationContext>(std::move(params), ended_);
  }

 private:
  InvocationContextParams params_;
  std::shared_ptr<std::atomic<bool>> ended_;
};

// Must be owned by a shared_ptr, as New arranges, because Run calls shared_from_this, which throws
// otherwise.
class FunctionAgent final : public Agent, public std::enable_shared_from_this<FunctionAgent> {
 public:
  explicit FunctionAgent(AgentConfig cfg) : cfg_(std::move(cfg)) {}

  std::string Description() const override { return cfg_.Description; }
  std::string Name() const override { return cfg_.Name; }
  std::vector<AgentPtr> SubAgents() const override { return cfg_.SubAgents; }

  agentfw::Agent* FindAgent(std::string_view name) override {
    if (cfg_.Name == name) return this;
    return FindSubAgent(name);
  }

  agentfw::Agent* FindSubAgent(std::string_view name) override {
    // Depth-first in config order, so of two equal names in different branches the one under the
    // earlier sub-agent wins. The result is a raw pointer still owned by the tree.
    for (const AgentPtr& sub : cfg_.SubAgents) {
      if (agentfw::Agent* found = sub->FindAgent(name)) return found;
    }
    return nullptr;
  }

  EventStream Run(InvocationContextPtr ctx) override {
    // The lambda owns a reference to the agent and to the context, so both outlive this call;
    // nothing runs until the stream is pulled.
    return EventStream([self = shared_from_this(), ctx = std::move(ctx)](const EventYield& yield) {
      self->RunTurn(ctx, yield);
    });
  }

 private:
  EventPtr ContentEvent(const InvocationContextPtr& ctx, genai::Content content) const {
    EventPtr event = NewEvent(ctx->InvocationID());
    event->Branch = ctx->Branch();
    event->Author = cfg_.Name;
    event->Content = std::move(content);
    return event;
  }

  void RunTurn(const InvocationContextPtr& ctx, const EventYield& yield) const {
    if (ctx->Ended()) return;
    for (const BeforeAgentCallback& callback : cfg_.BeforeAgentCallbacks) {
      auto outcome = callback(ctx);
      if (!outcome) {
        yield(nullptr, outcome.error());
        return;
      }
      // A content ends the whole turn here, so the after callbacks are skipped along with the
      // body.
      if (*outcome) {
        yield(ContentEvent(ctx, std::move(**outcome)), errors::Error());
        return;
      }
    }

    // Remembers a refusal from the consumer. If the body yields again anyway, it gets false at
    // once and the consumer is not called; the after callbacks are skipped too.
    bool consumer_stopped = false;
    cfg_.Run(ctx, [&](const EventPtr& event, const errors::Error& err) {
      if (consumer_stopped) return false;
      if (event && event->Author.empty()) event->Author = cfg_.Name;
      consumer_stopped = !yield(event, err);
      return !consumer_stopped;
    });
    if (consumer_stopped) return;

    // Errors yielded by the body do not prevent these callbacks. Unlike before callbacks, one that
    // returns a content does not end the loop, so several can each add an event.
    for (const AfterAgentCallback& callback : cfg_.AfterAgentCallbacks) {
      auto outcome = callback(ctx);
      if (!outcome) {
        yield(nullptr, outcome.error());
        return;
      }
      if (*outcome && !yield(ContentEvent(ctx, std::move(**outcome)), errors::Error())) return;
    }
  }

  const AgentConfig cfg_;
};

}  // namespace

InvocationContextPtr NewInvocationContext(InvocationContextParams params) {
  if (params.InvocationID.empty()) params.InvocationID = "e-" + NewID();
  return std::make_shared<BasicInvocationContext>(std::move(params), std::make_shared<std::atomic<bool>>(false));
}

errors::Status CloseIfCloser(Agent* agent) {
  // The cast gives null for a null agent as well, so that case also returns the empty status.
  if (auto* closer = dynamic_cast<Closer*>(agent)) return closer->Close();
  return {};
}

errors::Result<AgentPtr> New(AgentConfig cfg) {
  if (!cfg.Run) return errors::Fail(errors::Errorf("agent {} has no run function", text::Quote(cfg.Name)));
  // Only direct siblings are compared; a name may still recur deeper in the tree.
  std::set<std::string> names;
  for (const AgentPtr& sub : cfg.SubAgents) {
    if (!sub) return errors::Fail(errors::Errorf("agent {} has an absent sub-agent", text::Quote(cfg.Name)));
    if (!names.insert(sub->Name()).second) {
      return errors::Fail(errors::Errorf("agent {} has more than one sub-agent named {}", text::Quote(cfg.Name),
                                         text::Quote(sub->Name())));
    }
  }
  return AgentPtr(std::make_shared<FunctionAgent>(std::move(cfg)));
}

}  // namespace kavenor::agentfw
