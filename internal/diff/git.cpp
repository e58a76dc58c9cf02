#include "internal/diff/git.hpp"

#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "pkg/callctx/callctx.hpp"
#include "pkg/process/process.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::diff {
namespace {

std::string signalText(int signal) {
  std::string name = ::strsignal(signal);
  if (!name.empty()) name[0] = text::LowerASCII(name[0]);
  return "signal: " + name;
}

}  // namespace

errors::Result<std::string> runGit(std::string_view dir, std::vector<std::string> args) {
  process::RunOptions options;
  options.argv.reserve(args.size() + 1);
  options.argv.emplace_back("git");
  for (std::string& arg : args) options.argv.push_back(std::move(arg));
  options.dir = dir;
  // git runs to completion with no time limit of its own; the empty stdin
  // makes it read /dev/null.
  auto run = process::Run(callctx::Context::Background(), options);
  if (!run) return errors::Fail(run.error());
  if (run->exit_code == 0 && run->signal == 0) return std::move(run->stdout_text);
  std::string stderr_text = text::TrimSpace(run->stderr_text);
  if (!stderr_text.empty()) return errors::Fail(errors::New(std::move(stderr_text)));
  if (run->signal != 0) return errors::Fail(errors::New(signalText(run->signal)));
  return errors::Fail(errors::Errorf("exit status {}", run->exit_code));
}

errors::Result<std::string> resolveRevision(std::string_view dir, std::string_view revision) {
  auto output = runGit(dir, {"rev-parse", "--verify", std::string(revision) + "^{commit}"});
  if (!output) return errors::Fail(errors::Wrap(output.error(), fmt::format("resolve {}", text::Quote(revision))));
  return text::TrimSpace(*output);
}

bool insideWorkTree(std::string_view dir) {
  auto output = runGit(dir, {"rev-parse", "--is-inside-work-tree"});
  return output && text::TrimSpaceView(*output) == "true";
}

}  // namespace kavenor::diff
