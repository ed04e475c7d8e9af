/*
 * Holds one process-wide copy of the settings and hands out copies of it under a mutex. The first
 * read fills the copy from environment variables, unless setSettings() stored one before, and the
 * single-value getters all go through settings(). LXKRemoteConfigSettingsError() judges the same
 * copy, so a caller can ask it before building a request.
 */
#include "model_download/lxk_remote_config_project.h"

#include <cstdlib>
#include <mutex>

#include "absl/strings/match.h"
#include "base/strings.h"
#include "model_download/lxk_format.h"
#include "platform/system_log.h"

namespace lexora {
namespace {

std::string EnvironmentValue(const char* name) {
  // getenv answers null for an unset variable, which becomes an empty string here, so that
  // IsComplete() treats unset and empty alike.
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

LXKRemoteConfigSettings SettingsFromEnvironment() {
  LXKRemoteConfigSettings settings;
  settings.remote_config_service_url = EnvironmentValue("LEXORA_REMOTE_CONFIG_URL");
  settings.installations_service_url = EnvironmentValue("LEXORA_INSTALLATIONS_URL");
  settings.project_number = EnvironmentValue("LEXORA_REMOTE_CONFIG_PROJECT_NUMBER");
  settings.app_code = EnvironmentValue("LEXORA_REMOTE_CONFIG_APP_CODE");
  settings.api_key = EnvironmentValue("LEXORA_REMOTE_CONFIG_API_KEY");
  return settings;
}

// `settings` is guarded by `mu`; while it has no value, the next settings() call reads the
// environment.
struct SettingsState {
  std::mutex mu;
  std::optional<LXKRemoteConfigSettings> settings;
};

SettingsState& State() {
  // Allocated once and not destroyed, so the settings stay usable while other static objects are
  // torn down at exit.
  static SettingsState* state = new SettingsState;
  return *state;
}

// "https://...", or "http://" to a loopback host.
bool IsSecureServiceURL(std::string_view url) {
  if (absl::StartsWithIgnoreCase(AsAbsl(url), "https://")) return true;
  constexpr std::string_view kHttp = "http://";
  if (!absl::StartsWithIgnoreCase(AsAbsl(url), AsAbsl(kHttp))) return false;
  std::string_view rest = url.substr(kHttp.size());
  for (std::string_view host : {"localhost", "[::1]", "127."}) {
    if (!absl::StartsWithIgnoreCase(AsAbsl(rest), AsAbsl(host))) continue;
    if (host == "127.") return true;
    const std::string_view after = rest.substr(host.size());
    if (after.empty() || after[0] == ':' || after[0] == '/') return true;
  }
  return false;
}

}  // namespace

LXKError LXKRemoteConfigSettingsError() {
  // One copy serves both checks, so a setSettings() on another thread cannot change the values
  // between them.
  const LXKRemoteConfigSettings current = LXKRemoteConfigProject::settings();
  if (!current.IsComplete()) {
    return lxk_mlErrorWithCodeDescription(LXKMLErrorCodeUnavailable,
                                          "Remote configuration settings are missing.");
  }
  // Runs after the completeness check, so an empty URL is reported as missing rather than as not
  // using HTTPS.
  if (!IsSecureServiceURL(current.remote_config_service_url) ||
      !IsSecureServiceURL(current.installations_service_url)) {
    return lxk_mlErrorWithCodeDescription(LXKMLErrorCodeUnavailable,
                                          "Remote configuration service URLs must use HTTPS.");
  }
  return nullptr;
}

bool LXKRemoteConfigSettings::IsComplete() const {
  return !remote_config_service_url.empty() && !installations_service_url.empty() &&
         !project_number.empty() && !app_code.empty() && !api_key.empty();
}

LXKRemoteConfigSettings LXKRemoteConfigProject::settings() {
  SettingsState& state = State();
  std::lock_guard<std::mutex> lock(state.mu);
  // An incomplete environment is stored too, so variables set later go unnoticed until
  // setSettings(std::nullopt) empties the copy.
  if (!state.settings.has_value()) {
    state.settings = SettingsFromEnvironment();
    // Registered before the lock is released, so no caller receives the key earlier than the log
    // knows it.
    platform::RegisterSecret(state.settings->api_key);
  }
  return *state.settings;
}

void LXKRemoteConfigProject::setSettings(std::optional<LXKRemoteConfigSettings> settings) {
  SettingsState& state = State();
  std::lock_guard<std::mutex> lock(state.mu);
  state.settings = std::move(settings);
  if (state.settings.has_value()) platform::RegisterSecret(state.settings->api_key);
}

std::string LXKRemoteConfigProject::projectNumber() { return settings().project_number; }

std::string LXKRemoteConfigProject::corvaneAppId() {
  // Project number and application code come from one copy; two getter calls could mix values from
  // before and after a setSettings().
  const LXKRemoteConfigSettings current = settings();
  return LXKStringWithFormat("%@:%@:%@:%@", "1", current.project_number, "ios",
                             current.app_code);
}

std::string LXKRemoteConfigProject::projectAPIKey() { return settings().api_key; }

std::string LXKRemoteConfigProject::remoteConfigServiceURL() {
  return settings().remote_config_service_url;
}

std::string LXKRemoteConfigProject::installationsServiceURL() {
  return settings().installations_service_url;
}

}  // namespace lexora
