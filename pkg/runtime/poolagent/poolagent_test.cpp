/*
 * Tests the pool through NewPoolAgent with creators that build in-memory agents following a
 * script. ScriptedCreator counts the builds of each member, picks the matching Build and labels
 * the agent, so "good#2" ties an event text, a run and a close to one particular build. Creator
 * and agents write to one Log held by reference, so each test declares the log before the pool.
 * RunTurn drives a whole turn as a consumer would and gathers what came out, which the tests
 * compare with the log.
 */
#include "pkg/runtime/poolagent/poolagent.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kavenor::poolagent {
namespace {

// What one build of a member yields: a build error, or an agent that emits
// the texts and then fails with run_error when it is not empty.
struct Build {
  // When set, no agent is made and the other fields have no effect.
  std::string build_error{};
  std::vector<std::string> texts{};
  std::string run_error{};
  // Decides whether the agent is wrapped in a ClosableAgent or returned without a Close method.
  bool closable = true;
};

// Each list keeps call order. Failed builds appear in created as well, because the entry is
// written before the script is consulted.
struct Log {
  std::vector<std::string> created;  // "<member id> as <request name>"
  std::vector<std::string> runs;     // "<member id>#<build number>"
  std::vector<std::string> closed;   // "<member id>#<build number>"
};

class ClosableAgent final : public agentfw::ForwardingAgent, public agentfw::Closer {
 public:
  ClosableAgent(agentfw::AgentPtr inner, std::string label, Log& log, std::string close_error)
      : ForwardingAgent(std::move(inner)), label_(std::move(label)), log_(log), close_error_(std::move(close_error)) {}
  errors::Status Close() override {
    // Recorded before the error is returned, so a close that fails still shows in the log.
    log_.closed.push_back(label_);
    if (!close_error_.empty()) return errors::Fail(errors::New(close_error_));
    return {};
  }

 private:
  std::string label_;
  Log& log_;
  std::string close_error_;
};

class ScriptedCreator final : public AgentCreator {
 public:
  // Each member's builds in order; the last one repeats.
  ScriptedCreator(std::map<std::string, std::vector<Build>> builds, Log& log) : builds_(std::move(builds)), log_(log) {}

  // Copied into an agent when it is built, so it must be set before the pool is created to reach
  // the first member.
  std::string close_error;

  errors::Result<agentfw::AgentPtr> CreateAgent(const callctx::Context&, std::string_view member_id,
                                                const AgentRequest& req) override {
    const std::string id(member_id);
    log_.created.push_back(id + " as " + req.Name);
    // Every id in the pool needs a script with at least one entry: at() throws for an unknown id,
    // and an empty script has no last entry to repeat.
    const std::vector<Build>& script = builds_.at(id);
    // Counts from 1 and includes failed builds, so a member whose first build fails gets #2 for
    // its second.
    const int number = ++build_count_[id];
    // With three entries, build 2 takes index 1 and build 5 takes min(4, 2) = 2, the last one.
    const Build& build = script[std::min<size_t>(number - 1, script.size() - 1)];
    if (!build.build_error.empty()) return errors::Fail(errors::New(build.build_error));

    const std::string label = id + "#" + std::to_string(number);
    // The run function outlives this call, so label and build are captured by value. The creator
    // is captured by pointer and must outlive its agents.
    auto inner = agentfw::New({
        .Name = req.Name,
        .Run =
            [this, label, build](const agentfw::InvocationContextPtr& ctx, const agentfw::EventYield& yield) {
              log_.runs.push_back(label);
              for (const std::string& text : build.texts) {
                agentfw::EventPtr event = agentfw::NewEvent(ctx->InvocationID());
                event->Content = genai::NewContentFromText(label + ":" + text, genai::kRoleModel);
                // Once the consumer refuses an event the run ends at once, so the scripted
                // run_error is not sent.
                if (!yield(event, errors::Error())) return;
              }
              if (!build.run_error.empty()) yield(nullptr, errors::New(label + " " + build.run_error));
            },
    });
    if (!inner) return errors::Fail(inner.error());
    if (!build.closable) return *inner;
    return agentfw::AgentPtr(std::make_shared<ClosableAgent>(*inner, label, log_, close_error));
  }

