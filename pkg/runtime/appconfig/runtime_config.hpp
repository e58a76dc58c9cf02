// The provider and MCP-server maps as one record, how the settings decoder
// fills the records of agentconfig, and their combined validation.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "pkg/errors/errors.hpp"
#include "pkg/runtime/agentconfig/agentconfig.hpp"
#include "pkg/runtime/appconfig/decode.hpp"

namespace kavenor::appconfig {

using ProviderMap = std::map<std::string, agentconfig::Config>;
using MCPServerMap = std::map<std::string, agentconfig::MCPServerConfig>;

struct RuntimeConfig {
  // Absent when the settings hold no provider map at all; a map written as
  // an empty list is present and empty, and fails differently.
  std::optional<ProviderMap> Providers;  // "providers"
  MCPServerMap MCPServers;               // "mcp_servers"

  // Every provider and server is validated; all messages are sorted and
  // joined under "runtime config validation failed: ". An absent provider
  // map gives "providers is required", an empty one "providers must be
  // greater than 0".
  errors::Status Validate() const;
};

// RuntimeConfig::Validate for maps owned elsewhere; providers is null when
// there is no provider map at all.
errors::Status ValidateRuntimeMaps(const ProviderMap* providers, const MCPServerMap& servers);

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
