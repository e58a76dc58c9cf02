// Reading and writing the bundle file.
#include "internal/findings/findings.hpp"
#include "pkg/files/files.hpp"

namespace kavenor::findings {
namespace {

std::string_view OrDefault(std::string_view path) { return path.empty() ? kDefaultPath : path; }

}  // namespace

errors::Status EnsurePath(std::string_view path) {
  const std::string parent = files::Dir(path);
  if (parent == ".") return {};
  return files::MkdirAll(parent, 0755);
}

errors::Status WriteBundle(std::string_view path, std::string_view repo, FindingsBundle& bundle) {
  path = OrDefault(path);
  if (auto status = EnsurePath(path); !status) return status;
  // The caller's findings are normalised in place: what it builds from the
  // bundle afterwards must carry the ids that the file carries.
  Normalize(bundle, repo);
  // Validation runs before anything is opened, so a rejected bundle never
  // leaves a partial file behind. The default version only concerns the text.
  if (auto status = Validate(bundle); !status) return status;
  return files::WriteFileAtomicWith(path, 0644,
                                    [&](const files::WritePiece& write) { return EncodeBundleTo(bundle, write); });
}

errors::Result<FindingsBundle> ReadBundle(std::string_view path) {
  auto text = files::ReadFile(OrDefault(path), kMaxBundleBytes);
  if (!text) return errors::Fail(text.error());
  auto bundle = DecodeBundle(*text);
  if (!bundle) return bundle;
  if (bundle->Version.empty()) bundle->Version = kVersion;
  if (auto status = Validate(*bundle); !status) return errors::Fail(status.error());
  return bundle;
}

errors::Status WriteStringBundle(std::string_view path, std::string_view text) {
  path = OrDefault(path);
  if (auto status = EnsurePath(path); !status) return status;
  return files::WriteFileAtomic(path, text, 0644);
}

}  // namespace kavenor::findings
