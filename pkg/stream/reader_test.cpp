/*
 * Checks line splitting and the interruptible descriptor read. The line tests feed a LineReader
 * from an in-memory reader, so each case decides where one read ends and the next begins. The
 * interrupt test uses a real pipe and a second thread.
 */
#include "pkg/stream/reader.hpp"

#include <chrono>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kavenor::stream {
namespace {

// Hands out fixed pieces, then the end of input.
class PieceReader final : public Reader {
 public:
  // Pieces must not be empty: Read would return 0 for one, which means the end of the input.
  explicit PieceReader(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  errors::Result<size_t> Read(char* data, size_t size) override {
    if (next_ == pieces_.size()) return size_t{0};
    std::string& piece = pieces_[next_];
    size_t n = std::min(size, piece.size());
    piece.copy(data, n);
    // A piece larger than size is handed out over several calls; next_ moves on only once it is
    // used up.
    piece.erase(0, n);
    if (piece.empty()) ++next_;
    return n;
  }

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
};

// Records an error as an entry and reads on, so it ends only if ReadLine gets past the line that
// failed.
std::vector<std::string> readAll(LineReader& lines) {
  std::vector<std::string> got;
  std::string line;
  for (;;) {
    auto more = lines.ReadLine(line);
    if (!more) {
      got.push_back("error: " + more.error().Text());
      continue;
    }
    if (!*more) return got;
    got.push_back(line);
  }
}

TEST(LineReaderTest, SplitsPiecesIntoLines) {
  struct Row {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> want;
  };
  const std::vector<Row> rows = {
      {"one piece, several lines", {"a\nb\n\nc\n"}, {"a", "b", "", "c"}},
      {"a line split over reads", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
      {"last line without newline", {"a\nrest"}, {"a", "rest"}},
      {"too long, then on", {"12345678901\nok\n"}, {"error: read line of more than 10 bytes: line too long", "ok"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PieceReader reader(row.pieces);
    // With a limit of 10, the 11 digits of the last row are one byte too many.
    LineReader lines(reader, 10);
    EXPECT_EQ(readAll(lines), row.want);
  }
}

TEST(LineReaderTest, RunawayLineWithoutNewlineFailsInsteadOfGrowing) {
  PieceReader reader({std::string(200 * 1024, 'x')});
  LineReader lines(reader, 1000);
  std::string line;
  auto got = lines.ReadLine(line);
  ASSERT_FALSE(got);
  EXPECT_TRUE(errors::Is(got.error(), ErrLineTooLong()));
}

TEST(FdReaderTest, InterruptEndsABlockedRead) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  files::Fd write_end(fds[1]);  // held open: the read would block for ever
  FdReader reader{files::Fd(fds[0]), "pipe"};
  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reader.Interrupt();
  });
  char buffer[16];
  auto n = reader.Read(buffer, sizeof buffer);
  // Join before the assertions: a failed ASSERT returns at once, and destroying a joinable thread
  // ends the process.
  interrupter.join();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

}  // namespace
}  // namespace kavenor::stream
