// The steps of WriteBundle that Normalize and EncodeBundleTo share with it.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "internal/findings/findings.hpp"

namespace kavenor::findings {

// Normalize without the fingerprints: review ids and severities.
void normalizeFields(FindingsBundle& bundle);

// Sets the id of the findings in [begin, end) to their fingerprint; the rest
// of the normalisation must have been done.
void setFingerprints(FindingsBundle& bundle, std::string_view repo, size_t begin, size_t end);

// setFingerprints for every finding, spread over a few threads.
void setAllFingerprints(FindingsBundle& bundle, std::string_view repo);

// Called on an encoding thread with a range of findings just before they are
// encoded; it may change those findings and no others.
using BeforeEncoding = std::function<void(size_t begin, size_t end)>;

// EncodeBundleTo, calling before_encoding (when set) for every finding.
[[nodiscard]] errors::Status encodeBundleTo(const FindingsBundle& bundle,
                                            const std::function<errors::Status(std::string_view)>& write,
                                            const BeforeEncoding& before_encoding);

}  // namespace kavenor::findings
