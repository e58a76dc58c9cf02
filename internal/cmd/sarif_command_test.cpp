/*
 * Runs the sarif command in-process and checks the exit code, both outputs and what is left on
 * disk. Each test writes a bundle into a temporary directory, converts it through RunSARIF and,
 * where a report is due, compares the file with ExpectedReport or searches its text. The failure
 * tests also look at what must stay as it was: no report after a bad bundle, an unchanged bundle
 * when input and output are one file, and an unchanged link target for the default path.
 */
#include "internal/cmd/sarif_command.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/findings/findings.hpp"
#include "internal/sarif/sarif.hpp"
#include "pkg/testutil/scoped_chdir.hpp"
#include "pkg/testutil/scoped_env.hpp"
#include "pkg/testutil/temp_dir.hpp"
#include "internal/cmd/testdata/review_test_support.hpp"

namespace kavenor::cmd {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

// No version key: it reads as "v1".
constexpr std::string_view kTwoFindings = R"({
  "review_id": "r-1",
  "base_sha": "b",
  "head_sha": "h",
  "findings": [
    {"id": "id1", "rule_id": "security.sqli", "category": "security", "severity": "high", "confidence": 0.9,
     "path": "db.go", "start_line": 3, "end_line": 4, "title": "T", "message": "M", "evidence": "E"},
    {"id": "id2", "rule_id": "style.x", "category": "style", "severity": "LOW", "path": "a.go", "start_line": 1,
     "title": "T", "message": "M", "evidence": "E", "blocking": true}
  ]
})";

constexpr std::string_view kNoFindings = R"({"version": "v1", "review_id": "r-1", "findings": []})";

void WriteText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the text is on disk before a
  // command reads it.
  std::ofstream(path) << text;
}

// A file that cannot be opened reads as empty text, so a missing report shows up as a failed
// comparison and not as an error here.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The report the command must write for a bundle file.
std::string ExpectedReport(const fs::path& bundle_path) {
  // Uses the same reader and converter as the command, so a match shows that the command wrote
  // their result whole and that masking changed nothing in it; it does not check the SARIF content
  // itself.
  const auto bundle = findings::ReadBundle(bundle_path.string());
  EXPECT_TRUE(bundle.has_value()) << bundle.error().Text();
  const auto report = sarif::ToJSON(*bundle);
  EXPECT_TRUE(report.has_value());
  return *report;
}

// Refuses every write, to reach the one failure that comes after the report file has been written.
class FailingWriter final : public stream::Writer {
 public:
  errors::Status Write(std::string_view) override { return errors::Fail(errors::New("write stdout: broken pipe")); }
};

using reviewtest::CliRun;

// The root here has sarif as its only child and no persistent options. With out_override set,
// standard output goes to that writer and the returned out stays empty.
CliRun RunSARIF(const std::vector<std::string>& args, stream::Writer* out_override = nullptr) {
  Command root("kavenor", "root");
  AddCommand(root, newSARIFCommand());
  std::vector<std::string> full = {"sarif"};
  full.insert(full.end(), args.begin(), args.end());
  stream::StringWriter out;
  stream::StringWriter err;
  const int code = Execute(root, full, out_override ? *out_override : out, err);
  return {code, out.text(), err.text()};
}

