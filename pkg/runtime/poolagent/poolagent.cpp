/*
 * Runs each turn on one held member and replaces that member when its run fails.
 * PoolExecutor::Agent builds members in configured order under a mutex and keeps the first that
 * succeeds. RunTurn asks it for that agent and streams the events to the consumer; on a run error
 * it drops and closes the member and asks again. NewPoolAgent builds a member up front, then wraps
 * RunTurn in an agent that shares the executor with the returned PoolAgent.
 */
#include "pkg/runtime/poolagent/poolagent.hpp"

#include <fmt/format.h>

#include <utility>

#include "pkg/text/text.hpp"

namespace kavenor::poolagent {
namespace {

// One turn of the pool. Runs on the consumer's thread; the pool starts no
// task of its own.
void RunTurn(PoolExecutor& executor, const agentfw::InvocationContextPtr& ctx, const agentfw::EventYield& yield) {
  // Without a bound a member that builds but fails every run (a refused API
  // key, an expired deadline) would be rebuilt and re-run for ever.
  const size_t max_reruns = executor.members().size();
  // The first run is not a re-run, so a pool of two allows three runs: reruns is 0, 1 and 2, and a
  // failure at 2 ends the turn.
  for (size_t reruns = 0;; ++reruns) {
    auto member = executor.Agent(ctx->Context());
    // A failed build means every member was already tried, so the turn ends here without spending
    // another re-run.
    if (!member) {
      yield(nullptr, member.error());
      return;
    }

    errors::Error run_err;
    bool consumer_stopped = false;
    (*member)->Run(ctx).ForEach([&](const agentfw::EventPtr& event, const errors::Error& err) {
      if (err) {
        // Held back from the consumer, since a later attempt may still succeed; events already
        // yielded are not taken back.
        run_err = err;
        return false;
      }
      consumer_stopped = !yield(event, errors::Error());
      return !consumer_stopped;
    });
    // Neither a clean end nor a consumer that stops early counts against the member, so it stays
    // cached for the next turn.
    if (consumer_stopped || !run_err) return;

    // Dropping comes before closing so that Agent stops handing this member to other turns; the
    // local pointer keeps it alive for the close.
    executor.Drop(*member);
    // A member that cannot even close cleanly is dropped all the same.
    (void)agentfw::CloseIfCloser(member->get());
    // Checked only after the drop, so even when the turn gives up here the failed member is not
    // reused by the next one.
    if (reruns >= max_reruns || ctx->Done() || ctx->Ended()) {
      yield(nullptr, run_err);
      return;
    }
  }
}

}  // namespace

// Err is declared after PoolName, so its text can read that member although the parameter has been
// moved from.
AllPoolMembersFailedError::AllPoolMembersFailedError(std::string pool_name, std::string member_names,
                                                     std::vector<AttemptError> attempts)
    : PoolName(std::move(pool_name)),
      MemberNames(std::move(member_names)),
      Errors(std::move(attempts)),
      Err(errors::Errorf("pool {}: all members failed", text::Quote(PoolName))) {}

std::string AllPoolMembersFailedError::Message() const {
  std::string out = fmt::format("pool {}: all {} members failed\n", text::Quote(PoolName), Errors.size());
  for (const AttemptError& attempt : Errors) {
    out += fmt::format("  [{}] {}: {}\n", attempt.Index + 1, attempt.Member, attempt.Err);
  }
  return out;
}

PoolExecutor::PoolExecutor(std::string pool_name, std::vector<MemberConfig> members,
                           std::shared_ptr<AgentCreator> creator, AgentRequest req)
    : pool_name_(std::move(pool_name)),
      members_(std::move(members)),
      creator_(std::move(creator)),
      req_(std::move(req)) {}

errors::Result<agentfw::AgentPtr> PoolExecutor::Agent(const callctx::Context& ctx) {
  // Held while building, so concurrent turns wait for one build instead of
  // each starting agent programs of their own.
  std::lock_guard lock(mu_);
  if (cached_agent_) return cached_agent_;

  std::vector<AttemptError> attempts;
  for (size_t i = 0; i < members_.size(); ++i) {
    const MemberConfig& member = members_[i];
    // Copied because req_ serves every attempt. The caller's Name is replaced: pool "pool" and
    // member "codex" give "pool_codex".
    AgentRequest member_req = req_;
    member_req.Name = pool_name_ + "_" + member.Name;
    auto created = creator_->CreateAgent(ctx, member.Name, member_req);
    // A successful result that holds a null pointer counts as a failure too, so a null agent is
    // not cached.
    if (created && *created) {
      cached_agent_ = *created;
      return cached_agent_;
    }
    const std::string cause = created ? std::string("agent creator returned no agent") : created.error().Text();
    attempts.push_back(AttemptError{
        .Member = member.Name,
        .Index = static_cast<int>(i),
        .Err = fmt::format("create agent {}: {}", text::Quote(member.Name), cause),
    });
  }
  // Also reached with an empty member list, giving "all 0 members failed". Nothing is cached, so a
  // later call starts again from the first member.
  return errors::Fail(
      errors::MakeError<AllPoolMembersFailedError>(pool_name_, MemberNames(members_), std::move(attempts)));
}

// Only clears the cache entry; closing the agent is left to the caller, as RunTurn does.
void PoolExecutor::Drop(const agentfw::AgentPtr& member) {
  std::lock_guard lock(mu_);
  if (cached_agent_ == member) cached_agent_.reset();
}

errors::Status PoolExecutor::Close() {
  std::lock_guard lock(mu_);
  return agentfw::CloseIfCloser(cached_agent_.get());
}

std::shared_ptr<PoolExecutor> NewPoolExecutor(std::string pool_name, std::vector<MemberConfig> members,
                                              std::shared_ptr<AgentCreator> creator, AgentRequest req) {
  return std::make_shared<PoolExecutor>(std::move(pool_name), std::move(members), std::move(creator), std::move(req));
}

std::string MemberNames(const std::vector<MemberConfig>& members) {
  std::string out;
  for (const MemberConfig& member : members) {
    if (!out.empty()) out += ", ";
    out += member.Name;
  }
  return out;
}

errors::Result<std::shared_ptr<PoolAgent>> NewPoolAgent(const callctx::Context& ctx, std::string pool_name,
                                                        std::vector<MemberConfig> members,
                                                        std::shared_ptr<AgentCreator> creator, std::string name,
                                                        std::string description, std::string system_instructions,
                                                        std::string working_directory) {
  // Composed before members is moved into the executor. The description parameter goes to the
  // members, not to the pool itself.
  const std::string description_text =
      fmt::format("Pool agent with {} members: {}", members.size(), MemberNames(members));
  auto executor = NewPoolExecutor(pool_name, std::move(members), std::move(creator),
                                  AgentRequest{
                                      .Name = std::move(name),
                                      .Description = std::move(description),
                                      .SystemInstructions = std::move(system_instructions),
                                      .WorkingDirectory = std::move(working_directory),
                                  });
  // The agent built here stays cached, so the first turn runs it without another build.
  if (auto first = executor->Agent(ctx); !first) return errors::Fail(first.error());

  // The run function holds the executor, not the pool agent, so the two
  // never keep each other alive.
  auto inner = agentfw::New({
      .Name = std::move(pool_name),
      .Description = description_text,
      .Run = [executor](const agentfw::InvocationContextPtr& ctx,
                        const agentfw::EventYield& yield) { RunTurn(*executor, ctx, yield); },
  });
  // The member built above would otherwise be left open, as no PoolAgent exists to close it.
  if (!inner) {
    (void)executor->Close();
    return errors::Fail(errors::Wrap(inner.error(), "create agentfw pool agent"));
  }
  return std::make_shared<PoolAgent>(std::move(*inner), std::move(executor));
}

}  // namespace kavenor::poolagent
