/*
 * Checks the findings bundle on its way to disk and back: the exact bytes written, the ids and
 * normalised fields left in the caller's bundle, and the errors for text that cannot be read.
 * FullBundle and kFullGolden are two views of the same data and must change together, the ids
 * included. ManyFindings grows that bundle until the encoding spreads over several blocks. Slurp
 * and Spit go around the code under test, so file content is inspected and planted without its
 * help. Each test that touches the disk works in its own TempDir.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/findings/findings.hpp"
#include "pkg/files/files.hpp"
#include "pkg/jsontext/jsontext.hpp"
#include "pkg/testutil/scoped_chdir.hpp"
#include "pkg/testutil/temp_dir.hpp"

namespace kavenor::findings {
namespace {

namespace fs = std::filesystem;
using testutil::ScopedChdir;
using testutil::TempDir;

// A file that cannot be opened reads as empty text, so a comparison with expected content fails
// instead of the helper reporting an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is a temporary that closes at the end of the statement, so the data can be read by
// the very next line. Existing content is replaced.
void Spit(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Only the permission bits are kept, without the file type. The struct starts zeroed, so a failed
// stat gives 0, which matches none of the expected modes.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

FindingsBundle FullBundle() {
  FindingsBundle bundle;
  bundle.ReviewID = "rev-1";
  bundle.BaseSHA = "base0";
  bundle.HeadSHA = "abc123";
  bundle.Language = "en";
  bundle.ReviewChecks = {"bugs", "performance"};
  bundle.ChangeSummary = {"Fixed <things> & stuff"};
  bundle.Files = {{"src/main.go", "modified"}, {"docs/a.md", ""}};
  Finding first;
  first.RuleID = "security.sql-injection";
  first.Category = "security";
  first.Severity = " HIGH ";
  first.Confidence = 0.85;
  first.Path = "  Src/Main.GO ";
  first.StartLine = 10;
  first.EndLine = 12;
  first.Title = "SQL injection";
  first.Message = " Query built from <user> input & concatenated\n";
  first.Evidence = R"(db.Query("SELECT " + name))";
  first.Suggestion = "Use placeholders.";
  first.Blocking = true;
  first.Provider = "codex";
  first.ID = "stale id is overwritten";
  Finding second;
  second.ReviewID = "rev-0";
  second.RuleID = "style.naming";
  second.Category = "style";
  second.Severity = "low";
  // Small enough to be written with an exponent; the golden text expects 1e-7, without a padding
  // zero as in 1e-07.
  second.Confidence = 1e-7;
  second.Path = "pkg/a.go";
  // EndLine stays 0, which validation accepts although it is below 5. A nonzero end before the
  // start is refused, as the later case with 3 shows.
  second.StartLine = 5;
  second.Title = "Name";
  second.Message = "Tab\there";
  second.Evidence = "x := 1";
  bundle.Findings = {first, second};
  return bundle;
}

// Ids computed outside the code: sha256sum of the literal payload text.
constexpr std::string_view kFullGolden = R"json({
  "version": "v1",
  "review_id": "rev-1",
  "base_sha": "base0",
  "head_sha": "abc123",
  "language": "en",
  "review_checks": [
    "bugs",
    "performance"
  ],
  "change_summary": [
    "Fixed \u003cthings\u003e \u0026 stuff"
  ],
  "files": [
    {
      "path": "src/main.go",
      "status": "modified"
    },
    {
      "path": "docs/a.md"
    }
  ],
  "findings": [
    {
      "id": "8ca8238b41be99df372ae04bae2abdbc56804e709198bae8bb4860ff6fa51e9a",
      "review_id": "rev-1",
      "rule_id": "security.sql-injection",
      "category": "security",
      "severity": "high",
      "confidence": 0.85,
      "path": "  Src/Main.GO ",
      "start_line": 10,
      "end_line": 12,
      "title": "SQL injection",
      "message": " Query built from \u003cuser\u003e input \u0026 concatenated\n",
      "evidence": "db.Query(\"SELECT \" + name)",
      "suggestion": "Use placeholders.",
      "blocking": true,
      "provider": "codex"
    },
    {
      "id": "088926a6d76c1c06a922e6dcc5ab30bcc3eafd505211159cf5a00418e481a074",
      "review_id": "rev-0",
      "rule_id": "style.naming",
      "category": "style",
      "severity": "low",
      "confidence": 1e-7,
      "path": "pkg/a.go",
      "start_line": 5,
      "end_line": 0,
      "title": "Name",
      "message": "Tab\there",
      "evidence": "x := 1",
      "blocking": false,
      "provider": ""
    }
  ]
})json";

// Neither "out" nor "nested" exists yet, so this also covers the creation of missing parent
// folders.
TEST(BundleTest, WriteProducesGoldenBytesAndReadsBack) {
  TempDir dir;
  const std::string path = dir / "out/nested/findings.json";
  FindingsBundle bundle = FullBundle();
  ASSERT_TRUE(WriteBundle(path, "acme/widgets", bundle).has_value());
  EXPECT_EQ(Slurp(path), kFullGolden);
  EXPECT_EQ(ModeOf(path), 0644u);
  EXPECT_EQ(ModeOf(dir / "out"), 0755u);

  // The caller's bundle now carries what the file carries, except the
  // default version, which only concerns the text.
  EXPECT_EQ(bundle.Version, "");
  // WriteBundle takes the bundle by reference and sets the ids in it, so the stale id is gone here
  // too.
  EXPECT_EQ(bundle.Findings[0].ID, "8ca8238b41be99df372ae04bae2abdbc56804e709198bae8bb4860ff6fa51e9a");
  EXPECT_EQ(bundle.Findings[0].ReviewID, "rev-1");
  EXPECT_EQ(bundle.Findings[0].Severity, "high");

  auto read = ReadBundle(path);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  // ReadBundle returns the version found in the file, so the caller's empty one is filled in
  // before the whole records are compared.
  bundle.Version = "v1";
  EXPECT_EQ(*read, bundle);
}

TEST(BundleTest, LargeBundleIsWrittenInPiecesAsOneText) {
  // Far more text than one piece of the streamed encoding, with escapes and
  // non-ASCII text: the file must equal the text encoded in one go.
  FindingsBundle bundle = FullBundle();
  // A copy, not a reference: emplace_back below may move the vector's storage.
  const Finding model = bundle.Findings[0];
  for (int i = 0; i < 3000; ++i) {
    Finding& finding = bundle.Findings.emplace_back(model);
    // The filler runs from 0 to 96 characters, so the findings differ in length and the blocks do
    // not all end up the same size.
    finding.Message = "Message <" + std::to_string(i) + "> & «more» text\t" + std::string(static_cast<size_t>(i % 97), 'x');
    finding.StartLine = i + 1;
    finding.EndLine = 0;
  }
  TempDir dir;
  const std::string path = dir / "findings.json";
  ASSERT_TRUE(WriteBundle(path, "acme/widgets", bundle).has_value());
  // The ids were already set by WriteBundle; EncodeBundle computes none and writes the ones it
  // finds.
  auto text = EncodeBundle(bundle);
  ASSERT_TRUE(text.has_value());
  // Guards the test itself: above 1 MiB the text cannot have gone out as a single piece of about
  // 256 KiB.
  ASSERT_GT(text->size(), size_t{1} << 20);
  EXPECT_EQ(Slurp(path), *text);

  // A failing writer stops the encoding at the first piece it refuses.
  int pieces = 0;
  // The first piece is the head of the document, up to the opening of the findings list. Its
  // refusal returns before any block is encoded, hence a count of exactly one.
  auto stopped = EncodeBundleTo(bundle, [&](std::string_view) -> errors::Status {
    ++pieces;
    return errors::Fail(errors::New("disk full"));
  });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().Text(), "disk full");
  EXPECT_EQ(pieces, 1);
}

// Enough findings to be encoded in many blocks on several threads.
FindingsBundle ManyFindings(int count) {
  // The two findings of FullBundle stay in front, so the result holds count + 2.
  FindingsBundle bundle = FullBundle();
  const Finding model = bundle.Findings[0];
  for (int i = 0; i < count; ++i) {
    Finding& finding = bundle.Findings.emplace_back(model);
    finding.Path = "src/file" + std::to_string(i % 13) + ".go";
    finding.Message = "Message «" + std::to_string(i) + "»";
    finding.StartLine = i + 1;
    // Ranges span one to three lines and never end before they start, so the bundle stays valid.
    finding.EndLine = i + 1 + i % 3;
    // Every fifth finding lacks the optional key, so the layout also varies within a block.
    if (i % 5 == 0) finding.Suggestion.clear();
  }
  return bundle;
}

// With 702 findings there are three blocks, of 256, 256 and 190, and so two seams where a comma or
// an indent could go wrong.
TEST(BundleTest, FindingsEncodedInBlocksAreLaidOutAsOneWriterLaysThemOut) {
  // Read back and written again by a single writer, the text must not change
  // by a byte, also where one block of findings ends and the next begins.
  FindingsBundle bundle = ManyFindings(700);
  Normalize(bundle, "acme/widgets");
  auto text = EncodeBundle(bundle);
  ASSERT_TRUE(text.has_value());
  const auto document = jsontext::Json::parse(*text);
  // Equality also requires the parsed document to keep its keys in the order of the text.
  EXPECT_EQ(jsontext::Encode(document, /*indent=*/true), *text);
  EXPECT_EQ(document["findings"].size(), bundle.Findings.size());
}

