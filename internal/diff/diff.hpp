// The change a review covers: revisions resolved with `git rev-parse`, the
// unified diff from `git diff` and one record per changed file with the line
// ranges the change added.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::diff {

// An inclusive, 1-based range of lines in the new version of a file.
struct LineSpan {
  int64_t Start = 0;
  int64_t End = 0;

  friend bool operator==(const LineSpan&, const LineSpan&) = default;
};

// "added", "modified", "deleted" or "renamed".
using ChangeStatus = std::string;
inline constexpr std::string_view kStatusAdded = "added";
inline constexpr std::string_view kStatusModified = "modified";
inline constexpr std::string_view kStatusDeleted = "deleted";
inline constexpr std::string_view kStatusRenamed = "renamed";

// The path git writes for the missing side of an added or deleted file.
inline constexpr std::string_view kDevNull = "/dev/null";

// Mode git records for a submodule pointer.
inline constexpr std::string_view kGitlinkMode = "160000";

struct FileChange {
  std::string FromPath;  // cleaned; "/dev/null" for an added file
  std::string ToPath;    // cleaned; "/dev/null" for a deleted file
  ChangeStatus Status;
  bool IsRename = false;
  std::string RawHeader;  // the "diff --git" line as git wrote it
  std::vector<LineSpan> ChangedLineSpans;  // one per hunk, in hunk order
  // Octal mode of the new version when the diff states it ("100644",
  // "120000" for a symlink, "160000" for a submodule pointer); empty when
  // the diff does not say.
  std::string NewMode;
  // git found binary content: no hunks, so nothing to show the agent.
  bool Binary = false;

  friend bool operator==(const FileChange&, const FileChange&) = default;
};

struct CollectResult {
  std::string BaseSHA;  // empty when no base was given
  std::string HeadSHA;  // empty when none was given outside a work tree
  std::string Patch;    // the normalised diff text
  std::vector<FileChange> Files;  // diff order, cut to the maximum
  int64_t ChangedFiles = 0;       // Files.size()
  int64_t DiffFiles = 0;          // files in the diff before the cut
};

// Resolves the revisions, runs `git diff` in working_dir (blank means ".")
// and parses it. Without a head the diff runs to the working tree from HEAD,
// when working_dir is inside one. max_files <= 0 keeps every file.
// Errors: "resolve %q: <git error>", "git diff failed: <git error>". git is
// killed when ctx ends, and the collection fails with the context's error.
errors::Result<CollectResult> Collect(std::string_view base, std::string_view head, int64_t max_files,
                                      std::string_view working_dir,
                                      const callctx::Context& ctx = callctx::Context::Background());

// Top-level folder of the work tree that holds dir (blank means "."):
// `git rev-parse --show-toplevel`. Diff paths are relative to it.
errors::Result<std::string> TopLevel(std::string_view dir);

}  // namespace kavenor::diff