 private:
  std::map<std::string, std::vector<Build>> builds_;
  std::map<std::string, int> build_count_;
  Log& log_;
};

std::vector<MemberConfig> Members(std::vector<std::string> ids) {
  std::vector<MemberConfig> members;
  for (std::string& id : ids) members.push_back({.Name = std::move(id)});
  return members;
}

// The fixed request values matter to the test that checks what a creator receives; "Reviewer" is
// the name each member is expected to lose.
errors::Result<std::shared_ptr<PoolAgent>> NewPool(const std::vector<std::string>& ids,
                                                   std::shared_ptr<AgentCreator> creator) {
  return NewPoolAgent(callctx::Context(), "pool", Members(ids), std::move(creator), "Reviewer", "desc", "be brief",
                      "/repo");
}

// Texts and errors are kept apart, so their order relative to each other is not recorded.
struct Turn {
  std::vector<std::string> texts;
  std::vector<std::string> errors;
};

// A negative max_events means no limit. Otherwise the consumer stops after that many texts: with
// 1, the first text is stored, 1 < 1 is false and the turn ends.
Turn RunTurn(const agentfw::AgentPtr& agent, callctx::Context ctx = callctx::Context(), int max_events = -1) {
  Turn turn;
  auto inv = agentfw::NewInvocationContext({.Context = std::move(ctx), .Agent = agent});
  agentfw::Agent& runner = *agent;
  runner.Run(inv).ForEach([&](const agentfw::EventPtr& event, const errors::Error& err) {
    if (err) {
      turn.errors.push_back(err.Text());
      // Keeps listening after an error, so a second error or a late event would show up in the
      // result.
      return true;
    }
    turn.texts.push_back(genai::VisibleText(*event->Content));
    return max_events < 0 || static_cast<int>(turn.texts.size()) < max_events;
  });
  return turn;
}

using Strings = std::vector<std::string>;

TEST(PoolAgentTest, UsesFirstBuildableMemberAndRebuildsFromTheFirstAfterARunError) {
  Log log;
  auto creator = std::make_shared<ScriptedCreator>(
      std::map<std::string, std::vector<Build>>{
          {"broken", {{.build_error = "no binary"}}},
          {"good", {{.texts = {"a"}}, {.texts = {"partial"}, .run_error = "crashed"}, {.texts = {"again"}}}},
      },
      log);
  auto pool = NewPool({"broken", "good"}, creator);
  ASSERT_TRUE(pool.has_value()) << pool.error().Text();
  // Creating the pool already tried both members, before any turn ran.
  EXPECT_EQ(log.created, (Strings{"broken as pool_broken", "good as pool_good"}));

  Turn first = RunTurn(*pool);
  EXPECT_EQ(first.texts, (Strings{"good#1:a"}));
  EXPECT_TRUE(first.errors.empty());

  // The next turn keeps good#1; make it fail by forcing a rebuild first.
  (*pool)->executor()->Drop((*pool)->executor()->Agent(callctx::Context()).value());
  // Leaves only the builds of the second turn to be counted below.
  log.created.clear();
  Turn second = RunTurn(*pool);
  // good#2 fails after its partial event; the pool starts again from the
  // first member and runs good#3 in the same turn.
  EXPECT_EQ(second.texts, (Strings{"good#2:partial", "good#3:again"}));
  EXPECT_TRUE(second.errors.empty());
  // Two passes over the members: one because the cache was emptied before the turn, one after
  // good#2 crashed. The broken member is tried again in both.
  EXPECT_EQ(log.created,
            (Strings{"broken as pool_broken", "good as pool_good", "broken as pool_broken", "good as pool_good"}));
  // good#1 is absent because Drop only forgets an agent; good#2 was closed by the turn that saw it
  // fail.
  EXPECT_EQ(log.closed, (Strings{"good#2"}));
}

// The second name contains a quote and its cause a line break, which shows what is escaped: the
// quoted name is, while the bare name and the cause are printed as they are.
TEST(PoolAgentTest, AllMembersFailingGivesTheListingErrorWithTrailingNewline) {
  Log log;
  auto creator = std::make_shared<ScriptedCreator>(
      std::map<std::string, std::vector<Build>>{
          {"a", {{.build_error = "boom"}}},
          {"b\"x", {{.build_error = "line1\nline2"}}},
      },
      log);
  auto pool = NewPool({"a", "b\"x"}, creator);
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().Text(),
            "pool \"pool\": all 2 members failed\n"
            "  [1] a: create agent \"a\": boom\n"
            "  [2] b\"x: create agent \"b\\\"x\": line1\nline2\n");
  const auto* failed = errors::As<AllPoolMembersFailedError>(pool.error());
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->MemberNames, "a, b\"x");
  ASSERT_EQ(failed->Errors.size(), 2u);
  // Index counts from 0, while the text shows the same attempt as [2].
  EXPECT_EQ(failed->Errors[1].Index, 1);
  EXPECT_EQ(failed->Err.Text(), "pool \"pool\": all members failed");
  // Err is found through Causes, so callers can match the short error as well as the listing type.
  EXPECT_TRUE(errors::Is(pool.error(), failed->Err));
}

