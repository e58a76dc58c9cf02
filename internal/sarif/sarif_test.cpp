/*
 * Tests the conversion of findings bundles to SARIF at three levels: the exact JSON text from
 * ToJSON, single fields of the Report from ToReport, and validity against the SARIF 2.1.0 schema.
 * MakeFinding and MakeBundle build the inputs. GoldenCases pairs bundles with expected text and
 * feeds both the text comparison and the schema check, so a new case is covered by both. The
 * schema tests read a file outside the source tree and are skipped when it is absent.
 */
#include "internal/sarif/sarif.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "pkg/jsontext/jsontext.hpp"

namespace kavenor::sarif {
namespace {

using findings::Finding;
using findings::FindingsBundle;

// Confidence and Blocking keep their defaults; the golden results of findings left that way show
// neither property.
Finding MakeFinding(std::string id, std::string rule, std::string category, std::string severity, std::string path,
                    int64_t start, int64_t end) {
  Finding finding;
  finding.ID = std::move(id);
  finding.RuleID = std::move(rule);
  finding.Category = std::move(category);
  finding.Severity = std::move(severity);
  finding.Path = std::move(path);
  finding.StartLine = start;
  finding.EndLine = end;
  finding.Title = "T";
  finding.Message = "M";
  finding.Evidence = "E";
  return finding;
}

FindingsBundle MakeBundle(std::vector<Finding> all) {
  FindingsBundle bundle;
  bundle.ReviewID = "r-1";
  bundle.Findings = std::move(all);
  return bundle;
}

// A shared rule id, capitals in a severity, omitted properties, text that
// needs escaping, a finding without an end line and one without any line.
FindingsBundle MixedBundle() {
  Finding sqli = MakeFinding("id1", "security.sqli", "security", "high", "src/db.go", 10, 12);
  sqli.Title = "SQL built from input";
  sqli.Message = "Query <built> & run";
  sqli.Confidence = 0.85;
  sqli.Blocking = true;
  Finding capital = MakeFinding("id2", "maintainability.long", "maintainability", "High", "a b.go", 5, 0);
  capital.Title = "Long function";
  capital.Message = "Split it";
  Finding again = MakeFinding("id3", "security.sqli", "", "medium", "src/db.go", 0, 0);
  again.Title = "Other title";
  again.Message = "";
  // Results are expected in this order but rules sorted by id, so maintainability.long precedes
  // security.sqli although it is found second.
  return MakeBundle({sqli, capital, again});
}

// Goldens name the configurable home page "@INFORMATION_URI@".
std::string WithInformationURI(std::string golden) {
  std::string uri;
  jsontext::AppendString(uri, ToReport({}).Runs.at(0).Tool.Driver.InformationURI);
  // The placeholder includes its quotes because AppendString supplies the URI as a quoted JSON
  // string. It must occur in the golden: otherwise find returns npos and replace throws
  // std::out_of_range.
  const std::string placeholder = "\"@INFORMATION_URI@\"";
  golden.replace(golden.find(placeholder), placeholder.size(), uri);
  return golden;
}

// The name becomes part of the test's name, so GoogleTest needs it unique and made of letters,
// digits or underscores.
struct GoldenCase {
  std::string name;
  FindingsBundle bundle;
  std::string want;
};

std::vector<GoldenCase> GoldenCases() {
  return {
      {"NoFindings", MakeBundle({}), R"({
  "version": "2.1.0",
  "$schema": "https://schemastore.azurewebsites.net/schemas/json/sarif-2.1.0-rtm.5.json",
  "runs": [
    {
      "tool": {
        "driver": {
          "name": "Kavenor",
          "version": "0.1.0",
          "informationUri": "@INFORMATION_URI@"
        }
      },
      "results": []
    }
  ]
})"},
      {"MixedFindings", MixedBundle(), R"({
  "version": "2.1.0",
  "$schema": "https://schemastore.azurewebsites.net/schemas/json/sarif-2.1.0-rtm.5.json",
  "runs": [
    {
      "tool": {
        "driver": {
          "name": "Kavenor",
          "version": "0.1.0",
          "informationUri": "@INFORMATION_URI@",
          "rules": [
            {
              "id": "maintainability.long",
              "name": "maintainability.long",
              "shortDescription": {
                "text": "Long function"
              },
              "properties": {
                "category": "maintainability"
              }
            },
            {
              "id": "security.sqli",
              "name": "security.sqli",
              "shortDescription": {
                "text": "SQL built from input"
              },
              "properties": {
                "category": "security"
              }
            }
          ]
        }
      },
      "results": [
        {
          "ruleId": "security.sqli",
          "level": "error",
          "message": {
            "text": "Query \u003cbuilt\u003e \u0026 run"
          },
          "locations": [
            {
              "physicalLocation": {
                "artifactLocation": {
                  "uri": "src/db.go"
                },
                "region": {
                  "startLine": 10,
                  "endLine": 12
                }
              }
            }
          ],
          "partialFingerprints": {
            "kavenorFingerprint": "id1"
          },
          "properties": {
            "category": "security",
            "confidence": 0.85,
            "blocking": true
          }
        },
        {
          "ruleId": "maintainability.long",
          "level": "note",
          "message": {
            "text": "Split it"
          },
          "locations": [
            {
              "physicalLocation": {
                "artifactLocation": {
                  "uri": "a%20b.go"
                },
                "region": {
                  "startLine": 5
                }
              }
            }
          ],
          "partialFingerprints": {
            "kavenorFingerprint": "id2"
          },
          "properties": {
            "category": "maintainability"
          }
        },
        {
          "ruleId": "security.sqli",
          "level": "warning",
          "message": {
            "text": ""
          },
          "locations": [
            {
              "physicalLocation": {
                "artifactLocation": {
                  "uri": "src/db.go"
                }
              }
            }
          ],
          "partialFingerprints": {
            "kavenorFingerprint": "id3"
          },
          "properties": {}
        }
      ]
    }
  ]
})"},
  };
}

class SarifGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(SarifGolden, MatchesText) {
  const GoldenCase& c = GetParam();
  const errors::Result<std::string> got = ToJSON(c.bundle);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, WithInformationURI(c.want));
}

INSTANTIATE_TEST_SUITE_P(Report, SarifGolden, testing::ValuesIn(GoldenCases()),
                         [](const testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

// Severity is matched without folding case or trimming: "High" and " high" count as unknown values
// and give "note", as does an empty one.
TEST(ToReport, LevelComparesSeverityExactly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"critical", "error"}, {"high", "error"}, {"medium", "warning"}, {"low", "note"},
      {"High", "note"},      {" high", "note"}, {"", "note"},
  };
  for (const auto& [severity, level] : cases) {
    const Report report = ToReport(MakeBundle({MakeFinding("id", "style.x", "style", severity, "a.go", 1, 1)}));
    EXPECT_EQ(report.Runs.at(0).Results.at(0).Level, level) << "severity " << severity;
  }
}

// Escaping works on bytes, with upper-case hex. Slashes stay as separators, while %, # and ? are
// escaped since a reader would take them for an escape, a fragment or a query. In "c:x.go" the
// colon is escaped because c would read as a URI scheme; after a slash, as in "dir/c:x.go", it
// stays.
TEST(ArtifactURI, EncodesWhatAURIReferenceCannotHold) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/db.go", "src/db.go"},
      {"docs/User Guide.md", "docs/User%20Guide.md"},
      {"include dir/zlib \xc3\xbc.h", "include%20dir/zlib%20%C3%BC.h"},
      {"caf\xe9.h", "caf%E9.h"},  // a name that is not UTF-8 keeps its byte
      {"a-b._~!$&'()*+,;=@/x:y.c", "a-b._~!$&'()*+,;=@/x:y.c"},
      {"100%#?[]\"<>\\^`{|}.txt", "100%25%23%3F%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D.txt"},
      {"c:x.go", "c%3Ax.go"},
      {"dir/c:x.go", "dir/c:x.go"},
  };
  for (const auto& [path, uri] : cases) {
    EXPECT_EQ(ArtifactURI(path), uri) << path;
    const Report report = ToReport(MakeBundle({MakeFinding("id", "style.x", "style", "low", path, 1, 1)}));
    EXPECT_EQ(report.Runs.at(0).Results.at(0).Locations.at(0).PhysicalLocation.ArtifactLocation.URI, uri);
  }
}

