/*
 * Runs the thread-count choice, the range splitting and the ordered production with callbacks that
 * record what they saw, then checks the records once the call has returned. By then the helper
 * threads have been joined, so the final reads need no lock. While work is running, counters that
 * workers touch are atomic, and plain vectors are written either at separate indexes or by the
 * calling thread alone. Several tests use one thread as well as more, because the inline path is
 * separate code that must give the same result.
 */
#include "pkg/parallel/parallel.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kavenor::parallel {
namespace {

TEST(ThreadsForTest, SmallInputsStayOnOneThreadAndLargeOnesAreCapped) {
  EXPECT_EQ(ThreadsFor(0, 100), 1u);
  EXPECT_EQ(ThreadsFor(199, 100), 1u);
  // A minimum of 0 counts as 1, so five items ask for five threads and the cap or the processor
  // count decides. hardware_concurrency may return 0, hence the floor of 1.
  EXPECT_EQ(ThreadsFor(5, 0), std::min<size_t>({5, kMaxThreads, std::max(1u, std::thread::hardware_concurrency())}));
  const size_t many = ThreadsFor(1'000'000, 1);
  EXPECT_GE(many, 1u);
  EXPECT_LE(many, kMaxThreads);
}

TEST(ForRangesTest, EveryIndexIsVisitedExactlyOnce) {
  struct Case {
    size_t count;
    size_t threads;
  };
  // Three items on four threads use only three; 10 on 3 splits at 0, 3, 6 and 10, the last range
  // taking the remainder. A count of 0 still makes one call, with an empty range.
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{3, 4}, Case{10, 1}, Case{10, 3}, Case{1001, 4}}) {
    std::vector<int> visits(c.count, 0);
    std::atomic<size_t> calls = 0;
    ForRanges(c.count, c.threads, [&](size_t begin, size_t end) {
      ++calls;
      ASSERT_LE(begin, end);
      ASSERT_LE(end, c.count);
      for (size_t i = begin; i < end; ++i) ++visits[i];
    });
    EXPECT_EQ(visits, std::vector<int>(c.count, 1)) << c.count << " items on " << c.threads;
    EXPECT_LE(calls.load(), std::max<size_t>(1, c.threads));
  }
}

// Later pieces are made faster than earlier ones, so they finish out of order.
void Produce(size_t index, std::string& piece) {
  // Pieces 0, 7, 14 and so on sleep, so with several workers piece 1 can be ready before piece 0.
  if (index % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
  piece = "piece " + std::to_string(index);
}

TEST(ProduceInOrderTest, PiecesArriveInIndexOrderWithTheirOwnText) {
  struct Case {
    size_t count;
    size_t threads;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{5, 1}, Case{50, 2}, Case{200, 4}}) {
    std::vector<std::string> got;
    const std::thread::id caller = std::this_thread::get_id();
    auto status = ProduceInOrder(c.count, c.threads, Produce, [&](size_t index, std::string_view piece) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      EXPECT_EQ(index, got.size());
      // The text is copied because the view points into a buffer that a later piece reuses.
      got.emplace_back(piece);
      return errors::Status();
    });
    ASSERT_TRUE(status) << status.error().Text();
    std::vector<std::string> want;
    for (size_t i = 0; i < c.count; ++i) want.push_back("piece " + std::to_string(i));
    EXPECT_EQ(got, want) << c.count << " pieces on " << c.threads;
  }
}

TEST(ProduceInOrderTest, HoldsOnlyAFewPiecesAheadOfTheConsumer) {
  constexpr size_t kThreads = 3;
  std::atomic<size_t> produced = 0;
  size_t most_ahead = 0;
  auto status = ProduceInOrder(
      1000, kThreads, [&](size_t index, std::string& piece) { Produce(index, piece), ++produced; },
      [&](size_t index, std::string_view) {
        // A slow consumer: the workers would run far ahead if they could.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        // While piece index is being consumed, workers may take pieces below index + 24, which
        // bounds the difference. It cannot wrap: pieces 0 to index are already counted.
        most_ahead = std::max(most_ahead, produced.load() - index);
        return errors::Status();
      });
  ASSERT_TRUE(status);
  EXPECT_EQ(produced.load(), 1000u);
  EXPECT_LE(most_ahead, kPiecesAheadPerThread * kThreads);
}

TEST(ProduceInOrderTest, TheFirstFailureOfConsumeStopsTheWorkAndIsReturned) {
  for (const size_t threads : {1, 4}) {
    std::atomic<size_t> produced = 0;
    std::vector<size_t> consumed;
    auto status = ProduceInOrder(
        10'000, threads, [&](size_t index, std::string& piece) { Produce(index, piece), ++produced; },
        [&](size_t index, std::string_view) -> errors::Status {
          consumed.push_back(index);
          if (index == 20) return errors::Fail(errors::New("disk full"));
          return {};
        });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), "disk full");
    EXPECT_EQ(consumed.size(), 21u);
    EXPECT_EQ(consumed.back(), 20u);
    // Piece 20 still counts as consumed when it fails, so four threads may start pieces below 21 +
    // 32 = 53.
    EXPECT_LE(produced.load(), 21 + kPiecesAheadPerThread * threads) << threads << " threads";
  }
}

TEST(ParallelTest, AnExceptionOnAWorkerReachesTheCaller) {
  // Out of memory on a worker thread must reach the command, which turns it
  // into its own exit code, instead of ending the process.
  for (const size_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    EXPECT_THROW(ForRanges(100, threads,
                           [](size_t begin, size_t end) {
                             // With four threads, 90 lies in the last range, 75 to 100, which a
                             // helper runs rather than the caller.
                             if (begin <= 90 && 90 < end) throw std::bad_alloc();
                           }),
                 std::bad_alloc);
    std::atomic<size_t> consumed = 0;
    EXPECT_THROW(
        {
          [[maybe_unused]] auto status = ProduceInOrder(
              10'000, threads,
              [](size_t index, std::string& piece) {
                if (index == 37) throw std::bad_alloc();
                Produce(index, piece);
              },
              [&](size_t, std::string_view) {
                ++consumed;
                return errors::Status();
              });
        },
        std::bad_alloc);
    // Only pieces 0 to 36 can come before the failure; with workers, the stop may cut in sooner.
    EXPECT_LE(consumed.load(), 37u);
  }
}

}  // namespace
}  // namespace kavenor::parallel
