/*
 * Pins finding fingerprints to fixed digests, then checks which changes to a finding alter them.
 * One shared sample finding feeds nearly all the cases: each table row edits a fresh copy and
 * compares fingerprints, and the same comparison is repeated on the identity text, so the two must
 * agree on what counts as a duplicate. The last test runs normalisation over a whole bundle and
 * ties its ids back to the first fixed digest.
 */
#include <gtest/gtest.h>

#include "internal/findings/findings.hpp"

namespace kavenor::findings {
namespace {

// Path and message carry outer blanks and capitals, and the message also <, > and &, so the fixed
// digest covers trimming, lower-casing and JSON escaping together. Changing a field that enters
// the payload invalidates that digest here and in the normalisation test.
Finding Sample() {
  Finding finding;
  finding.ReviewID = "rev-1";
  finding.RuleID = "security.sql-injection";
  finding.Category = "security";
  finding.Severity = "high";
  finding.Confidence = 0.9;
  finding.Path = "  Src/Main.GO ";
  finding.StartLine = 10;
  finding.EndLine = 12;
  finding.Title = "SQL injection";
  finding.Message = " Query built from <user> input & concatenated\n";
  finding.Evidence = R"(db.Query("SELECT " + name))";
  return finding;
}

// Goldens: `printf '%s' '<payload>' | sha256sum` on the literal payload
// text, whose "evidence" member is itself the sha256sum of the evidence.
TEST(FingerprintTest, MatchesDigestOfPayloadText) {
  // {"platform":"kavenor","repo":"acme/widgets","review_id":"rev-1","head_sha":"abc123",
  //  "path":"src/main.go","line_start":10,"line_end":12,"rule_id":"security.sql-injection",
  //  "message_norm":"query built from \u003cuser\u003e input \u0026 concatenated",
  //  "evidence":"d6b53399b3e5676a4cc3c20a6aa7a529c8db6faf24d24bcd07deeb664b8efbdf"}
  EXPECT_EQ(Fingerprint("acme/widgets", "abc123", Sample()),
            "8ca8238b41be99df372ae04bae2abdbc56804e709198bae8bb4860ff6fa51e9a");

  // {"platform":"kavenor","repo":"","review_id":"","head_sha":"","path":"ärger.md",
  //  "line_start":0,"line_end":0,"rule_id":"style.naming","message_norm":"ça va",
  //  "evidence":"27bdb0baa67b88ff4aeebdb78a76e3d8dd39e5c2d30960f630d88a3feab841e8"}
  Finding unicode;
  // Lower-casing must reach beyond ASCII: "ÄRGER.md" becomes "ärger.md". The fields left unset
  // still appear in the payload, as empty strings and zeros.
  unicode.Path = "ÄRGER.md";
  unicode.RuleID = "style.naming";
  unicode.Message = "Ça Va";
  unicode.Evidence = "x := 1";
  EXPECT_EQ(Fingerprint("", "", unicode), "a1e21a247c87b4badcd7e6229631e3f0654bf5efbb6920baf007b0dfd50d5aa7");
}

TEST(FingerprintTest, DependsOnlyOnIdentifyingFields) {
  const std::string base = Fingerprint("acme/widgets", "abc123", Sample());
  struct Case {
    std::string_view name;
    void (*change)(Finding&);
    // True when the edit must leave the fingerprint as it was.
    bool same;
  };
  // Trimming touches the ends only: a trailing tab on the path changes nothing, while the blank
  // inside "src/ main.go" gives another fingerprint. Rule id and evidence are compared without any
  // folding or trimming.
  const Case cases[] = {
      {"path case and blanks", [](Finding& f) { f.Path = "src/main.GO\t"; }, true},
      {"message case and blanks", [](Finding& f) { f.Message = "QUERY BUILT FROM <USER> INPUT & CONCATENATED"; }, true},
      {"severity", [](Finding& f) { f.Severity = "low"; }, true},
      {"category", [](Finding& f) { f.Category = "style"; }, true},
      {"title", [](Finding& f) { f.Title = "other"; }, true},
      {"suggestion", [](Finding& f) { f.Suggestion = "fix it"; }, true},
      {"confidence", [](Finding& f) { f.Confidence = 0.1; }, true},
      {"blocking", [](Finding& f) { f.Blocking = true; }, true},
      {"provider", [](Finding& f) { f.Provider = "gemini"; }, true},
      {"id", [](Finding& f) { f.ID = "anything"; }, true},
      {"rule id case", [](Finding& f) { f.RuleID = "Security.sql-injection"; }, false},
      {"evidence blank", [](Finding& f) { f.Evidence += " "; }, false},
      {"review id", [](Finding& f) { f.ReviewID = "rev-2"; }, false},
      {"start line", [](Finding& f) { f.StartLine = 11; }, false},
      {"end line", [](Finding& f) { f.EndLine = 0; }, false},
      {"inner blank of path", [](Finding& f) { f.Path = "src/ main.go"; }, false},
  };
  for (const Case& c : cases) {
    Finding finding = Sample();
    c.change(finding);
    EXPECT_EQ(Fingerprint("acme/widgets", "abc123", finding) == base, c.same) << c.name;
    // The identity text tells duplicates apart exactly as the fingerprint.
    std::string identity;
    // Both strings must start empty for each row, because AppendFingerprintIdentity appends to
    // what is already there.
    std::string base_identity;
    AppendFingerprintIdentity(identity, finding);
    AppendFingerprintIdentity(base_identity, Sample());
    EXPECT_EQ(identity == base_identity, c.same) << c.name;
  }
  // Repository and head commit are arguments of Fingerprint and not part of the identity text, so
  // they are checked on the fingerprint alone.
  EXPECT_NE(Fingerprint("acme/other", "abc123", Sample()), base);
  EXPECT_NE(Fingerprint("acme/widgets", "abc124", Sample()), base);
}

TEST(FingerprintTest, IdentityAgreesWithTheFingerprintOnInvalidUtf8) {
  // The payload writes each invalid byte of its texts as U+FFFD, but hashes
  // the evidence as it is.
  struct Case {
    std::string_view name;
    void (*change)(Finding&, std::string_view bad);
    bool same;
  };
  const Case cases[] = {
      {"rule id", [](Finding& f, std::string_view bad) { f.RuleID += bad; }, true},
      {"review id", [](Finding& f, std::string_view bad) { f.ReviewID += bad; }, true},
      {"path", [](Finding& f, std::string_view bad) { f.Path += bad; }, true},
      {"message", [](Finding& f, std::string_view bad) { f.Message = std::string(bad) + "x"; }, true},
      {"evidence", [](Finding& f, std::string_view bad) { f.Evidence += bad; }, false},
  };
  for (const Case& c : cases) {
    Finding first = Sample();
    Finding second = Sample();
    // Neither 0xff nor 0xfe can occur in valid UTF-8, so the two findings differ in exactly one
    // invalid byte.
    c.change(first, "\xff");
    c.change(second, "\xfe");
    EXPECT_EQ(Fingerprint("r", "h", first) == Fingerprint("r", "h", second), c.same) << c.name;
    std::string first_identity;
    std::string second_identity;
    AppendFingerprintIdentity(first_identity, first);
    AppendFingerprintIdentity(second_identity, second);
    EXPECT_EQ(first_identity == second_identity, c.same) << c.name;
  }
}

TEST(FingerprintTest, NormalizeFillsIdsSeveritiesAndReviewIds) {
  FindingsBundle bundle;
  bundle.ReviewID = "rev-1";
  bundle.HeadSHA = "abc123";
  Finding inherits = Sample();
  inherits.ReviewID.clear();
  // The leading no-break space shows that trimming covers Unicode blanks too.
  inherits.Severity = "\u00a0HiGh ";
  inherits.ID = "old";
  Finding own = Sample();
  own.ReviewID = "rev-0";
  bundle.Findings = {inherits, own};
  Normalize(bundle, "acme/widgets");
  EXPECT_EQ(bundle.Findings[0].ReviewID, "rev-1");
  EXPECT_EQ(bundle.Findings[0].Severity, "high");
  // The digest of the unmodified sample returns because the empty review id is filled with "rev-1"
  // before the fingerprint is taken; the odd severity and the old id do not enter the payload.
  EXPECT_EQ(bundle.Findings[0].ID, "8ca8238b41be99df372ae04bae2abdbc56804e709198bae8bb4860ff6fa51e9a");
  EXPECT_EQ(bundle.Findings[1].ReviewID, "rev-0");
  EXPECT_EQ(bundle.Findings[1].ID, Fingerprint("acme/widgets", "abc123", bundle.Findings[1]));
  EXPECT_NE(bundle.Findings[1].ID, bundle.Findings[0].ID);
}

}  // namespace
}  // namespace kavenor::findings
