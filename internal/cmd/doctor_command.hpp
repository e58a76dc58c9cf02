// `kavenor doctor`: checks whether the machine and the workspace are ready
// for a review, one line per finding. It starts no agent program, sends no
// prompt and makes no network request; of a credential it names only where
// it comes from. Failures of the checks end with exit code 2.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cmd/command.hpp"
#include "internal/config/config.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/runtime/agentconfig/agentconfig.hpp"

namespace kavenor::cmd {

std::unique_ptr<Command> newDoctorCommand();

// What one check reports: its lines and, when it failed, why.
struct DoctorCheck {
  std::vector<std::string> lines;
  std::vector<std::string> failures;  // empty when the check passed
};

// One line per configured provider, in id order: pool size, hosted key in
// the environment, or whether the agent program is on PATH.
std::vector<std::string> diagnoseProviderConfig(const config::Config& cfg);

// Whether a mode needs the hosted provider's key to be present (every mode
// but "local").
bool requiresProviderAuth(std::string_view mode);

// Checks the default provider: defined, complete, and accepted by the agent
// factory with a session state for working_dir and MCP servers the review
// could give its agent. Nothing is started.
DoctorCheck diagnoseSelectedProvider(std::string_view working_dir, bool requires_auth, config::Config cfg);

// Resolves the code-host credential a host mode needs; the line names its
// source and kind, never the token.
DoctorCheck diagnosePlatformAuth(std::string_view mode, config::Config cfg);

// The configuration file and the git work tree; git runs under ctx.
std::vector<std::string> diagnoseWorkspace(const callctx::Context& ctx, std::string_view config_path);

// Whether the current directory is inside a git work tree; git runs under
// ctx, so a signal that ends the command ends it too.
bool insideGitWorkTree(const callctx::Context& ctx);

// The environment variable holding the API key of a hosted provider type,
// or empty for other types.
std::string hostedAPIKeyEnv(std::string_view provider_type);

// What keeps a hosted provider from being built, or empty.
std::string hostedProviderMissing(const agentconfig::Config& provider);

// The runtime line and every line, then the failures joined under
// "doctor failures: " with exit code 2.
errors::Status printDoctorResult(const Command& cmd, const std::vector<std::string>& lines,
                                 const std::vector<std::string>& failures);

}  // namespace kavenor::cmd
