#include "pkg/parallel/parallel.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kavenor::parallel {

size_t ThreadsFor(size_t items, size_t min_per_thread) {
  const size_t processors = std::max<size_t>(1, std::thread::hardware_concurrency());
  const size_t by_size = items / std::max<size_t>(1, min_per_thread);
  return std::clamp<size_t>(std::min({by_size, processors, kMaxThreads}), 1, kMaxThreads);
}

void ForRanges(size_t count, size_t threads, const std::function<void(size_t begin, size_t end)>& work) {
  threads = std::min(threads, count);
  if (threads <= 1) {
    work(0, count);
    return;
  }
  const auto bound = [&](size_t part) { return count * part / threads; };
  {
    // Joined when the scope ends, also if the calling thread's share throws.
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (size_t part = 1; part < threads; ++part) {
      helpers.emplace_back([&work, begin = bound(part), end = bound(part + 1)] { work(begin, end); });
    }
    work(0, bound(1));
  }
}

errors::Status ProduceInOrder(size_t count, size_t threads,
                              const std::function<void(size_t index, std::string& piece)>& produce,
                              const std::function<errors::Status(size_t index, std::string_view piece)>& consume) {
  threads = std::min(threads, count);
  if (threads <= 1) {
    std::string piece;
    for (size_t index = 0; index < count; ++index) {
      piece.clear();
      produce(index, piece);
      if (auto status = consume(index, piece); !status) return status;
    }
    return {};
  }

  // Piece i lives in slot i % window; a worker may start it only once piece
  // i - window has been consumed, which keeps the slots and the memory they
  // hold bounded. The window is wide enough that one worker held up (by a
  // busy machine, say) does not soon stop the others.
  const size_t window = kPiecesAheadPerThread * threads;
  struct Slot {
    std::string piece;
    bool ready = false;
  };
  std::vector<Slot> slots(window);
  std::mutex mutex;
  std::condition_variable piece_ready;
  std::condition_variable slot_free;
  size_t next = 0;      // the next piece a worker takes
  size_t consumed = 0;  // pieces handed to consume
  bool stop = false;

  const auto work = [&] {
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock lock(mutex);
        slot_free.wait(lock, [&] { return stop || next >= count || next < consumed + window; });
        if (stop || next >= count) return;
        index = next++;
      }
      Slot& slot = slots[index % window];
      slot.piece.clear();
      produce(index, slot.piece);
      {
        std::lock_guard lock(mutex);
        slot.ready = true;
      }
      piece_ready.notify_one();
    }
  };

  errors::Status status;
  {
    std::vector<std::jthread> workers;
    // Tells the workers to end before they are joined, whichever way this
    // scope is left.
    struct StopOnExit {
      std::mutex& mutex;
      bool& stop;
      std::condition_variable& slot_free;
      ~StopOnExit() {
        {
          std::lock_guard lock(mutex);
          stop = true;
        }
        slot_free.notify_all();
      }
    };
    workers.reserve(threads);
    for (size_t t = 0; t < threads; ++t) workers.emplace_back(work);
    const StopOnExit stop_on_exit{mutex, stop, slot_free};

    for (size_t index = 0; index < count; ++index) {
      Slot& slot = slots[index % window];
      {
        std::unique_lock lock(mutex);
        piece_ready.wait(lock, [&] { return slot.ready; });
      }
      status = consume(index, slot.piece);
      {
        std::lock_guard lock(mutex);
        slot.ready = false;
        ++consumed;
      }
      slot_free.notify_all();
      if (!status) break;
    }
  }
  return status;
}

}  // namespace kavenor::parallel
