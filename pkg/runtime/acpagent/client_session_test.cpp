#include <gtest/gtest.h>

#include "pkg/acp/connection.hpp"
#include "pkg/runtime/acpagent/client.hpp"
#include "pkg/runtime/acpagent/client_internal.hpp"
#include "pkg/runtime/acpagent/client_testing.hpp"

namespace kavenor::acpagent {
namespace {

using nlohmann::json;
using testing::FakeAgent;

json answers(std::initializer_list<json> steps) {
  json list = json::array();
  for (const json& step : steps) list.push_back(json::array({step}));
  return list;
}

std::vector<std::string> methodsSent(const FakeAgent& fake) {
  std::vector<std::string> methods;
  for (const json& message : fake.Received()) {
    std::string method = message.value("method", "");
    if (method != "initialize" && !method.empty()) methods.push_back(method);
  }
  return methods;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { stream::IgnoreSigpipe(); }
};

TEST_F(SessionTest, CreateSessionAppliesModelAndMode) {
  json refused{{"error", {{"code", -32601}, {"message", "Method not found"}}}};
  json invalid{{"error", {{"code", -32602}, {"message", "Invalid params"}}}};
  json ok{{"result", json::object()}};
  json created{{"result",
                {{"sessionId", "sess-9"},
                 {"models", {{"currentModelId", "m0"}, {"availableModels", json::array()}}},
                 {"modes", {{"currentModeId", "ask"}, {"availableModes", json::array()}}}}}};
  struct Row {
    const char* name;
    std::string model, mode;
    json set_model;
    std::vector<std::string> want_methods;
    std::string want_error;
    std::string want_model, want_mode;
  };
  const std::vector<Row> rows = {
      {"model trimmed", "  gpt  ", "code", ok, {"session/new", "session/set_model", "session/set_mode"}, "", "gpt",
       "code"},
      {"nothing to set", " ", "", ok, {"session/new"}, "", "m0", "ask"},
      {"set_model not offered", "gpt", "code", refused,
       {"session/new", "session/set_model", "session/set_mode"}, "", "m0", "code"},
      {"set_model refused otherwise", "gpt", "code", invalid, {"session/new", "session/set_model"},
       "set acp session model: Invalid params (code -32602)", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeAgent fake(json{{"on",
                     {{"session/new", answers({created})},
                      {"session/set_model", answers({row.set_model})},
                      {"session/set_mode", answers({ok})}}}});
    auto client = fake.Start();
    ASSERT_TRUE(client->Initialize(callctx::Context::Background()));
    auto session = client->CreateSession(callctx::Context::Background(), "/work", row.model, row.mode, {});
    EXPECT_TRUE(client->Close());
    EXPECT_EQ(methodsSent(fake), row.want_methods);
    if (!row.want_error.empty()) {
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error().Text(), row.want_error);
      continue;
    }
    ASSERT_TRUE(session) << session.error().Text();
    EXPECT_EQ(session->SessionId, "sess-9");
    EXPECT_EQ(session->Models->CurrentModelId, row.want_model);
    EXPECT_EQ(session->Modes->CurrentModeId, row.want_mode);
    if (row.want_methods.size() > 1) {
      EXPECT_EQ(fake.Received("session/set_model")[0]["params"], json({{"sessionId", "sess-9"}, {"modelId", "gpt"}}));
    }
  }
}

TEST_F(SessionTest, RequestShapesFollowTheProtocol) {
  acp::McpServer stdio;
  stdio.Stdio = acp::McpServerStdio{"x", "npx", {"-y", "srv"}, {{"K", "V"}}};
  FakeAgent fake(json{{"on",
                   {{"session/resume", answers({{{"result", json::object()}}})},
                    {"session/load", answers({{{"result", json::object()}}})},
                    {"authenticate", answers({{{"result", json::object()}}})}}}});
  auto client = fake.Start();
  ASSERT_TRUE(client->Initialize(callctx::Context::Background()));
  const callctx::Context ctx;
  ASSERT_TRUE(client->NewSessionWithMeta(ctx, "/w", {}, json::object()));
  ASSERT_TRUE(client->NewSessionWithMeta(ctx, "/w", {stdio}, json{{"k", 1}}));
  ASSERT_TRUE(client->ResumeSession(ctx, " sess-1 ", "/w", {}));
  ASSERT_TRUE(client->LoadSession(ctx, "sess-1", "/w", {}));
  ASSERT_TRUE(client->Authenticate(ctx, "  "));
  ASSERT_TRUE(client->Authenticate(ctx, "token"));
  EXPECT_TRUE(client->Close());
  auto created = fake.Received("session/new");
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0]["params"], json({{"cwd", "/w"}, {"mcpServers", json::array()}}));
  EXPECT_EQ(created[1]["params"],
            json({{"cwd", "/w"},
                  {"_meta", {{"k", 1}}},
                  {"mcpServers",
                   json::array({{{"name", "x"},
                                 {"command", "npx"},
                                 {"args", {"-y", "srv"}},
                                 {"env", json::array({{{"name", "K"}, {"value", "V"}}})}}})}}));
  EXPECT_EQ(fake.Received("session/resume")[0]["params"], json({{"sessionId", "sess-1"}, {"cwd", "/w"}}));
  EXPECT_EQ(fake.Received("session/load")[0]["params"],
            json({{"sessionId", "sess-1"}, {"cwd", "/w"}, {"mcpServers", json::array()}}));
  auto auth = fake.Received("authenticate");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0]["params"], json({{"methodId", "token"}}));
}

