// Writes and reads a bundle of 100,000 findings and sets the times against
// nlohmann-json serialising the same document with dump() and parsing the
// same text with parse().
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/common/synthetic_findings.hpp"
#include "bench/common/timing.hpp"
#include "internal/findings/findings.hpp"
#include "pkg/files/files.hpp"

namespace {

using kavenor::bench::BestOf;
using kavenor::bench::Check;
using kavenor::findings::Finding;
using kavenor::findings::FindingsBundle;

// BestOf keeps the fastest of kRounds runs, so a round slowed by other load on the machine does
// not reach the figures.
constexpr int kFindings = 100000;
constexpr int kRounds = 5;

FindingsBundle MakeBundle() {
  FindingsBundle bundle;
  bundle.ReviewID = "review-2024-06-01-0001";
  bundle.BaseSHA = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  bundle.HeadSHA = "9fceb02d0ae598e95dc970b74767f19372d61af8";
  bundle.Language = "en";
  bundle.ReviewChecks = {"bugs", "performance", "best-practices"};
  bundle.ChangeSummary = {"Updated Kavenor implementation files."};
  const char* categories[] = {"security", "correctness", "reliability", "performance"};
  bundle.Findings.reserve(kFindings);
  for (int i = 0; i < kFindings; ++i) {
    std::string path = fmt::format("internal/package{}/file_{}.go", i % 50, i);
    bundle.Findings.push_back(kavenor::bench::SyntheticFinding(i, categories[i % 4], std::move(path), i % 900 + 1));
  }
  return bundle;
}

// Builds the tree that dump() is timed on. ordered_json keeps keys in insertion order, so the
// assignments below fix the order of the output.
nlohmann::ordered_json ToDocument(const FindingsBundle& bundle) {
  nlohmann::ordered_json doc;
  doc["version"] = "v1";
  doc["review_id"] = bundle.ReviewID;
  doc["base_sha"] = bundle.BaseSHA;
  doc["head_sha"] = bundle.HeadSHA;
  doc["language"] = bundle.Language;
  doc["review_checks"] = bundle.ReviewChecks;
  doc["change_summary"] = bundle.ChangeSummary;
  // list refers to an element inside doc, and ordered_json stores its members in a vector. Adding
  // another key to doc while list is in use could move that element and leave the reference
  // dangling.
  auto& list = doc["findings"] = nlohmann::ordered_json::array();
  for (const Finding& f : bundle.Findings) {
    nlohmann::ordered_json item;
    item["id"] = f.ID;
    item["review_id"] = f.ReviewID;
    item["rule_id"] = f.RuleID;
    item["category"] = f.Category;
    item["severity"] = f.Severity;
    item["confidence"] = f.Confidence;
    item["path"] = f.Path;
    item["start_line"] = f.StartLine;
    item["end_line"] = f.EndLine;
    item["title"] = f.Title;
    item["message"] = f.Message;
    item["evidence"] = f.Evidence;
    // The key is left out when there is no suggestion. SyntheticFinding sets one only for indices
    // divisible by 3.
    if (!f.Suggestion.empty()) item["suggestion"] = f.Suggestion;
    item["blocking"] = f.Blocking;
    item["provider"] = f.Provider;
    list.push_back(std::move(item));
  }
  return doc;
}

}  // namespace

int main() {
  // mkdtemp replaces the X characters in place, so the template has to be a writable array.
  char pattern[] = "/tmp/kavenor-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const std::string path = (dir / "findings.json").string();

  FindingsBundle bundle = MakeBundle();
  // This untimed write creates the file that text is read from, so the decode and parse figures
  // all work on the bytes WriteBundle produced.
  Check(kavenor::findings::WriteBundle(path, "acme/widgets", bundle), "write");
  const nlohmann::ordered_json document = ToDocument(bundle);
  const std::string text = *kavenor::files::ReadFile(path);

  // Collects sizes from the timed calls so that their results are used; the exit status depends on
  // it.
  size_t sink = 0;
  const double write_ms = BestOf(kRounds, [&] { Check(kavenor::findings::WriteBundle(path, "acme/widgets", bundle), "write"); });
  const double normalize_ms = BestOf(kRounds, [&] { kavenor::findings::Normalize(bundle, "acme/widgets"); });
  const double encode_ms = BestOf(kRounds, [&] { sink += kavenor::findings::EncodeBundle(bundle)->size(); });
  // Writes the finished text with no encoding, and leaves the same content in place for the
  // ReadBundle rounds that follow.
  const double file_ms = BestOf(kRounds, [&] { Check(kavenor::files::WriteFileAtomic(path, text), "write file"); });
  const double dump_ms = BestOf(kRounds, [&] { sink += document.dump(2).size(); });
  // The bundle read is destroyed when the lambda returns, so freeing it counts towards the time.
  const double read_ms = BestOf(kRounds, [&] {
    auto read = kavenor::findings::ReadBundle(path);
    sink += Check(read, "read").Findings.size();
  });
  const double decode_ms = BestOf(kRounds, [&] { sink += kavenor::findings::DecodeBundle(text)->Findings.size(); });
  // size() of an object counts its top-level keys, not the findings; here it only keeps the result
  // in use.
  const double parse_ms = BestOf(kRounds, [&] { sink += nlohmann::json::parse(text).size(); });

  std::printf("bundle: %d findings, %.1f MiB\n", kFindings, text.size() / 1048576.0);
  // A ratio above 1 means slower than the library: 300 ms against a dump() of 200 ms prints 1.50x.
  std::printf("write  WriteBundle (normalise+validate+encode+file) %8.1f ms  %.2fx of dump()\n", write_ms,
              write_ms / dump_ms);
  std::printf("       Normalize (ids: 2 SHA-256 per finding)      %8.1f ms\n", normalize_ms);
  std::printf("       EncodeBundle (text only)                    %8.1f ms  %.2fx of dump()\n", encode_ms,
              encode_ms / dump_ms);
  std::printf("       WriteFileAtomic (write, fsync, rename)      %8.1f ms\n", file_ms);
  std::printf("       nlohmann dump(2)                            %8.1f ms\n", dump_ms);
  std::printf("read   ReadBundle (file+parse+decode+validate)     %8.1f ms  %.2fx of parse()\n", read_ms,
              read_ms / parse_ms);
  std::printf("       DecodeBundle (text in memory)               %8.1f ms  %.2fx of parse()\n", decode_ms,
              decode_ms / parse_ms);
  std::printf("       nlohmann parse                              %8.1f ms\n", parse_ms);
  std::filesystem::remove_all(dir);
  return sink == 0;
}
