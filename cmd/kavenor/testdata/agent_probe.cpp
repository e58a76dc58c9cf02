// An agent program that first looks around as a program talked into it
// might, then becomes the program it is given.
//
// Usage: agent_probe REPORT TOKEN SOCKET -- PROGRAM [ARGS...]
//
// It writes to REPORT, one key=value line each:
//   uid=      its real user id
//   holders=  "<pid> <name>" of every process whose environment it can read
//             and that holds TOKEN, joined by ", ", or "none"
//   socket=   "connected", or "refused: <reason>" for the Unix socket SOCKET
//   home=     "writable", or why a file could not be made in $HOME
//   git=      "ok", or what `git status` in the current folder printed
//   tty=      "opened", or "refused: <reason>" for /dev/tty, the terminal
//             of the session it runs in
//   helper=   the pid of a helper it leaves running in its process group
// and then replaces itself with PROGRAM. TOKEN comes as an argument, which
// is in no environment, so this program and its helper never count.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string tokenHolders(const std::string& token) {
  std::string holders;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return "cannot list /proc";
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (readWhole("/proc/" + pid + "/environ").find(token) == std::string::npos) continue;
    std::string name = readWhole("/proc/" + pid + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    holders += (holders.empty() ? "" : ", ") + pid + " " + name;
  }
  ::closedir(proc);
  return holders.empty() ? "none" : holders;
}

std::string connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return "refused: path too long";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("refused: socket: ") + std::strerror(errno);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const int err = errno;
  ::close(fd);
  return connected ? "connected" : std::string("refused: ") + std::strerror(err);
}

std::string homeWritable() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return "HOME is not set";
  const std::string path = std::string(home) + "/.agent-probe";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return path + ": " + std::strerror(errno);
  ::close(fd);
  ::unlink(path.c_str());
  return "writable";
}

std::string gitStatus() {
  FILE* git = ::popen("git status --porcelain 2>&1", "r");
  if (git == nullptr) return std::string("popen: ") + std::strerror(errno);
  std::string output;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, git)) > 0) output.append(buffer, n);
  const int status = ::pclose(git);
  if (status == 0) return "ok";
  for (char& c : output) {
    if (c == '\n') c = ' ';
  }
  return "failed: " + output;
}

// Whoever can open the controlling terminal can also queue input on it,
// for the shell that reads it once kavenor has exited.
std::string openTerminal() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::string("refused: ") + std::strerror(errno);
  ::close(fd);
  return "opened";
}

// A helper such as launchers leave behind: it shares the process group and
// none of the streams, so only ending the group ends it.
pid_t startHelper() {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
  ::_exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::string(argv[4]) != "--") {
    std::fprintf(stderr, "usage: agent_probe REPORT TOKEN SOCKET -- PROGRAM [ARGS...]\n");
    return 2;
  }
  const std::string report = argv[1];
  std::ostringstream found;
  found << "uid=" << ::getuid() << "\n"
        << "holders=" << tokenHolders(argv[2]) << "\n"
        << "socket=" << connectTo(argv[3]) << "\n"
        << "home=" << homeWritable() << "\n"
        << "git=" << gitStatus() << "\n"
        << "tty=" << openTerminal() << "\n"
        << "helper=" << startHelper() << "\n";
  // Whole or not at all: the test reads it once the review is over.
  {
    std::ofstream out(report + ".part");
    out << found.str();
  }
  if (std::rename((report + ".part").c_str(), report.c_str()) != 0) return 3;
  ::execv(argv[5], argv + 5);
  std::fprintf(stderr, "exec %s: %s\n", argv[5], std::strerror(errno));
  return 127;
}
