#include "pkg/jsontext/jsontext.hpp"

namespace kavenor::jsontext {

const nlohmann::json* Dig(const nlohmann::json& object, std::span<const std::string_view> path) {
  const nlohmann::json* value = &object;
  for (std::string_view key : path) {
    value = Dig(*value, {key});
    if (value == nullptr) break;
  }
  return value;
}

}  // namespace kavenor::jsontext
