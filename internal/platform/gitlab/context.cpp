/*
 * Works out which project, merge request and revisions a job is about. ResolveContext starts from
 * its arguments, fills empty fields from CI variables and then lets applyEventFile fill what is
 * still empty. The order of these steps is the precedence, because a filled field is not
 * overwritten; only the web URL is set by the event file alone.
 */
#include <cstdlib>
#include <initializer_list>

#include "internal/platform/gitlab/gitlab.hpp"
#include "internal/platform/platformapi/event_file.hpp"
#include "pkg/process/process.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::gitlab {
namespace {

// Numbers come out as text, so an iid of 42 and an iid of "42" give the same field.
std::string digString(const nlohmann::json& object, std::initializer_list<std::string_view> path) {
  return jsontext::ScalarText(jsontext::Dig(object, path));
}

// GitLab event payloads nest the project under "project" and the merge
// request under "object_attributes"; flatter payloads keep both at the top.
const nlohmann::json& scope(const nlohmann::json& event, std::string_view key) {
  // The result refers into event, which must outlive it. A "project" that is not an object, such
  // as a plain string, also falls back to the top level.
  auto it = event.find(key);
  if (it != event.end() && it->is_object()) return *it;
  return event;
}

errors::Status applyEventFile(const std::string& path, Context& context) {
  errors::Result<std::string> raw = platformapi::ReadEventFile(path);
  if (!raw) return errors::Fail(raw.error());
  errors::Result<nlohmann::json> event = jsontext::Parse(*raw);
  if (!event) return errors::Fail(event.error());
  // A list such as [1] fails here; a JSON null passes and is handled on its own next.
  if (errors::Status object = jsontext::ExpectObject(*event, "an event object"); !object) return object;
  if (!event->is_object()) return {};  // a JSON null holds nothing

  const nlohmann::json& project = scope(*event, "project");
  text::FillIfEmpty(context.ProjectPath, digString(project, {"path_with_namespace"}));
  // Assigned rather than filled, since no argument or variable supplies a web URL.
  context.WebURL = digString(project, {"web_url"});

  const nlohmann::json& attributes = scope(*event, "object_attributes");
  text::FillIfEmpty(context.MergeRequestIID, digString(attributes, {"iid"}));
  text::FillIfEmpty(context.BaseSHA, digString(attributes, {"oldrev"}));
  text::FillIfEmpty(context.HeadSHA, digString(attributes, {"last_commit", "id"}));
  return {};
}

}  // namespace

ResolvedContext ResolveContext(std::string_view base, std::string_view head, std::string_view project_path,
                               std::string_view merge_request_iid) {
  Context context{.ProjectPath = std::string(project_path),
                  .MergeRequestIID = std::string(merge_request_iid),
                  .BaseSHA = std::string(base),
                  .HeadSHA = std::string(head)};
  using process::Getenv;
  text::FillIfEmpty(context.BaseSHA, Getenv("CI_MERGE_REQUEST_DIFF_BASE_SHA"));
  // A variable that is set but empty is passed over, so the short SHA is used only when both
  // others are empty.
  text::FillIfEmpty(context.HeadSHA, text::FirstNonEmpty({Getenv("CI_MERGE_REQUEST_SOURCE_BRANCH_SHA"),
                                                        Getenv("CI_COMMIT_SHA"), Getenv("CI_COMMIT_SHORT_SHA")}));
  text::FillIfEmpty(context.MergeRequestIID, Getenv("CI_MERGE_REQUEST_IID"));
  text::FillIfEmpty(context.ProjectPath, Getenv("CI_PROJECT_PATH"));

  const std::string event_path = text::FirstNonEmpty({Getenv("GITLAB_EVENT_PATH"), Getenv("CI_MERGE_REQUEST_EVENT_PATH")});
  // The file is read even when the other fields are complete, because WebURL has no other source.
  // An unreadable file therefore fails the call despite full arguments.
  if (!event_path.empty()) {
    if (errors::Status applied = applyEventFile(event_path, context); !applied) return {Context{}, applied.error()};
  }

  // A missing merge request iid is no error here; newClient rejects it when a client is built.
  if (context.BaseSHA.empty()) return {std::move(context), errors::New("missing base sha")};
  if (context.HeadSHA.empty()) return {std::move(context), errors::New("missing head sha")};
  if (context.ProjectPath.empty()) return {std::move(context), errors::New("missing project/repository")};
  return {std::move(context), errors::Error()};
}

}  // namespace kavenor::gitlab
