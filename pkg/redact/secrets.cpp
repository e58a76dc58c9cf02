/*
 * Finds secret values in text and replaces them, and keeps the set they come from. A published set
 * is never changed: add copies it under the lock and swaps the pointer, while readers take a
 * snapshot and search it without the lock. Redact and TakeSettled both mask through RedactValues,
 * which cuts the text along the merged spans from Occurrences.
 */
#include <algorithm>
#include <utility>

#include "pkg/redact/redact.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::redact {
namespace {

using Span = std::pair<size_t, size_t>;

// Every occurrence of every value, merged where they overlap or touch.
std::vector<Span> Occurrences(std::string_view text, const std::vector<std::string>& values) {
  std::vector<Span> spans;
  for (const std::string& value : values) {
    // RedactValues can be given values that never went through add, so the length is checked here
    // too; this also keeps out the empty value, which find would match at every position.
    if (value.size() < kMinSecretBytes) continue;
    // Steps by one byte, not by the value's length: abcabc in abcabcabc is found at 0 and 3, and
    // the merged span 0 to 9 leaves no tail showing.
    for (size_t pos = text.find(value); pos != std::string_view::npos; pos = text.find(value, pos + 1)) {
      spans.emplace_back(pos, pos + value.size());
    }
  }
  std::sort(spans.begin(), spans.end());
  std::vector<Span> merged;
  for (const Span& span : spans) {
    if (!merged.empty() && span.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, span.second);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

void Insert(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) != list.end()) return;
  // Longest first, so that a value inside another never shortens its mask.
  auto at = std::find_if(list.begin(), list.end(), [&](const std::string& v) { return v.size() < value.size(); });
  list.insert(at, std::move(value));
}

}  // namespace

std::string RedactValues(std::string_view text, const std::vector<std::string>& values) {
  std::string out;
  size_t copied = 0;
  for (const auto& [begin, end] : Occurrences(text, values)) {
    out.append(text.substr(copied, begin - copied));
    out += kMask;
    copied = end;
  }
  // Spans are never empty, so 0 means that nothing was found.
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::shared_ptr<const Secrets::Values> Secrets::snapshot() const {
  std::lock_guard lock(mu_);
  return values_;
}

void Secrets::add(const std::vector<std::string>& values, bool withhold) {
  std::lock_guard lock(mu_);
  auto next = std::make_shared<Values>(*values_);
  for (const std::string& value : values) {
    std::string trimmed = text::TrimSpace(value);
    if (trimmed.size() < kMinSecretBytes) continue;
    if (withhold) Insert(next->withheld, trimmed);
    Insert(next->hidden, std::move(trimmed));
  }
  values_ = std::move(next);
}

void Secrets::Hide(const std::vector<std::string>& values) { add(values, false); }

void Secrets::Withhold(const std::vector<std::string>& values) { add(values, true); }

std::string Secrets::Redact(std::string_view text) const { return RedactValues(text, snapshot()->hidden); }

std::string Secrets::TakeSettled(std::string& pending) const {
  // Holds the snapshot for the whole call: a Hide() on another thread
  // replaces the set and would free the one being read.
  const std::shared_ptr<const Values> values = snapshot();
  const std::vector<std::string>& hidden = values->hidden;
  size_t open = 0;
  for (const std::string& value : hidden) {
    // Starts at most one byte short of the value, since a complete one needs no later text; add
    // keeps only values of six bytes or more, so the subtraction cannot wrap.
    for (size_t n = std::min(value.size() - 1, pending.size()); n > open; --n) {
      if (pending.ends_with(std::string_view(value).substr(0, n))) {
        open = n;
        break;
      }
    }
  }
  size_t cut = pending.size() - open;
  // An occurrence reaching into the open end is held back whole.
  for (const auto& [begin, end] : Occurrences(pending, hidden)) {
    // With abcdef and efghij in the set, a pending abcdef has the open end ef and a cut at 4; the
    // cut moves to 0, or abcd would go out bare.
    if (begin < cut && cut < end) cut = begin;
  }
  std::string settled = RedactValues(std::string_view(pending).substr(0, cut), hidden);
  pending.erase(0, cut);
  return settled;
}

std::vector<std::string> Secrets::Withheld() const { return snapshot()->withheld; }

bool Secrets::Empty() const { return snapshot()->hidden.empty(); }

}  // namespace kavenor::redact
