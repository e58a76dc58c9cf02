// The builders of the hosted-model and pool agents, and what all builders
// share: the effective name, description, instructions and reasoning effort.
#include <fmt/format.h>

#include "pkg/runtime/agentfactory/hooks.hpp"
#include "pkg/runtime/agentfactory/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::agentfactory {
namespace {

using HostedModelMaker = std::function<errors::Result<agentfw::ModelPtr>(const callctx::Context&,
                                                                         const agentconfig::ResolvedConfig&)>;

// Shared path of the hosted builders: refuse MCP servers, make the model, then hand both the model
// and the effective texts to the NewHostedAgent hook. An engaged but empty server map counts as no
// servers and passes. The refusal comes first so that a misconfigured agent fails before any model
// is created. Errors go back without the agent's id, because Factory::Build wraps whatever a
// builder returns with it.
errors::Result<agentfw::AgentPtr> buildHosted(const callctx::Context& ctx, std::string_view type,
                                              const std::optional<MCPServerMap>& servers,
                                              const agentconfig::ResolvedConfig& resolved, const BuildRequest& req,
                                              const HostedModelMaker& make_model) {
  // Hosted models cannot start or reach MCP servers; ignoring configured
  // ones silently would review with less than the user asked for.
  if (servers && !servers->empty()) return errors::Fail(errors::Errorf("{} agent does not support mcp servers", type));
  // The maker is the only step that differs between the two hosted types, which is why it comes in
  // as a parameter.
  auto model = make_model(ctx, resolved);
  if (!model) return errors::Fail(model.error());
  return CurrentHooks().NewHostedAgent(effectiveName(req), effectiveDescription(req, resolved),
                                       effectiveInstruction(req, resolved), effectiveGlobalInstruction(req),
                                       std::move(*model));
}

}  // namespace

// A name of only spaces counts as unset: for AgentID "rev", Name "  " gives "rev" and Name " Bob "
// gives "Bob". The id is returned as it stands, since Factory::Build has already trimmed it.
std::string effectiveName(const BuildRequest& req) {
  std::string name = text::TrimSpace(req.Name);
  return name.empty() ? req.AgentID : name;
}

// The request wins over the configuration. The id is passed along so that the resolved
// configuration can supply a description for this agent; that fallback is not trimmed here.
std::string effectiveDescription(const BuildRequest& req, const agentconfig::ResolvedConfig& resolved) {
  std::string description = text::TrimSpace(req.Description);
  return description.empty() ? resolved.Description(req.AgentID) : description;
}

// A non-blank request instruction replaces the configured system instructions entirely; the two
// are never joined. The result is empty when both are blank.
std::string effectiveInstruction(const BuildRequest& req, const agentconfig::ResolvedConfig& resolved) {
  std::string instruction = text::TrimSpace(req.Instruction);
  return instruction.empty() ? text::TrimSpace(resolved.SystemInstructions) : instruction;
}

// Has no configured fallback: a blank request value means no global instruction.
std::string effectiveGlobalInstruction(const BuildRequest& req) { return text::TrimSpace(req.GlobalInstruction); }

// Picks the request's effort, else the configured one, and then checks it against the configured
// type. Because the check follows the fallback, an effort from either source fails for a type
// other than kTypeCodexACP, while a blank effort passes for every type and comes back as an empty
// string.
errors::Result<std::string> effectiveReasoningEffort(const BuildRequest& req,
                                                     const agentconfig::ResolvedConfig& resolved,
                                                     std::string_view definition_type) {
  std::string effort = text::TrimSpace(req.ReasoningEffort);
  if (effort.empty()) effort = text::TrimSpace(resolved.ReasoningEffort);
  if (!effort.empty() && text::TrimSpaceView(definition_type) != agentconfig::kTypeCodexACP) {
    return errors::Fail(errors::Errorf("reasoning_effort is only supported for type {}", agentconfig::kTypeCodexACP));
  }
  return effort;
}

// Matches exactly, without trimming, so callers pass the type that NormalizeConfig produced. This
// is the single list of buildable types: resolveBuildable and Factory::ValidateAgent both take a
// null result as unsupported, so a new builder becomes reachable only once it is added here.
constructors::constructor constructors::find(std::string_view resolved_type) {
  if (resolved_type == agentconfig::kTypeGenericACP) return &constructors::genericACP;
  if (resolved_type == agentconfig::kTypeOpenAI) return &constructors::openAI;
  if (resolved_type == agentconfig::kTypeAIStudio) return &constructors::aiStudio;
  if (resolved_type == agentconfig::kTypePool) return &constructors::pool;
  return nullptr;
}

errors::Result<agentfw::AgentPtr> constructors::openAI(const callctx::Context& ctx, const Factory& /*factory*/,
                                                       const std::optional<MCPServerMap>& servers,
                                                       const agentconfig::ResolvedConfig& resolved,
                                                       const BuildRequest& req) {
  // The NewOpenAIModel hook takes no call context, so the lambda drops the one it is given;
  // aiStudio passes its own on.
  return buildHosted(ctx, agentconfig::kTypeOpenAI, servers, resolved, req,
                     [](const callctx::Context&, const agentconfig::ResolvedConfig& r) {
                       return CurrentHooks().NewOpenAIModel(r.APIKey, r.Model);
                     });
}

