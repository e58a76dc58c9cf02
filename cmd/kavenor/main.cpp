#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "internal/cmd/command.hpp"
#include "pkg/callctx/signal_context.hpp"
#include "pkg/process/process.hpp"
#include "pkg/stream/stream.hpp"

namespace {

// Last resort: the packages report errors as values, but whatever a library
// still throws (std::bad_alloc above all) must end with a message and a
// failing exit code rather than an abort.
int ReportUncaught(const char* what) {
  std::fprintf(stderr, "kavenor: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // First of all, before any token is read: the agent programs a review
    // starts run as this user and read untrusted change text, so they must
    // not be able to read the tokens out of this process.
    if (auto hidden = kavenor::process::HideFromSameUser(); !hidden) {
      std::fprintf(stderr, "warning: other programs of this user can read kavenor's environment: %s\n",
                   hidden.error().Text().c_str());
    }
    // Writes to a closed pipe must fail as errors (and exit codes), not kill us.
    kavenor::stream::IgnoreSigpipe();
    // SIGINT and SIGTERM cancel the command's context: children are killed,
    // temporary files removed as the command unwinds, and the exit code
    // tells the caller which signal stopped the run.
    auto signals = kavenor::callctx::NotifyContext(kavenor::callctx::Context::Background());
    if (!signals) return ReportUncaught(signals.error().Text().c_str());
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int code =
        kavenor::cmd::Execute(args, kavenor::stream::Stdout(), kavenor::stream::Stderr(), (*signals)->context());
    if (const int stopped = (*signals)->ExitCode(); stopped != 0) return stopped;
    return code;
  } catch (const std::exception& e) {
    return ReportUncaught(e.what());
  } catch (...) {
    return ReportUncaught("unknown exception");
  }
}