TEST(SARIFCommand, ConvertsBundleAndPrintsResultLine) {
  const struct {
    std::string name;
    std::string_view bundle;
    std::string count;
  } cases[] = {
      {"two findings", kTwoFindings, "2"},
      {"no findings", kNoFindings, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path input = dir / "in/findings.json";
    // Neither "reports" nor "nested" exists yet, so the command has to create the folders on the
    // way to the report.
    const fs::path out = dir / "reports/nested/out.sarif";
    WriteText(input, c.bundle);

    const CliRun got = RunSARIF({"--input", input.string(), "--out", out.string()});

    EXPECT_EQ(got.code, 0) << got.err;
    // Both cases print version=v1, though the bundle with two findings has no version key: the
    // line shows the version as read, not as written in the file.
    EXPECT_EQ(got.out, "sarif=" + out.string() + " findings=" + c.count + " version=v1\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(ReadText(out), ExpectedReport(input));
  }
}

// A bundle from elsewhere that holds a credential of the run, in a text or
// in any other field, gives a report that does not.
TEST(SARIFCommand, MasksTheRunsCredentialsWhateverTheBundleHolds) {
  const std::string token = "glcbt-sarif-s3cret-42";
  // Both variables must be set before the command runs, since the values to mask are those of the
  // current run. The first two cases hold the job token, the third the model key.
  testutil::ScopedEnv job_token("CI_JOB_TOKEN", token);
  testutil::ScopedEnv key("OPENAI_API_KEY", "sk-sarif-key-0123");
  const struct {
    std::string name, finding_fields;
  } cases[] = {
      {"message", R"("path": "db.go", "message": "saw glcbt-sarif-s3cret-42 in the log", "evidence": "E")"},
      {"path", R"("path": "glcbt-sarif-s3cret-42/db.go", "message": "M", "evidence": "E")"},
      {"hosted model key", R"("path": "db.go", "message": "key=sk-sarif-key-0123", "evidence": "E")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path input = dir / "findings.json";
    const fs::path out = dir / "out.sarif";
    // The fields shared by the cases come first; finding_fields completes the single finding with
    // its path, message and evidence.
    WriteText(input, R"({"version": "v1", "review_id": "r-1", "findings": [{"id": "id1", "rule_id": "security.x",)"
                     R"("category": "security", "severity": "high", "start_line": 3, "title": "T", )" +
                         c.finding_fields + "}]}");

    const CliRun got = RunSARIF({"--input", input.string(), "--out", out.string()});

    ASSERT_EQ(got.code, 0) << got.err;
    const std::string report = ReadText(out);
    EXPECT_EQ(report.find(token), std::string::npos) << report;
    EXPECT_EQ(report.find("sk-sarif-key-0123"), std::string::npos) << report;
    // The mask must be present: the absence of the secrets alone would also hold for a report that
    // had lost the finding.
    EXPECT_NE(report.find("xxxxx"), std::string::npos) << report;
    // Masking works on the finished JSON text, so a replacement could break its syntax; the result
    // must still parse.
    EXPECT_TRUE(nlohmann::json::accept(report)) << report;
  }
}

TEST(SARIFCommand, UsesDefaultPathsWhenNotGivenOrEmpty) {
  // An option given as an empty string must behave like one that is left out, for the input as
  // well as the output.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--input", "", "--out", ""},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    TempDir dir;
    // The default paths are relative to the working directory.
    testutil::ScopedChdir chdir(dir.path());
    // Must follow the change of directory, as this relative path would otherwise be created in the
    // directory the tests were started from.
    WriteText(findings::kDefaultPath, kTwoFindings);

    const CliRun got = RunSARIF(args);

    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.out, "sarif=.artifacts/kavenor/kavenor.sarif findings=2 version=v1\n");
    EXPECT_EQ(ReadText(kDefaultSARIFPath), ExpectedReport(findings::kDefaultPath));
  }
}

// The default report path lies in the repository, where a committed symlink
// could aim the report at any file; an --out the user gives is written as
// given.
TEST(SARIFCommand, DefaultReportPathNeverFollowsSymlinks) {
  TempDir dir;
  // A second directory, so that the link's target lies outside the working directory.
  TempDir outside;
  testutil::ScopedChdir chdir(dir.path());
  WriteText(dir / "bundle.json", kTwoFindings);
  WriteText(outside / "victim", "precious");
  fs::create_directories(dir / ".artifacts/kavenor");
  fs::create_symlink(outside / "victim", dir / ".artifacts/kavenor/kavenor.sarif");

  // Without --out the command writes to its default path and must refuse the link there.
  const CliRun got = RunSARIF({"--input", "bundle.json"});
  EXPECT_EQ(got.code, 4);
  EXPECT_EQ(got.out, "");
  EXPECT_THAT(got.err, testing::HasSubstr("kavenor: write .artifacts/kavenor/kavenor.sarif: "
                                          ".artifacts/kavenor/kavenor.sarif is a symbolic link that leaves the working "
                                          "directory\n"));
  EXPECT_EQ(ReadText(outside / "victim"), "precious");

  // The same path text as the default, but now given by the user: only this makes the command
  // write through the link, so the file outside ends up holding the report.
  const CliRun given = RunSARIF({"--input", "bundle.json", "--out", ".artifacts/kavenor/kavenor.sarif"});
  EXPECT_EQ(given.code, 0) << given.err;
  EXPECT_EQ(ReadText(outside / "victim"), ExpectedReport(dir / "bundle.json"));
}

TEST(SARIFCommand, BadBundleEndsWithFourAndWritesNoReport) {
  // The case with a NUL gives its length explicitly, because a view made from the bare literal
  // would end at the NUL and leave just the JSON. Its 26 bytes are 18 of JSON, the NUL and 7 more.
  const struct {
    std::string name;
    std::optional<std::string_view> bundle;  // no file when absent
    std::string message;
  } cases[] = {
      {"missing", std::nullopt, "no such file or directory"},
      {"malformed", "{\"review_id\": ", "json"},
      {"not an object", "[]", "json: cannot decode"},
      {"wrong version", R"({"version": "v2", "review_id": "r", "findings": []})", "version: must be v1"},
      {"NUL after the document", std::string_view("{\"review_id\": \"r\"}\0 garbage", 26),
       "invalid character U+0000 (NUL)"},
      {"invalid finding",
       R"({"review_id": "r", "findings": [{"rule_id": "x.y", "category": "x", "severity": "urgent", "path": "a",
           "title": "T", "message": "M", "evidence": "E"}]})",
       "finding.severity: severity must be low|medium|high|critical"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path input = dir / "findings.json";
    const fs::path out = dir / "out/kavenor.sarif";
    // The "missing" case writes nothing, so the input path names no file.
    if (c.bundle) WriteText(input, *c.bundle);

    const CliRun got = RunSARIF({"--input", input.string(), "--out", out.string()});

    EXPECT_EQ(got.code, 4);
    EXPECT_EQ(got.out, "");
    EXPECT_THAT(got.err, testing::HasSubstr("Error: read findings bundle: "));
    EXPECT_THAT(got.err, testing::HasSubstr(c.message));
    EXPECT_THAT(got.err, testing::HasSubstr("kavenor: "));
    // Checks the folder and not just the report: a bad bundle must be rejected before even the
    // output directory is created.
    EXPECT_FALSE(fs::exists(out.parent_path()));
  }
}

