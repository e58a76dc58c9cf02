// Update throughput of the ACP client: the scripted agent program streams N
// agent_message_chunk updates for one prompt, all in one write, and the
// prompt's caller reads them as they come. Measures updates per second from
// the first update to the last through the wire tap, the dispatcher and the
// prompt queue, and the peak resident size of this process.
//
// Usage: kavenor_bench_acp [updates ...]   (default: 20000 200000)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/runtime/acpagent/client.hpp"

namespace {

using namespace kavenor;

long peakResidentKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// User and system time of every thread of this process so far.
double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int run(int updates) {
  nlohmann::json chunks{{"chunks", {{"session", "sess-1"}, {"count", updates}, {"text", "token "}}}};
  nlohmann::json scenario{
      {"on",
       {{"session/prompt",
         nlohmann::json::array({{{"coalesce", true},
                                 {"steps", nlohmann::json::array({chunks, {{"result", {{"stopReason", "end_turn"}}}}})}}})}}}};
  auto client = acpagent::Client::NewClient(callctx::Context::Background(), {KAVENOR_FAKE_ACP_AGENT, scenario.dump()},
                                            "", "", "", nullptr, nullptr, {});
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().Text().c_str());
    return 1;
  }
  if (auto init = (*client)->Initialize(callctx::Context::Background()); !init) {
    std::fprintf(stderr, "%s\n", init.error().Text().c_str());
    return 1;
  }
  const double cpu_before = cpuSeconds();
  auto streams = (*client)->Prompt(callctx::Context::Background(), "sess-1", "go");
  if (!streams) return 1;
  long received = 0;
  std::chrono::steady_clock::time_point first, last;
  while (auto update = streams->Updates->Pop()) {
    if (received++ == 0) first = std::chrono::steady_clock::now();
    last = std::chrono::steady_clock::now();
  }
  auto result = streams->Result->Pop();
  const bool ok = result && !result->Err;
  [[maybe_unused]] auto closed = (*client)->Close();
  const double cpu = cpuSeconds() - cpu_before;
  const double seconds = std::chrono::duration<double>(last - first).count();
  std::printf(
      "updates sent %d, received %ld (dropped %ld), %.0f updates/s, %.1f us CPU per update (all threads), "
      "result %s, peak RSS %ld KiB\n",
      updates, received, updates - received, seconds > 0 ? (received - 1) / seconds : 0.0, cpu * 1e6 / updates,
      ok ? "ok" : "failed", peakResidentKiB());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {20000, 200000};
  int status = 0;
  for (int size : sizes) status |= run(size);
  return status;
}
