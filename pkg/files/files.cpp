/*
 * Provides path arithmetic on plain text and file access over POSIX calls, whose failures become
 * errors naming the operation, the path and the reason. Atomic writing ties the parts together: it
 * looks at the target, creates a temporary file beside it, lets the producer fill that, then
 * syncs, closes and renames in this order. Links and special files are opened and written directly
 * instead.
 */
#include "pkg/files/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include <fmt/format.h>

#include "pkg/files/fd.hpp"
#include "pkg/files/temp_name.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::files {
namespace {

// Most memory ReadFile sets aside before the bytes are there.
constexpr size_t kMaxReserveAhead = size_t{16} << 20;

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  // Only lstat can lead here, since stat reports on what a link points to.
  if (S_ISLNK(mode)) return FileKind::kSymlink;
  return FileKind::kOther;
}

// Shared by Stat and Lstat, which pass in the system call and the word used for it in error texts.
// The path is copied because a string_view need not end in a zero byte, as the call requires.
errors::Result<FileKind> statWith(int (*fn)(const char*, struct stat*), const char* op, std::string_view path) {
  const std::string p(path);
  struct stat st {};
  if (fn(p.c_str(), &st) != 0) {
    // Under stat a dangling link counts as missing too, since its target is what cannot be found.
    if (errno == ENOENT) return FileKind::kMissing;
    return errors::Fail(MakePathError(op, p, errno));
  }
  return kindOf(st.st_mode);
}

// An open new file and its name. Closing fd does not remove the file, so whoever takes this must
// rename or unlink name.
struct TempFile {
  Fd fd;
  std::string name;
};

// Creates a fresh file beside target. Opening with the final mode lets the
// kernel apply the umask (and default ACLs) as for any newly created file.
errors::Result<TempFile> createTemp(const std::string& target, mode_t mode) {
  const std::string folder = Dir(target);
  for (int attempt = 0; attempt < detail::kTempNameAttempts; ++attempt) {
    // The temporary file has to share the target's folder because rename cannot move a file across
    // file systems.
    std::string name = Join(folder, detail::TempNameFor(Base(target)));
    // O_EXCL refuses a name that already exists, even as a link, so another writer's file is never
    // reused. EEXIST just leads to the next attempt.
    Fd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd) return TempFile{std::move(fd), std::move(name)};
    // The folder is what cannot be written (read-only, no access), so the
    // error names it rather than the file that was never opened.
    if (errno != EEXIST) return errors::Fail(MakePathError("create temporary file in", folder, errno));
  }
  return errors::Fail(MakePathError("create temporary file in", folder, EEXIST));
}

// A symlink or a device, FIFO or socket is written through like a shell
// redirection does: renaming over it would replace the link or the special
// file itself with a regular file.
errors::Status writeThrough(const std::string& target, mode_t mode,
                            const std::function<errors::Status(const WritePiece&)>& produce) {
  // O_CREAT lets a dangling link bring its target into being. O_TRUNC empties a linked file before
  // produce runs, so a failure on this route does not keep the old content. Opening a FIFO waits
  // here until a reader has it open.
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return errors::Fail(MakePathError("open", target, errno));
  if (auto written = produce([&](std::string_view piece) { return WriteAll(fd.get(), piece, target); }); !written) {
    return written;
  }
  struct stat st {};
  // Only regular files can be synced; pipes and terminals refuse it.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd.get()) != 0) {
    return errors::Fail(MakePathError("sync", target, errno));
  }
  // Closing by hand reports a failure that the destructor would drop.
  if (fd.Close() != 0) return errors::Fail(MakePathError("close", target, errno));
  return {};
}

}  // namespace

