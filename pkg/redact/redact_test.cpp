/*
 * Checks the masking at three levels: a Secrets set asked directly, a Writer over a
 * stream::StringWriter, and the scope carried by a call context. Where text may still be held, a
 * test flushes or ends the Writer's block before comparing the full output. Two tests share a
 * Writer or a set between threads and assert only what holds for every interleaving. The scope
 * test depends on the process environment, so it prepares that first.
 */
#include "pkg/redact/redact.hpp"

#include "pkg/testutil/scoped_env.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>
#include <thread>

namespace kavenor::redact {
namespace {

std::shared_ptr<Secrets> Holding(const std::vector<std::string>& values) {
  auto secrets = std::make_shared<Secrets>();
  secrets->Hide(values);
  return secrets;
}

TEST(SecretsTest, MasksEveryOccurrence) {
  struct Case {
    std::string name;
    std::vector<std::string> values;
    std::string text, want;
  };
  // For the overlapping values, abcdef covers bytes 0 to 6 and cdefgh 2 to 8, which merge into 0
  // to 8 and so into one mask. key-90 is just long enough at six bytes; tok12 with five is not.
  const Case cases[] = {
      {"none held", {}, "Bearer tok-123", "Bearer tok-123"},
      {"each occurrence", {"tok-123"}, "a tok-123 b tok-123", "a xxxxx b xxxxx"},
      {"value inside another", {"abcdef", "xabcdefx"}, "xabcdefx abcdef", "xxxxx xxxxx"},
      {"overlapping values", {"abcdef", "cdefgh"}, "abcdefgh", "xxxxx"},
      {"adjacent occurrences", {"abcdef"}, "abcdefabcdef-abcdef", "xxxxx-xxxxx"},
      {"blank and padded values", {"  ", "\tkey-90\n"}, "key-90", "xxxxx"},
      {"too short to mask", {"t", "tok12"}, "tok12 text", "tok12 text"},
  };
  for (const Case& c : cases) EXPECT_EQ(Holding(c.values)->Redact(c.text), c.want) << c.name;
}

TEST(SecretsTest, WithheldValuesAreAlsoHidden) {
  Secrets secrets;
  secrets.Hide({"api-key-1"});
  secrets.Withhold({" host-token-1 ", "", "true"});
  EXPECT_EQ(secrets.Withheld(), std::vector<std::string>{"host-token-1"});
  EXPECT_EQ(secrets.Redact("api-key-1 host-token-1"), "xxxxx xxxxx");
}

// A stream cut anywhere, even inside a value, never shows any of it, and
// text that is not a value passes through unchanged and in order.
TEST(WriterTest, ValuesSplitOverWritesAreMasked) {
  // The lone s3cr3 and the final s3 begin the value but never complete it, so both must come out
  // as written; the final s3 leaves only when the Writer is destroyed.
  const std::string text = "start s3cr3t-t0ken middle s3cr3 s3cr3t-t0ken end s3";
  for (size_t cut1 = 0; cut1 <= text.size(); ++cut1) {
    for (size_t cut2 = cut1; cut2 <= text.size(); cut2 += 3) {
      stream::StringWriter out;
      {
        Writer writer(out, Holding({"s3cr3t-t0ken"}));
        ASSERT_TRUE(writer.Write(text.substr(0, cut1)).has_value());
        ASSERT_TRUE(writer.Write(text.substr(cut1, cut2 - cut1)).has_value());
        ASSERT_TRUE(writer.Write(text.substr(cut2)).has_value());
      }
      EXPECT_EQ(out.text(), "start xxxxx middle s3cr3 xxxxx end s3") << cut1 << " " << cut2;
    }
  }
}

TEST(WriterTest, HoldsBackOnlyWhatMayStartAValue) {
  stream::StringWriter out;
  Writer writer(out, Holding({"token-abc"}));
  ASSERT_TRUE(writer.Write("line one\n").has_value());
  EXPECT_EQ(out.text(), "line one\n");
  // The last three bytes begin token-abc, so the cut falls at 8 - 3 = 5 and only the text before
  // tok goes out.
  ASSERT_TRUE(writer.Write("then tok").has_value());
  EXPECT_EQ(out.text(), "line one\nthen ");
  ASSERT_TRUE(writer.Flush().has_value());
  EXPECT_EQ(out.text(), "line one\nthen tok");
}

TEST(WriterTest, LearnsValuesWhileInUse) {
  auto secrets = std::make_shared<Secrets>();
  stream::StringWriter out;
  Writer writer(out, secrets);
  ASSERT_TRUE(writer.Write("early pat-123\n").has_value());
  // The Writer shares this set and takes its values anew at each write; the line already out stays
  // as it was.
  secrets->Withhold({"pat-123"});
  ASSERT_TRUE(writer.Write("late pat-123\n").has_value());
  EXPECT_EQ(out.text(), "early pat-123\nlate xxxxx\n");
}

// Agent programs write their standard error from threads of their own
// while the command writes its lines.
TEST(WriterTest, ConcurrentWritersKeepTheirLinesWhole) {
  stream::StringWriter out;
  {
    Writer writer(out, Holding({"secret-value-123"}));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&writer, t] {
        for (int i = 0; i < 200; ++i) {
          // Each text ends in a newline, which cannot begin the value, so nothing stays held and
          // one call gives one whole line.
          ASSERT_TRUE(writer.Write(fmt::format("t{} secret-value-123 {}\n", t, i)).has_value());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  std::istringstream lines(out.text());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // The thread number is one digit, so the space before the mask is at index 2.
    EXPECT_TRUE(line.find(" xxxxx ") == 2) << line;
  }
  EXPECT_EQ(count, 800);
}

// Credentials may be learned while an agent program already writes: the
// set a write masks with must stay alive while another thread replaces it.
TEST(WriterTest, LearnsValuesWhileAnotherThreadWrites) {
  auto secrets = Holding({"first-secret-0"});
  stream::StringWriter out;
  {
    Writer writer(out, secrets);
    std::thread learner([&secrets] {
      for (int i = 0; i < 500; ++i) secrets->Hide({fmt::format("learned-value-{}", i)});
    });
    for (int i = 0; i < 500; ++i) {
      // The value is cut between the two writes. Whether learned-value-7 is masked depends on how
      // far the learner has got, so that is not asserted.
      EXPECT_TRUE(writer.Write(fmt::format("line {} first-secret-0 learned-val", i)).has_value());
      EXPECT_TRUE(writer.Write("ue-7\n").has_value());
    }
    // After the join learned-value-499 is surely in the set, so the last line has one certain
    // result.
    learner.join();
    ASSERT_TRUE(writer.Write("after learned-value-499\n").has_value());
  }
  EXPECT_EQ(out.text().find("first-secret-0"), std::string::npos);
  EXPECT_TRUE(out.text().ends_with("\nafter xxxxx\n")) << out.text().substr(out.text().size() - 200);
}

TEST(ScopeTest, CarriedByTheCallContext) {
  // The list repeats kTokenVariables and kAPIKeyVariables: a token left set would also turn up in
  // WithheldIn(outside) and fail its exact comparison.
  testutil::ScopedEnvWithout clean({"GITHUB_TOKEN", "GITLAB_TOKEN", "CI_JOB_TOKEN", "SYSTEM_ACCESSTOKEN",
                                    "AZURE_DEVOPS_EXT_PAT", "OPENAI_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY"});
  testutil::ScopedEnv token("CI_JOB_TOKEN", " env-job-token\n");
  testutil::ScopedEnv key("GEMINI_API_KEY", "env-api-key");
  auto secrets = std::make_shared<Secrets>();
  secrets->Withhold({"gh-token"});
  const callctx::Context outside = callctx::Context::Background();
  const callctx::Context inside = WithScope(outside, Scope{secrets, nullptr});
  auto [child, cancel] = callctx::WithCancel(inside);
  const std::string text = "gh-token env-job-token env-api-key";
  // Only the scope's own set is used, so values that just the environment holds stay visible; the
  // derived child still finds the scope.
  EXPECT_EQ(RedactIn(child, text), "xxxxx env-job-token env-api-key");
  EXPECT_EQ(WithheldIn(child), std::vector<std::string>{"gh-token"});
  EXPECT_EQ(ScopeOf(outside), nullptr);
  // Without a scope the credentials are learned from the environment, so
  // nothing falls through unmasked or reaches an agent.
  EXPECT_EQ(RedactIn(outside, text), "gh-token xxxxx xxxxx");
  EXPECT_EQ(WithheldIn(outside), std::vector<std::string>{"env-job-token"});
}

}  // namespace
}  // namespace kavenor::redact
