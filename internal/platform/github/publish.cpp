/*
 * Sends check runs, inline review comments and a summary comment to GitHub's REST API, and reads
 * earlier comments back. Each publishing function first checks the context, then builds its URL
 * from the configured base and the escaped repository, and hands a JSON body to
 * platformapi::DoJSON. Reading goes page by page through the decoders in detail, which keep just
 * the comments written by the publishing identity. That lets the summary be updated in place and
 * lets FetchExistingState rebuild the state that planning compares against. Nothing is kept
 * between calls, and what was posted before an error stays posted.
 */
#include <cstdlib>

#include <fmt/format.h>

#include "internal/platform/github/github.hpp"
#include "internal/platform/platformapi/comment_state.hpp"
#include "internal/platform/platformapi/platformapi.hpp"
#include "pkg/jsontext/jsontext.hpp"
#include "pkg/text/text.hpp"
#include "pkg/process/process.hpp"

namespace kavenor::github {
namespace {

constexpr std::string_view kPublicAPIBase = "https://api.github.com";
// FitBody subtracts the length of this note, 82 bytes, from the limit. The tests look for its
// separator and wording, so a change here has to be made there too.
constexpr std::string_view kTruncationNote =
    "\n\n---\n*Cut to fit GitHub's size limit: the full report is in the job's artifacts.*";

platformapi::Headers AuthHeaders(std::string_view token) {
  return {{"Accept", "application/vnd.github+json"}, {"Authorization", "Bearer " + std::string(token)}};
}

// "owner/name" with each segment escaped, so that a name can only ever
// address its own repository.
std::string RepoPath(std::string_view repository) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t slash = repository.find('/', start);
    // Without a further slash the length is npos, which makes substr take the rest of the string.
    const std::string_view segment = repository.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // Dots are unreserved characters that ordinary percent-escaping leaves alone, and a ".."
    // segment in a URL means one level up. Written out here, "octo/.." becomes "octo/%2E%2E".
    if (segment == "." || segment == "..") {
      for (size_t i = 0; i < segment.size(); ++i) out += "%2E";
    } else {
      out += httpclient::PathEscape(segment);
    }
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

std::string RepoURL(const Context& context) {
  // A base configured with a trailing slash would otherwise give "//repos".
  return httpclient::TrimTrailingSlashes(APIBaseURL()) + "/repos/" + RepoPath(context.Repository);
}

// A name of blanks counts as missing too. Without this check the URL would have no repository
// between "/repos/" and the rest of the path.
errors::Status RequireRepository(const Context& context) {
  if (text::TrimSpaceView(context.Repository).empty()) return errors::Fail(errors::New("missing GitHub repository"));
  return {};
}

errors::Status RequirePullRequest(const Context& context) {
  // Zero stands for "no pull request". The number is tested first, so its error is the one
  // reported when both values are missing.
  if (context.PullRequestNumber <= 0) return errors::Fail(errors::New("missing GitHub pull request number"));
  return RequireRepository(context);
}

std::string summaryCommentBody(std::string_view summary) {
  // The marker comes first because FitBody keeps the start of a text: even a shortened summary can
  // then be recognised by the next run. Placed at the end, it would be cut off and a second
  // summary would be posted.
  return detail::FitBody(std::string(kSummaryMarker) + "\n" + text::TrimSpace(summary) + "\n");
}

platformapi::Author authorOf(const nlohmann::json& comment) {
  platformapi::Author author;
  const nlohmann::json* user = jsontext::ObjectReader(comment).Find("user");
  if (user == nullptr || !user->is_object()) return author;
  jsontext::ObjectReader reader(*user);
  std::string type;
  // A login of the wrong type counts as no login and does not fail the whole page.
  if (!reader.String("login", author.ID)) author.ID.clear();
  author.IsBot = reader.String("type", type).has_value() && type == "Bot";
  return author;
}

errors::Result<nlohmann::json> DecodeList(std::string_view body, std::string_view what) {
  auto list = jsontext::Parse(body);
  if (!list) return errors::Fail(list.error());
  // A null answer is treated as an empty list. Single entries may also be null, which is why both
  // callers test for that before reading fields.
  if (list->is_null()) return nlohmann::json::array();
  if (!list->is_array()) return errors::Fail(jsontext::CannotDecode(*list, what, "list"));
  for (const nlohmann::json& entry : *list) {
    if (auto ok = jsontext::ExpectObject(entry, what); !ok) return errors::Fail(ok.error());
  }
  return list;
}

// The id of the first summary comment the publisher wrote, on any page, or
// 0.
errors::Result<int64_t> findSummaryComment(const callctx::Context& ctx, std::string_view token,
                                           const httpclient::Client* client, const std::string& list_url,
                                           const platformapi::PublishingIdentity& identity) {
  int64_t found = 0;
  // Asks for 100 entries per page, the most GitHub returns, to keep the number of requests low.
  auto walked = platformapi::GetAllPages(ctx, client, list_url + "?per_page=100", AuthHeaders(token),
                                         [&](const httpclient::Response& page) -> errors::Status {
                                           // Once an id is found, later pages are passed over, so
                                           // the first match stands and a later page without a
                                           // summary cannot reset it to 0.
                                           if (found != 0) return {};
                                           auto id = detail::ReadSummaryCommentID(page.Body, identity);
                                           if (!id) return errors::Fail(id.error());
                                           found = *id;
                                           return {};
                                         });
  if (!walked) return errors::Fail(walked.error());
  return found;
}

platformapi::PublishingIdentity identityOr(const callctx::Context& ctx, std::string_view token,
                                           const httpclient::Client* client,
                                           const platformapi::PublishingIdentity* known) {
  // An identity supplied by the caller saves the request to /user.
  return known != nullptr ? *known : PublishingIdentityOf(ctx, token, client);
}

// GitHub answers 422 for a review comment on a line outside the pull
// request's diff ("pull_request_review_thread.line ... could not be
// resolved").
bool IsLineOutsideDiff(const errors::Error& err) {
  const auto* api = errors::As<platformapi::APIError>(err);
  // GitHub uses 422 for other validation failures as well, so the status alone is not enough and
  // the text of the answer has to decide.
  if (api == nullptr || api->StatusCode() != 422) return false;
  // Lower-casing first lets the search words match whatever case the answer uses.
  const std::string body = text::ToLower(api->Excerpt());
  return body.find("line") != std::string::npos || body.find("diff") != std::string::npos ||
         body.find("could not be resolved") != std::string::npos;
}

}  // namespace

namespace detail {

// Returns 0 when no comment matches, which the caller takes as "create one". A match needs a
// non-zero id, the summary marker and the publisher as author, so a marker quoted by another user
// does not get that user's comment overwritten.
errors::Result<int64_t> ReadSummaryCommentID(std::string_view answer,
                                             const platformapi::PublishingIdentity& identity) {
  auto list = DecodeList(answer, "issueComment");
  if (!list) return errors::Fail(list.error());
  for (const nlohmann::json& comment : *list) {
    if (comment.is_null()) continue;
    jsontext::ObjectReader reader(comment);
    int64_t id = 0;
    std::string body;
    // An unreadable id or body fails the page. Passing over it could hide the existing summary and
    // lead to a second one.
    if (auto ok = reader.Int64("id", id); !ok) return errors::Fail(ok.error());
    if (auto ok = reader.String("body", body); !ok) return errors::Fail(ok.error());
    if (id != 0 && platformapi::IsSummaryComment(body) &&
        platformapi::WrittenByPublisher(identity, authorOf(comment))) {
      return id;
    }
  }
  return int64_t{0};
}

// Appends to the output, so that calls for successive pages build one list. After an error the
// list may already hold comments from the failed page.
errors::Status ReadReviewComments(std::string_view answer, const platformapi::PublishingIdentity& identity,
                                  std::vector<platformapi::PostedComment>& out) {
  auto list = DecodeList(answer, "pullRequestReviewComment");
  if (!list) return errors::Fail(list.error());
  for (const nlohmann::json& comment : *list) {
    // The author is tested before the fields are read, so an odd comment by somebody else cannot
    // make the page fail.
    if (comment.is_null() || !platformapi::WrittenByPublisher(identity, authorOf(comment))) continue;
    jsontext::ObjectReader reader(comment);
    platformapi::PostedComment c;
    int64_t id = 0;
    if (auto ok = reader.Int64("id", id); !ok) return ok;
    if (auto ok = reader.String("path", c.Path); !ok) return ok;
    if (auto ok = reader.Int64("line", c.Line); !ok) return ok;
    if (auto ok = reader.String("body", c.Body); !ok) return ok;
    c.ID = std::to_string(id);
    out.push_back(std::move(c));
  }
  return {};
}

// Gives an empty string for an answer that is not an object, or whose login is missing, blank or
// of the wrong type. The trimming serves the blank test alone; the login is returned as received.
std::string LoginOf(std::string_view answer) {
  auto user = jsontext::Parse(answer);
  if (!user || !user->is_object()) return {};
  std::string login;
  if (!jsontext::ObjectReader(*user).String("login", login) || text::TrimSpace(login).empty()) return {};
  return login;
}

// The limit counts bytes and should be at least the 82 of the note, as the note is always added
// whole. With 400 bytes of two-byte characters and a limit of 151, the cut starts at 69, steps
// back to 68, and the result has 150 bytes.
std::string FitBody(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The comparison comes first because subtracting a larger size_t would wrap around to a huge
  // value. The cut stays below text.size(), since the text is longer than the limit here, so
  // reading text[cut] is in range.
  size_t cut = limit > kTruncationNote.size() ? limit - kTruncationNote.size() : 0;
  // Never split a character: step back over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + std::string(kTruncationNote);
}

}  // namespace detail

std::string APIBaseURL() {
  // The adapter's own variable wins over GITHUB_API_URL, which GitHub Actions sets on its runners.
  // A blank value counts as unset and falls through to the next choice.
  for (const char* name : {"KAVENOR_GITHUB_API_URL", "GITHUB_API_URL"}) {
    if (std::string base = text::TrimSpace(process::Getenv(name)); !base.empty()) return base;
  }
  return std::string(kPublicAPIBase);
}

platformapi::PublishingIdentity PublishingIdentityOf(const callctx::Context& ctx, std::string_view token,
                                                    const httpclient::Client* client) {
  platformapi::PublishingIdentity identity{.BotsCount = true};
  auto res = platformapi::Get(ctx, client, httpclient::TrimTrailingSlashes(APIBaseURL()) + "/user", AuthHeaders(token));
  // A failed request is not an error: GitHub App installation tokens, such as the one Actions
  // provides, cannot read /user. The id then stays unset and BotsCount is what remains to
  // recognise the publisher by.
  if (res) identity.ID = detail::LoginOf(res->Body);
  return identity;
}

errors::Status PublishCheckRun(const callctx::Context& ctx, std::string_view token, const httpclient::Client* client,
                               const Context& context, const CheckRunPayload& payload) {
  // A check run belongs to a commit, so no pull request number is required.
  if (auto ok = RequireRepository(context); !ok) return ok;
  // Starts as an array so that a payload without annotations sends [] and not null.
  nlohmann::json annotations = nlohmann::json::array();
  for (const Annotation& a : payload.Annotations) {
    // nlohmann reads a braced list as an object when each element is a pair starting with a
    // string. An element of another shape would silently turn the whole value into an array.
    annotations.push_back({{"path", a.Path},
                           {"start_line", a.StartLine},
                           {"end_line", a.EndLine},
                           {"message", a.Message},
                           {"annotation_level", a.AnnotationLevel}});
  }
  const nlohmann::json body = {
      {"name", payload.Name},
      {"head_sha", payload.HeadSHA},
      {"status", payload.Status},
      {"conclusion", payload.Conclusion},
      {"output", {{"title", payload.Name}, {"summary", detail::FitBody(payload.Summary)}, {"annotations", annotations}}},
  };
  return platformapi::DoJSON(ctx, client, "POST", RepoURL(context) + "/check-runs", AuthHeaders(token), body);
}

errors::Status PublishInlineComments(const callctx::Context& ctx, std::string_view token,
                                     const httpclient::Client* client, const Context& context, const CommentPlan& plan,
                                     const WarningSink& warn) {
  if (auto ok = RequirePullRequest(context); !ok) return ok;
  const std::string url = fmt::format("{}/pulls/{}/comments", RepoURL(context), context.PullRequestNumber);
  // Comments go out one at a time in plan order. An error other than a line outside the diff ends
  // the loop, so earlier comments remain and later ones are not sent. Create and update both POST
  // a new comment.
  for (const CommentAction& action : plan.Actions) {
    if (action.Type == platformapi::kActionSkip) continue;
    // "RIGHT" is the new side of the diff. Together with the head commit it makes GitHub read the
    // line number against the file as the finding saw it.
    const nlohmann::json body = {{"body", detail::FitBody(action.Body)},
                                 {"commit_id", context.HeadSHA},
                                 {"path", action.Path},
                                 {"line", action.Line},
                                 {"side", "RIGHT"}};
    auto ok = platformapi::DoJSON(ctx, client, "POST", url, AuthHeaders(token), body);
    if (ok) continue;
    if (!IsLineOutsideDiff(ok.error())) return ok;
    // The sink may be unset, in which case the comment is passed over without a word.
    if (warn) {
      warn(fmt::format("warning: inline comment on {}:{} skipped: the line is not part of the pull request's diff",
                       action.Path, action.Line));
    }
  }
  return {};
}

errors::Status PublishSummaryComment(const callctx::Context& ctx, std::string_view token, std::string_view summary,
                                     const httpclient::Client* client, const Context& context,
                                     const platformapi::PublishingIdentity* identity) {
  if (auto ok = RequirePullRequest(context); !ok) return ok;
  const nlohmann::json body = {{"body", summaryCommentBody(summary)}};
  // GitHub keeps the general comments of a pull request under its issue endpoints, with the pull
  // request number as issue number.
  const std::string list_url = fmt::format("{}/issues/{}/comments", RepoURL(context), context.PullRequestNumber);
  auto existing = findSummaryComment(ctx, token, client, list_url, identityOr(ctx, token, client, identity));
  // Stops on a failed lookup, because going on as if there were no summary could post a duplicate.
  if (!existing) return errors::Fail(existing.error());
  if (*existing == 0) return platformapi::DoJSON(ctx, client, "POST", list_url, AuthHeaders(token), body);
  // A single comment is addressed by its id without the pull request number: the list is
  // "/issues/3/comments", while comment 17 is "/issues/comments/17".
  return platformapi::DoJSON(ctx, client, "PATCH", fmt::format("{}/issues/comments/{}", RepoURL(context), *existing),
                             AuthHeaders(token), body);
}

errors::Result<std::optional<ExistingState>> FetchExistingState(const callctx::Context& ctx, std::string_view token,
                                                                const httpclient::Client* client,
                                                                const Context& context,
                                                                const std::vector<findings::Finding>& findings,
                                                                std::string_view feedback_profile,
                                                                const platformapi::PublishingIdentity* identity) {
  // Unlike in the publishing functions, a missing pull request or repository is no error here.
  // There is simply no state, and planning then creates each comment.
  if (context.PullRequestNumber <= 0 || text::TrimSpaceView(context.Repository).empty()) {
    return std::optional<ExistingState>();
  }
  // Resolved once before the walk, so that the pages share one identity and one lookup.
  const platformapi::PublishingIdentity self = identityOr(ctx, token, client, identity);
  std::vector<platformapi::PostedComment> posted;
  const std::string url =
      fmt::format("{}/pulls/{}/comments?per_page=100", RepoURL(context), context.PullRequestNumber);
  auto walked = platformapi::GetAllPages(
      ctx, client, url, AuthHeaders(token),
      [&](const httpclient::Response& page) { return detail::ReadReviewComments(page.Body, self, posted); });
  if (!walked) return errors::Fail(walked.error());

  // Threshold and eligibility must match those of PlanInlineCommentsWithProfile, or the state
  // would cover other findings than the plan.
  const double min_confidence = InlineConfidenceThreshold(feedback_profile);
  std::vector<platformapi::IntendedComment> intended;
  for (const findings::Finding& finding : findings) {
    if (!detail::IsEligibleForComment(finding, min_confidence)) continue;
    // The body is formatted and cut the same way as in PublishInlineComments, so it equals the
    // text that would be posted, note included, even for a message that is too long.
    intended.push_back(platformapi::IntendedComment{platformapi::FindingKey(finding), finding.ID, finding.RuleID,
                                                    finding.Path, finding.StartLine,
                                                    detail::FitBody(FormatBody(finding))});
  }
  ExistingState state = platformapi::StateFromPostedComments(intended, posted);
  // An empty state is reported as no state, the same answer LoadExistingState gives for a plan
  // without entries.
  if (state.empty()) return std::optional<ExistingState>();
  return std::optional<ExistingState>(std::move(state));
}

}  // namespace kavenor::github