TEST(BundleTest, EveryFindingCarriesItsFingerprintAfterWriteBundle) {
  const auto expect_fingerprints = [](const FindingsBundle& bundle) {
    for (const Finding& finding : bundle.Findings) {
      // ASSERT_EQ returns from the lambda only, so a mismatch ends this loop but not the calling
      // test.
      ASSERT_EQ(finding.ID, Fingerprint("acme/widgets", bundle.HeadSHA, finding)) << finding.Message;
    }
  };
  // Enough findings for several encoding threads where there are processors.
  constexpr int kFindings = 4200;
  // 4202 findings are more than twice the 2048 that codec.cpp asks for per thread, and they fill
  // 17 blocks.
  TempDir dir;
  FindingsBundle written = ManyFindings(kFindings);
  ASSERT_TRUE(WriteBundle(dir / "findings.json", "acme/widgets", written).has_value());
  expect_fingerprints(written);

  // Also when the file cannot take the text: the caller reports from the
  // bundle what it could not write.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // A fresh bundle is needed, since the first one already carries its ids and would pass without
  // any work. Opening /dev/full works but writing to it fails, which leads WriteBundle to its
  // fallback of setting all fingerprints itself.
  FindingsBundle refused = ManyFindings(kFindings);
  ASSERT_FALSE(WriteBundle("/dev/full", "acme/widgets", refused).has_value());
  expect_fingerprints(refused);
}

