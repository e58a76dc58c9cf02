// Prepares changed files for the agent: numbered snippets around the changed
// lines, read from the working tree, and packing into size-bounded chunks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/diff/diff.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::context {

struct FileContext {
  std::string Path;       // the file's ToPath, unchanged
  std::string Signature;  // SHA-1 hex of the bytes read
  std::string Snippet;    // "@@ lines a-b @@" blocks of "%4d | text" lines
  std::vector<diff::LineSpan> Spans;  // what the snippet shows

  friend bool operator==(const FileContext&, const FileContext&) = default;
};

struct Chunk {
  std::vector<FileContext> Files;  // in the order received
  int64_t Chars = 0;               // sum of the snippets' byte lengths
};

struct Enrichment {
  std::vector<FileContext> Files;
  // "no_tests_in_diff" or "tests_in_diff=%d".
  std::string TestSummary;
};

// Reads every file of collected.Files as the change's new side has it and
// cuts its snippet: from the head commit's tree when the change runs
// between two commits (one `git cat-file` for the whole call), otherwise
// from the work tree that holds working_dir (diff paths are relative to its
// top level). Files that are not reviewable are left out rather than sent:
// binary files (git says so, or a NUL lies in the first kBinaryProbeBytes),
// paths outside the tree, paths through a symlinked folder, submodule
// pointers and anything that is neither a regular file nor a symlink (whose
// link text is its content). A file that cannot be read fails the whole call
// with the file system's or git's error.
errors::Result<Enrichment> EnrichWithWorkingDir(std::string_view working_dir, const diff::CollectResult& collected,
                                                int64_t context_lines,
                                                const callctx::Context& ctx = callctx::Context::Background());

// How much of a file is searched for a NUL, as git does to call it binary.
inline constexpr size_t kBinaryProbeBytes = 8000;

// The chunk limits when none is given.
inline constexpr int64_t kDefaultMaxPatchChars = 12000;
inline constexpr int64_t kDefaultMaxFilesPerChunk = 20;

// Packs files, in order, into chunks of at most file_limit files (<= 0:
// kDefaultMaxFilesPerChunk) whose snippets total at most byte_limit bytes
// (<= 0: kDefaultMaxPatchChars); a file whose snippet alone exceeds the byte
// limit forms a chunk by itself.
std::vector<Chunk> ChunkByLimits(std::vector<FileContext> files, int64_t byte_limit, int64_t file_limit);

}  // namespace kavenor::context