// Creating the pool uses the first script entry. The run sends "x" and dies, the member is dropped
// and closed, and the rebuild meets the second entry, a build error.
TEST(PoolAgentTest, FailedRebuildEndsTheTurnWithTheListingError) {
  Log log;
  auto creator = std::make_shared<ScriptedCreator>(
      std::map<std::string, std::vector<Build>>{
          {"only", {{.texts = {"x"}, .run_error = "died"}, {.build_error = "gone"}}},
      },
      log);
  auto pool = NewPool({"only"}, creator);
  ASSERT_TRUE(pool.has_value());
  Turn turn = RunTurn(*pool);
  EXPECT_EQ(turn.texts, (Strings{"only#1:x"}));
  // The consumer gets the build failure and not the earlier "died", which was held back for the
  // retry.
  EXPECT_EQ(turn.errors, (Strings{"pool \"pool\": all 1 members failed\n  [1] only: create agent \"only\": gone\n"}));
  EXPECT_EQ(log.closed, (Strings{"only#1"}));
}

TEST(PoolAgentTest, ReRunsAtMostOncePerMemberAndReportsTheLastRunError) {
  for (int size : {1, 2, 3}) {
    SCOPED_TRACE(size);
    Log log;
    std::map<std::string, std::vector<Build>> builds;
    std::vector<std::string> ids;
    for (int i = 0; i < size; ++i) {
      ids.push_back("m" + std::to_string(i));
      // A single entry repeats, so every build succeeds and every run fails.
      builds[ids.back()] = {{.run_error = "refused"}};
    }
    auto pool = NewPool(ids, std::make_shared<ScriptedCreator>(builds, log));
    ASSERT_TRUE(pool.has_value());
    Turn turn = RunTurn(*pool);
    // Every rebuild starts from the first member, which builds each time.
    Strings runs;
    // One first run plus one re-run per member: size 2 expects m0#1, m0#2 and m0#3.
    for (int run = 1; run <= size + 1; ++run) runs.push_back("m0#" + std::to_string(run));
    EXPECT_EQ(log.runs, runs);
    EXPECT_EQ(log.closed, runs);
    // Errors of the earlier runs stay inside the pool; only the one that ends the turn is passed
    // on.
    EXPECT_EQ(turn.errors, (Strings{"m0#" + std::to_string(size + 1) + " refused"}));
  }
}

TEST(PoolAgentTest, NoReRunOnceTheInvocationContextHasEnded) {
  Log log;
  auto pool = NewPool({"a", "b"}, std::make_shared<ScriptedCreator>(
                                      std::map<std::string, std::vector<Build>>{
                                          {"a", {{.run_error = "context canceled"}}},
                                          {"b", {{}}},
                                      },
                                      log));
  ASSERT_TRUE(pool.has_value());
  auto [ctx, cancel] = callctx::WithCancel(callctx::Context());
  // Cancelled after the pool was built but before the turn. The member still runs once, because
  // the pool looks at the context only after a run has failed.
  cancel();
  Turn turn = RunTurn(*pool, ctx);
  EXPECT_EQ(log.runs, (Strings{"a#1"}));
  EXPECT_EQ(turn.errors, (Strings{"a#1 context canceled"}));
  EXPECT_EQ(log.closed, (Strings{"a#1"}));
}

TEST(PoolAgentTest, ConsumerStoppingEndsTheTurnWithoutReRunAndKeepsTheMember) {
  Log log;
  auto pool = NewPool({"a"}, std::make_shared<ScriptedCreator>(
                                 std::map<std::string, std::vector<Build>>{
                                     {"a", {{.texts = {"1", "2"}, .run_error = "late failure"}}},
                                 },
                                 log));
  ASSERT_TRUE(pool.has_value());
  // Stops after the first of two texts, so neither the second text nor the scripted failure is
  // reached.
  Turn turn = RunTurn(*pool, callctx::Context(), 1);
  EXPECT_EQ(turn.texts, (Strings{"a#1:1"}));
  EXPECT_TRUE(turn.errors.empty());
  EXPECT_EQ(log.runs, (Strings{"a#1"}));
  EXPECT_TRUE(log.closed.empty());
  // The one build is the one made when the pool was created.
  EXPECT_EQ(log.created.size(), 1u);
}