// A review id alone makes a valid bundle. The two SHA fields are written even when empty, and the
// findings appear as an empty list, while language, checks, summary and files vanish.
TEST(BundleTest, EmptyOptionalFieldsAreLeftOut) {
  TempDir dir;
  const std::string path = dir / "findings.json";
  FindingsBundle bundle;
  bundle.ReviewID = "r";
  ASSERT_TRUE(WriteBundle(path, "", bundle).has_value());
  EXPECT_EQ(Slurp(path), R"({
  "version": "v1",
  "review_id": "r",
  "base_sha": "",
  "head_sha": "",
  "findings": []
})");
}

TEST(BundleTest, EmptyPathMeansDefaultLocation) {
  TempDir dir;
  // The default path is relative, so the test has to run inside the temporary folder to keep its
  // output there.
  ScopedChdir in(dir.path());
  FindingsBundle bundle;
  bundle.ReviewID = "r";
  ASSERT_TRUE(WriteBundle("", "", bundle).has_value());
  EXPECT_TRUE(fs::is_regular_file(dir / ".artifacts/kavenor/findings.json"));
  auto read = ReadBundle("");
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  EXPECT_EQ(read->ReviewID, "r");

  ASSERT_TRUE(WriteStringBundle("bare.txt", "x").has_value());
  EXPECT_EQ(Slurp(dir / "bare.txt"), "x");
  int folders = 0;  // the bare file name created none
  // The iterator does not descend, so of the default location only the topmost folder, .artifacts,
  // is counted.
  for (const auto& entry : fs::directory_iterator(dir.path())) folders += entry.is_directory();
  EXPECT_EQ(folders, 1);
}

