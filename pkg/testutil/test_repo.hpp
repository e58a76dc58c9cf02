// Throw-away git repositories for tests and benchmarks. The process
// environment is pinned first so that no user or system git configuration
// reaches the repositories (or the code under test, which inherits it).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/callctx/callctx.hpp"
#include "pkg/process/process.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::testutil {

namespace fs = std::filesystem;

// Points HOME and the XDG folder at an empty folder and turns off the
// system configuration, so every git run sees only the repository's own.
inline void IsolateGitEnvironment(const std::string& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_AUTHOR_NAME", "Test Author", 1);
  ::setenv("GIT_AUTHOR_EMAIL", "author@example.com", 1);
  ::setenv("GIT_COMMITTER_NAME", "Test Author", 1);
  ::setenv("GIT_COMMITTER_EMAIL", "author@example.com", 1);
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");
  ::unsetenv("GIT_INDEX_FILE");
}

class Repo {
 public:
  Repo() : root_(temp_.path() + "/repo") {
    fs::create_directories(temp_.path() + "/home");
    IsolateGitEnvironment(temp_.path() + "/home");
    fs::create_directories(root_);
    Git({"init", "-q", "-b", "main"});
  }

  const std::string& root() const { return root_; }
  // A folder beside the repository, for files that must stay outside it.
  std::string outside() const { return temp_.path(); }

  // Runs git in the repository (or in dir below it) and returns stdout;
  // throws when git fails, which fails the test that called it.
  std::string Git(const std::vector<std::string>& args, const std::string& dir = "") const {
    process::RunOptions options;
    options.argv = {"git"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.dir = dir.empty() ? root_ : root_ + "/" + dir;
    auto run = process::Run(callctx::Context::Background(), options);
    if (!run) throw std::runtime_error("git: " + run.error().Text());
    if (run->exit_code != 0) throw std::runtime_error("git " + args[0] + ": " + run->stderr_text);
    return run->stdout_text;
  }

  void Write(const std::string& path, std::string_view content) const {
    fs::path full = fs::path(root_) / path;
    fs::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("write " + full.string());
  }
  void Remove(const std::string& path) const { fs::remove_all(fs::path(root_) / path); }
  void Symlink(const std::string& target, const std::string& path) const {
    fs::path full = fs::path(root_) / path;
    fs::create_directories(full.parent_path());
    fs::create_symlink(target, full);
  }

  // Stages everything and commits; returns the new commit's id.
  std::string Commit(const std::string& message = "change") const {
    Git({"add", "-A"});
    Git({"commit", "-q", "--allow-empty", "-m", message});
    return Head();
  }
  std::string Head() const {
    std::string sha = Git({"rev-parse", "HEAD"});
    while (!sha.empty() && (sha.back() == '\n')) sha.pop_back();
    return sha;
  }

 private:
  TempDir temp_;
  std::string root_;
};

// "line 1\nline 2\n..." with count lines.
inline std::string NumberedLines(int count, std::string_view word = "line") {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text.append(word);
    text.push_back(' ');
    text.append(std::to_string(i));
    text.push_back('\n');
  }
  return text;
}

}  // namespace kavenor::testutil
