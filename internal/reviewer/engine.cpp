// The review, step by step. The order of the steps decides which error a
// broken setup reports, so it is kept as callers and users have seen it.
#include "internal/context/context.hpp"
#include "internal/reviewer/internal.hpp"
#include "pkg/files/files.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::reviewer {
namespace {

constexpr std::string_view kDefaultReviewID = "review";
constexpr std::string_view kDefaultRepo = "local";

// Puts cause under the given engine kind and hands back an unexpected, which converts to whatever
// Result type the caller returns. errors::Fail, in contrast, passes an error on with the kind it
// already has.
std::unexpected<errors::Error> Fail(std::string_view kind, errors::Error cause) {
  return errors::Fail(NewError(kind, std::move(cause)));
}

// Only an empty value falls back, so callers trim first: a Repo of three spaces becomes empty and
// then "local".
std::string OrDefault(std::string value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : std::move(value);
}

// A deletion shows in either of two ways, by its status or by a target path of the null device,
// and either one keeps the file out of the chunks.
bool Reviewable(const diff::FileChange& file) {
  return file.Status != diff::kStatusDeleted && file.ToPath != diff::kDevNull;
}

// Everything a chunk review needs besides the chunk itself.
struct ChunkLoop {
  // The loop borrows the runtime and the retry policy, so both must outlive it; runWithRetryPolicy
  // builds it on its own stack and is done with it before returning.
  Runtime& runtime;
  const reliability::RetryPolicy& retry;
  RuntimeConfig runtime_config;
  // Template for each chunk's input: its index, count and file list are placeholders until
  // chunkInputFromContext makes the real input per chunk.
  ChunkInput common;
  CategorySet categories;
  std::string provider;
};

// Reviews every chunk in order. Returns the summary lines and findings of
// the chunks that produced an answer, and the skipped ones in result.
struct ChunkAnswers {
  std::vector<std::string> summary;
  std::vector<findings::Finding> found;
};

// Each chunk's files are moved into its input, and the input dropped once
// reviewed: a large file's snippet is held once at a time.
errors::Result<ChunkAnswers> ReviewChunks(const callctx::Context& ctx, ChunkLoop& loop,
                                          std::vector<context::Chunk>& chunks,
                                          std::vector<SkippedChunk>& skipped) {
  ChunkAnswers answers;
  // Moving from an element leaves the vector's size alone, so the caller can still compare
  // chunks.size() with the number skipped afterwards.
  const auto count = static_cast<int64_t>(chunks.size());
  for (int64_t index = 0; index < count; ++index) {
    // Built outside the retried lambda because it consumes the chunk: a second attempt could not
    // build it again, so each attempt reads this same input.
    const ChunkInput input =
        chunkInputFromContext(loop.common, std::move(chunks[static_cast<size_t>(index)]), index, count);
    ChunkOutput output;
    errors::Status status = reliability::RetryWithPolicy(ctx, loop.retry, [&](const callctx::Context& attempt) {
      ChunkReview review = loop.runtime.ReviewChunk(attempt, loop.runtime_config, input);
      if (review.Err) return errors::Status(errors::Fail(std::move(review.Err)));
      // Reached only on success, so output stays empty when every attempt fails.
      output = std::move(review.Output);
      return errors::Status();
    });
    if (!status) {
      // Looks at the error left once retrying has ended. One that can't be skipped ends the whole
      // review and discards what earlier chunks answered; its kind stays as it was, and the end of
      // the caller's context stays a plain error.
      if (!isSkippableChunkError(status.error())) return errors::Fail(status.error());
      skipped.push_back(SkippedChunk{.Index = index, .Count = count, .Reason = status.error().Text()});
      continue;
    }
    answers.summary.insert(answers.summary.end(), output.ChangeSummary.begin(), output.ChangeSummary.end());
    // Checked here while this chunk's files are at hand: a finding on another chunk's file or
    // outside the lines sent is dropped.
    auto accepted = validateChunkFindings(std::move(output.Findings), input.Files, loop.provider, loop.categories);
    std::move(accepted.begin(), accepted.end(), std::back_inserter(answers.found));
  }
  return answers;
}

}  // namespace