TEST(BundleTest, RejectedBundleWritesNothingAndKeepsExistingFile) {
  TempDir dir;
  const std::string path = dir / "a/findings.json";
  FindingsBundle bundle = FullBundle();
  // A good file is put in place first, so each refused write below has something it could damage.
  ASSERT_TRUE(WriteBundle(path, "acme/widgets", bundle).has_value());

  struct Case {
    std::string_view name;
    void (*spoil)(FindingsBundle&);
    std::string_view error;
  };
  const Case cases[] = {
      {"no review id", [](FindingsBundle& b) { b.ReviewID.clear(); }, "review_id: review_id is required"},
      {"end before start", [](FindingsBundle& b) { b.Findings[1].EndLine = 3; },
       "finding.line: start_line must be <= end_line"},
      {"not a number", [](FindingsBundle& b) { b.Findings[0].Confidence = std::nan(""); },
       "json: unsupported value: NaN"},
  };
  for (const Case& c : cases) {
    // Each case spoils a new bundle, so the error can come only from its own change.
    FindingsBundle spoiled = FullBundle();
    c.spoil(spoiled);
    auto status = WriteBundle(path, "acme/widgets", spoiled);
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_EQ(status.error().Text(), c.error);
    EXPECT_EQ(Slurp(path), kFullGolden) << c.name;
  }
  FindingsBundle invalid;
  // The folder is made before the bundle is validated, so b/c appears although the empty review id
  // gets the bundle refused.
  auto status = WriteBundle(dir / "b/c/findings.json", "", invalid);
  ASSERT_FALSE(status.has_value());
  // The error's type matters as well as its text: callers can tell a rejected bundle from a failed
  // write.
  EXPECT_NE(errors::As<ValidationError>(status.error()), nullptr);
  EXPECT_TRUE(fs::is_directory(dir / "b/c"));  // the folder stays
  EXPECT_FALSE(fs::exists(dir / "b/c/findings.json"));
}

TEST(BundleTest, FolderErrorsAreReturned) {
  TempDir dir;
  // A regular file where a folder is needed makes the folder step fail for all three functions,
  // whatever the content to be written.
  Spit(dir / "blocker", "file, not folder");
  FindingsBundle bundle = FullBundle();
  auto status = WriteBundle(dir / "blocker/findings.json", "", bundle);
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(errors::As<files::PathError>(status.error()), nullptr) << status.error().Text();
  EXPECT_FALSE(WriteStringBundle(dir / "blocker/report.sarif", "{}").has_value());
  EXPECT_FALSE(EnsurePath(dir / "blocker/x/y").has_value());
  // A bare name has "." as its parent, and EnsurePath returns success for that without creating
  // anything.
  EXPECT_TRUE(EnsurePath("bare-name.json").has_value());
}

