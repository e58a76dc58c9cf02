// Paths and files. Error texts follow the "op path: reason" form
// ("open x.json: no such file or directory").
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "pkg/errors/errors.hpp"

namespace kavenor::files {

// The shortest equivalent path by lexical rules alone: collapses "//",
// removes "." elements, resolves ".." against the element before it (and
// drops it after a leading "/"), removes a trailing "/"; "" becomes ".".
// Never touches the disk.
std::string Clean(std::string_view path);
// Joins non-empty elements with "/" and cleans the result.
std::string Join(std::string_view a, std::string_view b);
// Parent folder of a path, cleaned ("." for a bare name).
std::string Dir(std::string_view path);
std::string Base(std::string_view path);
bool IsAbs(std::string_view path);

// An OS error: "op path: reason" with the errno text in lower case; carries
// the errno for callers that branch on it.
class PathError final : public errors::Node {
 public:
  PathError(std::string op, std::string path, int err_no);
  std::string Message() const override;
  int err_no() const { return err_no_; }
  const std::string& path() const { return path_; }

 private:
  std::string op_;
  std::string path_;
  int err_no_;
};
errors::Error MakePathError(std::string op, std::string path, int err_no);
// Whether the chain holds a PathError with ENOENT.
bool IsNotExist(const errors::Error& err);
// Lower-cased strerror text ("no such file or directory").
std::string ErrnoText(int err_no);

// stat(2) result reduced to what callers need. Only ENOENT means "missing";
// every other failure is an error.
enum class FileKind { kMissing, kRegular, kDirectory, kSymlink, kOther };
errors::Result<FileKind> Stat(std::string_view path);   // follows links
errors::Result<FileKind> Lstat(std::string_view path);  // does not

// Whether a and b name the same existing file (same device and inode, links
// followed): false when either is missing, an error when either cannot be
// looked at.
errors::Result<bool> SameFile(std::string_view a, std::string_view b);

// Whole-file read; an optional size cap fails larger files with a clear error.
errors::Result<std::string> ReadFile(std::string_view path, size_t max_bytes = SIZE_MAX);

// Creates path and missing parents with the given mode (0755 by default).
errors::Status MkdirAll(std::string_view path, mode_t mode = 0755);

// Writes data to path, replacing any existing file whole: the data goes to a
// temporary file in the same folder which is then renamed, so a crash never
// leaves a half-written file. The file gets the mode less the umask, as any
// new file does. A symlink or a special file (FIFO, device) is written
// through instead, as a shell redirection would, and keeps what it is.
errors::Status WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode = 0644);

// Writes one piece of a file's text; fails with "write PATH: reason".
using WritePiece = std::function<errors::Status(std::string_view)>;

// WriteFileAtomic for a text produced piece by piece, so a large file never
// has to be held whole: produce hands each piece to its argument in order
// and returns the first failure. When produce fails the target is left as it
// was (a symlink or special file written through may hold the pieces
// written so far) and its error is returned.
errors::Status WriteFileAtomicWith(std::string_view path, mode_t mode,
                                   const std::function<errors::Status(const WritePiece&)>& produce);

// Current working directory.
errors::Result<std::string> Getwd();

}  // namespace kavenor::files
