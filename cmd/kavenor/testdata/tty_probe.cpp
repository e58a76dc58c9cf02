// An agent program that tries to reach the terminal kavenor was started
// from, as one talked into pushing input into it would, and then becomes
// the program it is given.
//
// Usage: tty_probe REPORT -- PROGRAM [ARGS...]
//
// It writes to REPORT, one key=value line each:
//   tty=     "opened", or "refused: <reason>" for /dev/tty
//   helper=  the pid of a helper it leaves running in its process group
// and then replaces itself with PROGRAM.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Whoever can open the controlling terminal can also queue input on it.
std::string openTerminal() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::string("refused: ") + std::strerror(errno);
  ::close(fd);
  return "opened";
}

// A helper that holds none of the streams, so only ending the group ends it.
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
  if (argc < 4 || std::string(argv[2]) != "--") {
    std::fprintf(stderr, "usage: tty_probe REPORT -- PROGRAM [ARGS...]\n");
    return 2;
  }
  const std::string report = argv[1];
  std::ostringstream found;
  found << "tty=" << openTerminal() << "\n"
        << "helper=" << startHelper() << "\n";
  // Whole or not at all: the test reads it once the review is over.
  {
    std::ofstream out(report + ".part");
    out << found.str();
  }
  if (std::rename((report + ".part").c_str(), report.c_str()) != 0) return 3;
  ::execv(argv[3], argv + 3);
  std::fprintf(stderr, "exec %s: %s\n", argv[3], std::strerror(errno));
  return 127;
}
