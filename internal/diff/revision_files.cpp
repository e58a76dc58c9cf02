/*
 * Reads files as they were in one revision, through a single `git cat-file --batch` child that
 * serves many requests. Open starts the child; each Read writes one "<revision>:<path>" request
 * and takes back a header line, the content and a line feed. ReadLine, ReadExactly and Fill share
 * buffer_, where the bytes before consumed_ are already used. Answers carry no request number, so
 * a Read has to use up its whole answer before the next request is sent.
 */
#include "internal/diff/revision_files.hpp"

#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "internal/diff/git.hpp"
#include "internal/diff/parse.hpp"
#include "pkg/files/fd.hpp"
#include "pkg/files/files.hpp"

namespace kavenor::diff {
namespace {

constexpr size_t kReadSize = 64 * 1024;

// Lower-case digits only, and never empty. The ':' in a request is not a hex digit, so "abc:x
// missing" is not taken for a header.
bool IsHex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// "<object id> <type> <size>" of a found object.
struct ObjectHeader {
  std::string type;
  size_t size = 0;
};

std::optional<ObjectHeader> parseObjectHeader(std::string_view line) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos || !IsHex(line.substr(0, first))) return std::nullopt;
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto size = parsePositiveInt(line.substr(second + 1));
  // parsePositiveInt reads "" as 0, so a missing size needs its own test.
  if (!size || line.size() == second + 1) return std::nullopt;
  return ObjectHeader{std::string(line.substr(first + 1, second - first - 1)), static_cast<size_t>(*size)};
}

}  // namespace

RevisionFiles::RevisionFiles(process::Child child, std::string revision)
    : child_(std::move(child)), revision_(std::move(revision)) {}

errors::Result<RevisionFiles> RevisionFiles::Open(const callctx::Context& ctx, std::string_view dir,
                                                  std::string revision) {
  // -z: names end at a NUL, so a path holding a line feed is asked for whole.
  process::StartOptions options;
  options.argv = gitCommand({"cat-file", "--batch", "-z"});
  options.dir = dir;
  options.stdin_mode = process::Stdio::kPipe;
  // Nothing here reads git's messages, and an unread pipe could fill up and block the child.
  options.stderr_mode = process::Stdio::kNull;
  options.context = ctx;
  auto child = process::Child::Start(options);
  if (!child) return errors::Fail(errors::Wrap(child.error(), "git cat-file"));
  return RevisionFiles(*std::move(child), std::move(revision));
}

errors::Status RevisionFiles::Fill() {
  // Dropping the used bytes first keeps the buffer from growing with each answer. It also shifts
  // positions, so offsets into buffer_ do not survive a Fill.
  if (consumed_ > 0) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  const size_t used = buffer_.size();
  buffer_.resize(used + kReadSize);
  while (true) {
    const ssize_t n = ::read(child_.stdout_pipe().get(), buffer_.data() + used, kReadSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      // Takes back the room added for the read, so its zero bytes are not taken for input.
      buffer_.resize(used);
      return errors::Fail(files::MakePathError("read", "git cat-file", err));
    }
    buffer_.resize(used + static_cast<size_t>(n));
    if (n == 0) return errors::Fail(errors::New("git cat-file: ended early"));
    return {};
  }
}

errors::Result<std::string> RevisionFiles::ReadLine() {
  while (true) {
    const size_t end = buffer_.find('\n', consumed_);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(consumed_, end - consumed_);
      consumed_ = end + 1;
      return line;
    }
    // Fill moves the unread part to the front, so the search starts again at consumed_, now 0.
    if (auto filled = Fill(); !filled) return errors::Fail(filled.error());
  }
}

errors::Status RevisionFiles::ReadExactly(std::string& out, size_t size) {
  // A blob is read straight into its own buffer: large files are not held
  // twice.
  out.resize(size);
  // Bytes that came in with the header go first: with 100 buffered and a size of 250, the loop
  // reads the other 150 from the pipe. It never asks for more, so the closing line feed is left
  // for ReadLine.
  const size_t buffered = std::min(size, buffer_.size() - consumed_);
  std::memcpy(out.data(), buffer_.data() + consumed_, buffered);
  consumed_ += buffered;
  size_t used = buffered;
  while (used < size) {
    const ssize_t n = ::read(child_.stdout_pipe().get(), out.data() + used, size - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::Fail(files::MakePathError("read", "git cat-file", errno));
    if (n == 0) return errors::Fail(errors::New("git cat-file: ended early"));
    used += static_cast<size_t>(n);
  }
  return {};
}

errors::Result<std::optional<std::string>> RevisionFiles::Read(std::string_view path) {
  std::string object = revision_ + ":" + std::string(path);
  const std::string shown = fmt::format("read {}", object);
  object.push_back('\0');
  if (auto written = files::WriteAll(child_.stdin_pipe().get(), object, "git cat-file"); !written) {
    return errors::Fail(errors::Wrap(written.error(), shown));
  }
  // The NUL ends the request only; git's answer repeats the name without it.
  object.pop_back();

  auto line = ReadLine();
  if (!line) return errors::Fail(errors::Wrap(line.error(), shown));
  auto header = parseObjectHeader(*line);
  if (!header) {
    // "<name> missing" (or "ambiguous"); the name may hold line feeds, so
    // the answer runs past the first one.
    std::string answer = *std::move(line);
    // For the name "r:a\nb" the first line is "r:a", 3 bytes against 5, so another is joined on,
    // giving "r:a\nb missing".
    while (answer.size() <= object.size()) {
      auto more = ReadLine();
      if (!more) return errors::Fail(errors::Wrap(more.error(), shown));
      answer += "\n" + *more;
    }
    if (!answer.starts_with(object + " ")) {
      return errors::Fail(errors::Errorf("{}: unexpected answer from git cat-file", shown));
    }
    return errors::Fail(errors::Errorf("{}: not in the revision", shown));
  }
  std::string content;
  if (auto read = ReadExactly(content, header->size); !read) return errors::Fail(errors::Wrap(read.error(), shown));
  auto end = ReadLine();  // the line feed after the content
  if (!end) return errors::Fail(errors::Wrap(end.error(), shown));
  // Checked only after the content has been read: returning earlier would leave, say, a folder's
  // tree data in the pipe to be misread as the next answer.
  if (header->type != "blob") return std::nullopt;
  return std::optional<std::string>(std::move(content));
}

}  // namespace kavenor::diff
