// Feeds arbitrary text to the diff parser as git's output, and the spans it
// finds to the snippet builder with the text as the file on disk: spans may
// point anywhere, including past the end of that file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/context/snippet.hpp"
#include "internal/diff/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavenor;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string patch = diff::normalizeDiff(text);
  for (const diff::FileChange& change : diff::normalizeDiffFiles(patch)) {
    const context::SnippetResult snippet = context::fileSignatureAndSnippet(text, change.ChangedLineSpans, 3);
    const auto lines = static_cast<int64_t>(context::splitLines(text).size());
    for (const diff::LineSpan& span : snippet.Spans) {
      // Every span shown must lie within the file.
      if (span.Start < 1 || span.Start > span.End || span.End > lines) __builtin_trap();
    }
  }
  return 0;
}
