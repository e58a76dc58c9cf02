// A scripted agent program for tests: it speaks the Agent Client Protocol on
// standard input and output and does what a JSON scenario says.
//
// Usage: fake_acp_agent SCENARIO.json (or the scenario text itself when the
// argument starts with "{").
//
// Scenario, every key optional:
//   {
//     "transcript": "/path",       every line received is appended to this file
//     "stderr": "text",            written to standard error at start
//     "ignore_eof": true,          keep running after the input ends (until killed)
//     "exit_code": 0,              exit code when the input ends
//     "grandchild": true,          start "sleep 60" holding standard output open
//     "on": {                      answers per method and occurrence:
//       "session/prompt": [ANSWER, ANSWER, ...]   the n-th request gets the n-th
//     }                                           answer, the last one repeats
//   }
// An ANSWER is a list of steps, or {"steps": [...], "coalesce": true} to send
// everything it writes in one write, or {"steps": [...], "split": true} to
// send each line in two writes 20 ms apart. Steps, run in order:
//   {"result": VALUE}                  answer the request with this result
//   {"error": {"code", "message", "data"}}  answer it with this error
//   {"notify": {"method", "params"}}   send a notification
//   {"chunks": {"session": ID, "count": N, "text": T}}
//                                      N agent_message_chunk updates "T<i>"
//   {"request": {"method", "params"}}  send a request (id "fake-<n>") and wait
//                                      for the client's answer (transcribed)
//   {"flood": {"method", "params", "count": N}}
//                                      send N requests without waiting, reading
//                                      the answers meanwhile; then writes
//                                      "flood: A answered, E refused" to stderr
//   {"thoughts": {"session": ID, "count": N, "bytes": B}}
//                                      N agent_thought_chunk updates of B bytes
//   {"raw": TEXT}                      write TEXT as it is (no newline added)
//   {"raw_hex": HEX}                   write these bytes
//   {"sleep_ms": N}                    pause
//   {"exit": CODE}                     exit at once with CODE
//   {"hang": true}                     never answer this request
// Without an entry, "initialize" answers protocol version 1, "session/new"
// answers session id "sess-1", "session/prompt" answers stop reason
// "end_turn", other requests -32601 and notifications nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using nlohmann::json;

json g_scenario = json::object();
std::ofstream g_transcript;
std::map<std::string, size_t> g_occurrences;
int g_next_request = 0;
std::vector<std::string> g_pending_lines;  // read while waiting for an answer

void writeAll(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(STDOUT_FILENO, data.data() + done, data.size() - done);
    if (n <= 0) std::exit(0);  // the client is gone
    done += static_cast<size_t>(n);
  }
}

// Collects what one answer writes, for its coalesce and split modes.
struct Output {
  bool coalesce = false;
  bool split = false;
  std::string held;

  void line(const json& message) { bytes(message.dump() + "\n"); }
  void bytes(const std::string& data) {
    if (coalesce) {
      held += data;
    } else if (split && data.size() > 1) {
      writeAll(data.substr(0, data.size() / 2));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      writeAll(data.substr(data.size() / 2));
    } else {
      writeAll(data);
    }
  }
  void flush() {
    if (!held.empty()) writeAll(held);
    held.clear();
  }
};

bool readLine(std::string& line) {
  if (!g_pending_lines.empty()) {
    line = g_pending_lines.front();
    g_pending_lines.erase(g_pending_lines.begin());
    return true;
  }
  if (!std::getline(std::cin, line)) return false;
  if (g_transcript.is_open()) {
    g_transcript << line << "\n";
    g_transcript.flush();
  }
  return true;
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

void endOfInput() {
  if (g_scenario.value("ignore_eof", false)) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // Ends at once, as a real program ending with its input does: the leak
  // check that instrumented builds run at a normal exit can take long
  // enough under load to look like a program that ignored the end.
  std::cout.flush();
  if (g_transcript.is_open()) g_transcript.flush();
  std::_Exit(g_scenario.value("exit_code", 0));
}

// Sends a request to the client and waits for its answer; other messages
// read meanwhile are kept for the main loop.
void requestClient(Output& out, const json& request) {
  std::string id = "fake-" + std::to_string(++g_next_request);
  out.line(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", request.value("method", "")},
                {"params", request.value("params", json::object())}});
  out.flush();
  std::string line;
  std::vector<std::string> kept;
  while (std::getline(std::cin, line)) {
    if (g_transcript.is_open()) {
      g_transcript << line << "\n";
      g_transcript.flush();
    }
    json message = json::parse(line, nullptr, false);
    if (message.is_object() && message.value("id", json()) == id && !message.contains("method")) {
      for (auto& k : kept) g_pending_lines.push_back(k);
      return;
    }
    kept.push_back(line);
  }
  endOfInput();
}

