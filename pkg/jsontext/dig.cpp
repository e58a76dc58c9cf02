/*
 * Walks a parsed document by a run-time list of keys and turns the value found into text, with
 * null standing for no value throughout.
 */
#include <cmath>

#include "pkg/jsontext/jsontext.hpp"

namespace kavenor::jsontext {

const nlohmann::json* Dig(const nlohmann::json& object, std::span<const std::string_view> path) {
  const nlohmann::json* value = &object;
  for (std::string_view key : path) {
    // The braces choose the initializer_list overload; a span here would call this function again
    // without end.
    value = Dig(*value, {key});
    if (value == nullptr) break;
  }
  return value;
}

std::string ScalarText(const nlohmann::json* value) {
  if (value == nullptr) return {};
  if (value->is_string()) return value->get<std::string>();
  // Must precede the integer test, which also holds for unsigned values.
  if (value->is_number_unsigned()) return std::to_string(value->get<uint64_t>());
  if (value->is_number_integer()) return std::to_string(value->get<int64_t>());
  if (value->is_number_float()) {
    const double truncated = std::trunc(value->get<double>());
    // Casting a double outside int64 is undefined, so the bounds stay just inside; NaN fails both
    // comparisons.
    if (truncated >= -9.2e18 && truncated <= 9.2e18) return std::to_string(static_cast<int64_t>(truncated));
  }
  return {};
}

}  // namespace kavenor::jsontext
