// `review local` against an agent program that floods its prompt with
// updates: N agent_thought_chunk updates of 50-200 bytes, then a valid
// answer. Measures the review's wall time and peak resident size (the
// kavenor process alone) for each N, beside a floor: the same program's
// lines read from a pipe and parsed one by one with nlohmann::json; each the
// fastest of three runs. The stream's time is the review's less that of a
// review without updates. Then an answer over the 1 MiB limit: how soon the
// review ends and what it says.
//
// Usage: kavenor_bench_flood [updates ...]   (default: 100000 1000000)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/common/timing.hpp"

// Builds a small git repository whose configuration points kavenor at a scripted agent program,
// then times whole review processes while the script grows. main writes the script file, and
// floorOnce and review both have the agent play it, so each measurement must end before main
// rewrites that file. The repository is made once, since its configuration holds only the script's
// path. The review without updates has to come first, because the later times and peaks are set
// against it.
extern char** environ;

namespace {

using kavenor::bench::Clock;
using kavenor::bench::Die;
using kavenor::bench::MillisecondsSince;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr char kAnswer[] =
    R"({"change_summary":["Compares against the limit"],"findings":[{"rule_id":"correctness.bound-check",)"
    R"("category":"correctness","severity":"medium","confidence":0.9,"path":"app.py","start_line":3,"end_line":3,)"
    R"("title":"Off by one","message":"The bound admits one element too many.","evidence":"if a <= b && c:"}]})";

struct Outcome {
  // The exit status, or 128 plus the signal number when a signal ended the process: SIGKILL (9)
  // gives 137.
  int code = 0;
  // Wall time from just before the spawn until the process has been reaped, so program start and
  // exit are included.
  double ms = 0;
  long peak_kib = 0;  // of the process run, from wait4
  double cpu_ms = 0;  // its user and system time, all threads
  std::string err;
};

// Runs argv in dir with the extra environment, standard output discarded
// and standard error kept.
Outcome run(const std::vector<std::string>& argv, const std::string& dir, const std::vector<std::string>& env_extra) {
  // Lies beside the repository rather than in it, so it never shows up there as an untracked file.
  // O_TRUNC below empties it for each run, so one run's errors are not taken for the next one's.
  const std::string err_path = dir + "/../stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The extra entries go ahead of the inherited ones, so a lookup that stops at the first match
  // finds them first.
  std::vector<std::string> env_text = env_extra;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  // Pointers are taken only once env_text is complete: a later emplace_back could move the strings
  // and leave these dangling.
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) Die("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) Die("wait4 failed");
  Outcome outcome;
  outcome.ms = MillisecondsSince(start);
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.peak_kib = usage.ru_maxrss;
  // Seconds and microseconds to milliseconds: 1 s and 250,000 us give 1,250 ms.
  auto ms = [](timeval t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  outcome.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  std::ifstream err(err_path);
  outcome.err.assign(std::istreambuf_iterator<char>(err), {});
  return outcome;
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the text is written out before
  // a process started next reads the file. Existing content is replaced.
  std::ofstream(path) << text;
}

// Goes through the shell, which splits args as written; only dir is quoted. Trailing line ends are
// cut so that the output of rev-parse can be passed on as an argument.
std::string git(const std::string& dir, const std::string& args) {
  const std::string command = "git -C '" + dir + "' " + args;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) Die("git: " + args);
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  if (::pclose(pipe) != 0) Die("git failed: " + args);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// nlohmann turns nested lists of string-led pairs into objects, so count 1000 gives
// {"thoughts":{"count":1000,"bytes":125}}.
json thoughts(int count) { return {{"thoughts", {{"count", count}, {"bytes", 125}}}}; }

// The session id is the one floorOnce writes into its prompt by hand; the two have to stay the
// same.
json messageChunk(const std::string& text) {
  return {{"notify",
           {{"method", "session/update"},
            {"params",
             {{"sessionId", "sess-1"},
              {"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}}}}}}};
}

// steps is a copy, so the closing result is added without touching the caller's list. json::array
// wraps the whole list as one element, giving "session/prompt": [[step, ..., result]].
json scenario(json steps) {
  steps.push_back({{"result", {{"stopReason", "end_turn"}}}});
  return {{"on", {{"session/prompt", json::array({steps})}}}};
}

// The floor: the same program, prompted by hand, its lines read from a
// pipe and parsed one at a time. Returns milliseconds from the prompt to
// the answer's line.
double floorOnce(const std::string& scenario_path) {
  int to_agent[2];
  int from_agent[2];
  if (::pipe(to_agent) != 0 || ::pipe(from_agent) != 0) Die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_agent[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_agent[1], STDOUT_FILENO);
  // The child must not keep the parent's ends. With its own copy of the write end open, it would
  // never see end of input when the parent closes to_agent[1].
  posix_spawn_file_actions_addclose(&actions, to_agent[1]);
  posix_spawn_file_actions_addclose(&actions, from_agent[0]);
  std::string program = KAVENOR_FAKE_ACP_AGENT;
  std::vector<char*> args = {program.data(), const_cast<char*>(scenario_path.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ) != 0) Die("cannot start the agent");
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_agent[0]);
  ::close(from_agent[1]);
  // All three requests go out in one write without waiting for replies. They are a few hundred
  // bytes, far below a pipe's capacity, so the write cannot stall on an agent that is not reading
  // yet. Id 3 marks the prompt, and the loop below looks for it.
  const std::string requests =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1}})" "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{"cwd":"/","mcpServers":[]}})" "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"session/prompt","params":{"sessionId":"sess-1","prompt":[{"type":"text","text":"go"}]}})" "\n";
  // Starts after the spawn, unlike in run, so creating the process is left out, while the first
  // two requests are counted.
  const auto start = Clock::now();
  if (::write(to_agent[1], requests.data(), requests.size()) != static_cast<ssize_t>(requests.size())) Die("write");
  std::string pending;
  char buf[1 << 16];
  bool answered = false;
  long lines = 0;
  while (!answered) {
    ssize_t n = ::read(from_agent[0], buf, sizeof buf);
    // End of file can be seen here because the parent closed its own copy of the write end above;
    // otherwise a dead agent would leave this read waiting forever.
    if (n <= 0) Die("the agent ended before answering");
    pending.append(buf, static_cast<size_t>(n));
    size_t begin = 0;
    // A read may end in the middle of a line. With pending holding {"a":1}, a newline and {"b, the
    // newline is at 7, the parse gets the first 7 characters and begin moves to 8.
    for (size_t nl; (nl = pending.find('\n', begin)) != std::string::npos; begin = nl + 1) {
      json message = json::parse(std::string_view(pending).substr(begin, nl - begin));
      ++lines;
      // Notifications carry no id; the null default then compares unequal to 3.
      if (message.value("id", json()) == 3) answered = true;
    }
    // Drops the parsed lines and keeps the unfinished tail for the next read. Erasing once per
    // read, not once per line, avoids shifting the buffer for every update.
    pending.erase(0, begin);
  }
  // Taken before the pipes are closed, so the agent's shutdown is not counted.
  const double ms = MillisecondsSince(start);
  ::close(to_agent[1]);
  ::close(from_agent[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ms;
}

struct Repo {
  std::string dir;
  std::string base;
  std::string head;
};

Repo makeRepo(const fs::path& root, const std::string& scenario_path) {
  Repo repo{(root / "repo").string(), "", ""};
  fs::create_directories(repo.dir);
  git(repo.dir, "init -q");
  // Commits need an identity; setting it in the repository keeps the bench independent of the
  // machine's git settings.
  git(repo.dir, "config user.email bench@example.invalid");
  git(repo.dir, "config user.name bench");
  writeFile(repo.dir + "/app.py", "def f(a, b, c):\n    # compare\n    if a < b && c:\n        return 1\n");
  git(repo.dir, "add app.py");
  git(repo.dir, "commit -q -m base");
  repo.base = git(repo.dir, "rev-parse HEAD");
  writeFile(repo.dir + "/app.py", "def f(a, b, c):\n    # compare\n    if a <= b && c:\n        return 1\n");
  git(repo.dir, "commit -q -am head");
  repo.head = git(repo.dir, "rev-parse HEAD");
  // Written after both commits, so the configuration is in neither of them nor in the diff between
  // them.
  writeFile(repo.dir + "/.config/kavenor/config.yaml",
            std::string("defaults:\n  provider: local\nproviders:\n  local:\n    type: generic_acp\n    generic_acp:\n"
                        "      cmd: [\"") +
                KAVENOR_FAKE_ACP_AGENT + "\", \"" + scenario_path + "\"]\n");
  return repo;
}

Outcome reviewOnce(const Repo& repo) {
  return run({KAVENOR_EXE, "review", "local", "--base", repo.base, "--head", repo.head, "--context-lines", "0"},
             repo.dir, {});
}

// The fastest of three reviews; the peak resident size is the largest.
Outcome review(const Repo& repo) {
  Outcome best = reviewOnce(repo);
  // Stops at the first failure, whose outcome is returned so that the caller sees its exit code
  // and error text.
  for (int round = 1; round < 3 && best.code == 0; ++round) {
    Outcome next = reviewOnce(repo);
    // Must be worked out before best is replaced. Runs of 900 ms with 50,000 KiB and 800 ms with
    // 48,000 KiB give 800 ms with 50,000 KiB.
    const long peak = std::max(best.peak_kib, next.peak_kib);
    if (next.code != 0 || next.ms < best.ms) best = std::move(next);
    best.peak_kib = peak;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {100000, 1000000};

  // The process id keeps runs going on at the same time out of each other's files.
  const fs::path root = fs::temp_directory_path() / fmt::format("kavenor-flood-{}", ::getpid());
  const std::string scenario_path = (root / "scenario.json").string();
  writeFile(scenario_path, scenario(json::array({messageChunk(kAnswer)})).dump());
  const Repo repo = makeRepo(root, scenario_path);

  const Outcome quiet = review(repo);
  if (quiet.code != 0) Die("review without updates failed: " + quiet.err);
  std::printf("no updates: %.0f ms (CPU %.0f ms), peak RSS %ld KiB\n", quiet.ms, quiet.cpu_ms, quiet.peak_kib);

  int status = 0;
  for (int size : sizes) {
    writeFile(scenario_path, scenario(json::array({thoughts(size), messageChunk(kAnswer)})).dump());
    const double floor_ms = std::min({floorOnce(scenario_path), floorOnce(scenario_path), floorOnce(scenario_path)});
    const Outcome flooded = review(repo);
    if (flooded.code != 0) Die(fmt::format("review under {} updates failed ({}): {}", size, flooded.code, flooded.err));
    // Takes off what a review costs anyway. With 1,500 ms flooded, 300 ms quiet and a floor of 400
    // ms, the stream takes 1,200 ms, or 3.00x the floor.
    const double stream_ms = flooded.ms - quiet.ms;
    std::printf(
        "%d updates: floor %.0f ms; review %.0f ms (CPU %.0f ms), stream %.0f ms (%.2fx the floor); peak RSS %ld KiB "
        "(+%ld KiB over no updates)\n",
        size, floor_ms, flooded.ms, flooded.cpu_ms, stream_ms, stream_ms / floor_ms, flooded.peak_kib,
        flooded.peak_kib - quiet.peak_kib);
    // Growth of more than 32 MiB (32,768 KiB) over the quiet review makes the exit status 1, but
    // the remaining sizes are still measured.
    if (flooded.peak_kib - quiet.peak_kib > 32 * 1024) status = 1;
  }

  // An answer of 20 MiB in 200-byte chunks: the review must stop at the
  // limit instead of reading everything first.
  json over = json::array();
  // 100,000 chunks of 200 bytes make 20,000,000 bytes; the limit of 1,048,576 is passed within
  // chunk 5,243.
  over.push_back({{"chunks", {{"count", 100000}, {"text", std::string(200, 'a')}}}});
  writeFile(scenario_path, scenario(over).dump());
  // A single run without a check of its exit code, since this review is expected to fail.
  const Outcome limited = reviewOnce(repo);
  const bool names_limit = limited.err.find("1048576 bytes") != std::string::npos;
  std::printf("answer over the limit: exit %d after %.0f ms, peak RSS %ld KiB, error names the limit: %s\n",
              limited.code, limited.ms, limited.peak_kib, names_limit ? "yes" : "no");
  if (!names_limit) std::printf("%s\n", limited.err.c_str());

  fs::remove_all(root);
  return status;
}
