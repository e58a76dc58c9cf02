/*
 * Reads token counts from a loosely typed JSON update into usage metadata, and decodes Base64 with
 * empty input treated as an error. Each count passes through countOf to the clampTokenCount
 * overload for its JSON number type, so values beyond 32 bits saturate instead of wrapping.
 */
#include <cmath>
#include <limits>

#include "pkg/digest/digest.hpp"
#include "pkg/runtime/acpagent/updates.hpp"

namespace kavenor::acpagent {
namespace {

constexpr int32_t kMaxCount = std::numeric_limits<int32_t>::max();
constexpr int32_t kMinCount = std::numeric_limits<int32_t>::min();

// Whether value is a JSON number; then its count.
std::optional<int32_t> countOf(const nlohmann::json& value) {
  // Must come before the integer test, which is true for unsigned values too: a count above the
  // int64 range would otherwise be read as negative.
  if (value.is_number_unsigned()) return clampTokenCount(value.get<uint64_t>());
  if (value.is_number_integer()) return clampTokenCount(value.get<int64_t>());
  if (value.is_number_float()) return clampTokenCount(value.get<double>());
  return std::nullopt;
}

}  // namespace

int32_t clampTokenCount(int64_t count) {
  if (count > kMaxCount) return kMaxCount;
  if (count < kMinCount) return kMinCount;
  return static_cast<int32_t>(count);
}

int32_t clampTokenCount(uint64_t count) { return count > uint64_t{kMaxCount} ? kMaxCount : static_cast<int32_t>(count); }

int32_t clampTokenCount(double count) {
  // Converting NaN or an out-of-range double to an integer is undefined, so NaN becomes 0 here and
  // the comparisons below catch infinities.
  if (std::isnan(count)) return 0;
  const double truncated = std::trunc(count);
  if (truncated >= static_cast<double>(kMaxCount)) return kMaxCount;
  if (truncated <= static_cast<double>(kMinCount)) return kMinCount;
  return static_cast<int32_t>(truncated);
}

std::optional<genai::UsageMetadata> mapACPLegacyUsageToUsageMetadata(const nlohmann::json* update) {
  if (update == nullptr || !update->is_object()) return std::nullopt;
  genai::UsageMetadata usage;
  bool any = false;
  // Leaves out untouched when the key is missing or not a number. A reported 0 still sets any,
  // which separates it from no count.
  const auto take = [&](std::string_view key, int32_t& out) {
    auto it = update->find(key);
    if (it == update->end()) return;
    if (auto count = countOf(*it)) {
      out = *count;
      any = true;
    }
  };
  take("inputTokens", usage.PromptTokenCount);
  take("outputTokens", usage.CandidatesTokenCount);
  take("totalTokens", usage.TotalTokenCount);
  take("cachedReadTokens", usage.CachedContentTokenCount);
  if (!any) return std::nullopt;
  return usage;
}

errors::Result<std::string> decodeBase64(std::string_view text) {
  if (text.empty()) return errors::Fail(errors::New("base64 data is empty"));
  return digest::Base64Decode(text);
}

}  // namespace kavenor::acpagent
