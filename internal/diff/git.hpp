// Running git for the collector.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::diff {

// The command line of git with args: every git the collector starts, the
// diff and the reads of file content, runs the same way.
std::vector<std::string> gitCommand(std::vector<std::string> args);

// Runs git in dir with no input and returns its whole standard output. A
// failure reads as git's trimmed standard error, or the run failure itself
// ("exit status 128") when git printed nothing. When ctx ends first git is
// killed and the run fails with the context's error.
errors::Result<std::string> runGit(const callctx::Context& ctx, std::string_view dir, std::vector<std::string> args);

// `git rev-parse --verify <revision>^{commit}`, trimmed.
// Error: "resolve %q: <git error>".
errors::Result<std::string> resolveRevision(const callctx::Context& ctx, std::string_view dir, std::string_view revision);

// Whether dir lies inside a git work tree; any failure reads as false.
bool insideWorkTree(const callctx::Context& ctx, std::string_view dir);

}  // namespace kavenor::diff
