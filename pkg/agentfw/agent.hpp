// Agents and their invocation contexts.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/agentfw/artifact.hpp"
#include "pkg/agentfw/event.hpp"
#include "pkg/agentfw/session.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/genai/content.hpp"

namespace kavenor::agentfw {

class Agent;
class InvocationContext;
using AgentPtr = std::shared_ptr<Agent>;
using InvocationContextPtr = std::shared_ptr<InvocationContext>;

enum class StreamingMode { kNone, kSSE, kBidi };

struct RunConfig {
  agentfw::StreamingMode StreamingMode = agentfw::StreamingMode::kNone;
  bool SaveInputBlobsAsArtifacts = false;
};

// What one run of an agent sees: the session, the user's message, the
// running agent and a call context (deadline, cancellation, values such as
// the logger). Decorators derive from ForwardingInvocationContext.
class InvocationContext {
 public:
  virtual ~InvocationContext() = default;

  virtual AgentPtr Agent() const = 0;
  // The session's artifacts; null when no artifact service is configured.
  virtual ArtifactsPtr Artifacts() const = 0;
  virtual std::string Branch() const = 0;
  virtual const callctx::Context& Context() const = 0;
  // Asks the framework to stop the invocation after the current agent.
  virtual void EndInvocation() = 0;
  virtual bool Ended() const = 0;
  virtual std::string InvocationID() const = 0;
  virtual const agentfw::RunConfig& RunConfig() const = 0;
  virtual SessionPtr Session() const = 0;
  virtual const std::optional<genai::Content>& UserContent() const = 0;
  // The same invocation under another call context.
  virtual InvocationContextPtr WithContext(callctx::Context ctx) const = 0;

  // The call-context side, answered by Context().
  std::optional<callctx::TimePoint> Deadline() const { return Context().Deadline(); }
  bool Done() const { return Context().Done(); }
  errors::Error Err() const { return Context().Err(); }
  std::shared_ptr<const void> Value(const void* key) const { return Context().Value(key); }
};

struct InvocationContextParams {
  callctx::Context Context{};
  AgentPtr Agent{};
  ArtifactsPtr Artifacts{};
  std::string Branch{};
  // Empty: a fresh id.
  std::string InvocationID{};
  agentfw::RunConfig RunConfig{};
  SessionPtr Session{};
  std::optional<genai::Content> UserContent{};
};

InvocationContextPtr NewInvocationContext(InvocationContextParams params);

// Forwards every operation to an inner context; override what differs.
class ForwardingInvocationContext : public InvocationContext {
 public:
  explicit ForwardingInvocationContext(InvocationContextPtr inner) : inner_(std::move(inner)) {}

  AgentPtr Agent() const override { return inner_->Agent(); }
  ArtifactsPtr Artifacts() const override { return inner_->Artifacts(); }
  std::string Branch() const override { return inner_->Branch(); }
  const callctx::Context& Context() const override { return inner_->Context(); }
  void EndInvocation() override { inner_->EndInvocation(); }
  bool Ended() const override { return inner_->Ended(); }
  std::string InvocationID() const override { return inner_->InvocationID(); }
  const agentfw::RunConfig& RunConfig() const override { return inner_->RunConfig(); }
  SessionPtr Session() const override { return inner_->Session(); }
  const std::optional<genai::Content>& UserContent() const override { return inner_->UserContent(); }
  InvocationContextPtr WithContext(callctx::Context ctx) const override { return inner_->WithContext(std::move(ctx)); }

  const InvocationContextPtr& inner() const { return inner_; }

 private:
  InvocationContextPtr inner_;
};

// The agent interface. A stream returned by Run refers to its agent: keep
// the agent alive while the stream is pulled.
class Agent {
 public:
  virtual ~Agent() = default;

  virtual std::string Description() const = 0;
  // This agent or a descendant with the name; null when none.
  virtual agentfw::Agent* FindAgent(std::string_view name) = 0;
  // A descendant with the name; null when none.
  virtual agentfw::Agent* FindSubAgent(std::string_view name) = 0;
  virtual std::string Name() const = 0;
  // One invocation: the work happens while the stream is pulled, on the
  // puller's thread.
  virtual EventStream Run(InvocationContextPtr ctx) = 0;
  virtual std::vector<AgentPtr> SubAgents() const = 0;
};

// The optional ability of agents that hold resources. Callers test for it:
//   if (auto* closer = dynamic_cast<agentfw::Closer*>(agent.get())) ...
class Closer {
 public:
  virtual ~Closer() = default;
  virtual errors::Status Close() = 0;
};

// Closes the agent when it offers Close; succeeds otherwise.
errors::Status CloseIfCloser(Agent* agent);

// The body of a function agent: emits pairs through yield and returns when
// done or as soon as yield returns false.
using RunFunc = std::function<void(const InvocationContextPtr& ctx, const EventYield& yield)>;

// Runs before the agent body. An error ends the run with that error; a
// content ends it with one event holding that content, skipping the body.
using BeforeAgentCallback =
    std::function<errors::Result<std::optional<genai::Content>>(const InvocationContextPtr& ctx)>;
// Runs after the body; a content is emitted as one more event.
using AfterAgentCallback =
    std::function<errors::Result<std::optional<genai::Content>>(const InvocationContextPtr& ctx)>;

struct AgentConfig {
  std::string Name{};
  std::string Description{};
  std::vector<AgentPtr> SubAgents{};
  std::vector<BeforeAgentCallback> BeforeAgentCallbacks{};
  RunFunc Run{};
  std::vector<AfterAgentCallback> AfterAgentCallbacks{};
};

// An agent whose turn is cfg.Run. Its events get the agent's name as author
// when they have none. Fails without a run function, with an absent
// sub-agent, or with two sub-agents of one name.
errors::Result<AgentPtr> New(AgentConfig cfg);

// Forwards every operation to an inner agent, which is how agents built on
// a function agent expose it; override what differs.
class ForwardingAgent : public Agent {
 public:
  explicit ForwardingAgent(AgentPtr inner) : inner_(std::move(inner)) {}

  std::string Description() const override { return inner_->Description(); }
  agentfw::Agent* FindAgent(std::string_view name) override { return inner_->FindAgent(name); }
  agentfw::Agent* FindSubAgent(std::string_view name) override { return inner_->FindSubAgent(name); }
  std::string Name() const override { return inner_->Name(); }
  EventStream Run(InvocationContextPtr ctx) override { return inner_->Run(std::move(ctx)); }
  std::vector<AgentPtr> SubAgents() const override { return inner_->SubAgents(); }

  const AgentPtr& inner() const { return inner_; }

 protected:
  // For agents that must build themselves before they can build the inner
  // agent (the inner run function refers back to them).
  ForwardingAgent() = default;
  void set_inner(AgentPtr inner) { inner_ = std::move(inner); }

 private:
  AgentPtr inner_;
};

}  // namespace kavenor::agentfw
