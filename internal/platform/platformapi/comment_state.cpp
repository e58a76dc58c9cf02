/*
 * Works out which findings the host already shows and turns that into a create, update or skip for
 * each one. A map from finding key to finding id links the two halves: it is filled by comparing
 * intended with posted comments, or by decoding a plan file, and PlanActionType then looks keys up
 * in it. Authorship is not checked during the comparison, so callers must filter the posted
 * comments with WrittenByPublisher first.
 */
#include "internal/platform/platformapi/comment_state.hpp"

#include <fmt/format.h>

#include "pkg/files/files.hpp"
#include "pkg/jsontext/jsontext.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::platformapi {

std::string FindingKey(const findings::Finding& finding) {
  return fmt::format("{}:{}:{}", finding.Path, finding.StartLine, finding.RuleID);
}

bool WrittenByPublisher(const PublishingIdentity& self, const Author& author) {
  // A known id decides alone: with id "me" and BotsCount set, a comment by another bot still does
  // not count.
  if (!self.ID.empty()) return text::ToLower(author.ID) == text::ToLower(self.ID);
  return self.BotsCount && author.IsBot;
}

bool IsSummaryComment(std::string_view body) { return body.starts_with(kSummaryMarker); }

PublishingIdentity IdentityFrom(std::string id) {
  if (id.empty()) return {.Unknown = "the answer names no user"};
  return {.ID = std::move(id)};
}

std::string UnknownIdentityWarning(std::string_view host, const PublishingIdentity& self) {
  if (!self.ID.empty() || self.BotsCount) return {};
  // One line that cannot drive the terminal, whatever of the host's answer
  // the cause quotes.
  const std::string cause = text::EscapeNonPrintable(self.Unknown);
  return fmt::format(
      "warning: {}: cannot learn whom the token publishes as ({}); earlier comments are not recognised, so every "
      "finding is posted",
      host, cause.empty() ? "no answer" : cause);
}

std::map<std::string, std::string> StateFromPostedComments(const std::vector<IntendedComment>& intended,
                                                           const std::vector<PostedComment>& posted) {
  std::map<std::string, std::string> state;
  // Keys that already matched exactly. A later finding sharing such a key may not replace its id
  // with a "posted:" value, while an exact match overwrites whatever is there.
  std::map<std::string, bool> exact_keys;
  for (const IntendedComment& want : intended) {
    const PostedComment* same = nullptr;
    const PostedComment* changed = nullptr;
    for (const PostedComment& have : posted) {
      if (have.Path != want.Path || have.Line != want.Line) continue;
      if (have.Body == want.Body) {
        same = &have;
        break;
      }
      // Only the first changed candidate is kept, and the scan goes on because an exact match may
      // follow. The empty check matters because find("") succeeds in any body;
      // StateFromPostedTexts relies on it when it clears the rule ids.
      if (changed == nullptr && !want.RuleID.empty() && have.Body.find(want.RuleID) != std::string::npos) {
        changed = &have;
      }
    }
    if (same != nullptr) {
      state[want.Key] = want.FindingID;
      exact_keys[want.Key] = true;
    } else if (changed != nullptr && !exact_keys[want.Key]) {
      // The prefix keeps the value from equalling a finding id such as "f1", so PlanActionType
      // answers update.
      state[want.Key] = "posted:" + changed->ID;
    }
  }
  return state;
}

std::map<std::string, std::string> StateFromPostedTexts(std::vector<IntendedComment> intended,
                                                        std::vector<PostedComment> posted) {
  // The occurrence number of a text on each side stands in for the place
  // the host does not record; the rule id is dropped because without a place
  // it cannot tell which finding a changed text belongs to.
  std::map<std::string, int64_t> seen;
  for (PostedComment& comment : posted) {
    comment.Path.clear();
    comment.Line = ++seen[comment.Body];
  }
  // Both sides must count from 1. After two posted copies, a count carried over would give the
  // first intended one 3, which matches nothing.
  seen.clear();
  for (IntendedComment& comment : intended) {
    comment.Path.clear();
    comment.RuleID.clear();
    comment.Line = ++seen[comment.Body];
  }
  // The keys were left alone, so the state still uses the real places.
  return StateFromPostedComments(intended, posted);
}

std::string PlanActionType(const std::optional<ExistingState>& state, const std::string& key,
                           std::string_view finding_id) {
  if (!state) return std::string(kActionCreate);
  auto it = state->find(key);
  if (it == state->end()) return std::string(kActionCreate);
  return std::string(it->second == finding_id ? kActionSkip : kActionUpdate);
}

errors::Result<std::optional<ExistingState>> LoadPlanState(std::string_view path, const StateDecoder& decode) {
  using State = ExistingState;
  errors::Result<std::string> raw = files::ReadFile(path);
  if (!raw) {
    if (files::IsNotExist(raw.error())) return std::optional<State>();
    return errors::Fail(raw.error());
  }
  errors::Result<nlohmann::json> document = jsontext::Parse(*raw);
  if (!document) return errors::Fail(document.error());
  auto entries = decode(*document);
  if (!entries) return errors::Fail(entries.error());
  if (entries->empty()) return std::optional<State>();
  State state;
  // Assignment lets a later pair win; emplace would keep the first.
  for (auto& [key, finding_id] : *entries) state[std::move(key)] = std::move(finding_id);
  return std::optional<State>(std::move(state));
}

}  // namespace kavenor::platformapi
