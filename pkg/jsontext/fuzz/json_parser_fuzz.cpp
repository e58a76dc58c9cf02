// Reads arbitrary text both ways Parse can: whatever the quick way accepts,
// the JSON library's own parser must accept as the same document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/jsontext/jsontext.hpp"
#include "pkg/jsontext/plain_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavenor::jsontext;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  [[maybe_unused]] auto parsed = Parse(text);
  auto plain = ParsePlain(text);
  if (!plain) return 0;
  nlohmann::json expected = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (expected.is_discarded() || expected != *plain || expected.dump() != plain->dump()) __builtin_trap();
  return 0;
}
