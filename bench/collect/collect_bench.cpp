// Collect + EnrichWithWorkingDir + ChunkByLimits on a synthetic repository,
// against the floor of the same work done by tools: `git diff` with the
// collector's arguments plus reading the changed files.
//
//   kavenor_bench_collect [runs]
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

#include "bench/common/timing.hpp"
#include "internal/context/context.hpp"
#include "internal/diff/diff.hpp"
#include "pkg/testutil/test_repo.hpp"
#include "pkg/process/process.hpp"

namespace {

using namespace kavenor;

constexpr int kFiles = 5000;
constexpr int kChangedFiles = 200;
constexpr int kChangedLines = 2000;
constexpr int kHunksPerFile = 20;
constexpr int kPlainLines = 30;
constexpr int kContextLines = 20;  // the configured default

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

void BuildRepository(const testutil::Repo& repo) {
  for (int i = 0; i < kFiles - kChangedFiles; ++i) repo.Write(PlainPath(i), FileText(kPlainLines, i, false));
  for (int i = 0; i < kChangedFiles; ++i) repo.Write(ChangedPath(i), FileText(kChangedLines, i, false));
  repo.Commit("base");
  for (int i = 0; i < kChangedFiles; ++i) repo.Write(ChangedPath(i), FileText(kChangedLines, i, true));
  repo.Git({"status", "--porcelain"});  // settles the index so that no run pays for it
}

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
  double seconds = bench::MillisecondsSince(start) / 1e3;
  size_t spans = 0;
  for (const diff::FileChange& file : collected->Files) spans += file.ChangedLineSpans.size();
  if (collected->Files.size() != kChangedFiles || spans != kChangedFiles * kHunksPerFile || chunks.empty()) {
    std::fprintf(stderr, "unexpected result: %zu files, %zu spans\n", collected->Files.size(), spans);
    return 1;
  }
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
  const std::string head = head_run->stdout_text.substr(0, head_run->stdout_text.find('\n'));

  auto start = bench::Clock::now();
  process::RunOptions options;
  options.argv = {"git",           "diff",           "--find-renames",  "--unified=3",  "--no-color",
                  "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/", "--no-relative", head};
  options.dir = root;
  auto run = process::Run(callctx::Context::Background(), options);
  if (!run || run->exit_code != 0) return 1;
  size_t read_bytes = 0;
  std::string buffer;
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

struct Sample {
  double seconds = 0;
  long peak_kib = 0;
  size_t diff_bytes = 0;
  size_t read_bytes = 0;
};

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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "ours") return RunOurs(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "floor") return RunFloor(argv[2]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;

  char self[4096];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return 1;
  self[length] = '\0';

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
