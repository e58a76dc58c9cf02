/*
 * Commits a small repository, changes its working tree and checks that one RevisionFiles object
 * still answers with the committed content. The reads share one git process, so their order is
 * part of the test: each answer must be consumed to its last byte before the next can be right,
 * also after a failed read.
 */
#include "internal/diff/revision_files.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pkg/stream/stream.hpp"
#include "pkg/testutil/test_repo.hpp"

namespace kavenor::diff {
namespace {

using testutil::Repo;

TEST(RevisionFiles, ReadsTheCommitNotTheWorkingTree) {
  stream::IgnoreSigpipe();
  Repo repo;
  // The length is given because a plain literal would end at the NUL. The NUL and the line feed
  // inside show that content is read by size, not by line.
  const std::string binary("a\0b\nc", 5);
  repo.Write("kept.txt", "old\n");
  repo.Write("line\nfeed.txt", "odd name\n");
  repo.Write(" lead.h", "blank\n");
  repo.Write("blob.bin", binary);
  repo.Symlink("kept.txt", "link");
  const std::string commit = repo.Commit();
  // From here on the disk disagrees with the commit in three ways: a changed file, a removed one
  // and a new one.
  repo.Write("kept.txt", "changed on disk\n");
  repo.Remove("blob.bin");
  repo.Write("later.txt", "not committed\n");

  auto files = RevisionFiles::Open(callctx::Context::Background(), repo.root(), commit);
  ASSERT_TRUE(files) << files.error().Text();
  struct Case {
    std::string path;
    std::optional<std::string> want;
  };
  // Asked in turn of one process, so a misread length would shift the rest.
  const std::vector<Case> cases = {
      {"kept.txt", "old\n"},        {"blob.bin", binary},        {"line\nfeed.txt", "odd name\n"},
      {" lead.h", "blank\n"},       {"link", "kept.txt"},        {"kept.txt", "old\n"},
  };
  for (const Case& c : cases) {
    auto got = files->Read(c.path);
    ASSERT_TRUE(got) << c.path << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.path;
  }

  auto missing = files->Read("later.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "read " + commit + ":later.txt: not in the revision");
  // The process still answers after a miss, also one whose name held a line feed.
  EXPECT_FALSE(files->Read("no\nsuch"));
  auto after = files->Read("kept.txt");
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_EQ(*after, "old\n");
}

}  // namespace
}  // namespace kavenor::diff
