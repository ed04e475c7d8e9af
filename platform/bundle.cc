/*
 * Builds the process's bundle from environment variables and the executable's location, and
 * answers lookups of entries and resource files. Main() creates that bundle on first use and
 * returns it unless a test has installed an override; one mutex guards both. References returned
 * by Main() outlive the lock, so bundles handed out are never destroyed.
 */
#include "platform/bundle.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "base/strings.h"
#include "platform/files.h"

namespace lexora::platform {
namespace {

// The app's own version entries; the version string is the project's, from CMake.
constexpr char kAppVersion[] = LEXORA_VERSION;
constexpr uint32_t kAppNumericVersion = 1;

// readlink adds no terminator, so the returned length bounds the path. On failure the current
// directory stands in.
std::string ExecutableDirectory() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return ".";
  return files::DirectoryName(std::string_view(buffer, static_cast<size_t>(n)));
}

// A variable set to the empty string counts as unset. The environment is read when Main() first
// needs this bundle, so later changes to it have no effect.
Bundle MakeProcessBundle() {
  const char* id = std::getenv("LEXORA_BUNDLE_IDENTIFIER");
  const char* resources = std::getenv("LEXORA_RESOURCE_DIR");
  return Bundle(id != nullptr && *id != '\0' ? id : kDefaultBundleIdentifier,
                {{kBundleVersionKey, kAppVersion}, {kBundleShortVersionKey, kAppVersion}},
                kAppNumericVersion,
                resources != nullptr && *resources != '\0' ? resources
                                                           : ExecutableDirectory());
}

struct MainState {
  std::mutex mu;
  std::unique_ptr<Bundle> process_bundle;
  std::unique_ptr<Bundle> override_bundle;
};

// Never freed, so references to a bundle stay valid even during static destruction.
MainState& GetMainState() {
  static MainState* state = new MainState();
  return *state;
}

}  // namespace

// The member map has a different comparator and hence a different type from the parameter, so the
// entries are copied by range instead of moved.
Bundle::Bundle(std::string identifier, std::map<std::string, std::string> info,
               uint32_t numeric_version, std::string resource_directory)
    : identifier_(std::move(identifier)),
      info_(info.begin(), info.end()),
      numeric_version_(numeric_version),
      resource_directory_(std::move(resource_directory)) {}

const Bundle& Bundle::Main() {
  MainState& state = GetMainState();
  std::lock_guard<std::mutex> lock(state.mu);
  if (state.override_bundle != nullptr) return *state.override_bundle;
  if (state.process_bundle == nullptr) {
    state.process_bundle = std::make_unique<Bundle>(MakeProcessBundle());
  }
  return *state.process_bundle;
}

void Bundle::SetMainForTesting(std::optional<Bundle> bundle) {
  MainState& state = GetMainState();
  std::lock_guard<std::mutex> lock(state.mu);
  // Replaced test bundles are kept: callers may still hold references to them.
  static auto* retired = new std::vector<std::unique_ptr<Bundle>>();
  // The move also leaves `override_bundle` null, which is what makes std::nullopt bring the
  // process's own bundle back.
  if (state.override_bundle != nullptr) retired->push_back(std::move(state.override_bundle));
  if (bundle.has_value()) state.override_bundle = std::make_unique<Bundle>(std::move(*bundle));
}

std::optional<std::string> Bundle::InfoValue(std::string_view key) const {
  // The member's transparent comparator lets a string_view be looked up without building a
  // std::string.
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return it->second;
}

// With directory "/opt/app", name "en", type "bin" and subdirectory "data", the path is
// "/opt/app/data/en.bin". An empty type adds no dot. Existence is tested on each call, so a file
// added later is found.
std::optional<std::string> Bundle::PathForResource(std::string_view name,
                                                   std::string_view type,
                                                   std::string_view subdirectory) const {
  std::string dir = resource_directory_;
  if (!subdirectory.empty()) dir = file::JoinPath(dir, subdirectory);
  std::string file_name(name);
  if (!type.empty()) file_name += "." + std::string(type);
  std::string path = file::JoinPath(dir, file_name);
  if (!files::IsReachable(path)) return std::nullopt;
  return path;
}

}  // namespace lexora::platform
