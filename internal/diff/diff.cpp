/*
 * Turns a pair of revisions into a parsed change by running git. Collect resolves base and head
 * first, builds the git diff arguments from the results, then normalises the output and parses the
 * files out of it. An empty revision string means "not given" throughout and is not an error.
 * TopLevel is separate and asks git for the root of the work tree.
 */
#include "internal/diff/diff.hpp"

#include <utility>

#include "internal/diff/git.hpp"
#include "internal/diff/parse.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::diff {
namespace {

errors::Result<std::string> resolveBaseRevision(const callctx::Context& ctx, std::string_view dir,
                                                std::string_view base) {
  if (text::TrimSpaceView(base).empty()) return std::string();
  return resolveRevision(ctx, dir, base);
}

// Outside a work tree a blank head yields an empty string, not a failure, so the error the caller
// sees comes from git diff itself.
errors::Result<std::string> resolveHeadRevision(const callctx::Context& ctx, std::string_view dir,
                                                std::string_view head) {
  if (!text::TrimSpaceView(head).empty()) return resolveRevision(ctx, dir, head);
  if (insideWorkTree(ctx, dir)) return resolveRevision(ctx, dir, "HEAD");
  return std::string();
}

std::vector<std::string> diffArguments(const std::string& base_sha, const std::string& head_sha) {
  // The prefixes and --no-relative pin what the parser reads against the
  // user's diff.noprefix, diff.mnemonicPrefix and diff.relative settings;
  // --submodule=short keeps a submodule change one pointer change whatever
  // diff.submodule says ("log" hid it, "diff" listed the submodule's own
  // files), and --no-textconv keeps the spans those of the file's real text.
  std::vector<std::string> args = {"diff",          "--find-renames",  "--unified=3",     "--no-color",
                                   "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/", "--no-relative",
                                   "--submodule=short", "--no-textconv"};
  // Two revisions compare two commits; a single one compares that commit with the working tree. A
  // blank head inside a work tree has already become HEAD here, so a base given with it takes the
  // two-commit form.
  if (!base_sha.empty() && !head_sha.empty()) {
    args.push_back(base_sha + ".." + head_sha);
  } else if (!base_sha.empty()) {
    args.push_back(base_sha);
  } else if (!head_sha.empty()) {
    args.push_back(head_sha);
  }
  return args;
}

}  // namespace

errors::Result<CollectResult> Collect(std::string_view base, std::string_view head, int64_t max_files,
                                      std::string_view working_dir, const callctx::Context& ctx) {
  const std::string dir = working_dir.empty() ? std::string(".") : std::string(working_dir);
  auto base_sha = resolveBaseRevision(ctx, dir, base);
  if (!base_sha) return errors::Fail(base_sha.error());
  auto head_sha = resolveHeadRevision(ctx, dir, head);
  if (!head_sha) return errors::Fail(head_sha.error());

  auto output = runGit(ctx, dir, diffArguments(*base_sha, *head_sha));
  if (!output) return errors::Fail(errors::Wrap(output.error(), "git diff failed"));

  CollectResult result;
  result.Patch = normalizeDiff(*std::move(output));
  // Parsed from the normalised text, so the records describe the same Patch that is returned. The
  // maximum below shortens Files but leaves Patch whole.
  result.Files = normalizeDiffFiles(result.Patch);
  result.DiffFiles = static_cast<int64_t>(result.Files.size());
  // Zero has to be ruled out first, or it would cut the list to nothing instead of keeping every
  // file.
  if (max_files > 0 && static_cast<size_t>(max_files) < result.Files.size()) {
    result.Files.resize(static_cast<size_t>(max_files));
  }
  result.BaseSHA = *std::move(base_sha);
  result.HeadSHA = *std::move(head_sha);
  result.ChangedFiles = static_cast<int64_t>(result.Files.size());
  return result;
}

errors::Result<std::string> TopLevel(std::string_view dir) {
  auto output = runGit(callctx::Context::Background(), dir.empty() ? "." : dir, {"rev-parse", "--show-toplevel"});
  if (!output) return errors::Fail(errors::Wrap(output.error(), "find repository top level"));
  std::string top = *std::move(output);
  // Removes just the line end git prints; other trailing blanks may belong to the folder's name.
  if (!top.empty() && top.back() == '\n') top.pop_back();
  if (top.empty()) return errors::Fail(errors::New("find repository top level: no work tree"));
  return top;
}

}  // namespace kavenor::diff
