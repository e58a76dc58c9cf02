// Digests and encodings backed by OpenSSL.
#pragma once

#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"

namespace kavenor::digest {

// SHA-256 / SHA-1 of the bytes, as lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);
std::string Sha1Hex(std::string_view data);

// Standard Base64 with padding.
std::string Base64Encode(std::string_view data);
errors::Result<std::string> Base64Decode(std::string_view text);

}  // namespace kavenor::digest