// Sends count requests as fast as the pipe takes them while another thread
// reads the answers, as a real agent's event loop would.
void flood(Output& out, const json& spec) {
  out.flush();
  const int count = spec.value("count", 1);
  int answered = 0;
  int refused = 0;
  std::vector<std::string> kept;
  std::thread reader([&] {
    std::string line;
    while (answered < count && std::getline(std::cin, line)) {
      json message = json::parse(line, nullptr, false);
      const json id = message.is_object() ? message.value("id", json()) : json();
      if (id.is_string() && id.get<std::string>().starts_with("flood-") && !message.contains("method")) {
        ++answered;
        if (message.contains("error") && message["error"].value("code", 0) == -32601) ++refused;
      } else {
        kept.push_back(line);
      }
    }
  });
  const std::string method = spec.value("method", "fs/read_text_file");
  const json params = spec.value("params", json::object());
  for (int i = 0; i < count; ++i) {
    writeAll(json{{"jsonrpc", "2.0"}, {"id", "flood-" + std::to_string(i)}, {"method", method}, {"params", params}}
                 .dump() +
             "\n");
  }
  reader.join();
  for (auto& line : kept) g_pending_lines.push_back(line);
  const std::string report = "flood: " + std::to_string(answered) + " answered, " + std::to_string(refused) + " refused\n";
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, report.data(), report.size());
}

json defaultAnswer(const std::string& method) {
  if (method == "initialize") return json::array({{{"result", {{"protocolVersion", 1}, {"agentCapabilities", json::object()}}}}});
  if (method == "session/new") return json::array({{{"result", {{"sessionId", "sess-1"}}}}});
  if (method == "session/prompt") return json::array({{{"result", {{"stopReason", "end_turn"}}}}});
  return json::array({{{"error", {{"code", -32601}, {"message", "Method not found"}}}}});
}

void answer(const json& message) {
  const std::string method = message.value("method", "");
  const bool is_request = message.contains("id");
  const json on = g_scenario.value("on", json::object());
  json answer;
  if (on.contains(method) && on[method].is_array() && !on[method].empty()) {
    size_t n = g_occurrences[method]++;
    const json& answers = on[method];
    answer = answers[std::min(n, answers.size() - 1)];
  } else if (is_request) {
    answer = defaultAnswer(method);
  } else {
    return;
  }
  Output out;
  json steps = answer;
  if (answer.is_object()) {
    out.coalesce = answer.value("coalesce", false);
    out.split = answer.value("split", false);
    steps = answer.value("steps", json::array());
  }
  for (const json& step : steps) {
    if (step.contains("result")) {
      out.line(json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", step["result"]}});
    } else if (step.contains("error")) {
      out.line(json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"error", step["error"]}});
    } else if (step.contains("notify")) {
      out.line(json{{"jsonrpc", "2.0"}, {"method", step["notify"].value("method", "")},
                    {"params", step["notify"].value("params", json::object())}});
    } else if (step.contains("chunks")) {
      const json& chunks = step["chunks"];
      const int count = chunks.value("count", 1);
      const std::string text = chunks.value("text", "chunk");
      const std::string session = chunks.value("session", "sess-1");
      for (int i = 0; i < count; ++i) {
        out.line(json{{"jsonrpc", "2.0"},
                      {"method", "session/update"},
                      {"params",
                       {{"sessionId", session},
                        {"update",
                         {{"sessionUpdate", "agent_message_chunk"},
                          {"content", {{"type", "text"}, {"text", text + std::to_string(i)}}}}}}}});
      }
    } else if (step.contains("thoughts")) {
      const json& spec = step["thoughts"];
      const int count = spec.value("count", 1);
      const size_t bytes = spec.value("bytes", 100);
      const std::string session = spec.value("session", "sess-1");
      out.flush();
      std::string batch;  // written 64 KiB at a time
      for (int i = 0; i < count; ++i) {
        std::string text = std::to_string(i) + " ";
        text.resize(std::max(bytes, text.size()), 'x');
        batch += json{{"jsonrpc", "2.0"},
                      {"method", "session/update"},
                      {"params",
                       {{"sessionId", session},
                        {"update", {{"sessionUpdate", "agent_thought_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}}}}}
                     .dump() +
                 "\n";
        if (batch.size() >= 65536) {
          writeAll(batch);
          batch.clear();
        }
      }
      writeAll(batch);
    } else if (step.contains("flood")) {
      flood(out, step["flood"]);
    } else if (step.contains("request")) {
      requestClient(out, step["request"]);
    } else if (step.contains("raw")) {
      out.bytes(step["raw"].get<std::string>());
    } else if (step.contains("raw_hex")) {
      out.bytes(fromHex(step["raw_hex"].get<std::string>()));
    } else if (step.contains("sleep_ms")) {
      out.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
    } else if (step.contains("exit")) {
      out.flush();
      std::exit(step["exit"].get<int>());
    }
  }
  out.flush();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::string arg = argv[1];
    if (!arg.empty() && arg[0] == '{') {
      g_scenario = json::parse(arg);
    } else {
      std::ifstream file(arg);
      std::stringstream text;
      text << file.rdbuf();
      g_scenario = json::parse(text.str());
    }
  }
  if (g_scenario.contains("transcript")) {
    g_transcript.open(g_scenario["transcript"].get<std::string>(), std::ios::app);
  }
  if (g_scenario.contains("stderr")) {
    std::string text = g_scenario["stderr"].get<std::string>();
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
  }
  if (g_scenario.value("grandchild", false)) {
    pid_t pid = 0;
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "60";
    char* args[] = {sleep_path, seconds, nullptr};
    ::posix_spawn(&pid, sleep_path, nullptr, nullptr, args, environ);
  }
  std::string line;
  while (readLine(line)) {
    json message = json::parse(line, nullptr, false);
    if (!message.is_object() || !message.contains("method")) continue;
    answer(message);
  }
  endOfInput();
}
