// A pool presents several providers as one agent: it works with the first
// member, in configured order, that can be built, and rebuilds after a
// member's run fails.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/agentfw/agent.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/runtime/agentconfig/agentconfig.hpp"

namespace kavenor::poolagent {

struct MemberConfig {
  std::string Name{};         // the member's provider id
  agentconfig::Config Cfg{};  // carried for the creator, not read here
};

// What every member is built with; Name is replaced per member.
struct AgentRequest {
  std::string Name{};
  std::string Description{};
  std::string SystemInstructions{};
  std::string WorkingDirectory{};
};

class AgentCreator {
 public:
  virtual ~AgentCreator() = default;
  virtual errors::Result<agentfw::AgentPtr> CreateAgent(const callctx::Context& ctx, std::string_view member_id,
                                                        const AgentRequest& req) = 0;
};

struct AttemptError {
  std::string Member{};
  int Index = 0;
  std::string Err{};  // "create agent %q: %v"
};

// No member could be built. Its text names every member's failure on a line
// of its own and ends with a newline; the chain continues with Err.
class AllPoolMembersFailedError final : public errors::Node {
 public:
  AllPoolMembersFailedError(std::string pool_name, std::string member_names, std::vector<AttemptError> attempts);

  std::string Message() const override;
  std::vector<errors::Error> Causes() const override { return {Err}; }

  std::string PoolName;
  std::string MemberNames;
  std::vector<AttemptError> Errors;
  errors::Error Err;  // "pool %q: all members failed"
};

class PoolExecutor {
 public:
  PoolExecutor(std::string pool_name, std::vector<MemberConfig> members, std::shared_ptr<AgentCreator> creator,
               AgentRequest req);
  PoolExecutor(const PoolExecutor&) = delete;
  PoolExecutor& operator=(const PoolExecutor&) = delete;

  // The member in use, building the first buildable one when none is held.
  errors::Result<agentfw::AgentPtr> Agent(const callctx::Context& ctx);
  // Forgets member if it is still the one in use; a newer member that a
  // concurrent turn built meanwhile stays.
  void Drop(const agentfw::AgentPtr& member);
  // Closes the member in use when it offers Close; it stays recorded.
  errors::Status Close();

  const std::string& pool_name() const { return pool_name_; }
  const std::vector<MemberConfig>& members() const { return members_; }

 private:
  const std::string pool_name_;
  const std::vector<MemberConfig> members_;
  const std::shared_ptr<AgentCreator> creator_;
  const AgentRequest req_;
  std::mutex mu_;
  agentfw::AgentPtr cached_agent_;
};

std::shared_ptr<PoolExecutor> NewPoolExecutor(std::string pool_name, std::vector<MemberConfig> members,
                                              std::shared_ptr<AgentCreator> creator, AgentRequest req);

// The members' ids in order, joined by ", ".
std::string MemberNames(const std::vector<MemberConfig>& members);

class PoolAgent final : public agentfw::ForwardingAgent, public agentfw::Closer {
 public:
  PoolAgent(agentfw::AgentPtr inner, std::shared_ptr<PoolExecutor> executor)
      : ForwardingAgent(std::move(inner)), executor_(std::move(executor)) {}

  errors::Status Close() override { return executor_->Close(); }
  const std::shared_ptr<PoolExecutor>& executor() const { return executor_; }

 private:
  std::shared_ptr<PoolExecutor> executor_;
};

// Builds the first buildable member at once; when none can be built the
// AllPoolMembersFailedError is returned and no pool exists.
//
// A turn re-runs the pool after a member's run error, rebuilding from the
// first member, at most as many times as the pool has members and never once
// the invocation has ended; a turn that runs out of re-runs reports the run
// error of its last attempt.
errors::Result<std::shared_ptr<PoolAgent>> NewPoolAgent(const callctx::Context& ctx, std::string pool_name,
                                                        std::vector<MemberConfig> members,
                                                        std::shared_ptr<AgentCreator> creator, std::string name,
                                                        std::string description, std::string system_instructions,
                                                        std::string working_directory);

}  // namespace kavenor::poolagent
