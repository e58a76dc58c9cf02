// Text-to-value parsers with the syntax configuration values use: integers
// in base 10 or with a base prefix, booleans, and durations with units.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "pkg/errors/errors.hpp"

namespace kavenor::appconfig {

// A signed 64-bit integer. Base 10 accepts an optional sign and decimal
// digits. Base 0 also accepts the prefixes 0x, 0o, 0b (any case), a leading
// 0 for octal, and "_" between digits. Errors read
// `parsing "x": invalid syntax` or `parsing "x": value out of range`.
errors::Result<int64_t> ParseInt(std::string_view text, int base);

// 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False.
errors::Result<bool> ParseBool(std::string_view text);

// A signed sequence of decimal numbers, each with an optional fraction and
// a unit (ns, us, µs, μs, ms, s, m, h), such as "90s", "1m30s", "-1.5h";
// "0" needs no unit.
errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace kavenor::appconfig
