// Helpers for the review command tests: a scratch workspace the process runs
// in, an environment without KAVENOR_ settings, and writers that fail.
#pragma once

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/cmd/command.hpp"
#include "pkg/stream/stream.hpp"
#include "pkg/testutil/scoped_chdir.hpp"
#include "pkg/testutil/scoped_env.hpp"
#include "pkg/testutil/test_repo.hpp"

extern char** environ;

namespace kavenor::reviewtest {

namespace fs = std::filesystem;

// Providers of the end-to-end reviews: two hosted models reached through
// their base-URL settings, an agent program that does not exist, and a
// pool that falls back from it to a hosted model.
inline constexpr char kProvidersConfig[] =
    "defaults:\n"
    "  provider: gpt\n"
    "providers:\n"
    "  gpt:\n"
    "    type: openai\n"
    "    openai:\n"
    "      model: gpt-test\n"
    "  gemini:\n"
    "    type: aistudio\n"
    "    aistudio:\n"
    "      model: gemini-test\n"
    "  missing:\n"
    "    type: generic_acp\n"
    "    generic_acp:\n"
    "      cmd: [kavenor-test-no-such-agent]\n"
    "  fallback:\n"
    "    type: pool\n"
    "    pool:\n"
    "      members: [missing, gpt]\n";

// The answer for the changed line of app.py in the test repository.
inline std::string BoundCheckAnswer(std::string_view severity = "medium") {
  return R"({"change_summary":["Compares against the limit"],"findings":[{"rule_id":"correctness.bound-check",)"
         R"("category":"correctness","severity":")" +
         std::string(severity) +
         R"(","confidence":0.9,"path":"app.py","start_line":3,"end_line":3,)"
         R"("title":"Off by one","message":"The bound admits one element too many.","evidence":"if a <= b && c:"}]})";
}

// Commits the change that BoundCheckAnswer reviews: a comparison in
// app.py that admits one element too many. Returns the base and head.
inline std::pair<std::string, std::string> CommitBoundCheckChange(const testutil::Repo& repo) {
  repo.Write("app.py", "def f(a, b, c):\n    # compare\n    if a < b && c:\n        return 1\n");
  std::string base = repo.Commit("base");
  repo.Write("app.py", "def f(a, b, c):\n    # compare\n    if a <= b && c:\n        return 1\n");
  return {std::move(base), repo.Commit("head")};
}

// Sets (or, with nullopt, removes) environment variables for its lifetime.
// Construction also removes every KAVENOR_ variable, so a developer's own
// settings never reach the configuration under test.
class ScopedEnv {
 public:
  ScopedEnv() {
    std::vector<std::string> names;  // collected first: removing edits environ
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view pair(*entry);
      if (pair.starts_with("KAVENOR_")) names.emplace_back(pair.substr(0, pair.find('=')));
    }
    for (const std::string& name : names) Set(name, std::nullopt);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // Newest first, so a variable set twice ends at the value it had before both.
  ~ScopedEnv() {
    while (!settings_.empty()) settings_.pop_back();
  }

  void Set(const std::string& name, std::optional<std::string> value) {
    settings_.emplace_back(name, std::move(value));
  }

 private:
  std::deque<testutil::ScopedEnv> settings_;
};

inline void WriteFile(const std::string& path, std::string_view content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("write " + path);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The configuration file that the search finds below the working directory.
inline void WriteConfig(const std::string& dir, std::string_view yaml) {
  WriteFile(dir + "/.config/kavenor/config.yaml", yaml);
}

inline constexpr std::string_view kMinimalConfig =
    "defaults:\n"
    "  provider: fake\n"
    "providers:\n"
    "  fake:\n"
    "    type: generic_acp\n"
    "    generic_acp:\n"
    "      cmd: [fake-agent]\n";

// A scenario of the scripted agent program: every prompt is answered with
// answer as one message chunk, then the turn ends. extra adds top-level
// members (such as "stderr").
inline std::string AgentAnswering(const std::string& answer, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json chunk = {
      {"notify",
       {{"method", "session/update"},
        {"params",
         {{"sessionId", "sess-1"},
          {"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", answer}}}}}}}}}};
  nlohmann::json steps = nlohmann::json::array({chunk, {{"result", {{"stopReason", "end_turn"}}}}});
  extra["on"] = {{"session/prompt", {steps}}};
  return extra.dump();
}

// The event of pull request 5 of octo/app, from base to head within it.
inline std::string PullRequestEvent(const std::string& base, const std::string& head) {
  return nlohmann::json{{"number", 5},
                        {"pull_request",
                         {{"base", {{"sha", base}, {"repo", {{"full_name", "octo/app"}}}}},
                          {"head", {{"sha", head}, {"repo", {{"full_name", "octo/app"}}}}}}}}
      .dump();
}

// Accepts writes until the failing one (1-based), which fails like a full
// disk; everything accepted before is kept.
class FailingWriter final : public stream::Writer {
 public:
  explicit FailingWriter(int fail_at) : fail_at_(fail_at) {}
  errors::Status Write(std::string_view data) override {
    if (++writes_ == fail_at_) return errors::Fail(errors::New("write /dev/stdout: no space left on device"));
    text_.append(data);
    return {};
  }
  const std::string& text() const { return text_; }

 private:
  int fail_at_;
  int writes_ = 0;
  std::string text_;
};

struct CliRun {
  int code = 0;
  std::string out;
  std::string err;
};

inline CliRun RunCli(cmd::Command& root, const std::vector<std::string>& args) {
  stream::StringWriter out;
  stream::StringWriter err;
  const int code = cmd::Execute(root, args, out, err);
  return CliRun{.code = code, .out = out.text(), .err = err.text()};
}

// The same over a fresh tree, as the program runs it.
inline CliRun RunCli(const std::vector<std::string>& args) {
  stream::StringWriter out;
  stream::StringWriter err;
  const int code = cmd::Execute(args, out, err);
  return CliRun{.code = code, .out = out.text(), .err = err.text()};
}

}  // namespace kavenor::reviewtest