// Reads path once from left to right and builds the answer in out. For "abc/../../x", abc is
// written, the first ".." removes it, the second finds nothing to remove and is kept, and x makes
// it "../x".
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] cannot be backtracked over
  if (rooted) {
    out.push_back('/');
    r = 1;
    // The root slash lies below the limit, so ".." cannot remove it; at the root ".." is simply
    // dropped.
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      // The test above may read path[r + 1] because a "." at the very end was already taken by the
      // branch before it.
      r += 2;
      if (out.size() > dotdot) {
        // Removes the last element with the slash before it: "a/b" becomes "a", while "/abc" stops
        // at dotdot and leaves "/".
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        // Protects the ".." just written from the next one, so "../.." keeps both.
        dotdot = out.size();
      }
    } else {
      // The separator goes in front of an element, so out never gains a trailing slash. After a
      // bare root none is needed.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  // Joining an empty part with a slash would turn "b" into the absolute "/b".
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined.push_back('/');
  joined.append(b);
  return Clean(joined);
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/c.txt" gives "/"; without it the rest would be empty and clean to
  // ".".
  return Clean(path.substr(0, slash + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // A path that is empty only now consisted of slashes alone.
  if (path.empty()) return "/";
  return std::string(path);
}

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

PathError::PathError(std::string op, std::string path, int err_no)
    : op_(std::move(op)), path_(std::move(path)), err_no_(err_no) {}

std::string PathError::Message() const { return op_ + " " + path_ + ": " + ErrnoText(err_no_); }

errors::Error MakePathError(std::string op, std::string path, int err_no) {
  return errors::MakeError<PathError>(std::move(op), std::move(path), err_no);
}

bool IsNotExist(const errors::Error& err) {
  // Every link is tried, because As would stop at the first PathError even when a later one holds
  // ENOENT.
  return errors::Walk(err, [](const errors::Error& link) {
    const auto* path_error = dynamic_cast<const PathError*>(link.node());
    return path_error != nullptr && path_error->err_no() == ENOENT;
  });
}

std::string ErrnoText(int err_no) {
  // strerrordesc_np ignores the locale, so texts are stable for tests and logs.
  const char* desc = ::strerrordesc_np(err_no);
  if (desc == nullptr) return fmt::format("errno {}", err_no);
  return text::ToLowerASCII(desc);
}

errors::Result<FileKind> Stat(std::string_view path) { return statWith(::stat, "stat", path); }

errors::Result<FileKind> Lstat(std::string_view path) { return statWith(::lstat, "lstat", path); }

errors::Result<bool> SameFile(std::string_view a, std::string_view b) {
  struct stat first {};
  struct stat second {};
  // The first failure decides: when a is missing the answer is false and b is not looked at.
  for (auto [path, st] : {std::pair{a, &first}, std::pair{b, &second}}) {
    const std::string p(path);
    if (::stat(p.c_str(), st) != 0) {
      if (errno == ENOENT) return false;
      return errors::Fail(MakePathError("stat", p, errno));
    }
  }
  // Inode numbers are unique only within one device.
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

errors::Result<std::string> ReadFile(std::string_view path, size_t max_bytes) {
  const std::string p(path);
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errors::Fail(MakePathError("open", p, errno));

  const auto too_large = [&] {
    return errors::Fail(errors::Errorf("read {}: file is larger than {} bytes", p, max_bytes));
  };
  std::string data;
  struct stat st {};
  // Pipes and files that report size 0 skip this block and depend on the cap check in the read
  // loop.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<uintmax_t>(st.st_size) > max_bytes) return too_large();
    // The size is a hint only: a sparse file may claim terabytes it never
    // delivers within the cap, so memory beyond a bounded head start comes
    // from what is actually read.
    const size_t hint = std::min({static_cast<size_t>(st.st_size), max_bytes, kMaxReserveAhead});
    data.reserve(hint + 1);
  }
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(MakePathError("read", p, errno));
    }
    if (n == 0) break;
    // data never grows past max_bytes, so the subtraction cannot wrap. With a cap of 10 and 8
    // bytes held, 2 more pass and 3 fail.
    if (static_cast<size_t>(n) > max_bytes - data.size()) return too_large();
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

errors::Status MkdirAll(std::string_view path, mode_t mode) {
  const std::string p(path);
  // Stat follows links, so a link to a folder counts as an existing folder.
  auto kind = Stat(p);
  if (!kind) return errors::Fail(kind.error());
  if (*kind == FileKind::kDirectory) return {};
  if (*kind != FileKind::kMissing) return errors::Fail(MakePathError("mkdir", p, ENOTDIR));

  // Strip trailing slashes and create the parent first.
  size_t end = p.size();
  while (end > 1 && p[end - 1] == '/') --end;
  // For "a/b/c/" the search starts at c and finds the slash after b, so the recursion gets "a/b".
  // A slash at index 0 is the root, which needs no creating.
  size_t slash = p.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    auto parent = MkdirAll(std::string_view(p).substr(0, slash), mode);
    if (!parent) return parent;
  }
  if (::mkdir(p.c_str(), mode) != 0) {
    // Saved because the Lstat below may overwrite errno.
    const int err = errno;
    // Lost a race with another creator, or "path/." style names: fine if a
    // folder is there now.
    auto now = Lstat(p);
    if (now && *now == FileKind::kDirectory) return {};
    return errors::Fail(MakePathError("mkdir", p, err));
  }
  return {};
}

errors::Status WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode) {
  return WriteFileAtomicWith(path, mode, [data](const WritePiece& write) { return write(data); });
}

errors::Status WriteFileAtomicWith(std::string_view path, mode_t mode,
                                   const std::function<errors::Status(const WritePiece&)>& produce) {
  const std::string target(path);
  // A folder as target is not caught here; the rename refuses it later.
  if (auto kind = Lstat(target); kind && (*kind == FileKind::kSymlink || *kind == FileKind::kOther)) {
    return writeThrough(target, mode, produce);
  }

  auto temp = createTemp(target, mode);
  if (!temp) return errors::Fail(temp.error());
  bool committed = false;
  // Removes the temporary file on each return before the rename succeeds. It holds a reference to
  // committed, so it sees the value at scope exit, and it is destroyed before temp, whose name it
  // uses.
  struct RemoveTemp {
    const std::string& name;
    const bool& committed;
    ~RemoveTemp() {
      if (!committed) ::unlink(name.c_str());
    }
  } remove_temp{temp->name, committed};

  const int fd = temp->fd.get();
  // The WriteAhead object lives inside the WritePiece, which keeps its byte counts from one piece
  // to the next. It is given target as its name, so write errors show the path the caller asked
  // for.
  if (auto written = produce(WriteAhead(fd, target)); !written) return written;
  // Must come before the rename: otherwise a crash could leave the target's name on a file whose
  // data never reached the disk.
  if (::fsync(fd) != 0) return errors::Fail(MakePathError("sync", target, errno));
  if (temp->fd.Close() != 0) return errors::Fail(MakePathError("close", target, errno));
  if (::rename(temp->name.c_str(), target.c_str()) != 0) return errors::Fail(MakePathError("rename", target, errno));
  committed = true;
  return {};
}

errors::Result<std::string> Getwd() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      // Cuts off the unused zero bytes behind the path.
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    // ERANGE means the buffer was too small, so it grows from 256 to 512, 1024 and so on.
    if (errno != ERANGE) return errors::Fail(MakePathError("getwd", ".", errno));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kavenor::files
