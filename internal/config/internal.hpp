// Helpers shared by the files of this package.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.hpp"
#include "pkg/runtime/appconfig/decode.hpp"
#include "pkg/runtime/appconfig/runtime_config.hpp"

namespace kavenor::config {

// Splits at every ",", trims each piece and drops empty ones.
std::vector<std::string> splitCommaList(std::string_view value);

// The checks on the merged settings before decoding; stops at the first
// failure.
errors::Status validateRawSettings(const appconfig::Object& settings);

}  // namespace kavenor::config

namespace kavenor::appconfig {

// How the settings decoder fills the records of the review configuration;
// each names its fields by their configuration keys.
template <>
struct Codec<config::Config> {
  static void Decode(Decoder& d, const Value& v, config::Config& out);
};

}  // namespace kavenor::appconfig
