/*
 * Builds the configuration of an ACP session from a turn's invocation and stores the session's
 * binding for later turns. resolveSessionConfig starts from the working folder, lets the session
 * state override it and supply metadata and a session ID, adds the reasoning effort, and ends in
 * normalizeACPConfigCWD, which checks the folder. persistRemoteSessionBinding writes the state
 * entry that resolveSessionConfig reads back, so the two must agree on its shape. Steps that
 * change meta encode it again, which keeps metaJSON in line with it.
 */
#include "pkg/runtime/acpagent/session_state.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "pkg/agentfw/session.hpp"
#include "pkg/files/files.hpp"
#include "pkg/jsontext/jsontext.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::acpagent {
namespace {

// The agent framework's short name, which begins its session-state errors.
constexpr std::string_view kFrameworkName = "agentfw";

errors::Error readFailed(std::string_view key, errors::Error cause) {
  return errors::Wrap(std::move(cause), fmt::format("read {} from {} session state", text::Quote(key), kFrameworkName));
}

// The caller quotes the key itself, because what may carry a suffix such as .meta. Only the JSON
// type of the value goes into the message, not its content.
errors::Error wrongType(std::string_view what, std::string_view kind, const nlohmann::json& value) {
  return errors::Errorf("{} session state {} must be {}; got {}", kFrameworkName, what, kind, value.type_name());
}

// A shallow copy of an object; none when it has no entries.
std::optional<nlohmann::json> nonEmptyCopy(const nlohmann::json& object) {
  // Makes a stored {} equal to having no metadata; both end up as the text "{}".
  if (object.empty()) return std::nullopt;
  return object;
}

// A copy of object[key] when it is an object; an empty object when the key
// is absent, null or an empty object.
errors::Result<nlohmann::json> nestedObjectCopy(const nlohmann::json& object, std::string_view key,
                                                std::string_view what) {
  auto it = object.find(key);
  // An explicit null counts as absent, so callers can always add keys to the result. It is a copy,
  // and changes reach the parent only when stored back.
  if (it == object.end() || it->is_null()) return nlohmann::json::object();
  if (!it->is_object()) return errors::Fail(errors::Errorf("{} must be an object; got {}", what, it->type_name()));
  return *it;
}

// Walks arrays and objects to any depth and stops at the first bad number. It runs before encoding
// because JSON has no notation for NaN or infinity.
errors::Status checkFinite(const nlohmann::json& value) {
  if (value.is_number_float()) return jsontext::CheckFinite(value.get<double>());
  if (value.is_structured()) {
    for (const nlohmann::json& item : value) {
      if (auto status = checkFinite(item); !status) return status;
    }
  }
  return {};
}

errors::Result<std::string> absolutePath(std::string_view path) {
  // A relative path is resolved against the process's current folder at the time of the call; an
  // absolute one is only cleaned.
  if (files::IsAbs(path)) return files::Clean(path);
  auto cwd = files::Getwd();
  if (!cwd) return errors::Fail(cwd.error());
  return files::Join(*cwd, path);
}

}  // namespace

errors::Result<std::string> marshalSessionMeta(const nlohmann::json& meta) {
  if (auto finite = checkFinite(meta); !finite) {
    return errors::Fail(errors::Wrap(finite.error(), "marshal acp session meta"));
  }
  return jsontext::Encode(jsontext::Json(meta), false);
}

errors::Result<nlohmann::json> codexMetaObject(const nlohmann::json& meta) {
  return nestedObjectCopy(meta, "codex", "acp session meta codex");
}

errors::Result<nlohmann::json> codexConfigObject(const nlohmann::json& codex) {
  return nestedObjectCopy(codex, "config", "acp session meta codex.config");
}

void setInstructionMetaIfEmpty(nlohmann::json& object, std::string_view key, std::string_view instruction) {
  const std::string trimmed = text::TrimSpace(instruction);
  if (trimmed.empty()) return;
  auto it = object.find(key);
  // A missing key, a null and a blank string all count as unset and are filled. A non-blank string
  // is kept, and so is a value of another type, such as 5, without an error.
  if (it != object.end() && !it->is_null()) {
    if (!it->is_string() || !text::TrimSpaceView(it->get_ref<const std::string&>()).empty()) return;
  }
  object[std::string(key)] = trimmed;
}

