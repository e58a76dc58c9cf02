// Reading and writing the bundle file.
#include "internal/findings/decode.hpp"
#include "internal/findings/findings.hpp"
#include "internal/findings/write_steps.hpp"
#include "pkg/files/files.hpp"
#include "pkg/files/nofollow.hpp"

namespace kavenor::findings {
namespace {

std::string_view OrDefault(std::string_view path) { return path.empty() ? kDefaultPath : path; }

errors::Status ensureFolder(std::string_view path, OutputPath chosen) {
  if (chosen == OutputPath::kGiven) return EnsurePath(path);
  return files::MkdirAllInWorkDir(files::Dir(path));
}

errors::Status writeFileWith(std::string_view path, OutputPath chosen,
                             const std::function<errors::Status(const files::WritePiece&)>& produce) {
  if (chosen == OutputPath::kGiven) return files::WriteFileAtomicWith(path, 0644, produce);
  return files::WriteFileInWorkDirWith(path, 0644, produce);
}

errors::Status writeFile(std::string_view path, std::string_view text, OutputPath chosen) {
  return writeFileWith(path, chosen, [text](const files::WritePiece& write) { return write(text); });
}

}  // namespace

errors::Status EnsurePath(std::string_view path) {
  const std::string parent = files::Dir(path);
  if (parent == ".") return {};
  return files::MkdirAll(parent, 0755);
}

errors::Status WriteBundle(std::string_view path, std::string_view repo, FindingsBundle& bundle, OutputPath chosen) {
  if (path.empty()) chosen = OutputPath::kDefault;
  path = OrDefault(path);
  if (auto status = ensureFolder(path, chosen); !status) return status;
  // The caller's findings are normalised in place: what it builds from the
  // bundle afterwards must carry the ids that the file carries, whether or
  // not the file could be written.
  normalizeFields(bundle);
  // Validation runs before anything is opened, so a rejected bundle never
  // leaves a partial file behind. The default version only concerns the text.
  if (auto status = Validate(bundle); !status) {
    setAllFingerprints(bundle, repo);
    return status;
  }
  // The fingerprints are computed on the encoding threads, block by block,
  // so the first findings reach the file while later ones are still hashed.
  auto written = writeFileWith(path, chosen, [&](const files::WritePiece& write) {
    return encodeBundleTo(bundle, write,
                          [&](size_t begin, size_t end) { setFingerprints(bundle, repo, begin, end); });
  });
  // A failed write may have stopped before every block was reached.
  if (!written) setAllFingerprints(bundle, repo);
  return written;
}

errors::Result<FindingsBundle> ReadBundle(std::string_view path) {
  auto text = files::ReadFile(OrDefault(path), kMaxBundleBytes);
  if (!text) return errors::Fail(text.error());
  return decodeBundle(*text, RecordChecks::kValidate);
}

errors::Status WriteStringBundle(std::string_view path, std::string_view text, OutputPath chosen) {
  if (path.empty()) chosen = OutputPath::kDefault;
  path = OrDefault(path);
  if (auto status = ensureFolder(path, chosen); !status) return status;
  return writeFile(path, text, chosen);
}

}  // namespace kavenor::findings
