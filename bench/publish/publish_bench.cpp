// The live GitHub pass for a bundle of 100 findings against a loopback
// stand-in that logs the client port of every request, set against the
// floor of one curl process replaying the same requests on one kept-alive
// connection.
//
//   kavenor_bench_publish [rounds]
//
// Every round starts a fresh stand-in, so no connection of an earlier round
// can be reused. A round that does not publish every finding, or a replay
// that needed more than one connection, ends the program without figures.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench/common/synthetic_findings.hpp"
#include "bench/common/timing.hpp"
#include "internal/cmd/publish.hpp"
#include "pkg/process/process.hpp"
#include "pkg/testutil/scoped_env.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace {

using namespace kavenor;

constexpr int kFindings = 100;
constexpr const char* kToken = "bench-token";
constexpr const char* kBaseSHA = "1111111111111111111111111111111111111111";
constexpr const char* kHeadSHA = "2222222222222222222222222222222222222222";

struct Logged {
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int port = 0;
  int status = 0;
};

// Answers the GitHub calls of the live pass: empty lists for the existing
// comments, a new id for every comment or check run. The server keeps a
// connection open for as many requests as the client sends on it, as the
// real hosts do for far more than one request.
class StandIn {
 public:
  StandIn() {
    server_.set_keep_alive_max_count(100'000);
    // Set before binding, so that accepted sockets inherit it. Without it
    // every answer, written in two parts, waits for the client's delayed
    // acknowledgement (40 ms), which would hide the client's own cost.
    server_.set_tcp_nodelay(true);
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res, 200, "[]"); });
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res, 201, ""); });
    server_.Patch(".*", [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res, 200, ""); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn() {
    server_.stop();
    thread_.join();
  }
  std::string BaseURL() const { return fmt::format("http://127.0.0.1:{}", port_); }
  std::vector<Logged> log() const {
    std::lock_guard lock(mu_);
    return log_;
  }
  size_t Connections() const {
    std::set<int> ports;
    for (const Logged& l : log()) ports.insert(l.port);
    return ports.size();
  }

 private:
  void Answer(const httplib::Request& req, httplib::Response& res, int status, std::string body) {
    std::lock_guard lock(mu_);
    if (body.empty()) body = fmt::format(R"({{"id":{}}})", log_.size() + 1);
    Logged entry{req.method, req.target, {}, req.body, req.remote_port, status};
    for (const auto& [name, value] : req.headers) entry.headers.emplace_back(name, value);
    log_.push_back(std::move(entry));
    if (req.get_header_value("Authorization") != std::string("Bearer ") + kToken) status = 401;
    res.status = status;
    res.set_content(body, "application/json");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Logged> log_;
};

findings::FindingsBundle Bundle() {
  findings::FindingsBundle bundle;
  bundle.BaseSHA = kBaseSHA;
  bundle.HeadSHA = kHeadSHA;
  for (int i = 0; i < kFindings; ++i) {
    findings::Finding f = bench::SyntheticFinding(i, "correctness", fmt::format("src/file{:02}.go", i % 20), 10 + i);
    f.Confidence = 0.9;  // every finding gets its inline comment
    bundle.Findings.push_back(std::move(f));
  }
  return bundle;
}

// One live pass: check run, inline comments, summary comment.
double PublishOnce(const StandIn& host, const cmd::publishAPIOptions& options) {
  testutil::ScopedEnv api("KAVENOR_GITHUB_API_URL", host.BaseURL());
  const auto start = bench::Clock::now();
  bench::Check(cmd::publishBundleToAPI(callctx::Context(), "github", "high", {"check-run", "comments", "summary"},
                                       options),
               "publish");
  return bench::MillisecondsSince(start);
}

// A curl config value: double-quoted, with backslash escapes.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The requests as one curl invocation: one operation per request, joined
// with "next", each body from a file.
std::string ReplayConfig(const std::vector<Logged>& requests, const std::string& base_url,
                         const testutil::TempDir& dir) {
  static const std::set<std::string> kOwnHeaders = {"host", "content-length", "accept-encoding"};
  std::string config;
  for (size_t i = 0; i < requests.size(); ++i) {
    const Logged& r = requests[i];
    if (i > 0) config += "next\n";
    config += "url = " + Quoted(base_url + r.target) + "\n";
    config += "request = " + Quoted(r.method) + "\n";
    config += "output = \"/dev/null\"\n";
    for (const auto& [name, value] : r.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (!kOwnHeaders.contains(lower)) config += "header = " + Quoted(name + ": " + value) + "\n";
    }
    if (r.method != "GET") {
      config += "data-binary = " + Quoted("@" + dir.Write(fmt::format("body-{}", i), r.body)) + "\n";
    }
  }
  return config;
}

double ReplayOnce(const std::string& config_path) {
  const auto start = bench::Clock::now();
  process::RunOptions options;
  options.argv = {"curl", "--silent", "--show-error", "--config", config_path};
  const process::RunResult& run = bench::Check(process::Run(callctx::Context(), options), "curl");
  const double ms = bench::MillisecondsSince(start);
  if (run.exit_code != 0) bench::Die("curl: " + run.stderr_text);
  return ms;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  testutil::TempDir dir;
  testutil::ScopedEnvWithout clean({"GITHUB_", "KAVENOR_GITHUB_"});
  const std::string event = dir.Write(
      "event.json", nlohmann::json{{"number", 5},
                                   {"pull_request",
                                    {{"base", {{"sha", kBaseSHA}, {"repo", {{"full_name", "octo/app"}}}}},
                                     {"head", {{"sha", kHeadSHA}, {"repo", {{"full_name", "octo/app"}}}}}}}}
                        .dump());
  testutil::ScopedEnv event_name("GITHUB_EVENT_NAME", "pull_request");
  testutil::ScopedEnv event_path("GITHUB_EVENT_PATH", event);
  testutil::ScopedEnv repository("GITHUB_REPOSITORY", "octo/app");

  cmd::publishAPIOptions options;
  options.Auth = platformauth::Resolved{.Platform = "github", .Kind = "github_token", .Source = "GITHUB_TOKEN",
                                        .Token = kToken};
  options.Bundle = Bundle();

  std::vector<double> ours;
  std::vector<double> floor;
  size_t requests = 0;
  size_t connections = 0;
  for (int round = 0; round < rounds; ++round) {
    StandIn host;
    ours.push_back(PublishOnce(host, options));
    const std::vector<Logged> log = host.log();
    const auto comments = std::count_if(log.begin(), log.end(), [](const Logged& l) {
      return l.method == "POST" && l.target.ends_with("/pulls/5/comments");
    });
    if (comments != kFindings) bench::Die(fmt::format("posted {} inline comments, not {}", comments, kFindings));
    requests = log.size();
    connections = std::max(connections, host.Connections());

    StandIn replay_host;
    const std::string config = dir.Write(fmt::format("replay-{}.curlrc", round),
                                         ReplayConfig(log, replay_host.BaseURL(), dir));
    floor.push_back(ReplayOnce(config));
    if (replay_host.log().size() != log.size()) bench::Die("the replay sent a different number of requests");
    if (replay_host.Connections() != 1) {
      bench::Die(fmt::format("the replay used {} connections, not one", replay_host.Connections()));
    }
  }

  const double ours_ms = Median(ours);
  const double floor_ms = Median(floor);
  std::printf("requests: %zu over %zu connection(s), %.1f requests per connection (most connections of %d rounds)\n",
              requests, connections, static_cast<double>(requests) / static_cast<double>(connections), rounds);
  std::printf("floor: one curl process, one connection: median %.1f ms (best %.1f)\n", floor_ms,
              *std::min_element(floor.begin(), floor.end()));
  std::printf("ours: publishBundleToAPI: median %.1f ms (best %.1f)\n", ours_ms,
              *std::min_element(ours.begin(), ours.end()));
  std::printf("time ratio: %.2fx\n", ours_ms / floor_ms);
  return 0;
}
