// Reading a file named by the diff without leaving the work tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"

namespace kavenor::context {

// path cleaned, when it is relative and stays inside the tree; nothing
// otherwise.
std::optional<std::string> treeRelativePath(std::string_view path);

// Reads root/path without following symlinks: a symlink reads as its link
// text, which is what git stores for it. Gives nothing, without reading,
// when path is absolute or leaves root, when a folder on the way is a
// symlink, or when the file is neither a regular file nor a symlink. A file
// that cannot be read fails with the file system's error
// ("open <root/path>: no such file or directory").
errors::Result<std::optional<std::string>> readTreeFile(std::string_view root, std::string_view path);

}  // namespace kavenor::context
