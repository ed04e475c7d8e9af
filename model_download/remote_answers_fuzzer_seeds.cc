// Seeds for the remote answers fuzzer: each reader's answer as the services send it and as
// the app caches it, written by the app's own record writers where it has them.
#include <string>

#include "absl/time/time.h"
#include "base/testing/seed_corpus.h"
#include "model_download/lxk_emberly_installation.h"
#include "model_download/lxk_remote_config.h"
#include "nlohmann/json.hpp"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  const auto add = [&corpus](char reader, const std::string& answer) {
    corpus.Add(std::string(1, reader) + answer);
  };
  const nlohmann::json entries = {
      {"greeting", "\"hello\""}, {"count", "12"}, {"odd", "\"\\u00e9\""}};
  add(0, nlohmann::json({{"entries", entries}, {"appName", "com.corvane.lexora.translate"},
                         {"state", "UPDATE"}})
             .dump());
  add(0, R"({"appName": "com.corvane.lexora.translate", "state": "NO_TEMPLATE"})");
  add(1, lexora::LXKConfigContent(entries, absl::FromUnixSeconds(1700000000)).JSONData());
  const nlohmann::json token = {{"token", "auth-token"}, {"expiresIn", "604800s"}};
  add(2, nlohmann::json({{"xqd", "xqd-1"}, {"refreshToken", "refresh-1"}, {"authToken", token}})
             .dump());
  add(3, token.dump());
  add(3, R"({"token": "t", "expiresIn": "1.5s"})");
  add(4, lexora::LXKEmberlyInstallationInfo("xqd-1", "auth-token", "refresh-1",
                                            absl::FromUnixSeconds(1700000000))
             .JSONData());
  add(4, "[]");
}
