// Spreading independent pieces of work over a few threads without giving up
// a deterministic result: every piece writes only its own slot, and whatever
// is combined is combined in index order on the calling thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "pkg/errors/errors.hpp"

namespace kavenor::parallel {

// No more threads than this are started for one job: past it, the work here
// is bound by memory rather than by the processor.
inline constexpr size_t kMaxThreads = 4;

// The threads worth using for items pieces of work when a thread should get
// at least min_per_thread of them: 1 for small inputs or a machine with a
// single processor, never more than the processors or kMaxThreads.
size_t ThreadsFor(size_t items, size_t min_per_thread);

// Calls work(begin, end) for consecutive ranges that together cover
// [0, count), one range per thread, and returns when every call has
// returned. The calling thread takes the first range; threads <= 1 (or a
// count below 2) runs everything inline as work(0, count).
void ForRanges(size_t count, size_t threads, const std::function<void(size_t begin, size_t end)>& work);

// How many pieces per worker thread ProduceInOrder holds at most.
inline constexpr size_t kPiecesAheadPerThread = 8;

// Produces the pieces 0..count-1 on up to threads worker threads, each into a
// cleared buffer, and hands them to consume on the calling thread strictly in
// index order, as soon as the next one is ready. At most
// kPiecesAheadPerThread pieces per thread are held at a time, so memory stays
// bounded whatever count is. The
// first failure of consume stops the work (pieces already started are
// finished, later ones are not produced) and is returned. threads <= 1 runs
// everything inline, producing each piece just before it is consumed.
[[nodiscard]] errors::Status ProduceInOrder(size_t count, size_t threads,
                                            const std::function<void(size_t index, std::string& piece)>& produce,
                                            const std::function<errors::Status(size_t index, std::string_view piece)>& consume);

}  // namespace kavenor::parallel
