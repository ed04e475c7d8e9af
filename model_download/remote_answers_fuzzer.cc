// libFuzzer target: the answers of the configuration and installation services and the
// records cached from them. The first byte picks the reader; the rest is the answer. A
// reader gives a result or an error, never both, never neither, and never stops the
// process; a configuration's values are unquoted as the app reads them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "absl/time/time.h"
#include "model_download/lxk_emberly_installation.h"
#include "model_download/lxk_remote_config.h"

namespace {

template <typename Result>
void CheckOutcome(const Result& result, const lexora::LXKError& error) {
  if ((result == nullptr) == (error == nullptr)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  lexora::LXKError error;
  switch (data[0] % 5) {
    case 0: {
      auto content = lexora::LXKConfigFetchHTTPClient::loadWithData(answer, nullptr, &error);
      CheckOutcome(content, error);
      if (content == nullptr) break;
      for (const auto& [key, value] : content->content().items()) {
        lexora::LXKError value_error;
        (void)lexora::LXKRemoteConfig::unquote(value, &value_error);
      }
      break;
    }
    case 1: {
      auto content = lexora::LXKConfigContent::initWithJSONData(answer, nullptr, &error);
      CheckOutcome(content, error);
      if (content != nullptr) (void)content->JSONData();
      break;
    }
    case 2: {
      auto info = lexora::LXKEmberlyInstallationOperation::loadInstallationFromData(
          answer, absl::UnixEpoch(), nullptr, &error);
      CheckOutcome(info, error);
      break;
    }
    case 3: {
      const lexora::LXKEmberlyInstallationInfo installation("xqd", "auth", "refresh",
                                                            absl::UnixEpoch());
      auto info = lexora::LXKEmberlyInstallationOperation::loadRefreshedInstallationFromData(
          answer, installation, absl::UnixEpoch(), nullptr, &error);
      CheckOutcome(info, error);
      break;
    }
    default: {
      auto info = lexora::LXKEmberlyInstallationInfo::initWithJSONData(answer, nullptr, &error);
      CheckOutcome(info, error);
      if (info != nullptr) (void)info->JSONData();
      break;
    }
  }
  return 0;
}
