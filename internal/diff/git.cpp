#include "internal/diff/git.hpp"

#include <utility>

#include <fmt/format.h>

#include "pkg/callctx/callctx.hpp"
#include "pkg/process/process.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::diff {
namespace {

// git follows some messages with its whole usage text (outside a repository
// `git diff` explains every option of --no-index, some 280 lines): the
// message is kept, the usage from its "usage:" line on is not. A usage text
// with no message before it keeps its first line.
std::string withoutUsage(std::string_view stderr_text) {
  const size_t usage = stderr_text.starts_with("usage:") ? 0 : stderr_text.find("\nusage:");
  if (usage == std::string_view::npos) return std::string(stderr_text);
  if (usage == 0) return std::string(stderr_text.substr(0, stderr_text.find('\n')));
  return std::string(stderr_text.substr(0, usage));
}

}  // namespace

std::vector<std::string> gitCommand(std::vector<std::string> args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back("git");
  for (std::string& arg : args) argv.push_back(std::move(arg));
  return argv;
}

errors::Result<std::string> runGit(const callctx::Context& ctx, std::string_view dir, std::vector<std::string> args) {
  process::RunOptions options;
  options.argv = gitCommand(std::move(args));
  options.dir = dir;
  // git has no time limit of its own, only the caller's; the empty stdin
  // makes it read /dev/null.
  auto run = process::Run(ctx, options);
  if (!run) return errors::Fail(run.error());
  if (run->exit_code == 0 && run->signal == 0) return std::move(run->stdout_text);
  std::string stderr_text = text::TrimSpace(withoutUsage(run->stderr_text));
  if (!stderr_text.empty()) return errors::Fail(errors::New(std::move(stderr_text)));
  return errors::Fail(process::ExitErrorOf(process::ExitStatus{run->exit_code, run->signal}));
}

errors::Result<std::string> resolveRevision(const callctx::Context& ctx, std::string_view dir, std::string_view revision) {
  auto output = runGit(ctx, dir, {"rev-parse", "--verify", std::string(revision) + "^{commit}"});
  if (!output) return errors::Fail(errors::Wrap(output.error(), fmt::format("resolve {}", text::Quote(revision))));
  return text::TrimSpace(*output);
}

bool insideWorkTree(const callctx::Context& ctx, std::string_view dir) {
  auto output = runGit(ctx, dir, {"rev-parse", "--is-inside-work-tree"});
  return output && text::TrimSpaceView(*output) == "true";
}

}  // namespace kavenor::diff