errors::Result<acpSessionConfig> addReasoningEffortToSessionConfig(acpSessionConfig config,
                                                                   std::string_view effort) {
  const std::string trimmed = text::TrimSpace(effort);
  // Returns before any encoding, so metaJSON may still be unset here; normalizeACPConfigCWD fills
  // it later.
  if (trimmed.empty()) return config;
  nlohmann::json meta = config.meta.value_or(nlohmann::json::object());
  // The nested objects are copied out, changed and stored back from the inside out, so their other
  // keys survive. With effort "high", {"codex":{"config":{"a":1}}} becomes
  // {"codex":{"config":{"a":1,"model_reasoning_effort":"high"}}}. An effort already present is
  // replaced.
  auto codex = codexMetaObject(meta);
  if (!codex) return errors::Fail(codex.error());
  auto codex_config = codexConfigObject(*codex);
  if (!codex_config) return errors::Fail(codex_config.error());
  (*codex_config)["model_reasoning_effort"] = trimmed;
  (*codex)["config"] = std::move(*codex_config);
  meta["codex"] = std::move(*codex);
  // Must come before meta is moved into the config, which takes its content away.
  auto meta_json = marshalSessionMeta(meta);
  if (!meta_json) return errors::Fail(meta_json.error());
  config.meta = std::move(meta);
  config.metaJSON = std::move(*meta_json);
  return config;
}

errors::Result<acpSessionConfig> addInstructionMetaToSessionConfig(acpSessionConfig config,
                                                                   std::string_view global, std::string_view local) {
  // With both texts blank the config passes through untouched, and no empty codex object is added.
  if (text::TrimSpaceView(global).empty() && text::TrimSpaceView(local).empty()) return config;
  nlohmann::json meta = config.meta.value_or(nlohmann::json::object());
  auto codex = codexMetaObject(meta);
  if (!codex) return errors::Fail(codex.error());
  // Values already in the session's metadata win over the agent's instructions, the opposite of
  // how the reasoning effort is treated.
  setInstructionMetaIfEmpty(*codex, "baseInstructions", global);
  setInstructionMetaIfEmpty(*codex, "developerInstructions", local);
  if (!codex->empty()) meta["codex"] = std::move(*codex);
  auto meta_json = marshalSessionMeta(meta);
  if (!meta_json) return errors::Fail(meta_json.error());
  config.meta = std::move(meta);
  config.metaJSON = std::move(*meta_json);
  return config;
}

errors::Result<acpSessionConfig> normalizeACPConfigCWD(acpSessionConfig config) {
  // Encodes again whatever the caller left in metaJSON, so the text matches meta even when no
  // earlier step encoded it.
  if (!config.meta) {
    config.metaJSON = "{}";
  } else {
    auto meta_json = marshalSessionMeta(*config.meta);
    if (!meta_json) return errors::Fail(meta_json.error());
    config.metaJSON = std::move(*meta_json);
  }
  // Trimming serves only this test; the path itself is used with its blanks.
  if (text::TrimSpaceView(config.cwd).empty()) return errors::Fail(errors::New("acp session cwd is empty"));
  auto absolute = absolutePath(config.cwd);
  if (!absolute) {
    return errors::Fail(errors::Wrap(absolute.error(), fmt::format("resolve acp session cwd {}", text::Quote(config.cwd))));
  }
  auto kind = files::Stat(*absolute);
  // Stat reports a missing path as a kind, not as an error. Turning it into an ENOENT error lets
  // both cases share the wrapping below.
  if (kind && *kind == files::FileKind::kMissing) kind = errors::Fail(files::MakePathError("stat", *absolute, ENOENT));
  if (!kind) {
    return errors::Fail(errors::Wrap(kind.error(), fmt::format("stat acp session cwd {}", text::Quote(*absolute))));
  }
  if (*kind != files::FileKind::kDirectory) {
    return errors::Fail(errors::Errorf("acp session cwd {} is not a directory", text::Quote(*absolute)));
  }
  // Replaced only after all checks, so a successful result holds the absolute path of an existing
  // folder.
  config.cwd = std::move(*absolute);
  return config;
}

