// Collect + EnrichWithWorkingDir + ChunkByLimits on a synthetic repository,
// against the floor of the same work done by tools: `git diff` with the
// collector's arguments plus reading the changed files.
//
//   kavenor_bench_collect [runs]
//   kavenor_bench_collect large [MiB]
//
// The second form reviews one generated file of the given size (40 MiB by
// default) end to end through the engine and a scripted ACP agent program,
// and reports the peak resident size above the process's size before the
// review, as a multiple of the file's size.
//
// Every measurement runs in a fresh process of this program so that its
// peak resident size (getrusage) covers that work alone.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/common/timing.hpp"
#include "internal/context/context.hpp"
#include "internal/diff/diff.hpp"
#include "internal/reviewer/reviewer.hpp"
#include "pkg/testutil/test_repo.hpp"
#include "pkg/process/process.hpp"

namespace {

using namespace kavenor;

// Counts the changed files too: 4,800 plain files and 200 changed ones.
constexpr int kFiles = 5000;
constexpr int kChangedFiles = 200;
constexpr int kChangedLines = 2000;
// Over 2,000 lines this puts the edits 100 lines apart, far enough that three lines of diff
// context around each never join two hunks.
constexpr int kHunksPerFile = 20;
constexpr int kPlainLines = 30;
constexpr int kContextLines = 20;  // the configured default

// The remainder spreads the files over 40 directories: index 41 becomes
// src/module01/changed041.cc.
std::string ChangedPath(int i) { return fmt::format("src/module{:02}/changed{:03}.cc", i % 40, i); }
std::string PlainPath(int i) { return fmt::format("lib/part{:02}/plain{:04}.cc", i % 100, i); }

std::string FileText(int lines, int seed, bool edited) {
  std::string text;
  text.reserve(static_cast<size_t>(lines) * 48);
  const int spacing = lines / kHunksPerFile;
  for (int n = 1; n <= lines; ++n) {
    bool changed = edited && n % spacing == spacing / 2;
    fmt::format_to(std::back_inserter(text), "  int value_{}_{} = compute({}, {});{}\n", seed, n, n * 7, seed,
                   changed ? "  // edited" : "");
  }
  return text;
}

// Commits the unedited texts and then rewrites the changed files without committing, so the edits
// exist only in the working tree, where both measured modes look for them.
void BuildRepository(const testutil::Repo& repo) {
  for (int i = 0; i < kFiles - kChangedFiles; ++i) repo.Write(PlainPath(i), FileText(kPlainLines, i, false));
  for (int i = 0; i < kChangedFiles; ++i) repo.Write(ChangedPath(i), FileText(kChangedLines, i, false));
  repo.Commit("base");
  // The seed has to match the one committed above; another seed would alter every line rather than
  // 20.
  for (int i = 0; i < kChangedFiles; ++i) repo.Write(ChangedPath(i), FileText(kChangedLines, i, true));
  repo.Git({"status", "--porcelain"});  // settles the index so that no run pays for it
}

// A high-water mark, in KiB on Linux, that does not fall when memory is freed. RUSAGE_SELF leaves
// out child processes, so the memory of git itself is not counted.
long PeakKilobytes() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One measured run each, printed as "<seconds> <peak KiB> <diff bytes> <bytes read> <chunks>".
int RunOurs(const std::string& root) {
  auto start = bench::Clock::now();
  auto collected = diff::Collect("", "", 0, root);
  bench::Check(collected, "collect");
  auto enriched = context::EnrichWithWorkingDir(root, *collected, kContextLines);
  bench::Check(enriched, "enrich");
  auto chunks = context::ChunkByLimits(std::move(enriched->Files), 0, 0);
  // The clock stops before the checks, which are not part of the measured work.
  double seconds = bench::MillisecondsSince(start) / 1e3;
  size_t spans = 0;
  for (const diff::FileChange& file : collected->Files) spans += file.ChangedLineSpans.size();
  // Expects 200 files and 4,000 spans, one for each edited line. A run that missed some of them
  // would have done less work than the floor, so it fails instead of reporting a time.
  if (collected->Files.size() != kChangedFiles || spans != kChangedFiles * kHunksPerFile || chunks.empty()) {
    std::fprintf(stderr, "unexpected result: %zu files, %zu spans\n", collected->Files.size(), spans);
    return 1;
  }
  // The fourth field is a fixed 0 because this mode does not count the bytes it reads. Spawn scans
  // the first four fields and ignores the chunk count.
  std::printf("%.6f %ld %zu 0 %zu\n", seconds, PeakKilobytes(), collected->Patch.size(), chunks.size());
  return 0;
}

int RunFloor(const std::string& root) {
  // The floor is handed the resolved commit, as the collector hands it to
  // `git diff`; resolving it is the collector's own overhead.
  process::RunOptions rev;
  rev.argv = {"git", "rev-parse", "--verify", "HEAD^{commit}"};
  rev.dir = root;
  auto head_run = process::Run(callctx::Context::Background(), rev);
  if (!head_run || head_run->exit_code != 0) return 1;
  // git ends the hash with a newline, which must not become part of the argument passed to git
  // diff.
  const std::string head = head_run->stdout_text.substr(0, head_run->stdout_text.find('\n'));

  auto start = bench::Clock::now();
  process::RunOptions options;
  // With a single commit given, git diff compares it with the working tree, which is where the
  // edits are.
  options.argv = {"git",           "diff",           "--find-renames",  "--unified=3",  "--no-color",
                  "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/", "--no-relative", head};
  options.dir = root;
  auto run = process::Run(callctx::Context::Background(), options);
  if (!run || run->exit_code != 0) return 1;
  size_t read_bytes = 0;
  std::string buffer;
  // One buffer of 1 MiB serves all the files and their contents are not kept, so the peak reflects
  // mainly the captured diff text.
  for (int i = 0; i < kChangedFiles; ++i) {
    int fd = ::open((root + "/" + ChangedPath(i)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    buffer.resize(1 << 20);
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) read_bytes += static_cast<size_t>(n);
    ::close(fd);
  }
  double seconds = bench::MillisecondsSince(start) / 1e3;
  std::printf("%.6f %ld %zu %zu 0\n", seconds, PeakKilobytes(), run->stdout_text.size(), read_bytes);
  return 0;
}

// A generated source file of about bytes bytes.
std::string GeneratedText(size_t bytes) {
  std::string text;
  text.reserve(bytes + 64);
  // Stops after the line that reaches the target, so the text can run past it by part of a line;
  // the 64 spare bytes reserved above leave room for that.
  for (size_t n = 1; text.size() < bytes; ++n) {
    // The product is a size_t and 08 is only a minimum width, so later entries can print more than
    // eight hex digits.
    fmt::format_to(std::back_inserter(text), "  {{ {}, 0x{:08x}, \"entry_{}\" }},\n", n, n * 2654435761u, n);
  }
  return text;
}

// Every prompt is answered with an empty review.
std::string AgentScenario() {
  // The text is a JSON document inside a string, sent as a single message chunk before the step
  // that ends the prompt. Its one change_summary entry is what RunLargeReview checks for.
  const nlohmann::json chunk = {
      {"notify",
       {{"method", "session/update"},
        {"params",
         {{"sessionId", "sess-1"},
          {"update",
           {{"sessionUpdate", "agent_message_chunk"},
            {"content", {{"type", "text"}, {"text", R"({"change_summary":["Regenerates the table."],"findings":[]})"}}}}}}}}}};
  const nlohmann::json steps = nlohmann::json::array({chunk, {{"result", {{"stopReason", "end_turn"}}}}});
  return nlohmann::json{{"on", {{"session/prompt", nlohmann::json::array({steps})}}}}.dump();
}

// One review of base..head, printed as "<seconds> <KiB before> <peak KiB>".
int RunLargeReview(const std::string& root, const std::string& base, const std::string& head) {
  config::Config cfg;
  cfg.Version = "v1";
  // The provider and policy names have to match the keys put into cfg.Providers and cfg.Policies
  // below.
  cfg.Defaults.Provider = "fake";
  cfg.Defaults.Policy = "default";
  agentconfig::Config provider;
  provider.Type = "generic_acp";
  provider.GenericACP = agentconfig::ACPConfig{.Cmd = {KAVENOR_FAKE_ACP_AGENT, AgentScenario()}};
  cfg.Providers["fake"] = provider;
  cfg.Policies["default"] = config::PolicyConfig{.BlockOn = "high"};
  cfg.Review.Language = "en";
  cfg.Review.Checks = config::DefaultReviewChecks();
  reviewer::Options options;
  options.WorkingDir = root;
  options.BaseSHA = base;
  options.HeadSHA = head;
  options.ContextLines = kContextLines;

  // Read just before the review, since the peak only rises: what the process had used by now is
  // later subtracted from its final peak.
  const long before = PeakKilobytes();
  auto start = bench::Clock::now();
  auto result = reviewer::Run(callctx::Context::Background(), cfg, options);
  bench::Check(result, "review");
  const double seconds = bench::MillisecondsSince(start) / 1e3;
  // The file must reach the agent as one chunk and the scripted summary must come back; otherwise
  // the figures would describe some other amount of work.
  if (result->ContextChunks != 1 || result->Bundle.ChangeSummary.size() != 1) {
    std::fprintf(stderr, "unexpected result: %lld chunks\n", static_cast<long long>(result->ContextChunks));
    return 1;
  }
  std::printf("%.6f %ld %ld\n", seconds, before, PeakKilobytes());
  return 0;
}

// Commits a one-line file and then the generated text, so the review from base to head covers
// nearly every line of it. Each review runs in a child process, which keeps the text held here out
// of its figures. runs must be at least 1, because the largest multiple is taken from the list at
// the end.
int RunLarge(const std::string& self, size_t mib, int runs) {
  testutil::Repo repo;
  const std::string text = GeneratedText(mib << 20);
  repo.Write("gen/table.inc", "  { 0, 0, \"none\" },\n");
  const std::string base = repo.Commit("base");
  repo.Write("gen/table.inc", text);
  const std::string head = repo.Commit("head");
  std::printf("generated file: %.1f MiB, %zu lines\n", static_cast<double>(text.size()) / (1 << 20),
              static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
  std::vector<double> multiples;
  for (int i = 0; i < runs; ++i) {
    process::RunOptions options;
    options.argv = {self, "review-large", repo.root(), base, head};
    auto run = process::Run(callctx::Context::Background(), options);
    if (!run || run->exit_code != 0) bench::Die("review run failed: " + (run ? run->stderr_text : run.error().Text()));
    double seconds = 0;
    long before = 0;
    long peak = 0;
    // The fields follow the order that RunLargeReview prints.
    std::sscanf(run->stdout_text.c_str(), "%lf %ld %ld", &seconds, &before, &peak);
    // Converts KiB to bytes before dividing. A rise of 204,800 KiB on a 40 MiB file is 209,715,200
    // / 41,943,040 = 5.00x.
    const double multiple = static_cast<double>(peak - before) * 1024.0 / static_cast<double>(text.size());
    multiples.push_back(multiple);
    std::printf("review: %8.1f ms   before %6ld KiB   peak %7ld KiB   above before / file size = %.2fx\n",
                seconds * 1e3, before, peak, multiple);
  }
  std::sort(multiples.begin(), multiples.end());
  std::printf("largest: %.2fx (target <= 10x)\n", multiples.back());
  return 0;
}

// The leading four fields of the line that RunOurs and RunFloor print, in the same order.
struct Sample {
  double seconds = 0;
  long peak_kib = 0;
  size_t diff_bytes = 0;
  size_t read_bytes = 0;
};

// Starts this program again with the mode as its first argument, which main passes to RunOurs or
// RunFloor, and scans the line it prints. A failed child ends the whole benchmark through Die.
Sample Spawn(const std::string& self, const std::string& mode, const std::string& root) {
  process::RunOptions options;
  options.argv = {self, mode, root};
  auto run = process::Run(callctx::Context::Background(), options);
  Sample sample;
  if (!run || run->exit_code != 0) {
    bench::Die(mode + " run failed: " + (run ? run->stderr_text : run.error().Text()));
  }
  std::sscanf(run->stdout_text.c_str(), "%lf %ld %zu %zu", &sample.seconds, &sample.peak_kib, &sample.diff_bytes,
              &sample.read_bytes);
  return sample;
}

// Takes a copy, so sorting leaves the caller's list alone. Eleven values give index 5, the middle
// one; an even count gives the upper of the two middle values. The list must not be empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // The child modes come first, so a spawned process does its one measurement and never builds a
  // repository of its own.
  if (argc == 3 && std::string(argv[1]) == "ours") return RunOurs(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "floor") return RunFloor(argv[2]);
  if (argc == 5 && std::string(argv[1]) == "review-large") return RunLargeReview(argv[2], argv[3], argv[4]);
  char self[4096];
  // readlink does not terminate the string, hence the byte held back here and the terminator
  // written below.
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return 1;
  self[length] = '\0';
  if (argc >= 2 && std::string(argv[1]) == "large") {
    // atoi yields 0 for text that is not a number, and max raises that to 1 MiB.
    const size_t mib = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 40;
    return RunLarge(self, mib, 3);
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;

  testutil::Repo repo;
  auto setup_start = bench::Clock::now();
  BuildRepository(repo);
  std::printf("repository: %d files, %d changed files of %d lines with %d hunks each (built in %.1f s)\n", kFiles,
              kChangedFiles, kChangedLines, kHunksPerFile,
              bench::MillisecondsSince(setup_start) / 1e3);

  Spawn(self, "floor", repo.root());  // warm the page cache and git's index
  std::vector<double> ours_times;
  std::vector<double> floor_times;
  long ours_peak = 0;
  long floor_peak = 0;
  Sample floor_sample;
  Sample ours_sample;
  // Alternates the two modes, so a slow spell of the machine tends to fall on both and not on one
  // side of the ratio.
  for (int i = 0; i < runs; ++i) {
    floor_sample = Spawn(self, "floor", repo.root());
    ours_sample = Spawn(self, "ours", repo.root());
    floor_times.push_back(floor_sample.seconds);
    ours_times.push_back(ours_sample.seconds);
    floor_peak = std::max(floor_peak, floor_sample.peak_kib);
    ours_peak = std::max(ours_peak, ours_sample.peak_kib);
  }
  const double ours = Median(ours_times);
  const double floor = Median(floor_times);
  // The last sample is enough: the repository stays the same between runs, so each floor run sees
  // the same diff and the same files.
  const double input_kib = static_cast<double>(floor_sample.diff_bytes + floor_sample.read_bytes) / 1024.0;
  std::printf("runs: %d (medians)\n", runs);
  std::printf("floor (git diff + read files): %8.1f ms   peak %6ld KiB\n", floor * 1e3, floor_peak);
  std::printf("ours  (Collect+Enrich+Chunk):  %8.1f ms   peak %6ld KiB\n", ours * 1e3, ours_peak);
  std::printf("time ratio: %.2fx (target <= 1.30x)\n", ours / floor);
  std::printf("diff text %.0f KiB + files read %.0f KiB = %.0f KiB; peak / that = %.2fx (target < 3x)\n",
              static_cast<double>(floor_sample.diff_bytes) / 1024.0,
              static_cast<double>(floor_sample.read_bytes) / 1024.0, input_kib, static_cast<double>(ours_peak) / input_kib);
  return 0;
}
