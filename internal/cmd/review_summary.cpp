// What a review prints: the summary lines on the output writer and the
// warnings (skipped chunks, files cut by --max-files) on the error writer.
#include <fmt/format.h>

#include "internal/cmd/exit.hpp"
#include "internal/cmd/review_command.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::cmd {
namespace {

// Whether a name printed as it is could run into the " -> " between the
// two names of a change line: holding it, or beginning or ending with the
// part of it that the arrow shares with its neighbour's space.
bool RunsIntoArrow(std::string_view path) {
  return path.find(" -> ") != std::string_view::npos || path.starts_with("-> ") || path.ends_with(" ->");
}

// File names are chosen by whoever wrote the change, and CI parses these
// lines: a name holding a line break must not be able to add lines of its
// own, a bidi override or a C1 control show another name than the one
// changed, a name print as another one quoted, nor two changes print as
// one line. Only such names are quoted, so ordinary paths keep their bytes.
std::string SummaryPath(std::string_view path) {
  return RunsIntoArrow(path) ? text::Quote(path) : text::QuoteIfNeeded(path);
}

// Reasons are often joined errors spanning several lines, partly quoting
// the model's answer; each warning must stay a single line that cannot
// drive the terminal.
std::string OneLine(std::string_view reason) {
  std::string joined;
  size_t start = 0;
  while (start <= reason.size()) {
    size_t end = reason.find('\n', start);
    if (end == std::string_view::npos) end = reason.size();
    const std::string line = text::TrimSpace(reason.substr(start, end - start));
    if (!line.empty()) {
      if (!joined.empty()) joined += "; ";
      joined += line;
    }
    start = end + 1;
  }
  return text::EscapeNonPrintable(joined);
}

}  // namespace

errors::Status emitReviewSummary(Command& cmd, int64_t context_lines, std::string_view bundle_path,
                                 const reviewer::Result& result) {
  std::vector<std::string> lines;
  if (context_lines > 0) {
    lines.push_back(fmt::format("context_files={}\n", result.ContextFiles));
    lines.push_back(fmt::format("context_chunks={}\n", result.ContextChunks));
    lines.push_back(fmt::format("test_summary={}\n", result.TestSummary));
  }
  for (const diff::FileChange& file : result.Files)
    lines.push_back(fmt::format("{} -> {}\n", SummaryPath(file.FromPath), SummaryPath(file.ToPath)));
  lines.push_back(fmt::format("files={}\n", result.ChangedFiles));
  lines.push_back(fmt::format("findings={}\n", result.Bundle.Findings.size()));
  // The path given with --out can hold control characters too.
  lines.push_back(fmt::format("bundle={}\n", SummaryPath(bundle_path)));
  // Line by line, so that the first failed write ends the output.
  for (const std::string& line : lines) {
    if (auto written = cmd.Out().Write(line); !written) return errors::Fail(withExitCode(kExitInternal, written.error()));
  }
  return {};
}

void emitSkippedChunks(Command& cmd, const std::vector<reviewer::SkippedChunk>& skipped) {
  for (const reviewer::SkippedChunk& chunk : skipped) {
    // A warning that cannot be written must not turn a finished review into
    // a failure.
    [[maybe_unused]] auto ignored =
        cmd.Err().Write(fmt::format("warning: chunk {}/{} skipped: {}\n", chunk.Index + 1, chunk.Count, OneLine(chunk.Reason)));
  }
}

void emitUnreviewedFiles(Command& cmd, const reviewer::Result& result, int64_t max_files) {
  const int64_t left_out = result.DiffFiles - result.ChangedFiles;
  if (left_out <= 0) return;
  // Like the skipped chunks: the review itself succeeded.
  [[maybe_unused]] auto ignored = cmd.Err().Write(fmt::format(
      "warning: {} of {} changed files not reviewed (--max-files {})\n", left_out, result.DiffFiles, max_files));
}

}  // namespace kavenor::cmd