// The goldens copy the URI from the report itself and so accept whatever value it has; this asks
// that there is one.
TEST(ToReport, InformationURIIsSet) {
  EXPECT_FALSE(ToReport({}).Runs.at(0).Tool.Driver.InformationURI.empty());
}

// JSON has no number for NaN or infinity, so ToJSON has to return an error instead of text.
TEST(ToJSON, RejectsConfidenceJSONCannotHold) {
  const std::vector<std::pair<double, std::string>> cases = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
  };
  for (const auto& [confidence, message] : cases) {
    Finding finding = MakeFinding("id", "style.x", "style", "low", "a.go", 1, 1);
    finding.Confidence = confidence;
    const errors::Result<std::string> got = ToJSON(MakeBundle({finding}));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), message);
  }
}

// Checks produced logs against the published SARIF 2.1.0 schema, kept beside
// the source tree rather than in it.
class SarifSchema : public testing::Test {
 protected:
  // Built by joining adjacent string literals, so KAVENOR_SOURCE_DIR has to be defined as a quoted
  // string.
  static constexpr const char* kSchemaPath = KAVENOR_SOURCE_DIR "/../shared/data/sarif-schema-2.1.0.json";

  // A missing file skips the test, but one that cannot be parsed fails it. In both cases
  // GoogleTest does not run the test body, so Violations is not called with an unfilled schema_.
  void SetUp() override {
    if (!std::filesystem::exists(kSchemaPath)) {
      GTEST_SKIP() << "SARIF 2.1.0 schema not found at " << kSchemaPath << "; schema validation skipped";
    }
    std::ifstream in(kSchemaPath);
    std::stringstream text;
    text << in.rdbuf();
    try {
      schema_document_ = nlohmann::json::parse(text.str());
      valijson::SchemaParser parser(valijson::SchemaParser::kDraft4);
      valijson::adapters::NlohmannJsonAdapter adapter(schema_document_);
      parser.populateSchema(adapter, schema_);
    } catch (const std::exception& e) {
      FAIL() << "cannot load the SARIF schema: " << e.what();
    }
  }

  // Empty when the document is valid, else every complaint, one per line.
  std::string Violations(const std::string& sarif_text) {
    try {
      const nlohmann::json document = nlohmann::json::parse(sarif_text);
      valijson::Validator validator;
      valijson::ValidationResults results;
      valijson::adapters::NlohmannJsonAdapter target(document);
      if (validator.validate(schema_, target, &results)) return "";
      std::string report;
      valijson::ValidationResults::Error error;
      // Joins the steps of the error's path and adds the description, giving text such as
      // "[region][endLine]: Expected number greater", which RejectsLineZero looks for.
      while (results.popError(error)) {
        for (const std::string& step : error.context) report += step;
        report += ": " + error.description + "\n";
      }
      // An empty string means valid to the caller, so an invalid document without recorded errors
      // still needs some text.
      return report.empty() ? "invalid" : report;
    } catch (const std::exception& e) {
      return std::string("validation failed: ") + e.what();
    }
  }

  nlohmann::json schema_document_;
  valijson::Schema schema_;
};

TEST_F(SarifSchema, ProducedLogsAreValid) {
  for (const GoldenCase& c : GoldenCases()) {
    const errors::Result<std::string> got = ToJSON(c.bundle);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(Violations(*got), "") << c.name;
  }
}

// Guards the check itself: a region line of 0, as a bundle may hold for an
// end line not given, is not valid SARIF.
TEST_F(SarifSchema, RejectsLineZero) {
  const errors::Result<std::string> got = ToJSON(MixedBundle());
  ASSERT_TRUE(got.has_value());
  nlohmann::json document = nlohmann::json::parse(*got);
  document["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["region"]["endLine"] = 0;
  EXPECT_THAT(Violations(document.dump()), testing::HasSubstr("[region][endLine]: Expected number greater"));
}

}  // namespace
}  // namespace kavenor::sarif