errors::Result<acpSessionConfig> resolveSessionConfig(const agentfw::InvocationContextPtr& ctx,
                                                      std::string_view working_dir,
                                                      std::string_view reasoning_effort) {
  acpSessionConfig config;
  // Used as given: a folder's name may end with a space.
  config.cwd = std::string(working_dir);
  agentfw::SessionPtr session = ctx ? ctx->Session() : nullptr;
  if (session) {
    const agentfw::State& state = session->State();
    // A stored value replaces working_dir even when it is blank, and a blank one then fails in
    // normalizeACPConfigCWD. An absent key keeps working_dir, while other read errors end the
    // resolution.
    if (auto cwd = state.Get(kStateKeyCWD); cwd) {
      if (!cwd->is_string()) return errors::Fail(wrongType(text::Quote(kStateKeyCWD), "a string", *cwd));
      config.cwd = cwd->get_ref<const std::string&>();
    } else if (!errors::Is(cwd.error(), agentfw::ErrStateKeyNotExist())) {
      return errors::Fail(readFailed(kStateKeyCWD, cwd.error()));
    }

    if (auto binding = state.Get(kStateKeyACPSession); binding) {
      const std::string key = text::Quote(kStateKeyACPSession);
      if (!binding->is_object()) return errors::Fail(wrongType(key, "an object", *binding));
      // Both fields are optional, but a null in either is a type error here, unlike a null codex
      // inside the metadata.
      if (auto meta = binding->find("meta"); meta != binding->end()) {
        if (!meta->is_object()) return errors::Fail(wrongType(key + ".meta", "an object", *meta));
        config.meta = nonEmptyCopy(*meta);
      }
      if (auto id = binding->find("session_id"); id != binding->end()) {
        if (!id->is_string()) return errors::Fail(wrongType(key + ".session_id", "a string", *id));
        config.sessionID = text::TrimSpace(id->get_ref<const std::string&>());
      }
    } else if (!errors::Is(binding.error(), agentfw::ErrStateKeyNotExist())) {
      return errors::Fail(readFailed(kStateKeyACPSession, binding.error()));
    }
  }

  // The effort goes in after the stored metadata is loaded, so the current setting overrides one
  // saved by an earlier turn, and before the final encoding, so metaJSON includes it.
  auto with_effort = addReasoningEffortToSessionConfig(std::move(config), reasoning_effort);
  if (!with_effort) return errors::Fail(with_effort.error());
  return normalizeACPConfigCWD(std::move(*with_effort));
}

nlohmann::json buildACPState(std::string_view session_id, std::string_view meta_json) {
  nlohmann::json state = {{"session_id", std::string(session_id)}};
  // The meta key is left out when there is nothing to store: "s1" with "{}" gives
  // {"session_id":"s1"}. Text that does not parse to a non-empty object is dropped in the same
  // way, without an error.
  if (text::TrimSpaceView(meta_json).empty() || meta_json == "{}") return state;
  auto meta = jsontext::Parse(meta_json);
  if (meta && meta->is_object() && !meta->empty()) state["meta"] = std::move(*meta);
  return state;
}

errors::Status persistRemoteSessionBinding(const agentfw::InvocationContextPtr& ctx, std::string_view session_id,
                                           std::string_view meta_json) {
  agentfw::SessionPtr session = ctx ? ctx->Session() : nullptr;
  // Having nowhere to store the binding, or no ID to store, counts as success, and an existing
  // entry stays as it is.
  if (!session || text::TrimSpaceView(session_id).empty()) return {};
  // The value is a whole new binding, not merged with the stored one, so meta_json must carry all
  // the metadata that later turns need.
  if (auto set = session->State().Set(std::string(kStateKeyACPSession), buildACPState(session_id, meta_json)); !set) {
    return errors::Fail(errors::Wrap(set.error(), "set live acp session state"));
  }
  return {};
}

}  // namespace kavenor::acpagent
