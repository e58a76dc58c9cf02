// Peak memory of ReadBundle on hostile bundles. The test program counts the
// bytes held through operator new, which every container here uses.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "internal/findings/findings.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace {

// Bytes held at this moment, counted as the sizes asked for, without the header. Atomic because
// operator new can be called from several threads at once.
std::atomic<size_t> g_held{0};
std::atomic<size_t> g_peak{0};

// Every block carries its size in front, so delete knows what it frees.
constexpr size_t kHeader = alignof(std::max_align_t);

// Returns the address just past the header. The header is as wide as the strictest basic
// alignment, so the caller's pointer keeps the alignment malloc gave.
void* Allocate(size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  // fetch_add returns the old value, so the size is added again to get the total including this
  // block.
  const size_t held = g_held.fetch_add(size) + size;
  size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
  // has stored one at least as high.
  while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void Release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  g_held.fetch_sub(*static_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
// The size passed in is ignored, since Release reads it from the header.
void operator delete(void* pointer, size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, size_t) noexcept { Release(pointer); }

namespace kavenor::findings {
namespace {

constexpr size_t kMaxBytesPerInputByte = 40;

// Repeats item until at least the given number of bytes is reached, then drops the final comma:
// "{}," with 7 grows to 9 characters and returns the 8 of "{},{},{}". Both arguments must be
// non-empty, or pop_back would meet an empty string.
std::string Repeat(std::string_view item, size_t bytes) {
  std::string out;
  out.reserve(bytes + item.size());
  while (out.size() < bytes) out.append(item);
  out.pop_back();  // the last separator
  return out;
}

TEST(ReadBundleMemoryTest, PeakStaysWithinFortyTimesTheFile) {
  constexpr size_t kBody = size_t{1} << 20;
  const std::string finding =
      R"({"path":"a","rule_id":"b.c","category":"c","severity":"low","title":"t","message":"m","evidence":"e"},)";
  const struct {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"empty findings", R"({"review_id":"r","findings":[)" + Repeat("{},", kBody) + "]}", false},
      {"null findings", R"({"review_id":"r","findings":[)" + Repeat("null,", kBody) + "]}", false},
      {"empty files", R"({"review_id":"r","files":[)" + Repeat("{},", kBody) + "]}", false},
      {"empty texts", R"({"review_id":"r","review_checks":[)" + Repeat("\"\",", kBody) + "]}", true},
      {"null texts", R"({"review_id":"r","change_summary":[)" + Repeat("null,", kBody) + "]}", true},
      {"unknown key", R"({"review_id":"r","x":[)" + Repeat("{},", kBody) + "]}", true},
      {"smallest valid findings", R"({"review_id":"r","findings":[)" + Repeat(finding, kBody) + "]}", true},
      {"valid files", R"({"review_id":"r","files":[)" + Repeat(R"({"path":"a"},)", kBody) + "]}", true},
  };
  testutil::TempDir dir;
  const std::string path = dir / "findings.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // ReadBundle opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    const size_t before = g_held.load();
    // Restarting the peak from the current total leaves the test's own texts out of the
    // measurement.
    g_peak.store(before);
    {
      auto read = ReadBundle(path);
      EXPECT_EQ(read.has_value(), c.valid) << (read ? "" : read.error().Text());
    }
    const size_t peak = g_peak.load() - before;
    // The limit grows with the text: about 1 MiB of input may cost just under 40 MiB.
    EXPECT_LT(peak, kMaxBytesPerInputByte * c.text.size())
        << "peak " << peak << " bytes for " << c.text.size() << " bytes of text";
  }
}

}  // namespace
}  // namespace kavenor::findings
