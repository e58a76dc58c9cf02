// The review engine: collects a change from git, cuts it into chunks, has an
// agent review every chunk (with retries), keeps the findings that point at
// what the agent was shown, de-duplicates, orders and marks them blocking,
// and returns the findings bundle. It writes nothing; the review commands
// write the bundle and print the summary.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.hpp"
#include "internal/diff/diff.hpp"
#include "internal/findings/findings.hpp"
#include "internal/reviewer/chunk.hpp"
#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/runtime/agentconfig/agentconfig.hpp"

namespace kavenor::reviewer {

struct Options {
  std::string WorkingDir;  // blank: the process's current directory
  std::string Repo;        // blank: "local"
  std::string ReviewID;    // blank: "review"
  std::string BaseSHA;     // any revision git accepts; may be empty
  std::string HeadSHA;     // may be empty
  int64_t MaxFiles = 0;    // <= 0: no limit
  int64_t ContextLines = 0;
  int64_t MaxPatchChars = 0;              // <= 0: 12000
  int64_t MaxFilesPerChunk = 0;           // <= 0: 20
  std::string BlockOn;                    // blank: the configuration's
  std::string Language;                   // blank: the configuration's
  std::vector<std::string> ReviewChecks;  // empty: the configuration's
};

// A chunk left out because the agent never gave a valid structured answer
// for it. Nothing of it reached the bundle, so the user must hear of it.
struct SkippedChunk {
  int64_t Index = 0;   // from 0, as sent to the agent
  int64_t Count = 0;   // chunks in the review
  std::string Reason;  // text of the final error

  friend bool operator==(const SkippedChunk&, const SkippedChunk&) = default;
};

struct Result {
  findings::FindingsBundle Bundle;
  std::vector<diff::FileChange> Files;  // every collected file, deleted ones too
  int64_t ChangedFiles = 0;
  int64_t DiffFiles = 0;  // before the cut to MaxFiles
  int64_t ReviewableFiles = 0;
  int64_t ContextFiles = 0;
  int64_t ContextChunks = 0;
  std::string TestSummary;
  std::vector<SkippedChunk> SkippedChunks;  // in chunk order
};

using ErrorKind = std::string;
inline constexpr std::string_view kKindConfig = "config";        // fixable in configuration or options
inline constexpr std::string_view kKindInternal = "internal";    // everything else
inline constexpr std::string_view kKindTransient = "transient";  // outlasted the retries

// The engine's error: "<kind>: <cause>", or the kind alone without a cause.
class Error final : public errors::Node {
 public:
  Error(ErrorKind kind, errors::Error err) : Kind(std::move(kind)), Err(std::move(err)) {}
  std::string Message() const override;
  std::vector<errors::Error> Causes() const override;

  ErrorKind Kind;
  errors::Error Err;
};

errors::Error NewError(std::string_view kind, errors::Error cause);

// The cause of the error returned when a review had chunks but every one was
// skipped; it carries the skipped chunks so that each can still be reported.
class AllChunksSkippedError final : public errors::Node {
 public:
  explicit AllChunksSkippedError(std::vector<SkippedChunk> chunks) : Chunks(std::move(chunks)) {}
  std::string Message() const override { return "no chunk produced a valid structured answer"; }

  std::vector<SkippedChunk> Chunks;
};

struct RuntimeConfig {
  std::string ProviderID;
  std::map<std::string, agentconfig::Config> Providers;
  std::map<std::string, agentconfig::MCPServerConfig> MCPServers;
  std::string WorkingDir;
};

struct RuntimeUsage {
  int64_t TokenUsage = 0;
};

// What one ReviewChunk call gives back: the answer and usage on success, or
// an error (with the usage counted until it happened).
struct ChunkReview {
  ChunkOutput Output;
  RuntimeUsage Usage;
  errors::Error Err;
};

// Reviews one chunk. Called once per attempt with the attempt's context,
// which ends when the attempt's time is up.
class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual ChunkReview ReviewChunk(const callctx::Context& ctx, const RuntimeConfig& config,
                                  const ChunkInput& input) = 0;
};

// The provider-backed runtime.
class AgentRuntime final : public Runtime {
 public:
  ChunkReview ReviewChunk(const callctx::Context& ctx, const RuntimeConfig& config, const ChunkInput& input) override;
};

// Checks the option values that the review would otherwise refuse only part
// way (the language, the review checks and the block-on severity, each
// falling back to the configuration as the review does) and fails as the
// review would, with kind "config". Callers run it before anything that
// costs agent time: the review itself looks at the block-on severity only
// once findings exist.
errors::Status CheckOptions(const config::Config& cfg, const Options& options);

// RunWithRuntime with AgentRuntime.
errors::Result<Result> Run(const callctx::Context& ctx, const config::Config& cfg, const Options& options);

// A null runtime means AgentRuntime. Failures return an Error whose kind says
// whose fault it was, or the context's error when the caller's context ended.
errors::Result<Result> RunWithRuntime(const callctx::Context& ctx, Runtime* runtime, const config::Config& cfg,
                                      const Options& options);

}  // namespace kavenor::reviewer