// Runs config check, git, language, checks, enrichment, chunk reviews and blocking policy in that
// order and returns at the first failure. With no chunks it still gives a bundle, and the runtime
// is not called.
errors::Result<Result> runWithRetryPolicy(const callctx::Context& ctx, Runtime& runtime, const config::Config& cfg,
                                          const Options& options, const reliability::RetryPolicy& retry) {
  if (auto valid = cfg.Validate(); !valid) return Fail(kKindConfig, valid.error());

  // A folder's name may begin or end with spaces: only a blank one means
  // the process's own.
  std::string working_dir = options.WorkingDir;
  if (text::TrimSpaceView(working_dir).empty()) {
    auto cwd = files::Getwd();
    if (!cwd) return Fail(kKindInternal, errors::Wrap(cwd.error(), "get working directory"));
    working_dir = std::move(*cwd);
  }

  auto collected = diff::Collect(options.BaseSHA, options.HeadSHA, options.MaxFiles, working_dir, ctx);
  if (!collected) return Fail(kKindInternal, collected.error());

  const std::string review_id = text::TrimSpace(options.ReviewID);
  const std::string repo = text::TrimSpace(options.Repo);
  // Only resolved here. The severity is checked by applyBlockingPolicy after the chunks, so a bad
  // value goes unreported when there are none.
  const std::string block_on = cfg.ReviewBlockOn(options.BlockOn);

  auto language = reviewLanguage(cfg, options);
  if (!language) return Fail(kKindConfig, language.error());
  auto checks = reviewChecks(cfg, options);
  if (!checks) return Fail(kKindConfig, checks.error());

  // Everything but the diff text, which enrichment never reads and which
  // can be large.
  diff::CollectResult reviewable{.BaseSHA = collected->BaseSHA,
                                 .HeadSHA = collected->HeadSHA,
                                 .Patch = {},
                                 .Files = {},
                                 .ChangedFiles = collected->ChangedFiles,
                                 .DiffFiles = collected->DiffFiles};
  for (const diff::FileChange& file : collected->Files) {
    if (Reviewable(file)) reviewable.Files.push_back(file);
  }
  // As large as the change, and nothing below reads it.
  std::string().swap(collected->Patch);

  auto enriched = context::EnrichWithWorkingDir(working_dir, reviewable, options.ContextLines, ctx);
  if (!enriched) return Fail(kKindInternal, errors::Wrap(enriched.error(), "enrich diff context"));
  const auto context_files = static_cast<int64_t>(enriched->Files.size());
  std::vector<context::Chunk> chunks =
      context::ChunkByLimits(std::move(enriched->Files), options.MaxPatchChars, options.MaxFilesPerChunk);

  Result result;
  findings::FindingsBundle& bundle = result.Bundle;
  bundle.Version = std::string(findings::kVersion);
  bundle.ReviewID = OrDefault(review_id, kDefaultReviewID);
  bundle.BaseSHA = collected->BaseSHA;
  bundle.HeadSHA = collected->HeadSHA;
  bundle.Language = *language;
  bundle.ReviewChecks = *checks;
  bundle.Files = reviewedFiles(reviewable.Files);
  // Summary drawn from the paths, kept unless the chunks' own summaries leave something after
  // normalizing.
  bundle.ChangeSummary = findings::SemanticChangeSummary(bundle.Files);

  if (!chunks.empty()) {
    const std::string provider = cfg.ProviderID();
    ChunkLoop loop{
        .runtime = runtime,
        .retry = retry,
        .runtime_config =
            RuntimeConfig{
                .ProviderID = provider,
                .Providers = agentconfig::ProvidersWithEnv(cfg.Providers),
                .MCPServers = cfg.MCPServers,
                .WorkingDir = working_dir,
            },
        .common =
            ChunkInput{
                .ReviewID = bundle.ReviewID,
                .Repo = OrDefault(repo, kDefaultRepo),
                .BaseSHA = bundle.BaseSHA,
                .HeadSHA = bundle.HeadSHA,
                .ChunkIndex = 0,
                .ChunkCount = 0,
                .Language = bundle.Language,
                .ReviewChecks = bundle.ReviewChecks,
                .TestSummary = enriched->TestSummary,
                .Files = {},
            },
        .categories = requestedCategories(*checks),
        .provider = provider,
    };
    auto answers = ReviewChunks(ctx, loop, chunks, result.SkippedChunks);
    if (!answers) return errors::Fail(answers.error());
    // A review in which no chunk was reviewed must not pass as a clean one.
    if (result.SkippedChunks.size() == chunks.size()) {
      return Fail(kKindTransient, errors::MakeError<AllChunksSkippedError>(std::move(result.SkippedChunks)));
    }

    std::vector<std::string> summary = normalizeChangeSummary(answers->summary);
    if (!summary.empty()) bundle.ChangeSummary = std::move(summary);
    // Runs over the findings of all chunks together, and before the blocking policy, so that the
    // policy sees only the findings that stay.
    bundle.Findings =
        dedupeAndSortFindings(std::move(answers->found), bundle.ReviewID);
    if (auto blocked = applyBlockingPolicy(bundle, block_on); !blocked) {
      return Fail(kKindConfig, blocked.error());
    }
  }

  // Takes the full list, deletions included; reviewable holds its own copies, so its count below
  // is unaffected.
  result.Files = std::move(collected->Files);
  result.ChangedFiles = collected->ChangedFiles;
  result.DiffFiles = collected->DiffFiles;
  result.ReviewableFiles = static_cast<int64_t>(reviewable.Files.size());
  result.ContextFiles = context_files;
  result.ContextChunks = static_cast<int64_t>(chunks.size());
  result.TestSummary = enriched->TestSummary;
  return result;
}

errors::Result<Result> RunWithRuntime(const callctx::Context& ctx, Runtime* runtime, const config::Config& cfg,
                                      const Options& options) {
  // Built even when a runtime is passed in, so that the choice below can bind a reference to it;
  // it lives until the review has returned.
  AgentRuntime agent_runtime;
  return runWithRetryPolicy(ctx, runtime != nullptr ? *runtime : agent_runtime, cfg, options, chunkRetryPolicy());
}

errors::Result<Result> Run(const callctx::Context& ctx, const config::Config& cfg, const Options& options) {
  return RunWithRuntime(ctx, nullptr, cfg, options);
}

}  // namespace kavenor::reviewer
