#include "internal/context/context.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "internal/context/snippet.hpp"
#include "internal/context/tree_file.hpp"
#include "internal/diff/revision_files.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::context {
namespace {

// Diff paths are relative to the top of the work tree, wherever in it the
// review was started; outside a repository the working directory stands in.
std::string resolveContextRoot(std::string_view working_dir) {
  const bool blank = text::TrimSpaceView(working_dir).empty();
  auto top = diff::TopLevel(blank ? std::string_view(".") : working_dir);
  if (top) return *std::move(top);
  return blank ? std::string(".") : std::string(working_dir);
}

bool isBinaryContent(std::string_view content) {
  return content.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos;
}

errors::Result<std::optional<std::string>> readChangedFile(std::string_view root,
                                                           std::optional<diff::RevisionFiles>& revision,
                                                           std::string_view path) {
  if (!revision) return readTreeFile(root, path);
  const std::optional<std::string> inside = treeRelativePath(path);
  if (!inside) return std::nullopt;
  return revision->Read(*inside);
}

}  // namespace

errors::Result<Enrichment> EnrichWithWorkingDir(std::string_view working_dir, const diff::CollectResult& collected,
                                                int64_t context_lines, const callctx::Context& ctx) {
  Enrichment result;
  if (collected.Files.empty()) {
    result.TestSummary = "no_tests_in_diff";
    return result;
  }
  const std::string root = resolveContextRoot(working_dir);
  // Between two commits the working tree may hold anything (a CI job checks
  // out a merge commit), so content comes from the head commit.
  std::optional<diff::RevisionFiles> revision;
  if (!collected.BaseSHA.empty() && !collected.HeadSHA.empty()) {
    auto opened = diff::RevisionFiles::Open(ctx, root, collected.HeadSHA);
    if (!opened) return errors::Fail(opened.error());
    revision = *std::move(opened);
  }
  int64_t tests = 0;
  for (const diff::FileChange& change : collected.Files) {
    if (change.ToPath.ends_with("_test.go")) ++tests;
    // A submodule pointer names a commit of another repository, not a file;
    // binary content means nothing to the agent as text.
    if (change.NewMode == diff::kGitlinkMode || change.Binary) continue;
    auto content = readChangedFile(root, revision, change.ToPath);
    if (!content) return errors::Fail(content.error());
    if (!*content || isBinaryContent(**content)) continue;
    SnippetResult snippet = fileSignatureAndSnippet(**content, change.ChangedLineSpans, context_lines);
    result.Files.push_back(FileContext{change.ToPath, std::move(snippet.Signature), std::move(snippet.Snippet),
                                       std::move(snippet.Spans)});
  }
  result.TestSummary = tests == 0 ? std::string("no_tests_in_diff") : fmt::format("tests_in_diff={}", tests);
  return result;
}

std::vector<Chunk> ChunkByLimits(std::vector<FileContext> files, int64_t byte_limit, int64_t file_limit) {
  if (byte_limit <= 0) byte_limit = kDefaultMaxPatchChars;
  if (file_limit <= 0) file_limit = kDefaultMaxFilesPerChunk;
  std::vector<Chunk> chunks;
  Chunk current;
  for (FileContext& file : files) {
    const auto size = static_cast<int64_t>(file.Snippet.size());
    const auto count = static_cast<int64_t>(current.Files.size());
    if (count > 0 && (current.Chars + size > byte_limit || count >= file_limit)) {
      chunks.push_back(std::move(current));
      current = Chunk{};
    }
    current.Chars += size;
    current.Files.push_back(std::move(file));
  }
  if (!current.Files.empty()) chunks.push_back(std::move(current));
  return chunks;
}

}  // namespace kavenor::context
