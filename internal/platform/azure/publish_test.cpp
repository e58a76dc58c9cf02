/*
 * Runs the publishing functions against a fake Azure DevOps server and checks three things: the
 * requests sent, the threads the server then holds, and the error text that comes back. The
 * fixture owns the fake and a context pointing at it, and after each of its tests the recorded
 * bodies are checked against the service's contract if that is available. Requests pile up in the
 * fake, so tests that count them note the number beforehand. The plain tests at the end need no
 * server and cover the context checks, the connection headers and the contract checker itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/azure/api.hpp"
#include "internal/platform/azure/azure.hpp"
#include "internal/platform/azure/testdata/contract.hpp"
#include "internal/platform/azure/testdata/fake_azure.hpp"
#include "pkg/digest/digest.hpp"
#include "pkg/testutil/fake_server.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::azure {
namespace {

using testing_support::AzureContract;
using testing_support::FakeAzureDevOps;
using GitArea = FakeAzureDevOps::GitArea;

constexpr const char* kToken = "ado-s3cret";
// Basic authentication encodes "user:password"; the user name is empty here, so the token follows
// a bare colon. The fake accepts only this header value.
const std::string kBasic = "Basic " + digest::Base64Encode(std::string(":") + kToken);

// A confidence of 0.9 passes both profiles used below. The message ends up in the thread body
// while the line only affects the key, which lets a test make findings that differ in key but not
// in text.
findings::Finding MakeFinding(std::string id, int64_t line, std::string message) {
  findings::Finding finding;
  finding.ID = std::move(id);
  finding.RuleID = "correctness.nil-deref";
  finding.Category = "correctness";
  finding.Severity = "high";
  finding.Confidence = 0.9;
  finding.Path = "pkg/a.go";
  finding.StartLine = line;
  finding.Message = std::move(message);
  finding.Evidence = "x.Call()";
  return finding;
}

// A thread as it goes over the wire: keys sorted, "<", ">" and "&" escaped.
std::string ThreadJSON(const std::string& content) {
  // The extra braces around the comment make "comments" an array of one object; with one pair
  // fewer the library would read the pairs as a plain object.
  const nlohmann::json thread = {
      {"comments", {{{"commentType", "text"}, {"content", content}, {"parentCommentId", 0}}}}, {"status", "active"}};
  return jsontext::Encode(jsontext::Json(thread), false);
}

// Takes the opening comment of each thread, so a thread without comments must not be passed in.
std::vector<std::string> Contents(const std::vector<FakeAzureDevOps::Thread>& threads) {
  std::vector<std::string> contents;
  for (const auto& thread : threads) contents.push_back(thread.comments.front().content);
  return contents;
}

// Holds the server, the context and the call context that the tests share. When the contract is
// not available the check after each test is left out silently, so a passing run alone does not
// show that the bodies were validated.
class PublishTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Whatever the adapter sent in a test must also satisfy the host's own
    // published contract for that operation.
    if (!AzureContract::Available()) return;
    const AzureContract contract;
    for (const auto& sent : fake_.bodies()) {
      // An empty text means that the body conforms; otherwise the message names the operation and
      // shows the body.
      EXPECT_EQ(contract.Violations(sent.operation, sent.body), "") << sent.operation << ": " << sent.body;
    }
  }

  // Bodies come back in the order they were sent, so a test can compare whole lists. The names are
  // those the contract uses for its operations.
  std::vector<std::string> Sent(std::string_view operation) const {
    std::vector<std::string> bodies;
    for (const auto& sent : fake_.bodies()) {
      if (sent.operation == operation) bodies.push_back(sent.body);
    }
    return bodies;
  }

  // Must be declared before context_, whose initializer asks the running fake for its address;
  // members are initialized in the order of declaration.
  FakeAzureDevOps fake_{kBasic};
  // The blank in the project name makes the tests cover URL escaping, seen below as
  // "Team%20Project". The fake knows pull request 12, while 13 gets a 404.
  const Context context_{.CollectionURI = fake_.CollectionURI(),
                         .ProjectName = "Team Project",
                         .PullRequestID = "12",
                         .RepositoryID = "repo-guid",
                         .HeadSHA = "h",
                         .BaseSHA = "b"};
  callctx::Context ctx_;
};

// Follows the full cycle of fetch, plan and publish twice with the same findings, then plans a
// third, changed set. The state comes only from the texts on the server, so nothing has to be
// saved between runs.
TEST_F(PublishTest, ThreadsAreCreatedOnceAcrossRuns) {
  // "b" and "c" differ only in their line, which a general thread does not
  // show: their texts are the same.
  std::vector<findings::Finding> first_run = {
      MakeFinding("a", 1, "x may be nil."), MakeFinding("b", 2, "y may be nil."), MakeFinding("c", 3, "y may be nil.")};
  first_run.push_back(MakeFinding("low", 4, "z"));
  first_run.back().Confidence = 0.7;  // below the balanced minimum

  // The first pass finds no threads and creates three. The second reads those back and must skip
  // them, including both findings that share one text.
  for (int run = 1; run <= 2; ++run) {
    auto state = FetchExistingState(ctx_, "pat", kToken, nullptr, context_, first_run, "balanced");
    ASSERT_TRUE(state.has_value()) << state.error().Text();
    const ThreadPlan plan = PlanThreadsWithProfile(*state, first_run, "balanced", context_);
    ASSERT_EQ(plan.Actions.size(), 3u);
    for (const ThreadAction& action : plan.Actions) EXPECT_EQ(action.Type, run == 1 ? "create" : "skip");
    ASSERT_TRUE(PublishThreads(ctx_, "pat", kToken, nullptr, context_, plan).has_value());
  }
  const std::vector<std::string> want = {threadBody(first_run[0]), threadBody(first_run[1]), threadBody(first_run[2])};
  // Three threads after two runs show that the second run posted nothing.
  EXPECT_EQ(Contents(fake_.threads()), want);
  EXPECT_EQ(Sent("Pull Request Threads_Create"),
            (std::vector<std::string>{ThreadJSON(want[0]), ThreadJSON(want[1]), ThreadJSON(want[2])}));

  // A third finding with the text of "b" and "c" is new: the host shows
  // that text twice only. A changed text is new as well.
  std::vector<findings::Finding> third_run = first_run;
  third_run[0].Message = "x may be nil here.";
  third_run.push_back(MakeFinding("d", 9, "y may be nil."));
  auto state = FetchExistingState(ctx_, "pat", kToken, nullptr, context_, third_run, "inline");
  ASSERT_TRUE(state.has_value()) << state.error().Text();
  std::vector<std::string> types;
  for (const ThreadAction& action : PlanThreadsWithProfile(*state, third_run, "inline", context_).Actions) {
    types.push_back(action.Type);
  }
  // In order: "a" has a new text, so it is created; "b" and "c" use up the two posted copies of
  // their text; "low" with 0.7 now passes, since "inline" has a lower minimum than "balanced"; "d"
  // finds no third copy left and is created.
  EXPECT_EQ(types, (std::vector<std::string>{"create", "skip", "skip", "create", "create"}));

  const std::string threads_target =
      std::string("/org") + FakeAzureDevOps::kPullRequestPath + "/threads?api-version=7.1";
  const std::vector<std::string> requests = fake_.requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "POST " + threads_target), requests.end());
  EXPECT_NE(std::find(requests.begin(), requests.end(), "GET " + threads_target), requests.end());
  // The token belongs in the header alone, so it must not show up in a request line.
  for (const std::string& request : requests) EXPECT_EQ(request.find(kToken), std::string::npos);
}

// The three seeded threads each fail a different test in the search: wrong author, no comment id,
// deleted. The first publish therefore creates a thread and the second edits that one.
TEST_F(PublishTest, SummaryThreadIsCreatedThenEditedInPlace) {
  // Marked comments that are not ours, or cannot be edited, are passed over.
  fake_.Seed({7, {{1, "<!-- kavenor:summary -->\nplanted by a person\n", "someone-else"}}});
  fake_.Seed({8, {{0, "<!-- kavenor:summary -->\nno id\n", FakeAzureDevOps::kIdentity}}});
  fake_.Seed({9, {{1, "<!-- kavenor:summary -->\ndeleted\n", FakeAzureDevOps::kIdentity, true}}});

  ASSERT_TRUE(PublishSummaryThread(ctx_, "pat", kToken, "\n ## First\n", nullptr, context_).has_value());
  ASSERT_TRUE(PublishSummaryThread(ctx_, "pat", kToken, "## Second  ", nullptr, context_).has_value());

  const std::vector<FakeAzureDevOps::Thread> threads = fake_.threads();
  // Three seeded threads plus one new one; a fourth entry in the list is thus the summary, and a
  // fifth would mean that the second publish had not found it.
  ASSERT_EQ(threads.size(), 4u);
  EXPECT_EQ(threads[0].comments[0].content, "<!-- kavenor:summary -->\nplanted by a person\n");
  EXPECT_EQ(threads[3].comments[0].content, "<!-- kavenor:summary -->\n## Second\n");
  EXPECT_EQ(Sent("Pull Request Threads_Create"),
            std::vector<std::string>{ThreadJSON("<!-- kavenor:summary -->\n## First\n")});
  // An edit sends the content alone, without thread status or comment type, and with "<" and ">"
  // escaped.
  EXPECT_EQ(Sent("Pull Request Thread Comments_Update"),
            std::vector<std::string>{R"({"content":"\u003c!-- kavenor:summary --\u003e\n## Second\n"})"});
  const std::vector<std::string> requests = fake_.requests();
  // The fake gave the new thread the id 100, and the summary is its comment 1. The edit is the
  // last request, so nothing is sent after it.
  EXPECT_EQ(requests.back(),
            std::string("PATCH /org") + FakeAzureDevOps::kPullRequestPath + "/threads/100/comments/1?api-version=7.1");
}

// The marker alone is not enough to claim a comment. Without an identity the existing summary is
// left as it is, so two publishes leave two threads and no edit.
TEST_F(PublishTest, SummaryMakesANewThreadWhenTheIdentityIsUnknown) {
  fake_.SetIdentityKnown(false);
  ASSERT_TRUE(PublishSummaryThread(ctx_, "pat", kToken, "one", nullptr, context_).has_value());
  ASSERT_TRUE(PublishSummaryThread(ctx_, "pat", kToken, "two", nullptr, context_).has_value());
  EXPECT_EQ(Contents(fake_.threads()),
            (std::vector<std::string>{"<!-- kavenor:summary -->\none\n", "<!-- kavenor:summary -->\ntwo\n"}));
  EXPECT_TRUE(Sent("Pull Request Thread Comments_Update").empty());
}

// The payload's own context text is sent as the genre and its name as the context name, nested in
// one object. The second call has no findings and covers the succeeded state.
TEST_F(PublishTest, StatusCarriesThePolicyPayload) {
  ASSERT_TRUE(PublishStatus(ctx_, "pat", kToken, nullptr, context_, PolicyStatus(5, 3)).has_value());
  ASSERT_TRUE(PublishStatus(ctx_, "pat", kToken, nullptr, context_, PolicyStatus(0, 0)).has_value());
  EXPECT_EQ(
      Sent("Pull Request Statuses_Create"),
      (std::vector<std::string>{
          R"({"context":{"genre":"kavenor/review","name":"Kavenor Review"},"description":"3 blocking findings","state":"failed"})",
          R"({"context":{"genre":"kavenor/review","name":"Kavenor Review"},"description":"Kavenor completed with no findings","state":"succeeded"})"}));
}

// Without a client, one lookup asks where the Git area lives before the real call. Not found or no
// location falls back to the collection URL, a given location replaces it, and a server error
// fails the call.
TEST_F(PublishTest, GitAreaIsLookedUpWhenNoClientIsGiven) {
  struct Case {
    GitArea area;
    std::string prefix;  // where the status lands; empty: the lookup fails
  } cases[] = {
      {GitArea::kNotFound, "/org"},
      {GitArea::kNoLocation, "/org"},
      {GitArea::kElsewhere, "/gitarea"},
      {GitArea::kBroken, ""},
  };
  for (const Case& c : cases) {
    fake_.SetGitArea(c.area);
    // The fake is shared by the cases and keeps its request log, so each case looks only at the
    // entries from here on.
    const size_t before = fake_.requests().size();
    auto published = PublishStatus(ctx_, "pat", kToken, nullptr, context_, PolicyStatus(1, 0));
    const std::vector<std::string> requests = fake_.requests();
    EXPECT_EQ(requests[before],
              "GET /org/_apis/resourceAreas/4e080c62-fa21-4fbc-8fef-2a10a2b38049?api-version=7.1-preview.1");
    if (c.prefix.empty()) {
      ASSERT_FALSE(published.has_value());
      EXPECT_EQ(published.error().Text(),
                "platform api GET " + fake_.URL("/org/_apis/resourceAreas/4e080c62-fa21-4fbc-8fef-2a10a2b38049") +
                    " failed: status=503 "
                    "body={\"message\":\"service unavailable\"}");
      // Only the lookup was sent: a broken lookup must stop the call before a status is posted to
      // a guessed address.
      EXPECT_EQ(requests.size(), before + 1);
      continue;
    }
    ASSERT_TRUE(published.has_value()) << published.error().Text();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before + 1],
              "POST " + c.prefix + FakeAzureDevOps::kPullRequestPath + "/statuses?api-version=7.1");
  }

  // A given HTTP client talks to the collection URL directly.
  fake_.SetGitArea(GitArea::kNotFound);
  const httpclient::Client client;
  const size_t before = fake_.requests().size();
  ASSERT_TRUE(PublishStatus(ctx_, "pat", kToken, &client, context_, PolicyStatus(1, 0)).has_value());
  // One request instead of two: the status itself, without a lookup.
  EXPECT_EQ(fake_.requests().size(), before + 1);
}

// The request to the Git area carries the token, so a location is followed only if scheme, host
// and port equal those of the collection. Anything else gives one warning and the collection URL
// is used instead.
TEST_F(PublishTest, GitAreaOnAnotherOriginIsNotFollowed) {
  // A real second server, so that a wrongly followed location would be counted instead of just
  // failing to connect.
  testutil::FakeServer elsewhere;
  int elsewhere_hits = 0;
  elsewhere.server().Get(".*", [&](const httplib::Request&, httplib::Response&) { ++elsewhere_hits; });
  elsewhere.server().Post(".*", [&](const httplib::Request&, httplib::Response&) { ++elsewhere_hits; });
  // Takes what follows the last colon: an address ending in ":8080" gives "8080". With the true
  // port, the rows below differ from the collection only in the part they name.
  const std::string port = fake_.URL("").substr(fake_.URL("").rfind(':') + 1);
  struct Case {
    const char* name;
    std::string location;
    bool followed;
  };
  // Scheme and host are compared without regard to case, but as text: "localhost" is refused
  // although it usually means the same machine as 127.0.0.1. The row with user information also
  // checks that a password does not reach the warning.
  const Case cases[] = {
      {"same origin, other path", fake_.URL("/gitarea/"), true},
      {"same origin, capitals in scheme and host", "HTTP://127.0.0.1:" + port + "/gitarea", true},
      {"another port", elsewhere.URL("/gitarea/"), false},
      {"another host name", "http://localhost:" + port + "/gitarea/", false},
      {"another scheme", "https://127.0.0.1:" + port + "/gitarea/", false},
      {"user information", "http://user:pw@evil.example:" + port + "/gitarea/", false},
      {"not a URL", "//127.0.0.1/gitarea", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.SetGitAreaLocation(c.location);
    std::vector<std::string> warnings;
    auto git = newGitClient(ctx_, "pat", kToken, nullptr, context_,
                            [&](std::string_view line) { warnings.emplace_back(line); });
    ASSERT_TRUE(git.has_value()) << git.error().Text();
    // Cutting the URL at the pull request path leaves the base that was chosen. A followed
    // location loses its trailing slashes but keeps its capitals.
    EXPECT_EQ(git->pull_request_url.substr(0, git->pull_request_url.find(FakeAzureDevOps::kPullRequestPath)),
              c.followed ? httpclient::TrimTrailingSlashes(c.location) : fake_.URL("/org"));
    if (c.followed) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(warnings[0].starts_with("warning: Azure DevOps named ")) << warnings[0];
      EXPECT_NE(warnings[0].find("using " + fake_.URL("/org")), std::string::npos) << warnings[0];
      // The location comes from the server, so the warning must stay on one line and show neither
      // its password nor our token.
      EXPECT_EQ(warnings[0].find('\n'), std::string::npos);
      EXPECT_EQ(warnings[0].find("pw@"), std::string::npos) << warnings[0];
      EXPECT_EQ(warnings[0].find(kToken), std::string::npos);
    }
    // The one client serves every operation.
    ASSERT_TRUE(PublishStatus(ctx_, *git, PolicyStatus(1, 0)).has_value());
    ASSERT_TRUE(PublishThreads(ctx_, *git, ThreadPlan{.Actions = {{.Type = "create", .Body = "t"}}}).has_value());
    // The count is unchanged after two more operations, so the location is judged once, when the
    // client is built, and not on each call.
    EXPECT_EQ(warnings.size(), c.followed ? 0u : 1u);
  }
  EXPECT_EQ(elsewhere_hits, 0);
}

// Anyone who can comment could post the exact text of a finding. Only a thread by the publishing
// identity may lead to "skip"; for another author, or an unknown identity, the finding is posted
// again. Identities are compared without regard to case.
TEST_F(PublishTest, OnlyThreadsOfThePublishingIdentityCount) {
  const std::vector<findings::Finding> all = {MakeFinding("a", 1, "x may be nil.")};
  struct Case {
    const char* name;
    std::string author;  // of the thread holding the finding's exact text
    bool identity_known;
    std::string want_type;
  };
  const Case cases[] = {
      {"started by the identity", FakeAzureDevOps::kIdentity, true, "skip"},
      {"identity in capitals", text::ToUpper(FakeAzureDevOps::kIdentity), true, "skip"},
      {"forged by someone else", "someone-else", true, "create"},
      {"identity unknown", FakeAzureDevOps::kIdentity, false, "create"},
  };
  int64_t thread_id = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case keeps the thread seeded for one author from deciding the next
    // case. The context is copied and pointed at it, since context_ still names the fixture's
    // server.
    FakeAzureDevOps fake(kBasic);
    Context context = context_;
    context.CollectionURI = fake.CollectionURI();
    fake.SetIdentityKnown(c.identity_known);
    fake.Seed({++thread_id, {{1, threadBody(all[0]), c.author}}});
    auto state = FetchExistingState(ctx_, "pat", kToken, nullptr, context, all, "balanced");
    ASSERT_TRUE(state.has_value()) << state.error().Text();
    // The finding has confidence 0.9 and a full position, so the plan holds exactly one action to
    // look at.
    EXPECT_EQ(PlanThreadsWithProfile(*state, all, "balanced", context).Actions[0].Type, c.want_type);
    for (const std::string& request : fake.requests()) EXPECT_EQ(request.find(kToken), std::string::npos);
  }
}

// The first two cases already fail at the Git area lookup, as the error's GET address shows: one
// has a wrong token, the other sends the right token as Bearer where the fake expects Basic. The
// third passes the lookup and fails on the POST.
TEST_F(PublishTest, FailuresComeBackWithTheHostsAnswer) {
  const std::string area_url = fake_.URL("/org/_apis/resourceAreas/4e080c62-fa21-4fbc-8fef-2a10a2b38049");
  const std::string threads_url =
      fake_.URL(std::string("/org") + FakeAzureDevOps::kPullRequestPath + "/threads?api-version=7.1");
  struct Case {
    std::string name;
    std::string kind;
    std::string token;
    std::string pull_request;
    std::string want;
  } cases[] = {
      {"WrongToken", "pat", "other", "12",
       "platform api GET " + area_url + " failed: status=401 body=401 Unauthorized"},
      {"BearerIsNotBasic", "system_access_token", kToken, "12",
       "platform api GET " + area_url + " failed: status=401 body=401 Unauthorized"},
      {"UnknownPullRequest", "pat", kToken, "13",
       "platform api POST " +
           fake_.URL("/org/Team%20Project/_apis/git/repositories/repo-guid/pullRequests/13/threads?api-version=7.1") +
           " failed: status=404 body={\"message\":\"TF401180: The requested pull request was not found.\"}"},
  };
  for (const Case& c : cases) {
    Context context = context_;
    context.PullRequestID = c.pull_request;
    ThreadPlan plan;
    plan.Actions.push_back({.Type = "create", .Body = "text"});
    auto published = PublishThreads(ctx_, c.kind, c.token, nullptr, context, plan);
    ASSERT_FALSE(published.has_value()) << c.name;
    EXPECT_EQ(published.error().Text(), c.want) << c.name;
    // Error texts may end up in logs, so they quote method, address, status and answer, but not
    // the token.
    EXPECT_EQ(published.error().Text().find(kToken), std::string::npos) << c.name;
  }

  // The second thread fails: the first stays, the third is not tried.
  fake_.FailPullRequestCall(2, 500, "");
  ThreadPlan plan;
  for (const char* body : {"one", "two", "three"}) plan.Actions.push_back({.Type = "create", .Body = body});
  auto published = PublishThreads(ctx_, "pat", kToken, nullptr, context_, plan);
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error().Text(),
            "platform api POST " + threads_url + " failed: status=500 body=500 Internal Server Error");
  EXPECT_EQ(Contents(fake_.threads()), std::vector<std::string>{"one"});
}

// Blank means empty or only white space, and any of the four required fields gives the same
// message. The pull request id must also parse as a number as it stands: " 12" is not blank, but
// it is refused because it is not trimmed first.
TEST(NewGitClientTest, ContextIsCheckedBeforeAnyRequest) {
  const Context full{
      .CollectionURI = "https://dev.azure.com/org", .ProjectName = "p", .PullRequestID = "12", .RepositoryID = "r"};
  const std::string missing = "missing Azure DevOps collection/project/repository/pull request context";
  struct Case {
    std::string name;
    Context context;
    std::string want;
  } cases[] = {
      {"BlankCollection",
       {.CollectionURI = " ", .ProjectName = "p", .PullRequestID = "1", .RepositoryID = "r"},
       missing},
      {"BlankProject", {.CollectionURI = "c", .ProjectName = "", .PullRequestID = "1", .RepositoryID = "r"}, missing},
      {"BlankRepository",
       {.CollectionURI = "c", .ProjectName = "p", .PullRequestID = "1", .RepositoryID = "\n"},
       missing},
      {"BlankPullRequest",
       {.CollectionURI = "c", .ProjectName = "p", .PullRequestID = "\t", .RepositoryID = "r"},
       missing},
      {"PullRequestWithLeadingBlank",
       {.CollectionURI = "c", .ProjectName = "p", .PullRequestID = " 12", .RepositoryID = "r"},
       R"(invalid Azure DevOps pull request id " 12": parsing " 12": invalid syntax)"},
  };
  // With a client given there is no Git area lookup, so even the valid context at the end is
  // turned into a URL without a request being sent.
  const httpclient::Client client;
  for (const Case& c : cases) {
    auto got = newGitClient(callctx::Context(), "pat", "t", &client, c.context);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
  }
  // The commits are left unset here: building a client does not need them.
  auto got = newGitClient(callctx::Context(), "pat", "t", &client, full);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->pull_request_url, "https://dev.azure.com/org/p/_apis/git/repositories/r/pullRequests/12");
}

// The collection URL loses its trailing slashes and is lowercased as a whole, path included:
// "MyOrg///" ends as "myorg". Only "pat" gives Basic, with ":tok" encoded as "OnRvaw=="; the
// system token and an empty kind give Bearer.
TEST(AzureConnectionTest, BaseURLAndAuthorization) {
  struct Case {
    std::string collection, kind, token;
    std::string base, authorization;
  } cases[] = {
      {"https://dev.azure.com/MyOrg///", "pat", "tok", "https://dev.azure.com/myorg", "Basic OnRvaw=="},
      {"https://TFS.example/DefaultCollection", "system_access_token", "tok", "https://tfs.example/defaultcollection",
       "Bearer tok"},
      {"https://dev.azure.com/org", "", "tok", "https://dev.azure.com/org", "Bearer tok"},
  };
  for (const Case& c : cases) {
    const Connection connection = azureConnection(c.collection, c.kind, c.token);
    EXPECT_EQ(connection.base_url, c.base);
    EXPECT_EQ(connection.headers.at("Authorization"), c.authorization);
    // Asks the server to answer a failed login with an error status instead of a redirect to a
    // sign-in page, which would hide the failure.
    EXPECT_EQ(connection.headers.at("X-TFS-FedAuthRedirect"), "Suppress");
  }
}

// Guards the check that the fixture runs after each test: a checker that accepted anything would
// make it pass without meaning. One valid body shows that it does not refuse everything.
TEST(AzureContractTest, RefusesBodiesTheServiceWouldRefuse) {
  if (!AzureContract::Available()) GTEST_SKIP() << "no contract at " << AzureContract::kPath;
  const AzureContract contract;
  struct Case {
    std::string operation, body;
    // The refused bodies cover a missing list, an empty list, an unknown comment type, a status
    // context without a name, an unknown state, and a number where text is expected.
    bool valid;
  } cases[] = {
      {"Pull Request Threads_Create", ThreadJSON("x"), true},
      {"Pull Request Threads_Create", R"({"status":"active"})", false},
      {"Pull Request Threads_Create", R"({"comments":[],"status":"active"})", false},
      {"Pull Request Threads_Create", R"({"comments":[{"content":"x","commentType":"note"}]})", false},
      {"Pull Request Statuses_Create", R"({"context":{"genre":"g"},"state":"failed"})", false},
      {"Pull Request Statuses_Create", R"({"context":{"name":"n"},"state":"broken"})", false},
      {"Pull Request Thread Comments_Update", R"({"content":7})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contract.Violations(c.operation, c.body).empty(), c.valid) << c.operation << " " << c.body;
  }
}

}  // namespace
}  // namespace kavenor::azure
