// Loads arbitrary text as the configuration file: environment substitution,
// YAML reading, the merge over defaults, a profile and the environment
// overrides, as a review does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "pkg/runtime/appconfig/loader.hpp"

namespace {

constexpr char kDefaults[] =
    "defaults:\n  provider: fast\n  policy: strict\nreview:\n  max_files: 200\n  language: en\n"
    "providers:\n  fast:\n    type: openai\n    openai:\n      model: small\n";

// One folder for the whole run; each input replaces the file in it.
const std::string& WorkDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/kavenor-fuzz-settings-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    const std::string root(made);
    ::mkdir((root + "/.config").c_str(), 0755);
    ::mkdir((root + "/.config/kavenor").c_str(), 0755);
    return root;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavenor::appconfig;
  {
    std::ofstream file(WorkDir() + "/.config/kavenor/config.yaml", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  LoaderOptions options;
  options.AppName = "kavenor";
  options.DefaultsYAML = kDefaults;
  options.UseAppConfigDir = true;
  const EnvLookup env = MapEnv({{"TOKEN", "secret"}, {"EMPTY", ""}, {"KAVENOR_REVIEW_LANGUAGE", "fr"}});
  for (const char* profile : {"", "ci"}) {
    [[maybe_unused]] auto loaded = LoadResolvedSettings(WorkDir(), "", profile, options, env);
  }
  return 0;
}