TEST_F(SessionTest, RequestArgumentsAreChecked) {
  FakeAgent fake(json{{"on", {{"session/new", answers({{{"result", {{"sessionId", "  "}}}}})}}}});
  auto client = fake.Start();
  ASSERT_TRUE(client->Initialize(callctx::Context::Background()));
  const callctx::Context ctx;
  auto text = [](const auto& result) { return result ? std::string() : result.error().Text(); };
  EXPECT_EQ(text(client->NewSession(ctx, "/w", {})), "acp session id is empty");
  EXPECT_EQ(text(client->ResumeSession(ctx, " ", "/w", {})), "acp session id is required");
  EXPECT_EQ(text(client->LoadSession(ctx, "", "/w", {})), "acp session id is required");
  EXPECT_EQ(text(client->SetSessionModel(ctx, " ", "m")), "acp session id is required");
  EXPECT_EQ(text(client->SetSessionModel(ctx, "s", " ")), "acp model is required");
  EXPECT_EQ(text(client->SetSessionMode(ctx, "s", "")), "acp mode is required");
  EXPECT_TRUE(client->Close());
  EXPECT_EQ(methodsSent(fake), std::vector<std::string>{"session/new"});
}

TEST_F(SessionTest, ErrorClassifiers) {
  struct Row {
    const char* name;
    errors::Error err;
    bool not_found;
    bool already_exists;
  };
  auto rpc = [](std::string message, json data = json()) {
    return errors::Wrap(acp::NewRequestError(-32603, std::move(message), std::move(data)), "session/prompt");
  };
  const std::vector<Row> rows = {
      {"message not found in any case", rpc("Session NOT FOUND"), true, false},
      {"data says session not found", rpc("Internal error", "Session not found: abc"), true, false},
      {"data object names an invalid thread id", rpc("Internal error", {{"reason", "Invalid thread id"}}), true, false},
      {"message invalid session id", rpc("invalid session id"), true, false},
      {"internal error without the phrases", rpc("Internal error", {{"reason", "disk full"}}), false, false},
      {"already exists", rpc("Internal error", "session already exists"), false, true},
      {"not a request error", errors::New("session not found; already exists"), false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(isACPSessionNotFoundError(row.err), row.not_found);
    EXPECT_EQ(isACPSessionAlreadyExistsError(row.err), row.already_exists);
  }
  EXPECT_EQ(acpRequestErrorDataString(json()), "");
  EXPECT_EQ(acpRequestErrorDataString("x"), "x");
  EXPECT_EQ(acpRequestErrorDataString(json{{"a", 1}}), R"({"a":1})");
}

}  // namespace
}  // namespace kavenor::acpagent
