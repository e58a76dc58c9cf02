// The contract between kavenor and every provider: the JSON Schemas of the
// chunk message and of the answer, and the instruction every review agent
// works under. Agents are prompted with these texts byte for byte, so any
// change alters what every provider sees.
#pragma once

#include <string_view>

namespace kavenor::reviewer {

extern const std::string_view kChunkInputSchema;
extern const std::string_view kChunkOutputSchema;
extern const std::string_view kReviewInstruction;

}  // namespace kavenor::reviewer