// The cases cover a clean close, a close that fails and a member that offers no Close, which must
// count as success with nothing logged.
TEST(PoolAgentTest, CloseClosesTheHeldMemberAndKeepsIt) {
  struct Case {
    std::string name;
    bool closable;
    std::string close_error;
    Strings closed;
    std::string want_error;
  };
  const std::vector<Case> cases = {
      {"closable member", true, "", {"a#1"}, ""},
      {"close failure is returned", true, "still busy", {"a#1"}, "still busy"},
      {"member without Close", false, "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    auto creator = std::make_shared<ScriptedCreator>(
        std::map<std::string, std::vector<Build>>{{"a", {{.texts = {"x"}, .closable = c.closable}}}}, log);
    // Set before NewPool, which builds the member and copies the value into it.
    creator->close_error = c.close_error;
    auto pool = NewPool({"a"}, creator);
    ASSERT_TRUE(pool.has_value());
    auto closed = (*pool)->Close();
    EXPECT_EQ(closed.has_value() ? "" : closed.error().Text(), c.want_error);
    EXPECT_EQ(log.closed, c.closed);
    // The member stays recorded: the next turn does not build again.
    EXPECT_EQ(RunTurn(*pool).texts, (Strings{"a#1:x"}));
    EXPECT_EQ(log.created.size(), 1u);
  }
}

TEST(PoolAgentTest, AgentOperations) {
  Log log;
  auto pool = NewPool({"a", "b"}, std::make_shared<ScriptedCreator>(
                                      std::map<std::string, std::vector<Build>>{{"a", {{}}}, {"b", {{}}}}, log));
  ASSERT_TRUE(pool.has_value());
  EXPECT_EQ((*pool)->Name(), "pool");
  EXPECT_EQ((*pool)->Description(), "Pool agent with 2 members: a, b");
  // Members are not exposed as sub-agents; they appear only in the description.
  EXPECT_TRUE((*pool)->SubAgents().empty());
  // The lookup yields the wrapped agent, which carries the pool's name, and not the PoolAgent
  // around it.
  EXPECT_EQ((*pool)->FindAgent("pool"), (*pool)->inner().get());
}

TEST(PoolAgentTest, MembersGetThePoolRequestUnderTheirOwnName) {
  class Recorder final : public AgentCreator {
   public:
    AgentRequest seen;
    errors::Result<agentfw::AgentPtr> CreateAgent(const callctx::Context&, std::string_view,
                                                  const AgentRequest& req) override {
      // Copied, since the request passed in is a local of the executor's loop and is gone after
      // the build.
      seen = req;
      return agentfw::New({.Name = req.Name, .Run = [](const auto&, const auto&) {}});
    }
  };
  auto recorder = std::make_shared<Recorder>();
  ASSERT_TRUE(NewPool({"codex"}, recorder).has_value());
  // The only field that differs from what NewPool passed; the other three arrive unchanged.
  EXPECT_EQ(recorder->seen.Name, "pool_codex");
  EXPECT_EQ(recorder->seen.Description, "desc");
  EXPECT_EQ(recorder->seen.SystemInstructions, "be brief");
  EXPECT_EQ(recorder->seen.WorkingDirectory, "/repo");
}

TEST(PoolAgentTest, CreatorReturningNoAgentCountsAsABuildFailure) {
  class NullCreator final : public AgentCreator {
   public:
    errors::Result<agentfw::AgentPtr> CreateAgent(const callctx::Context&, std::string_view,
                                                  const AgentRequest&) override {
      // Converts to a successful result holding a null pointer, not to an error, which is the case
      // the executor has to check for separately.
      return agentfw::AgentPtr();
    }
  };
  auto pool = NewPool({"a"}, std::make_shared<NullCreator>());
  ASSERT_FALSE(pool.has_value());
  // With no error from the creator to quote, the executor supplies its own cause text in the usual
  // listing.
  EXPECT_EQ(pool.error().Text(),
            "pool \"pool\": all 1 members failed\n  [1] a: create agent \"a\": agent creator returned no agent\n");
}

}  // namespace
}  // namespace kavenor::poolagent
