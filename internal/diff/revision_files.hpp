// Reading files of a commit rather than of the working tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/process/process.hpp"

namespace kavenor::diff {

// Files of one commit, read through a single `git cat-file --batch` that
// runs as long as this object lives (the Child ends it when dropped). The blobs come as git stores them:
// no textconv, no filters, a symlink as its link text.
class RevisionFiles {
 public:
  // Starts git in dir (any folder of the work tree or repository).
  static errors::Result<RevisionFiles> Open(const callctx::Context& ctx, std::string_view dir, std::string revision);

  RevisionFiles(RevisionFiles&&) noexcept = default;
  RevisionFiles& operator=(RevisionFiles&&) noexcept = default;

  // The content of path (relative to the top of the tree). Nothing when the
  // path names no file there (a folder, a submodule commit). Fails when the
  // revision has no such path: "read <revision>:<path>: not in the revision",
  // or with the pipe or git error.
  errors::Result<std::optional<std::string>> Read(std::string_view path);

 private:
  RevisionFiles(process::Child child, std::string revision);
  errors::Status Fill();
  errors::Result<std::string> ReadLine();
  errors::Status ReadExactly(std::string& out, size_t size);

  process::Child child_;
  std::string revision_;
  std::string buffer_;  // read from git, not yet consumed
  size_t consumed_ = 0;
};

}  // namespace kavenor::diff
