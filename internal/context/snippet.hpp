// Snippet building blocks, exposed for the tests and the benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/diff/diff.hpp"

namespace kavenor::context {

// CRLF becomes LF, one trailing LF is dropped, the rest split at LF. Empty
// content has no lines; "\n" is one empty line. Views point into content.
std::vector<std::string_view> splitLines(std::string_view content);

// Widens each span by context_lines (negative counts as 0), clamps it to
// 1..line_count, and merges spans that touch or overlap. Spans of 0..0,
// spans that start past line_count and files without lines give nothing.
std::vector<diff::LineSpan> expandAndMergeSpans(const std::vector<diff::LineSpan>& spans, int64_t context_lines,
                                                int64_t line_count);

struct SnippetResult {
  std::string Signature;
  std::string Snippet;
  std::vector<diff::LineSpan> Spans;
};

// Signature (of the bytes as read), snippet (valid UTF-8, each other byte
// U+FFFD) and shown spans of a file's content. Without
// changed lines a window at the top of the file is shown; when every changed
// span lies past the end of the file there is no snippet and no span.
SnippetResult fileSignatureAndSnippet(std::string_view content, const std::vector<diff::LineSpan>& changed,
                                      int64_t context_lines);

}  // namespace kavenor::context
