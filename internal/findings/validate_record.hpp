// The checks Validate applies to one record, for the reader that validates
// records as it decodes them.
#pragma once

#include "internal/findings/findings.hpp"

namespace kavenor::findings {

errors::Status ValidateFile(const ReviewedFile& file);
errors::Status ValidateFinding(const Finding& finding);

}  // namespace kavenor::findings
