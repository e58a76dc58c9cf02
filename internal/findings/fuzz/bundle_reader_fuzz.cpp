// Reads arbitrary text as a bundle file the way ReadBundle does, and checks
// that every bundle it accepts is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/findings/decode.hpp"
#include "internal/findings/findings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavenor::findings;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  [[maybe_unused]] auto loose = DecodeBundle(text);
  auto bundle = decodeBundle(text, RecordChecks::kValidate);
  if (!bundle) return 0;
  auto encoded = EncodeBundle(*bundle);
  if (!encoded) __builtin_trap();  // JSON text holds no NaN or infinity
  auto again = decodeBundle(*encoded, RecordChecks::kValidate);
  if (!again || !(*again == *bundle)) __builtin_trap();
  return 0;
}
