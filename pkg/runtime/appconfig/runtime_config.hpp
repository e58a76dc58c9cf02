// The provider and MCP-server maps as one record, how the settings decoder
// fills the records of agentconfig, and their combined validation.
#pragma once

#include <map>
#include <string>

#include "pkg/errors/errors.hpp"
#include "pkg/runtime/agentconfig/agentconfig.hpp"
#include "pkg/runtime/appconfig/decode.hpp"

namespace kavenor::appconfig {

struct RuntimeConfig {
  std::map<std::string, agentconfig::Config> Providers;            // "providers"
  std::map<std::string, agentconfig::MCPServerConfig> MCPServers;  // "mcp_servers"

  // Every provider and server is validated; all messages are sorted and
  // joined under "runtime config validation failed: ". An absent provider
  // map and an empty one are the same thing here: "providers is required".
  errors::Status Validate() const;
};

template <>
struct Codec<agentconfig::ACPConfig> {
  static void Decode(Decoder& d, const Value& v, agentconfig::ACPConfig& out);
};
template <>
struct Codec<agentconfig::LocalAPIConfig> {
  static void Decode(Decoder& d, const Value& v, agentconfig::LocalAPIConfig& out);
};
template <>
struct Codec<agentconfig::PoolConfig> {
  static void Decode(Decoder& d, const Value& v, agentconfig::PoolConfig& out);
};
template <>
struct Codec<agentconfig::Config> {
  static void Decode(Decoder& d, const Value& v, agentconfig::Config& out);
};
template <>
struct Codec<agentconfig::MCPServerConfig> {
  static void Decode(Decoder& d, const Value& v, agentconfig::MCPServerConfig& out);
};
template <>
struct Codec<RuntimeConfig> {
  static void Decode(Decoder& d, const Value& v, RuntimeConfig& out);
};

}  // namespace kavenor::appconfig
