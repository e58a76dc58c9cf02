// Checks request bodies against the request-body schemas of Microsoft's
// published Azure DevOps REST specification for the git area, kept beside
// the source tree (shared/data/azure-devops-git-contract.json).
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

namespace kavenor::azure::testing_support {

class AzureContract {
 public:
  static constexpr const char* kPath = KAVENOR_SOURCE_DIR "/../shared/data/azure-devops-git-contract.json";

  static bool Available() { return std::filesystem::exists(kPath); }

  // Loads the file; throws when it is there but unusable, so that a broken
  // contract fails the test instead of passing it silently.
  AzureContract() {
    std::ifstream in(kPath);
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json contract = nlohmann::json::parse(text.str());
    for (const nlohmann::json& operation : contract.at("operations")) {
      const std::string id = operation.at("operationId").get<std::string>();
      // The operation's body schema, every documented rule that applies to
      // it, and the definitions the $refs point into.
      nlohmann::json root = {{"definitions", contract.at("definitions")},
                             {"allOf", nlohmann::json::array({operation.at("body").at("schema")})}};
      for (const nlohmann::json& rule : contract.at("documented_rules")) {
        for (const nlohmann::json& applies : rule.at("applies_to")) {
          if (applies == id) root["allOf"].push_back(rule.at("schema"));
        }
      }
      auto& entry = schemas_[id];
      entry.document = std::move(root);
      entry.schema = std::make_unique<valijson::Schema>();
      valijson::SchemaParser parser(valijson::SchemaParser::kDraft4);
      valijson::adapters::NlohmannJsonAdapter adapter(entry.document);
      parser.populateSchema(adapter, *entry.schema);
    }
  }

  // Empty when body is valid for the operation, else every complaint.
  std::string Violations(const std::string& operation, const std::string& body) const {
    auto found = schemas_.find(operation);
    if (found == schemas_.end()) return "no schema for operation " + operation;
    const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded()) return "body is not JSON";
    valijson::Validator validator;
    valijson::ValidationResults results;
    valijson::adapters::NlohmannJsonAdapter target(document);
    if (validator.validate(*found->second.schema, target, &results)) return "";
    std::string report;
    valijson::ValidationResults::Error error;
    while (results.popError(error)) {
      for (const std::string& step : error.context) report += step;
      report += ": " + error.description + "\n";
    }
    return report.empty() ? "invalid" : report;
  }

 private:
  struct Entry {
    nlohmann::json document;
    std::unique_ptr<valijson::Schema> schema;
  };
  std::map<std::string, Entry> schemas_;
};

}  // namespace kavenor::azure::testing_support
