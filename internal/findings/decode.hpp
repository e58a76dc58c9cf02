// The bundle reader's decoder, shared by DecodeBundle and ReadBundle.
#pragma once

#include <string_view>

#include "internal/findings/findings.hpp"

namespace kavenor::findings {

enum class RecordChecks {
  kNone,      // keep every record as decoded
  kValidate,  // validate records as they are decoded and keep none past the
              // first invalid one; the result is also validated whole
};

// Decodes bundle text as it is read, without a document tree. With
// kValidate an empty version becomes kVersion and the result is what
// ReadBundle returns: the error of the first failing step, with Validate's
// order among validation errors.
errors::Result<FindingsBundle> decodeBundle(std::string_view text, RecordChecks checks);

}  // namespace kavenor::findings
