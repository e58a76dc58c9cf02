// MCP server definitions by id, for the agent factory to hand to local
// agents. Readers and writers may share one registry across threads.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "pkg/runtime/agentconfig/agentconfig.hpp"

namespace kavenor::mcpregistry {

class Reader {
 public:
  virtual ~Reader() = default;
  // A copy of the server stored under exactly this id, or nothing.
  virtual std::optional<agentconfig::MCPServerConfig> Get(std::string_view id) const = 0;
};

class MapRegistry final : public Reader {
 public:
  MapRegistry() = default;
  explicit MapRegistry(std::map<std::string, agentconfig::MCPServerConfig, std::less<>> servers)
      : servers_(std::move(servers)) {}
  MapRegistry(const MapRegistry&) = delete;
  MapRegistry& operator=(const MapRegistry&) = delete;

  std::optional<agentconfig::MCPServerConfig> Get(std::string_view id) const override;
  void Set(std::string id, agentconfig::MCPServerConfig server);
  void Delete(std::string_view id);

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, agentconfig::MCPServerConfig, std::less<>> servers_;
};

// A registry holding its own copy of every given server.
std::shared_ptr<MapRegistry> New(const std::map<std::string, agentconfig::MCPServerConfig>& servers);

}  // namespace kavenor::mcpregistry
