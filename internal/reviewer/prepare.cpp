// What the engine builds around the agent calls: the chunk messages, the
// bundle's file list and summary.
#include <algorithm>
#include <unordered_set>

#include "internal/reviewer/internal.hpp"
#include "pkg/process/process.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::reviewer {
namespace {

constexpr size_t kMaxSummaryLines = 8;

}  // namespace

// Expects canonical check names: any other name adds nothing. With no checks the set is empty, and
// validateChunkFindings then drops every finding.
CategorySet requestedCategories(const std::vector<std::string>& checks) {
  CategorySet categories;
  for (const std::string& check : checks) {
    if (check == "bugs") {
      categories.insert({"security", "correctness", "reliability"});
    } else if (check == "performance") {
      categories.insert("performance");
    } else if (check == "best-practices") {
      categories.insert({"maintainability", "testing", "style"});
    }
  }
  return categories;
}

ChunkInput chunkInputFromContext(const ChunkInput& common, context::Chunk chunk, int64_t index, int64_t count) {
  ChunkInput input = common;
  input.ChunkIndex = index;
  input.ChunkCount = count;
  // Files that common may carry are dropped, so the input holds this chunk's files alone.
  input.Files.clear();
  input.Files.reserve(chunk.Files.size());
  // The chunk is held by value, so its texts can be moved out without touching the caller's copy.
  for (context::FileContext& file : chunk.Files) {
    ChunkFile out{.Path = std::move(file.Path),
                  .Signature = std::move(file.Signature),
                  .Snippet = std::move(file.Snippet),
                  .Spans = {}};
    out.Spans.reserve(file.Spans.size());
    for (const diff::LineSpan& span : file.Spans) out.Spans.push_back(ChunkSpan{.Start = span.Start, .End = span.End});
    input.Files.push_back(std::move(out));
  }
  return input;
}

std::vector<std::string> normalizeChangeSummary(const std::vector<std::string>& lines) {
  std::vector<std::string> taken;
  std::unordered_set<std::string> seen;
  for (const std::string& raw : lines) {
    // Counts the lines kept, so blank and repeated ones do not use up the limit.
    if (taken.size() == kMaxSummaryLines) break;
    std::string_view line = text::TrimSpaceView(raw);
    if (line.starts_with("- ")) line.remove_prefix(2);
    // Trimmed again because blanks may follow the bullet: "-   Add x" becomes "Add x".
    line = text::TrimSpaceView(line);
    if (line.empty()) continue;
    // Compared in lower case but kept as first written: "Fix A" then "fix a" yields only "Fix A".
    if (!seen.insert(text::ToLower(line)).second) continue;
    taken.emplace_back(line);
  }
  return taken;
}

std::vector<findings::ReviewedFile> reviewedFiles(const std::vector<diff::FileChange>& files) {
  std::vector<findings::ReviewedFile> reviewed;
  reviewed.reserve(files.size());
  for (const diff::FileChange& file : files) {
    // Blanks around a name are part of it (" lead.h" is not "lead.h").
    const auto usable = [](const std::string& path) {
      return !text::TrimSpaceView(path).empty() && path != diff::kDevNull;
    };
    // A file whose new side is diff::kDevNull or blank is listed under its old path; when neither
    // side is usable it is left out.
    std::string path = usable(file.ToPath) ? file.ToPath : file.FromPath;
    if (!usable(path)) continue;
    reviewed.push_back(findings::ReviewedFile{.Path = std::move(path), .Status = file.Status});
  }
  // Entries with equal paths are not merged, and the stable sort keeps them in input order.
  std::stable_sort(reviewed.begin(), reviewed.end(),
                   [](const findings::ReviewedFile& a, const findings::ReviewedFile& b) { return a.Path < b.Path; });
  return reviewed;
}

}  // namespace kavenor::reviewer
