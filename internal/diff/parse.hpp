// Parsing of git's unified diff output into FileChange records. Exposed for
// the tests and the benchmark; Collect is the public entry point.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/diff/diff.hpp"
#include "pkg/errors/errors.hpp"

namespace kavenor::diff {

// CRLF becomes LF, one trailing LF is removed and one appended; works in place.
std::string normalizeDiff(std::string text);

// The parser: one record per "diff --git" header, in diff order.
std::vector<FileChange> normalizeDiffFiles(std::string_view text);

// The new-side span of a hunk header ("@@ -10,4 +12,7 @@" gives 12..18);
// nothing for other lines or headers without a usable "+" token.
std::optional<LineSpan> parseAddedSpan(std::string_view line);
errors::Result<LineSpan> parseSpanToken(std::string_view token);
// ASCII digits only; "" reads as 0. Fails with "invalid int".
errors::Result<int64_t> parsePositiveInt(std::string_view text);

// A path from a "--- " or "+++ " line: "/dev/null" unchanged, otherwise one
// leading "a/" (or else "b/") removed and the rest cleaned.
std::string normalizePatchPath(std::string_view path);

// Undoes git's C-style quoting of a path: `"a/caf\303\251"` gives the bytes
// of "a/café". Nothing when text is not one well-formed quoted string.
std::optional<std::string> unquoteCPath(std::string_view text);

}  // namespace kavenor::diff