// The report must never replace the bundle it is made from, however the
// two paths are spelled.
TEST(SARIFCommand, RefusesToWriteOverItsInput) {
  TempDir dir;
  testutil::ScopedChdir chdir(dir.path());
  WriteText(dir / "findings.json", kTwoFindings);
  // A hard link is a second name for the same file, with no link to resolve, so comparing resolved
  // paths would not find it.
  fs::create_hard_link(dir / "findings.json", dir / "hard.json");
  fs::create_symlink(dir / "findings.json", dir / "soft.json");
  const std::vector<std::vector<std::string>> cases = {
      {"--input", "findings.json", "--out", "findings.json"},
      {"--input", "findings.json", "--out", dir / "findings.json"},
      {"--input", "./findings.json", "--out", "hard.json"},
      {"--input", "findings.json", "--out", "soft.json"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const CliRun got = RunSARIF(args);
    EXPECT_EQ(got.code, 4);
    EXPECT_EQ(got.out, "");
    // args[3] is the --out value, which the message repeats as the user spelled it.
    EXPECT_THAT(got.err, testing::HasSubstr("kavenor: input and output are the same file: " + args[3] + "\n"));
    EXPECT_EQ(ReadText(dir / "findings.json"), kTwoFindings);
  }
}

TEST(SARIFCommand, WriteFailuresEndWithFour) {
  TempDir dir;
  const fs::path input = dir / "findings.json";
  WriteText(input, kTwoFindings);
  // A regular file used as a parent folder makes the report path impossible to create.
  WriteText(dir / "blocker", "a file where a folder must go");

  const CliRun report_unwritable =
      RunSARIF({"--input", input.string(), "--out", dir / "blocker/kavenor.sarif"});
  EXPECT_EQ(report_unwritable.code, 4);
  EXPECT_THAT(report_unwritable.err, testing::HasSubstr("not a directory"));

  FailingWriter broken;
  // The report is written before the result line, so this run fails only when printing; it must
  // still end with 4 and not pass as a success.
  const CliRun line_unwritable =
      RunSARIF({"--input", input.string(), "--out", dir / "ok.sarif"}, &broken);
  EXPECT_EQ(line_unwritable.code, 4);
  EXPECT_THAT(line_unwritable.err, testing::HasSubstr("broken pipe"));
}

}  // namespace
}  // namespace kavenor::cmd
