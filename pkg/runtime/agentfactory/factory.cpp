/*
 * Turns registered provider configurations into agents. Build checks the request, resolves the
 * configuration to a supported type, gathers its MCP servers and then calls the builder for that
 * type, stopping at the first error. ValidateAgent runs the lookup and type check alone, and
 * BuildSessionState prepares the working directory a session starts in. The registry is a const
 * map behind a shared pointer, so copies of a Factory read the same providers and no method here
 * changes them.
 */
#include <fmt/format.h>

#include "pkg/files/files.hpp"
#include "pkg/redact/redact.hpp"
#include "pkg/runtime/agentfactory/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::agentfactory {

Factory New(ProviderMap providers, std::shared_ptr<const mcpregistry::Reader> mcp_registry,
            std::vector<Option> options) {
  Factory factory;
  factory.registry_ = std::make_shared<const ProviderMap>(std::move(providers));
  factory.mcp_registry_ = std::move(mcp_registry);
  // The process's standard error outlives every factory; nothing to own.
  factory.stderr_writer_ = std::shared_ptr<stream::Writer>(std::shared_ptr<void>(), &stream::Stderr());
  // Options run last so that they can override the fields set above, and in order, so a later one
  // wins. An empty option is skipped because calling an empty std::function throws.
  for (const Option& option : options) {
    if (option) option(factory);
  }
  return factory;
}

std::shared_ptr<stream::Writer> constructors::stderrWriter(const callctx::Context& ctx, const Factory& factory) {
  auto scope = redact::ScopeOf(ctx);
  if (scope && scope->stderr_writer) return scope->stderr_writer;
  // An agent started outside a run's scope still has its credentials masked.
  return redact::MaskedWriter(factory.stderr_writer_, redact::SecretsIn(ctx));
}

// Looks the id up exactly as given, so callers holding raw input trim it first, and returns a copy
// of the entry.
errors::Result<agentconfig::Config> Factory::GetAgentConfig(std::string_view id) const {
  auto it = registry_->find(std::string(id));
  if (it == registry_->end()) return errors::Fail(errors::Errorf("agent {} not found in registry", text::Quote(id)));
  return it->second;
}

// Checks less than Build does: MCP servers and pool members are not looked up, so a pool naming an
// unknown member can pass here and still fail to build.
errors::Status Factory::ValidateAgent(std::string_view id) const {
  auto config = GetAgentConfig(id);
  if (!config) return errors::Fail(config.error());
  auto resolved = agentconfig::NormalizeConfig(*config);
  if (!resolved) return errors::Fail(errors::Wrap(resolved.error(), fmt::format("normalize agent {}", text::Quote(id))));
  if (constructors::find(resolved->Type) == nullptr) {
    return errors::Fail(errors::Errorf("agent type {} is not supported", text::Quote(resolved->Type)));
  }
  return {};
}

errors::Result<agentfw::AgentPtr> Factory::Build(const callctx::Context& ctx, BuildRequest req) const {
  if (auto valid = req.Validate(); !valid) return errors::Fail(valid.error());
  // Only the id is trimmed: a folder's name may end with a space.
  req.AgentID = text::TrimSpace(req.AgentID);
  const std::string quoted_id = text::Quote(req.AgentID);

  // Needs the trimmed id, since the registry is searched for an exact key.
  auto resolved = resolveBuildable(*registry_, req.AgentID);
  if (!resolved) return errors::Fail(resolved.error());
  // Cannot be null: resolveBuildable has already refused each type that find does not know.
  const constructors::constructor build = constructors::find(resolved->Type);

  // A list in the request replaces the configured one and is not merged with it. With "x" and "y"
  // configured, a request for "x" gives only "x", a present but empty list gives no servers, and
  // an absent list gives both.
  auto servers = resolveMCPServers(mcp_registry_.get(), req.AgentID,
                                   req.MCPServerIDs ? *req.MCPServerIDs : resolved->MCPServers,
                                   redact::WithheldIn(ctx));
  if (!servers) return errors::Fail(servers.error());

  auto agent = build(ctx, *this, *servers, *resolved, req);
  if (!agent) return errors::Fail(errors::Wrap(agent.error(), fmt::format("build agent {}", quoted_id)));
  return agent;
}

errors::Result<agentconfig::ResolvedConfig> resolveBuildable(const ProviderMap& registry, const std::string& id) {
  const std::string quoted_id = text::Quote(id);
  auto it = registry.find(id);
  if (it == registry.end()) return errors::Fail(errors::Errorf("agent {} not found or unsupported", quoted_id));
  auto resolved = agentconfig::NormalizeConfig(it->second);
  if (!resolved) return errors::Fail(errors::Wrap(resolved.error(), fmt::format("normalize agent {}", quoted_id)));
  if (constructors::find(resolved->Type) == nullptr) {
    return errors::Fail(
        errors::Errorf("unsupported agent type {} for agent {}", text::Quote(resolved->Type), quoted_id));
  }
  return resolved;
}

// Requires only that the agent is registered; its configuration is not normalized, so an
// unsupported type is not noticed here.
errors::Result<agentfw::StateMap> Factory::BuildSessionState(std::string_view id,
                                                             std::string_view working_directory) const {
  const std::string trimmed = text::TrimSpace(id);
  if (trimmed.empty()) return errors::Fail(errors::New("agent id is required"));
  if (auto config = GetAgentConfig(trimmed); !config) return errors::Fail(config.error());
  auto cwd = normalizeSessionCWD(working_directory);
  if (!cwd) return errors::Fail(cwd.error());
  return agentfw::StateMap{{"cwd", std::move(*cwd)}};
}

// Spaces matter only for the blank test: "  " is refused, but a path ending in a space keeps it. A
// relative path is resolved against the process's working directory, so "app" under "/srv" becomes
// "/srv/app".
errors::Result<std::string> normalizeSessionCWD(std::string_view directory) {
  if (text::TrimSpaceView(directory).empty()) return errors::Fail(errors::New("session cwd is empty"));

  std::string absolute;
  if (files::IsAbs(directory)) {
    absolute = files::Clean(directory);
  } else {
    auto cwd = files::Getwd();
    if (!cwd) {
      return errors::Fail(errors::Wrap(cwd.error(), fmt::format("resolve session cwd {}", text::Quote(directory))));
    }
    absolute = files::Join(*cwd, directory);
  }

  auto kind = files::Stat(absolute);
  // Stat reports a missing path as a successful result, so it is turned into an ENOENT error here
  // to share the wrapping below with real failures.
  if (kind && *kind == files::FileKind::kMissing) kind = errors::Fail(files::MakePathError("stat", absolute, ENOENT));
  if (!kind) return errors::Fail(errors::Wrap(kind.error(), fmt::format("stat session cwd {}", text::Quote(absolute))));
  if (*kind != files::FileKind::kDirectory) {
    return errors::Fail(errors::Errorf("session cwd {} is not a directory", text::Quote(absolute)));
  }
  return absolute;
}

}  // namespace kavenor::agentfactory
