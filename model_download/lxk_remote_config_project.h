// The deployment settings of the remote configuration and installations services: the
// service base URLs, the project number, the application code and the API key.
//
// None of them is built into the program. They are read once from the environment
// (LEXORA_REMOTE_CONFIG_URL, LEXORA_INSTALLATIONS_URL, LEXORA_REMOTE_CONFIG_PROJECT_NUMBER,
// LEXORA_REMOTE_CONFIG_APP_CODE, LEXORA_REMOTE_CONFIG_API_KEY) unless the app or a test
// installs them with setSettings(). The API key is registered with the system log as a
// secret, so that it never appears in a log line. Thread-safe.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_REMOTE_CONFIG_PROJECT_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_REMOTE_CONFIG_PROJECT_H_

#include <optional>
#include <string>

#include "model_download/lxk_error.h"

namespace lexora {

struct LXKRemoteConfigSettings {
  // Base URL of the configuration service, ending in "/v1".
  std::string remote_config_service_url;
  // Base URL of the installations service, ending in "/v1".
  std::string installations_service_url;
  // The service project number (12 decimal digits).
  std::string project_number;
  // The application code (22 hexadecimal digits).
  std::string app_code;
  // The API key sent to both services.
  std::string api_key;

  // Whether every setting has a value.
  bool IsComplete() const;
};

// Why the current settings cannot be used, or null: every setting needs a value, and
// the service URLs must use HTTPS (plain HTTP only to this machine's loopback address),
// since the requests carry the API key and the installation's tokens.
LXKError LXKRemoteConfigSettingsError();

class LXKRemoteConfigProject {
 public:
  static std::string projectNumber();
  // "1:<project number>:ios:<application code>".
  static std::string corvaneAppId();
  static std::string projectAPIKey();
  static std::string remoteConfigServiceURL();
  static std::string installationsServiceURL();

  static LXKRemoteConfigSettings settings();
  // Replaces the settings; std::nullopt goes back to the environment's.
  static void setSettings(std::optional<LXKRemoteConfigSettings> settings);
};

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_REMOTE_CONFIG_PROJECT_H_
