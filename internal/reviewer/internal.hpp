// Steps of the engine, exposed to its tests and benchmark.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/context/context.hpp"
#include "internal/policy/policy.hpp"
#include "internal/reliability/reliability.hpp"
#include "internal/reviewer/reviewer.hpp"
#include "pkg/agentfw/event.hpp"

namespace kavenor::reviewer {

using CategorySet = std::set<std::string, std::less<>>;

// 3 attempts, 750 ms x attempt apart (longer when the provider asks for
// it), 90 s each, retried by shouldRetryChunk.
reliability::RetryPolicy chunkRetryPolicy();

// An engine Error decides by its kind alone; any other error by IsTransient.
bool shouldRetryChunk(const errors::Error& err);

// Whether a text names an answer that was not valid structured output.
bool isStructuredOutputProviderMessage(std::string_view text);
bool isStructuredOutputProviderError(const errors::Error& err);

// A chunk whose final failure is one of these is skipped rather than ending
// the review: the agent gave no usable answer (an invalid one, or a
// provider's own error in place of one).
bool isSkippableChunkError(const errors::Error& err);

// The visible text of a content: texts that are neither thoughts nor
// blank, joined without separator.
void appendVisibleText(std::string& buffer, const std::optional<genai::Content>& content);

// What one run of the review agent gave: its visible text, the total
// tokens of every event that reported usage, and the error that ended it.
struct runOutput {
  std::string text;
  int64_t tokens = 0;
  errors::Error err;
};
runOutput readRun(agentfw::EventStream stream);

// RunWithRuntime with the retry policy given, so tests need not wait for the
// real pauses.
errors::Result<Result> runWithRetryPolicy(const callctx::Context& ctx, Runtime& runtime, const config::Config& cfg,
                                          const Options& options, const reliability::RetryPolicy& retry);

// The categories the review checks ask for.
CategorySet requestedCategories(const std::vector<std::string>& checks);

// common holds every field but the chunk's own; the chunk's files are taken
// over (moved when the chunk is) in chunk order.
ChunkInput chunkInputFromContext(const ChunkInput& common, context::Chunk chunk, int64_t index, int64_t count);

// The chunk's files under the names the agent was given for them: the path
// as the chunk message carries it, each byte that is not UTF-8 as U+FFFD.
// A name that two files share maps to nullptr, as the agent cannot tell
// them apart. The files must outlive the map.
using ShownFiles = std::map<std::string, const ChunkFile*, std::less<>>;
ShownFiles shownFiles(const std::vector<ChunkFile>& files);

// The finding in bundle form when it is well formed and lies inside a span
// the agent was shown, with the real path of the file it names (the name as
// given, or else trimmed); nothing otherwise.
std::optional<findings::Finding> normalizeChunkFinding(ChunkFinding finding, const ShownFiles& shown,
                                                       std::string_view provider);

// The accepted findings of one chunk, in the agent's order.
std::vector<findings::Finding> validateChunkFindings(std::vector<ChunkFinding> chunk_findings,
                                                     const std::vector<ChunkFile>& files, std::string_view provider,
                                                     const CategorySet& categories);

// Sets each review id, keeps the first finding of every fingerprint and
// orders by path, lines, rule id, message and evidence.
std::vector<findings::Finding> dedupeAndSortFindings(std::vector<findings::Finding> found,
                                                     std::string_view review_id);

// The severity from which findings block: block_on trimmed and lower-cased.
errors::Result<policy::Severity> blockOnThreshold(std::string_view block_on);

// Marks findings at or above block_on (trimmed, lower-cased) as blocking.
errors::Status applyBlockingPolicy(findings::FindingsBundle& bundle, std::string_view block_on);

// The review language and checks: the options' when given, else the
// configuration's, in canonical form.
errors::Result<std::string> reviewLanguage(const config::Config& cfg, const Options& options);
errors::Result<std::vector<std::string>> reviewChecks(const config::Config& cfg, const Options& options);

// Trimmed, bullet-less, case-insensitively distinct lines; at most eight.
std::vector<std::string> normalizeChangeSummary(const std::vector<std::string>& lines);

// One entry per file with a usable path, kept as it is (blanks included),
// sorted by path.
std::vector<findings::ReviewedFile> reviewedFiles(const std::vector<diff::FileChange>& files);

}  // namespace kavenor::reviewer
