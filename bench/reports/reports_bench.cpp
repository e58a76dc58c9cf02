// Renders the Markdown summary, the SARIF report and the Code Quality report
// for a bundle of 100,000 findings and sets each against WriteBundle of the
// same bundle (normalise, validate, encode, write the file).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "bench/common/synthetic_findings.hpp"
#include "bench/common/timing.hpp"
#include "internal/codequality/codequality.hpp"
#include "internal/findings/findings.hpp"
#include "internal/markdown/markdown.hpp"
#include "internal/sarif/sarif.hpp"

namespace {

using kavenor::bench::BestOf;
using kavenor::bench::Check;
using kavenor::findings::Finding;
using kavenor::findings::FindingsBundle;

constexpr int kFindings = 100000;
constexpr int kFiles = 2000;
constexpr int kRounds = 5;
constexpr const char* kRepo = "acme/widgets";

// 2,000 reviewed files with 50 findings each, every category and severity,
// several findings per rule id and per line, so the summary sorts, groups
// and counts in earnest.
FindingsBundle MakeBundle() {
  FindingsBundle bundle;
  bundle.ReviewID = "review-2024-06-01-0001";
  bundle.BaseSHA = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  bundle.HeadSHA = "9fceb02d0ae598e95dc970b74767f19372d61af8";
  bundle.Language = "en";
  bundle.ReviewChecks = {"bugs", "performance", "best-practices"};
  const char* categories[] = {"security",        "correctness", "reliability", "performance",
                              "maintainability", "testing",     "style"};
  for (int i = 0; i < kFiles; ++i) {
    bundle.Files.push_back({fmt::format("internal/package{}/file_{}.go", i % 50, i), "modified"});
  }
  bundle.Findings.reserve(kFindings);
  // Reverse order, so the summary's sort has real work to do.
  for (int i = kFindings - 1; i >= 0; --i) {
    bundle.Findings.push_back(
        kavenor::bench::SyntheticFinding(i, categories[i % 7], bundle.Files[static_cast<size_t>(i % kFiles)].Path,
                                         i % 300 + 1));
  }
  return bundle;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/kavenor-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const std::string path = (dir / "findings.json").string();

  FindingsBundle bundle = MakeBundle();
  Check(kavenor::findings::WriteBundle(path, kRepo, bundle), "write");  // sets the ids the reports carry

  size_t markdown_bytes = 0;
  size_t sarif_bytes = 0;
  size_t quality_bytes = 0;
  const double write_ms = BestOf(kRounds, [&] { Check(kavenor::findings::WriteBundle(path, kRepo, bundle), "write"); });
  const double markdown_ms = BestOf(kRounds, [&] { markdown_bytes = kavenor::markdown::RenderSummary(bundle).size(); });
  const double sarif_ms = BestOf(kRounds, [&] { sarif_bytes = Check(kavenor::sarif::ToJSON(bundle), "sarif").size(); });
  const double quality_ms =
      BestOf(kRounds, [&] { quality_bytes = Check(kavenor::codequality::ToJSON(kRepo, bundle), "code quality").size(); });

  std::printf("bundle: %d findings in %d files, %.1f MiB on disk\n", kFindings, kFiles,
              static_cast<double>(std::filesystem::file_size(path)) / 1048576.0);
  std::printf("WriteBundle (normalise+validate+encode+file)  %8.1f ms\n", write_ms);
  std::printf("markdown RenderSummary   %5.1f MiB  %8.1f ms  %.2fx of WriteBundle\n", markdown_bytes / 1048576.0,
              markdown_ms, markdown_ms / write_ms);
  std::printf("sarif ToJSON             %5.1f MiB  %8.1f ms  %.2fx of WriteBundle\n", sarif_bytes / 1048576.0, sarif_ms,
              sarif_ms / write_ms);
  std::printf("codequality ToJSON       %5.1f MiB  %8.1f ms  %.2fx of WriteBundle\n", quality_bytes / 1048576.0,
              quality_ms, quality_ms / write_ms);
  std::filesystem::remove_all(dir);
  return 0;
}
