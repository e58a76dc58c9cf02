/*
 * Creates events stamped with a random id and the current time, with one process-wide random
 * generator behind the ids.
 */
#include "pkg/agentfw/event.hpp"

#include <array>
#include <cstdint>
#include <mutex>
#include <random>

#include <fmt/format.h>

namespace kavenor::agentfw {

std::string NewID() {
  // The engine is seeded once, on the first call, and is not thread-safe by itself, so both draws
  // happen under this lock.
  static std::mutex mu;
  static std::mt19937_64 engine{std::random_device{}()};
  uint64_t high = 0;
  uint64_t low = 0;
  {
    std::lock_guard lock(mu);
    high = engine();
    low = engine();
  }
  high = (high & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;  // version 4
  low = (low & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;    // RFC 4122 variant
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", high >> 32, (high >> 16) & 0xffff, high & 0xffff,
                     low >> 48, low & 0xffffffffffffULL);
}

EventPtr NewEvent(std::string_view invocation_id) {
  auto event = std::make_shared<Event>();
  event->ID = NewID();
  event->InvocationID = std::string(invocation_id);
  event->Timestamp = std::chrono::system_clock::now();
  return event;
}

}  // namespace kavenor::agentfw
