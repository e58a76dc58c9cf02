// The message an agent receives for one chunk of a change and the answer it
// gives back. Their JSON keys are the contract with every provider: changing
// one breaks every agent prompt and schema at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.hpp"

namespace kavenor::reviewer {

struct ChunkSpan {
  int64_t Start = 0;  // "start"
  int64_t End = 0;    // "end"

  friend bool operator==(const ChunkSpan&, const ChunkSpan&) = default;
};

struct ChunkFile {
  std::string Path;              // "path"
  std::string Signature;         // "signature"
  std::string Snippet;           // "snippet"
  std::vector<ChunkSpan> Spans;  // "spans"

  friend bool operator==(const ChunkFile&, const ChunkFile&) = default;
};

struct ChunkInput {
  std::string ReviewID;                   // "review_id"
  std::string Repo;                       // "repo"
  std::string BaseSHA;                    // "base_sha"
  std::string HeadSHA;                    // "head_sha"
  int64_t ChunkIndex = 0;                 // "chunk_index"
  int64_t ChunkCount = 0;                 // "chunk_count"
  std::string Language;                   // "language"
  std::vector<std::string> ReviewChecks;  // "review_checks"
  std::string TestSummary;                // "test_summary"
  std::vector<ChunkFile> Files;           // "files"

  friend bool operator==(const ChunkInput&, const ChunkInput&) = default;
};

struct ChunkFinding {
  std::string RuleID;      // "rule_id"
  std::string Category;    // "category"
  std::string Severity;    // "severity"
  double Confidence = 0;   // "confidence"
  std::string Path;        // "path"
  int64_t StartLine = 0;   // "start_line"
  int64_t EndLine = 0;     // "end_line"
  std::string Title;       // "title"
  std::string Message;     // "message"
  std::string Evidence;    // "evidence"
  std::string Suggestion;  // "suggestion"

  friend bool operator==(const ChunkFinding&, const ChunkFinding&) = default;
};

struct ChunkOutput {
  std::vector<std::string> ChangeSummary;  // "change_summary"
  std::vector<ChunkFinding> Findings;      // "findings"

  friend bool operator==(const ChunkOutput&, const ChunkOutput&) = default;
};

// Compact JSON with every key present, in field order, escaped the way all
// JSON of the system is (so "<" in a snippet travels as "\u003c").
std::string EncodeChunkInput(const ChunkInput& input);

// Reads an agent's answer: keys match without regard to case, unknown keys
// are ignored, missing or null keys leave fields empty; a value of the
// wrong type fails.
errors::Result<ChunkOutput> DecodeChunkOutput(std::string_view text);

}  // namespace kavenor::reviewer
