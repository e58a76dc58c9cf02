/*
 * Works out which pull request and revisions a pipeline run is about. Sources are tried in a fixed
 * order, arguments, then pipeline variables, then the event payload file, and each one fills only
 * fields still empty. The required fields are checked last, once every source has had its turn.
 */
#include <cstdlib>
#include <initializer_list>

#include "internal/platform/azure/azure.hpp"
#include "internal/platform/platformapi/event_file.hpp"
#include "pkg/process/process.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::azure {
namespace {

// Only a JSON string counts: Azure DevOps payloads carry ids as numbers in
// some events, and a number is not taken.
std::string digString(const nlohmann::json& object, std::initializer_list<std::string_view> path) {
  const nlohmann::json* value = jsontext::Dig(object, path);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Writes to context only after the file has been read and parsed. A payload without a "resource"
// object is no error and changes nothing.
errors::Status applyPayload(const std::string& path, Context& context) {
  errors::Result<std::string> raw = platformapi::ReadEventFile(path);
  if (!raw) return errors::Fail(raw.error());
  errors::Result<nlohmann::json> payload = jsontext::Parse(*raw);
  if (!payload) return errors::Fail(payload.error());
  if (errors::Status object = jsontext::ExpectObject(*payload, "an event payload object"); !object) return object;
  if (!payload->is_object()) return {};  // a JSON null holds nothing
  auto resource = payload->find("resource");
  if (resource == payload->end() || !resource->is_object()) return {};
  text::FillIfEmpty(context.PullRequestID, digString(*resource, {"pullRequestId"}));
  text::FillIfEmpty(context.HeadSHA, digString(*resource, {"lastMergeSourceCommit", "commitId"}));
  text::FillIfEmpty(context.BaseSHA, digString(*resource, {"lastMergeTargetCommit", "commitId"}));
  return {};
}

}  // namespace

ResolvedContext ResolveContext(std::string_view base, std::string_view head) {
  Context context{.CollectionURI = process::Getenv("SYSTEM_COLLECTIONURI"),
                  .ProjectName = process::Getenv("SYSTEM_TEAMPROJECT"),
                  .PullRequestID = process::Getenv("SYSTEM_PULLREQUEST_PULLREQUESTID"),
                  .RepositoryID = process::Getenv("BUILD_REPOSITORY_ID"),
                  .HeadSHA = std::string(head),
                  .BaseSHA = std::string(base)};
  using process::Getenv;
  // BUILD_SOURCEVERSION comes first for the head but last for the base. When it is the only
  // revision set, say to "merge", both become "merge", and the payload can no longer change
  // either.
  text::FillIfEmpty(context.HeadSHA, text::FirstNonEmpty({Getenv("BUILD_SOURCEVERSION"), Getenv("SYSTEM_PULLREQUEST_SOURCECOMMITID")}));
  text::FillIfEmpty(context.BaseSHA, text::FirstNonEmpty({Getenv("SYSTEM_PULLREQUEST_TARGETCOMMITID"), Getenv("BUILD_SOURCEVERSION")}));

  if (const std::string payload = process::Getenv("SYSTEM_PULLREQUEST_EVENT_PAYLOAD"); !payload.empty()) {
    // Drops what the arguments and variables had filled in, so the caller gets an empty context
    // with the error.
    if (errors::Status applied = applyPayload(payload, context); !applied) return {Context{}, applied.error()};
  }

  // The first gap found is the one reported: id, then head, then base.
  if (context.PullRequestID.empty()) return {std::move(context), errors::New("missing pull request id")};
  if (context.HeadSHA.empty()) return {std::move(context), errors::New("missing head sha")};
  if (context.BaseSHA.empty()) return {std::move(context), errors::New("missing base sha")};
  return {std::move(context), errors::Error()};
}

}  // namespace kavenor::azure