TEST(BundleTest, ReadDecodesLooselyAndNeverNormalises) {
  TempDir dir;
  const std::string path = dir / "findings.json";
  // Keys match in any letter case, unknown keys are skipped, and null is accepted for text and
  // lists. Only the null at the end of the findings makes this text fail.
  Spit(path, R"({"REVIEW_ID": "r", "Language": null, "unknown": {"x": [1]}, "files": null,
    "Findings": [{"Severity": " HIGH ", "id": "kept", "rule_id": "a.b", "category": "c", "path": "   ",
                  "title": "t", "message": "m", "evidence": "e", "start_line": 5, "end_line": 0,
                  "confidence": 1, "suggestion": null}, null]})");
  auto read = ReadBundle(path);
  ASSERT_FALSE(read.has_value());  // the null finding decodes as an empty one
  EXPECT_EQ(read.error().Text(), "finding.path: path is required");

  // The same finding without the null entry now reads, its path of blanks included.
  Spit(path, R"({"REVIEW_ID": "r", "Findings": [{"Severity": " HIGH ", "id": "kept", "rule_id": "a.b",
    "category": "c", "path": "   ", "title": "t", "message": "m", "evidence": "e", "start_line": 5,
    "end_line": 0, "confidence": 1}]})");
  read = ReadBundle(path);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  // The text names no version; reading fills in the default.
  EXPECT_EQ(read->Version, "v1");
  ASSERT_EQ(read->Findings.size(), 1u);
  // WriteBundle would have made this "high", replaced the id and copied the bundle's review id
  // into the finding. Reading keeps all three as the file has them.
  EXPECT_EQ(read->Findings[0].Severity, " HIGH ");
  EXPECT_EQ(read->Findings[0].ID, "kept");
  EXPECT_EQ(read->Findings[0].ReviewID, "");
  // The text holds the integer 1, which is accepted for a floating-point field.
  EXPECT_EQ(read->Findings[0].Confidence, 1.0);
}

