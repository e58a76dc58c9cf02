// The engine's work on agent answers: 100,000 findings over 2,000 files go
// through validation against the shown spans, de-duplication by
// fingerprint, ordering, blocking and WriteBundle. The floor is SHA-256 of
// the fingerprint payloads alone, built beforehand.
//
//   kavenor_bench_engine [rounds]
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/timing.hpp"
#include "internal/context/context.hpp"
#include "internal/findings/findings.hpp"
#include "internal/reviewer/internal.hpp"
#include "pkg/digest/digest.hpp"
#include "pkg/files/files.hpp"
#include "pkg/text/text.hpp"

namespace {

using namespace kavenor;
using bench::Clock;

// 2,000 files with 50 findings each make the 100,000 findings, and 20 files per chunk make 100
// chunks.
constexpr int kFiles = 2000;
constexpr int kFindingsPerFile = 50;
constexpr int kFilesPerChunk = 20;
constexpr int kSpansPerFile = 10;
constexpr int kSpanLength = 40;  // lines 1-40, 101-140, ...

// Index 41 becomes src/module01/file0041.cc.
std::string PathOf(int file) { return fmt::format("src/module{:02}/file{:04}.cc", file % 40, file); }

// The chunks and answers the agent would have produced: per chunk, its
// files and the findings for them. One finding in 25 repeats an earlier one
// (another case and blanks in path and message), one in 25 lies outside
// every span and one in 50 asks for a category that was not requested.
struct Answer {
  context::Chunk chunk;
  std::vector<reviewer::ChunkFinding> findings;
};

// Everything follows from the file and finding indices, with nothing random. main compares the
// digest of the written bundle with a recorded one, so a change to any value here that reaches the
// bundle changes that digest.
std::vector<Answer> MakeAnswers() {
  const char* severities[] = {"low", "medium", "high", "critical"};
  const char* categories[] = {"security", "correctness", "reliability", "performance", "maintainability", "testing"};
  std::vector<Answer> answers(kFiles / kFilesPerChunk);
  for (int file = 0; file < kFiles; ++file) {
    // Integer division groups the files in runs of 20: file 45 belongs to answer 2.
    Answer& answer = answers[file / kFilesPerChunk];
    context::FileContext context;
    context.Path = PathOf(file);
    for (int s = 0; s < kSpansPerFile; ++s) context.Spans.push_back({s * 100 + 1, s * 100 + kSpanLength});
    answer.chunk.Files.push_back(std::move(context));
    for (int k = 0; k < kFindingsPerFile; ++k) {
      // Numbers the findings across all files: finding 3 of file 2 is 103. The title and message
      // carry this number, which keeps the ordinary findings distinct.
      const int i = file * kFindingsPerFile + k;
      reviewer::ChunkFinding f;
      const char* category = categories[i % 6];
      f.Category = category;
      f.RuleID = fmt::format("{}.rule-{}", category, i % 97);
      f.Severity = severities[i % 4];
      f.Confidence = (i % 100) / 100.0;
      f.Path = PathOf(file);
      // Picks a span by k % 10 and a line within its first 30. For k = 29 that is 900 + 1 + 29 =
      // 930, ending at 934, inside the span 901-940. The end is at most 33 lines past the start of
      // the span, so an ordinary finding stays inside its 40 lines.
      f.StartLine = (k % kSpansPerFile) * 100 + 1 + k % 30;
      f.EndLine = f.StartLine + k % 5;
      f.Title = fmt::format("Possible nil dereference in handler #{}", i);
      f.Message = fmt::format(
          "The value returned by lookup() may be nil when the key is missing; the code dereferences it "
          "without a check, which panics for requests with <unknown> keys & empty bodies (case {}).",
          i);
      f.Evidence = fmt::format("if v := cache[key]; v.ready {{\n\treturn v.data // line {}\n}}", f.StartLine);
      if (i % 3 == 0) f.Suggestion = "Check the value for nil before using it.";
      // Holds for k = 24 and 49, and replaces the finding just built with a copy of the one before
      // it, k = 23 or 48. Neither of those is altered by the branches below, so the copy repeats
      // an ordinary finding. The added blanks and lower case mean that a plain string comparison
      // would not match the two.
      if (k % 25 == 24) {
        f = answer.findings.back();
        f.Path = " " + f.Path + " ";
        f.Message = text::ToLower(f.Message) + "  ";
      } else if (k % 25 == 12) {
        f.StartLine = 50, f.EndLine = 52;  // between two spans
      } else if (k % 50 == 7) {
        // Holds only for k = 7, so once per file, and cannot coincide with the two cases above.
        f.Category = "style", f.RuleID = "style.naming";
      }
      answer.findings.push_back(std::move(f));
    }
  }
  return answers;
}

// Times in milliseconds. total is measured from the start of the first stage and not summed, so it
// also includes the small steps between the stages.
struct Round {
  double validate = 0, dedupe = 0, block = 0, write = 0, total = 0;
  size_t kept = 0;
};

// Runs the stages in the order they depend on each other: validation yields the findings,
// de-duplication fills the bundle, blocking marks it and WriteBundle stores it. inputs[c] must
// describe the same chunk as answers[c].
Round RunEngine(const std::vector<Answer>& answers, const std::vector<reviewer::ChunkInput>& inputs,
                const std::string& out_path) {
  constexpr std::string_view kRepo = "acme/app";
  constexpr std::string_view kHead = "9fceb02d0ae598e95dc970b74767f19372d61af8";
  const reviewer::CategorySet categories = reviewer::requestedCategories({"bugs", "performance", "best-practices"});
  // The engine owns the decoded answers it validates; copying them is not
  // part of its work.
  std::vector<std::vector<reviewer::ChunkFinding>> decoded;
  // validateChunkFindings is handed its list by move, so each round needs fresh copies. They are
  // made before the clock starts, and answers stays intact for the next round.
  for (const Answer& answer : answers) decoded.push_back(answer.findings);
  Round round;
  const auto start = Clock::now();

  std::vector<findings::Finding> found;
  // Room for every finding sent, so the validation time includes no regrowth of this list.
  found.reserve(static_cast<size_t>(kFiles) * kFindingsPerFile);
  for (size_t c = 0; c < answers.size(); ++c) {
    auto accepted = reviewer::validateChunkFindings(std::move(decoded[c]), inputs[c].Files, "codex", categories);
    std::move(accepted.begin(), accepted.end(), std::back_inserter(found));
  }
  round.validate = bench::MillisecondsSince(start);

  auto t = Clock::now();
  findings::FindingsBundle bundle;
  bundle.Version = "v1";
  bundle.ReviewID = "review-42";
  bundle.BaseSHA = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  bundle.HeadSHA = std::string(kHead);
  bundle.Language = "en";
  bundle.ReviewChecks = {"bugs", "performance", "best-practices"};
  // ReviewID has to be set by now, since it is passed to the de-duplication; found is given up
  // here.
  bundle.Findings = reviewer::dedupeAndSortFindings(std::move(found), bundle.ReviewID);
  round.dedupe = bench::MillisecondsSince(t);

  t = Clock::now();
  // Works on the findings in the bundle, so it has to follow the de-duplication and come before
  // the write.
  bench::Check(reviewer::applyBlockingPolicy(bundle, "high"), "blocking");
  round.block = bench::MillisecondsSince(t);

  t = Clock::now();
  bench::Check(findings::WriteBundle(out_path, kRepo, bundle), "write");
  round.write = bench::MillisecondsSince(t);
  round.total = bench::MillisecondsSince(start);
  // Counted after the last clock reading.
  round.kept = bundle.Findings.size();
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  // At least one round has to run, since the checks and figures below need a bundle on disk.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::vector<Answer> answers = MakeAnswers();
  // Built once and in the order of answers, because RunEngine pairs the two lists by index.
  std::vector<reviewer::ChunkInput> inputs;
  for (size_t c = 0; c < answers.size(); ++c) {
    inputs.push_back(reviewer::chunkInputFromContext({}, answers[c].chunk, static_cast<int64_t>(c),
                                                     static_cast<int64_t>(answers.size())));
  }

  // The floor's payloads: one per finding the agent sent, as the engine
  // hashes each once before the duplicates are known.
  std::vector<std::string> payloads;
  // The same findings as structs, for timing Fingerprint next to the bare hashing of the payloads.
  std::vector<findings::Finding> as_found;
  for (const Answer& answer : answers) {
    for (const reviewer::ChunkFinding& f : answer.findings) {
      findings::Finding finding{.ID = "",
                                .ReviewID = "review-42",
                                .RuleID = f.RuleID,
                                .Category = f.Category,
                                .Severity = f.Severity,
                                .Confidence = f.Confidence,
                                .Path = f.Path,
                                .StartLine = f.StartLine,
                                .EndLine = f.EndLine,
                                .Title = f.Title,
                                .Message = f.Message,
                                .Evidence = f.Evidence,
                                .Suggestion = f.Suggestion,
                                .Blocking = false,
                                .Provider = "codex"};
      // emplace_back appends an empty string and returns a reference to it, which the call then
      // fills. This has to happen before finding is moved away below.
      findings::AppendFingerprintPayload(payloads.emplace_back(), "acme/app",
                                         "9fceb02d0ae598e95dc970b74767f19372d61af8", finding);
      as_found.push_back(std::move(finding));
    }
  }
  size_t payload_bytes = 0;
  for (const std::string& p : payloads) payload_bytes += p.size();

  char dir_template[] = "/tmp/kavenor-engine-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const std::string out_path = std::string(dir_template) + "/findings.json";

  double best_floor = 1e9;
  double best_fingerprints = 1e9;
  Round best;
  // A start value above any real total, so the first round always replaces it.
  best.total = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    size_t sink = 0;
    // Adds the first character of each digest so that the hashing has a visible use. A hex digit
    // has a nonzero character code, so the sum is positive once there is a payload.
    for (const std::string& p : payloads) sink += digest::Sha256Hex(p)[0];
    best_floor = std::min(best_floor, bench::MillisecondsSince(start));
    const auto fingerprints_start = Clock::now();
    for (const findings::Finding& f : as_found) {
      sink += findings::Fingerprint("acme/app", "9fceb02d0ae598e95dc970b74767f19372d61af8", f)[0];
    }
    best_fingerprints = std::min(best_fingerprints, bench::MillisecondsSince(fingerprints_start));
    if (sink == 0) std::puts("");

    Round round = RunEngine(answers, inputs, out_path);
    // Keeps the whole round with the lowest total, not the lowest time of each stage, so the stage
    // figures printed below belong to one run and fit its total.
    if (round.total < best.total) best = round;
  }
  // Each round overwrites the same path, so this is the size of the last round's bundle. It has to
  // be read before the directory is removed.
  const auto size = std::filesystem::file_size(out_path);
  // The bundle as the encoder wrote it before it streamed to the file and
  // before the engine stopped fingerprinting for de-duplication.
  constexpr std::string_view kBundleDigest = "9578b1e6eb4a2f091baf42d7582974c7ab9ecd6dc665c31a5aaca10745d069ef";
  const std::string bundle_digest = digest::Sha256Hex(files::ReadFile(out_path).value_or(""));
  // A fast run with different output is no valid result, so a mismatch ends the program before any
  // figures are printed. The directory is removed only after this point, which leaves the
  // differing bundle on disk for comparison.
  if (bundle_digest != kBundleDigest) {
    std::fprintf(stderr, "bundle differs from the recorded one: sha256 %s\n", bundle_digest.c_str());
    return 1;
  }
  std::filesystem::remove_all(dir_template);

  // The number sent is the number of payloads, duplicates and rejected findings included; the
  // number kept is what remained in the bundle after validation and de-duplication.
  std::printf("findings sent %zu, kept %zu, payloads %.1f MiB, bundle %.1f MiB\n", payloads.size(), best.kept,
              payload_bytes / 1048576.0, size / 1048576.0);
  std::printf("floor: SHA-256 of the payloads   %8.1f ms\n", best_floor);
  std::printf("Fingerprint of every finding sent %8.1f ms\n", best_fingerprints);
  std::printf("ours: total                      %8.1f ms (%.2fx the floor)\n", best.total,
              best.total / best_floor);
  std::printf("  validate                       %8.1f ms\n", best.validate);
  std::printf("  dedupe and sort                %8.1f ms\n", best.dedupe);
  std::printf("  blocking                       %8.1f ms\n", best.block);
  std::printf("  WriteBundle                    %8.1f ms\n", best.write);
  return 0;
}
