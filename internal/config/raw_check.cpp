/*
 * Checks the shape of the settings tree through its keys, before it becomes a typed Config.
 * validateRawSettings goes through top-level keys first, then the platforms section, then the
 * platforms section of each profile, and stops at the first problem. The same platform check
 * serves both places, with a label that puts the full path into the message.
 */
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "internal/config/internal.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::config {
namespace {

using appconfig::Find;
using appconfig::Object;
using appconfig::Value;

// The last line stands for azure without testing for it, because validatePlatformSettings has
// refused other names by then. A new platform needs a branch here as well as an entry in that
// list.
bool Allowed(std::string_view platform, std::string_view key) {
  if (platform == "github") return key == "token";
  if (platform == "gitlab") return key == "api_token" || key == "job_token";
  return key == "system_access_token" || key == "pat";  // azure
}

errors::Status validatePlatformAuthSettings(const Object& auth, std::string_view label, std::string_view platform) {
  // Only key names are judged; a blank token value is left to PlatformConfigs::Validate.
  for (const auto& [key, value] : auth) {
    if (!Allowed(platform, key)) {
      return errors::Fail(errors::Errorf("{}.{}.auth.{} is not supported", label, platform, key));
    }
  }
  return {};
}

errors::Status validatePlatformSettings(const Value* platforms, std::string_view label) {
  // An absent section is fine, both at the top level and inside a profile.
  if (platforms == nullptr) return {};
  if (!platforms->is_object()) return errors::Fail(errors::Errorf("{} must be an object", label));
  for (const auto& [platform, value] : platforms->AsObject()) {
    if (platform != "github" && platform != "gitlab" && platform != "azure") {
      return errors::Fail(errors::Errorf("{}.{} is not supported", label, platform));
    }
    if (!value.is_object()) return errors::Fail(errors::Errorf("{}.{} must be an object", label, platform));
    const Object& settings = value.AsObject();
    // Tested before auth, so a platform with both mistakes reports enabled. Keys other than
    // enabled and auth pass through unchecked.
    if (Find(settings, "enabled") != nullptr) {
      return errors::Fail(errors::Errorf("{}.{}.enabled is not supported", label, platform));
    }
    if (const Value* auth = Find(settings, "auth"); auth != nullptr) {
      if (!auth->is_object()) return errors::Fail(errors::Errorf("{}.{}.auth must be an object", label, platform));
      if (errors::Status status = validatePlatformAuthSettings(auth->AsObject(), label, platform); !status) {
        return status;
      }
    }
  }
  return {};
}

}  // namespace

errors::Status validateRawSettings(const Object& settings) {
  if (settings.empty()) return errors::Fail(errors::New("config settings are empty"));
  // kavenor is looked up first, so it is the one reported when both keys are present.
  for (std::string_view refused : {"kavenor", "runtime"}) {
    if (Find(settings, refused) != nullptr) {
      return errors::Fail(
          errors::Errorf("top-level key {} is not supported; use defaults, providers, policies, review, and platforms",
                         text::Quote(refused)));
    }
  }
  // Presence is all that is asked for here, not type or content. The order decides which key is
  // named when several are missing: without defaults and policies, the error names defaults.
  for (std::string_view required : {"defaults", "providers", "policies", "review"}) {
    if (Find(settings, required) == nullptr) {
      return errors::Fail(errors::Errorf("config key {} is required", text::Quote(required)));
    }
  }
  if (errors::Status status = validatePlatformSettings(Find(settings, "platforms"), "platforms"); !status) {
    return status;
  }
  const Value* profiles = Find(settings, "profiles");
  if (profiles == nullptr) return {};
  if (!profiles->is_object()) {
    return errors::Fail(errors::Errorf("top-level key {} must be an object", text::Quote("profiles")));
  }
  // Every profile is checked, not only the selected one, so a mistake shows
  // up before the profile is first used.
  for (const auto& [name, profile] : profiles->AsObject()) {
    if (!profile.is_object()) return errors::Fail(errors::Errorf("profiles.{} must be an object", name));
    // For a profile ci the label is profiles.ci.platforms, so an error reads
    // profiles.ci.platforms.github.enabled is not supported.
    std::string label = fmt::format("profiles.{}.platforms", name);
    if (errors::Status status = validatePlatformSettings(Find(profile.AsObject(), "platforms"), label); !status) {
      return status;
    }
  }
  return {};
}

}  // namespace kavenor::config
