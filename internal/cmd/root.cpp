/*
 * Builds the command tree: a root that carries two persistent options, with the subcommands
 * attached below it. NewRootCommand passes in the real review engine and leaves the assembly to
 * newRootCommandWithRunner, so a tree built with another runner has the same shape.
 * readRootOptions goes the other way and gives a running subcommand the root's values.
 */
#include "internal/cmd/root.hpp"

#include "internal/cmd/doctor_command.hpp"
#include "internal/cmd/init_command.hpp"
#include "internal/cmd/review_command.hpp"
#include "internal/cmd/sarif_command.hpp"

namespace kavenor::cmd {

rootOptions readRootOptions(const Command& cmd) {
  // A failed lookup reads the same as an option left at its empty default.
  return rootOptions{
      .ConfigDir = cmd.GetString("config-dir").value_or(""),
      .Profile = cmd.GetString("profile").value_or(""),
  };
}

std::unique_ptr<Command> NewRootCommand() {
  return newRootCommandWithRunner([](const callctx::Context& ctx, const config::Config& cfg,
                                     const reviewer::Options& options) { return reviewer::Run(ctx, cfg, options); });
}

std::unique_ptr<Command> newRootCommandWithRunner(reviewRunner runner) {
  auto root = std::make_unique<Command>(
      "kavenor", "Kavenor CLI for local and CI code review",
      "Kavenor runs provider-backed review locally and emits host-specific artifacts for GitHub, GitLab, and Azure "
      "DevOps.");
  root->PersistentOptions().AddString("config-dir", "", "extra config root directory (highest priority)");
  root->PersistentOptions().AddString("profile", "", "config profile name");

  // Children in this order: init, review, sarif, doctor, version.
  AddCommand(*root, newInitCommand());
  // The runner is moved into the review command, so nothing after this may use it.
  AddCommand(*root, newReviewCommandWithRunner(std::move(runner)));
  AddCommand(*root, newSARIFCommand());
  AddCommand(*root, newDoctorCommand());
  AddCommand(*root, newVersionCommand());
  return root;
}

}  // namespace kavenor::cmd