errors::Result<agentfw::AgentPtr> constructors::aiStudio(const callctx::Context& ctx, const Factory& /*factory*/,
                                                         const std::optional<MCPServerMap>& servers,
                                                         const agentconfig::ResolvedConfig& resolved,
                                                         const BuildRequest& req) {
  return buildHosted(ctx, agentconfig::kTypeAIStudio, servers, resolved, req,
                     [](const callctx::Context& c, const agentconfig::ResolvedConfig& r) {
                       return CurrentHooks().NewAIStudioModel(c, r.APIKey, r.Model);
                     });
}

// Builds the pool from checked members and a creator that can build them later through the
// factory. The members' configurations come from the registry, while name, description and
// instructions follow the same request-first rules as for a single agent.
errors::Result<agentfw::AgentPtr> constructors::pool(const callctx::Context& ctx, const Factory& factory,
                                                     const std::optional<MCPServerMap>& /*servers*/,
                                                     const agentconfig::ResolvedConfig& resolved,
                                                     const BuildRequest& req) {
  auto members = validatePoolMembers(req.AgentID, resolved.PoolMembers, registry(factory));
  if (!members) return errors::Fail(members.error());
  std::vector<poolagent::MemberConfig> configs;
  configs.reserve(members->size());
  // The validated list is not used again, so its strings and configurations are moved out instead
  // of copied.
  for (poolMemberConfig& member : *members) {
    configs.push_back(poolagent::MemberConfig{.Name = std::move(member.Name), .Cfg = std::move(member.Cfg)});
  }
  // The creator stores its own copy of the factory, so it does not depend on the caller's Factory
  // object staying alive. The copy shares the same registry, so members are looked up in the map
  // they were validated against.
  auto creator = std::make_shared<factoryAgentCreator>(factory, effectiveGlobalInstruction(req));
  auto agent = poolagent::NewPoolAgent(ctx, req.AgentID, std::move(configs), std::move(creator), effectiveName(req),
                                       effectiveDescription(req, resolved), effectiveInstruction(req, resolved),
                                       req.WorkingDirectory);
  if (!agent) return errors::Fail(agent.error());
  return agentfw::AgentPtr(std::move(*agent));
}

// Trims each id, then checks it in turn for being blank, the pool itself, unknown, or another
// pool. For pool "p" with members "a" and " p ", "a" is accepted if registered, " p " trims to "p"
// and the whole call fails; no partial list is returned. An id listed twice yields two entries.
errors::Result<std::vector<poolMemberConfig>> validatePoolMembers(std::string_view pool_id,
                                                                  const std::vector<std::string>& member_ids,
                                                                  const ProviderMap& registry) {
  if (member_ids.empty()) return errors::Fail(errors::New("pool agent requires pool members"));
  std::vector<poolMemberConfig> members;
  members.reserve(member_ids.size());
  for (size_t i = 0; i < member_ids.size(); ++i) {
    std::string id = text::TrimSpace(member_ids[i]);
    if (id.empty()) return errors::Fail(errors::Errorf("pool member at index {} is empty", i));
    // Tested before the lookup so that a self-reference gets its own message; otherwise it would
    // be reported as a nested pool. The comparison relies on pool_id being trimmed already, which
    // Factory::Build does.
    if (id == pool_id) return errors::Fail(errors::New("pool cannot reference itself"));
    auto it = registry.find(id);
    if (it == registry.end()) return errors::Fail(errors::Errorf("pool references unknown agent {}", text::Quote(id)));
    // Refusing pools as members keeps nesting to one level, so building a member cannot lead back
    // into building a pool. The registry holds types as configured, hence the trim.
    if (text::TrimSpaceView(it->second.Type) == agentconfig::kTypePool) {
      return errors::Fail(errors::Errorf("pool cannot contain nested pool {}", text::Quote(id)));
    }
    // The id is moved only now, after its last use in a lookup or message; the configuration is
    // copied because the registry is const.
    members.push_back(poolMemberConfig{.Name = std::move(id), .Cfg = it->second});
  }
  return members;
}

// Sends the member through the full Factory::Build, so it is resolved and checked like an agent
// requested directly. MCPServerIDs and ReasoningEffort are left unset, which makes the member's
// own configured values apply, and a blank name falls back to the member's id.
errors::Result<agentfw::AgentPtr> factoryAgentCreator::CreateAgent(const callctx::Context& ctx,
                                                                   std::string_view member_id,
                                                                   const poolagent::AgentRequest& req) {
  return factory_.Build(ctx, BuildRequest{
                                 .AgentID = std::string(member_id),
                                 .Name = req.Name,
                                 .Description = req.Description,
                                 .Instruction = req.SystemInstructions,
                                 .GlobalInstruction = global_instruction_,
                                 .WorkingDirectory = req.WorkingDirectory,
                             });
}

}  // namespace kavenor::agentfactory
