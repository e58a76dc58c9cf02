#include "internal/reviewer/reviewer.hpp"

namespace kavenor::reviewer {

// Provider-backed chunk reviews need the agent runtime, which this build
// does not carry yet; saying so as a configuration problem stops the review
// at its first chunk without retries.
ChunkReview AgentRuntime::ReviewChunk(const callctx::Context&, const RuntimeConfig&, const ChunkInput&) {
  return ChunkReview{
      .Output = {},
      .Usage = {},
      .Err = NewError(kKindConfig, errors::New("agent runtime is not available in this build")),
  };
}

}  // namespace kavenor::reviewer
