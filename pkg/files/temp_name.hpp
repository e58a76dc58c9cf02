// Names for the temporary files the atomic writers create beside a target.
#pragma once

#include <string>
#include <string_view>

namespace kavenor::files::detail {

// ".<base>.tmp-<12 hex digits>": hidden, and random enough that concurrent
// writers of one target do not collide; O_EXCL settles the rare clash.
std::string TempNameFor(std::string_view base);

// How many fresh names a writer tries before giving up on EEXIST.
inline constexpr int kTempNameAttempts = 64;

}  // namespace kavenor::files::detail