// Untrusted input: every bad file is an error with a clear text, never a
// crash or a partly decoded bundle.
TEST(BundleTest, ReadRejectsBadFiles) {
  // The braces are left out so that a case can add keys of its own. In the case that uses it, the
  // finding's own review_id does not make up for the missing one of the bundle.
  const std::string valid_finding =
      R"("rule_id":"a.b","category":"c","severity":"low","path":"p","title":"t","message":"m","evidence":"e")";
  struct Case {
    std::string_view name;
    std::string content;
    std::string error;  // prefix of the error text
  };
  // Some inputs sit right at an edge. 9223372036854775808 is one above the largest int64, and 1e2
  // is refused for a line although its value is whole. The binary literal is split because the E
  // of ELF would otherwise be read as a hex digit of \x7f, and its length of 10 keeps the NUL. The
  // deep nesting hides under an unknown key, so skipped values count against the limit too.
  const Case cases[] = {
      {"empty", "", "json: parse error at line 1, column 1"},
      {"truncated", std::string(kFullGolden.substr(0, 700)), "json: parse error"},
      {"binary", std::string("\x7f" "ELF\x02\x01\x01\x00\xff\xfe", 10), "json: parse error"},
      {"top-level list", "[]", "json: cannot decode array into value of type FindingsBundle"},
      {"other version", R"({"version":"v2","review_id":"r"})", "version: must be v1"},
      {"no review id", R"({"findings":[{"review_id":"r",)" + valid_finding + "}]}",
       "review_id: review_id is required"},
      {"blank file path", R"({"review_id":"r","files":[{"path":"   "}]})", "file.path: path is required"},
      {"fraction line", R"({"review_id":"r","findings":[{"start_line":1.5}]})",
       "json: cannot decode number into field start_line of type int64"},
      {"exponent line", R"({"review_id":"r","findings":[{"end_line":1e2}]})",
       "json: cannot decode number into field end_line of type int64"},
      {"line beyond int64", R"({"review_id":"r","findings":[{"end_line":9223372036854775808}]})",
       "json: cannot decode number into field end_line of type int64"},
      {"huge number", R"({"review_id":"r","findings":[{"confidence":1e999}]})", "json: number overflow"},
      {"text confidence", R"({"review_id":"r","findings":[{"confidence":"high"}]})",
       "json: cannot decode string into field confidence of type float64"},
      {"findings object", R"({"review_id":"r","findings":{}})",
       "json: cannot decode object into field findings of type []Finding"},
      {"finding number", R"({"review_id":"r","findings":[7]})",
       "json: cannot decode number into field findings of type Finding"},
      {"files text", R"({"review_id":"r","files":"a.go"})",
       "json: cannot decode string into field files of type []ReviewedFile"},
      {"checks object", R"({"review_id":"r","review_checks":[{}]})",
       "json: cannot decode object into field review_checks of type string"},
      {"blocking text", R"({"review_id":"r","findings":[{"blocking":"yes"}]})",
       "json: cannot decode string into field blocking of type bool"},
      {"deep nesting", R"({"review_id":"r","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "json: nesting deeper than 512 levels"},
  };
  TempDir dir;
  const std::string path = dir / "findings.json";
  for (const Case& c : cases) {
    Spit(path, c.content);
    auto read = ReadBundle(path);
    ASSERT_FALSE(read.has_value()) << c.name;
    // Only the start is compared, since the text of a parse error goes on with details of the
    // position.
    EXPECT_TRUE(read.error().Text().starts_with(c.error)) << c.name << ": " << read.error().Text();
  }

  // A missing file stays recognisable by kind, so callers can treat it differently from a bad one.
  auto missing = ReadBundle(dir / "missing.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(files::IsNotExist(missing.error())) << missing.error().Text();
}

// Records are decoded and checked as they are read; the error reported is
// still the one of the first failing step: syntax, then decoding, then
// validation in Validate's order, wherever in the text each fault lies.
TEST(BundleTest, ReadReportsTheFirstFailingStep) {
  // A complete object this time, braces included, that passes validation as it stands.
  const std::string finding =
      R"({"rule_id":"a.b","category":"c","severity":"low","path":"p","title":"t","message":"m","evidence":"e"})";
  struct Case {
    std::string_view name;
    std::string content;
    std::string error;  // empty: reads
  };
  // Validation goes through the review id, then the files, then the findings in order. In the
  // third case {"path":"p"} passes the path check and fails on rule_id; the {} after it would have
  // complained about the path. The truncated text reports its syntax error although the wrong type
  // comes earlier. The repeated key differs only in case, so it replaces the first list and its
  // invalid finding. The last document is 17 characters long, which puts the NUL in column 18.
  const Case cases[] = {
      {"review id after an invalid finding", R"({"findings":[{}],"review_id":""})",
       "review_id: review_id is required"},
      {"invalid file after an invalid finding", R"({"findings":[{}],"review_id":"r","files":[{"path":" "}]})",
       "file.path: path is required"},
      {"second invalid finding", R"({"review_id":"r","findings":[)" + finding + R"(,{"path":"p"},{}]})",
       "finding.rule_id: rule_id is required"},
      {"type error before a syntax error", R"({"review_id":7,"findings":[)", "json: parse error"},
      {"type error before an invalid finding", R"({"findings":[{}],"review_id":7})",
       "json: cannot decode number into field review_id of type string"},
      {"the last of repeated keys wins", R"({"review_id":"r","findings":[{}],"FINDINGS":[)" + finding + "]}", ""},
      {"NUL after the document", std::string(R"({"review_id":"r"})") + '\0' + " garbage",
       "json: parse error at line 1, column 18: invalid character U+0000 (NUL)"},
  };
  TempDir dir;
  const std::string path = dir / "findings.json";
  for (const Case& c : cases) {
    Spit(path, c.content);
    auto read = ReadBundle(path);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().Text();
      // One finding means that the second list replaced the first; appending would have given two.
      EXPECT_EQ(read->Findings.size(), 1u) << c.name;
      continue;
    }
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_TRUE(read.error().Text().starts_with(c.error)) << c.name << ": " << read.error().Text();
  }
}

TEST(ReadBundleTest, RefusesFileBeyondSizeCap) {
  TempDir dir;
  // Sparse: claims a terabyte without using the disk, and must not be
  // allocated or read in full.
  const std::string path = dir / "huge.json";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // The shift is done in off_t because 40 bits do not fit an int. Extending a file this way leaves
  // a hole instead of writing zeros.
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
  ::close(fd);

  auto read = ReadBundle(path);
  ASSERT_FALSE(read.has_value());
  // The limit in the text is 256 MiB, that is 256 * 1024 * 1024 bytes, and the error names the
  // path so the user knows which file was refused.
  EXPECT_EQ(read.error().Text(), "read " + path + ": file is larger than 268435456 bytes");
}

}  // namespace
}  // namespace kavenor::findings
