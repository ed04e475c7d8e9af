/*
 * Tests the path from installation identity to active configuration values, mostly over a fake
 * HTTP service with the app's files in a temporary directory. An identity request answers from the
 * stored record, refreshes an expired token or registers anew; the resulting identifier and token
 * go into the configuration request. A configuration run loads the cache first and fetches when it
 * is too old or unusable; an accepted answer supplies the active values and the next cache.
 * Reports and notifications may arrive on other threads, so the fixtures collect them under a lock
 * or on the main queue.
 */
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model_download/lxk_device.h"
#include "model_download/lxk_emberly_installation.h"
#include "model_download/lxk_json.h"
#include "model_download/lxk_log.h"
#include "model_download/lxk_remote_config.h"
#include "model_download/lxk_remote_config_project.h"
#include "nlohmann/json.hpp"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/http/fake_http_fetcher.h"
#include "platform/http/testing/local_http_server.h"
#include "platform/notification_center.h"
#include "platform/testing/system_log_capture.h"

namespace lexora {
namespace {

namespace files = platform::files;
namespace http = platform::http;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Both the main bundle's identifier and the app name that ConfigResponse gives by default; the two
// must match for an answer to be accepted, as the "foreign app" case shows.
constexpr char kBundleId[] = "com.corvane.lexora.translate";
constexpr char kInstallationsURL[] =
    "https://installations.test/v1/projects/123456789012/installations";
constexpr char kAPIKey[] = "test-api-key-0123456789abcdefghijklmnopq";
// The service URL of TestSettings(), the project number and the key, joined as the client joins
// them. The key is spelled out again here, so a change to kAPIKey has to be repeated.
constexpr char kConfigURL[] =
    "https://config.test/v1/projects/123456789012/namespaces/emberly/:fetch"
    "?key=test-api-key-0123456789abcdefghijklmnopq";

LXKRemoteConfigSettings TestSettings() {
  LXKRemoteConfigSettings settings;
  settings.remote_config_service_url = "https://config.test/v1";
  settings.installations_service_url = "https://installations.test/v1";
  settings.project_number = "123456789012";
  settings.app_code = "0123456789abcdef012345";
  settings.api_key = kAPIKey;
  return settings;
}

// Builds a complete registration answer. The refresh token is derived from the identifier, so
// identifier "cX" gives "refresh-cX", and the default lifetime of 3600s is the hour that the
// expiration check adds.
std::string RegistrationResponse(const std::string& xqd, const std::string& token,
                                 const std::string& expires_in = "3600s") {
  nlohmann::json json = {{"xqd", xqd},
                         {"refreshToken", "refresh-" + xqd},
                         {"authToken", {{"token", token}, {"expiresIn", expires_in}}}};
  return json.dump();
}

// The entry values are strings that hold JSON text themselves: a greeting arrives with its own
// quotation marks, and activation removes them. The default app name and state are the ones an
// accepted answer needs.
std::string ConfigResponse(const nlohmann::json& entries, const std::string& app_name = kBundleId,
                           const std::string& state = "UPDATE") {
  return nlohmann::json({{"entries", entries}, {"appName", app_name}, {"state", state}}).dump();
}

// Keeps the permission bits and drops the file type bits, so that the result compares directly
// with 0600 or 0700. A failed stat gives -1, which matches no mode.
int FileMode(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 0777);
}

class RemoteConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files::SetDataRootForTesting(temp_.path());
    platform::Bundle::SetMainForTesting(platform::Bundle(
        kBundleId, {{platform::kBundleVersionKey, "42"}}, 42, temp_.Path("resources")));
    LXKRemoteConfigProject::setSettings(TestSettings());
    fake_ = std::make_shared<http::FakeHttpFetcherService>();
    logger_ = std::make_shared<LXKRemoteConfigLogger>();
    installations_ = std::make_shared<LXKEmberlyInstallationsRestClient>(fake_, logger_);
  }

  // Runs before the members are destroyed, so the data root stops pointing at the temporary
  // directory while that still exists.
  void TearDown() override {
    LXKRemoteConfigProject::setSettings(std::nullopt);
    platform::Bundle::SetMainForTesting(std::nullopt);
    files::SetDataRootForTesting(std::nullopt);
  }

  struct InstallationResult {
    LXKEmberlyInstallationInfoPtr info;
    LXKError error;
  };

  // One identity request, driven to its report.
  InstallationResult GetInstallation() {
    // Held by shared pointer because the callback may still run after this function has given up
    // waiting; a reference to a local would dangle then.
    auto result = std::make_shared<std::optional<InstallationResult>>();
    installations_->getInstallationWithLogEventContext(
        nullptr, [result](LXKEmberlyInstallationInfoPtr info, LXKError error) {
          // The report may come from the request queue: hand it to the main thread.
          platform::DispatchQueue::Main()->Async(
              [result, info, error] { *result = InstallationResult{info, error}; });
        });
    EXPECT_TRUE(platform::RunMainQueueUntil([&] { return result->has_value(); }));
    // Falls back to an empty result if the wait failed, so the caller's null checks fail instead
    // of an empty optional being read.
    return result->value_or(InstallationResult{});
  }

  // The expiration picks the path under test: if it is later than the clock's time the stored
  // token is reported as it is, if earlier the token is refreshed. The app's own writer is used,
  // so the record has the format it reads.
  void WriteInstallation(absl::Time expiration) {
    LXKEmberlyInstallationInfo info("dStoredInstallation0001", "stored-auth", "stored-refresh",
                                    expiration);
    LXKError error;
    ASSERT_TRUE(LXKEmberlyInstallationOperation::saveInstallationInfo(info, nullptr, &error));
  }

  std::string InstallationPath() const {
    return LXKEmberlyInstallationsRestClient::pathForInstallationTokens();
  }

  // Time stands still unless a test moves it, which is what lets the tests compare expirations and
  // cache ages for equality. As the first member it is made before the others and destroyed after
  // them.
  platform::ScopedManualClock clock_;
  testing::TempDir temp_;
  std::shared_ptr<http::FakeHttpFetcherService> fake_;
  std::shared_ptr<LXKRemoteConfigLogger> logger_;
  std::shared_ptr<LXKEmberlyInstallationsRestClient> installations_;
};

// --- Installation identity ---

TEST(InstallationIdTest, GeneratedIdentifiersAreValid) {
  for (int i = 0; i < 500; ++i) {
    const std::string xqd = LXKEmberlyInstallationId::generateRandomEmberlyInstallationId();
    SCOPED_TRACE(xqd);
    ASSERT_EQ(xqd.size(), 22u);
    // The first letter must be one of c, d, e and f. In base64url these stand for 28 to 31, binary
    // 011100 to 011111, so the identifier's first four bits are 0111.
    EXPECT_THAT(std::string("cdef"), HasSubstr(xqd.substr(0, 1)));
    EXPECT_TRUE(LXKEmberlyInstallationId::isValidEmberlyInstallationId(xqd));
  }
  EXPECT_NE(LXKEmberlyInstallationId().XQD(), LXKEmberlyInstallationId().XQD());
}

TEST(InstallationIdTest, Validity) {
  // The two accepted rows have 22 characters, start with c or f and may use - and _. The rejected
  // ones start with b, are one character short or long, contain the + or / of ordinary base64, or
  // are empty.
  struct Case {
    const char* xqd;
    bool valid;
  } cases[] = {
      {"cAAAAAAAAAAAAAAAAAAAAA", true},  {"f-_0123456789abcdefghi", true},
      {"bAAAAAAAAAAAAAAAAAAAAA", false}, {"cAAAAAAAAAAAAAAAAAAAA", false},
      {"cAAAAAAAAAAAAAAAAAAAAAA", false}, {"cAAAAAAAAAA+AAAAAAAAAA", false},
      {"cAAAAAAAAAA/AAAAAAAAAA", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xqd);
    EXPECT_EQ(LXKEmberlyInstallationId::isValidEmberlyInstallationId(c.xqd), c.valid);
  }
}

TEST(InstallationIdTest, DurationText) {
  // The text is a number of seconds followed by s, with fractions allowed. Empty text gives no
  // value, and a refresh answer with an empty expiresIn is likewise rejected as incomplete.
  EXPECT_EQ(LXKEmberlyInstallationOperation::timeIntervalFromString("3600s"),
            absl::Seconds(3600));
  EXPECT_EQ(LXKEmberlyInstallationOperation::timeIntervalFromString("1.5s"),
            absl::Seconds(1.5));
  EXPECT_EQ(LXKEmberlyInstallationOperation::timeIntervalFromString(""), std::nullopt);
}

TEST_F(RemoteConfigTest, FirstRunRegistersAndStoresTheServiceIdentifier) {
  fake_->AddResponse(kInstallationsURL,
                     http::FakeResponse(200, RegistrationResponse("eFromService00000000000",
                                                                  "auth-1")));
  // Taken before the request, since the lifetime of 3600s counts from the clock's time: the
  // expiration must be this plus one hour.
  const absl::Time before = platform::Clock::Get().Now();
  InstallationResult result = GetInstallation();
  ASSERT_EQ(result.error, nullptr) << platform::Describe(result.error);
  ASSERT_NE(result.info, nullptr);
  // The request proposes a locally generated identifier, but the one in the answer is what gets
  // reported and stored.
  EXPECT_EQ(result.info->XQD(), "eFromService00000000000");
  EXPECT_EQ(result.info->authToken(), "auth-1");
  EXPECT_EQ(result.info->refreshToken(), "refresh-eFromService00000000000");
  EXPECT_EQ(result.info->expirationTimestamp(), before + absl::Hours(1));

  const std::vector<http::HttpRequest> requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const http::HttpRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.Header("x-corv-api-key"), kAPIKey);
  EXPECT_EQ(request.Header("Accept"), "application/json");
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  const nlohmann::json body = nlohmann::json::parse(request.body);
  EXPECT_TRUE(LXKEmberlyInstallationId::isValidEmberlyInstallationId(body.at("xqd").get<std::string>()));
  EXPECT_EQ(body.at("appId"), "1:123456789012:ios:0123456789abcdef012345");
  EXPECT_EQ(body.at("authVersion"), "XQS_v2");
  EXPECT_EQ(body.at("sdkVersion"), "o:i:lexora:1.0.0");
  EXPECT_EQ(body.size(), 4u);
  const auto fetcher = fake_->fetchers().at(0);
  EXPECT_TRUE(fetcher->retry_enabled());
  EXPECT_EQ(fetcher->max_retry_interval(), absl::Seconds(15360));
  EXPECT_TRUE(fetcher->use_background_session());

  // The record holds credentials: owner-only file in an owner-only directory.
  EXPECT_EQ(FileMode(InstallationPath()), 0600);
  EXPECT_EQ(FileMode(LXKRemoteConfigDirectoryURL()), 0700);
  const nlohmann::json stored =
      nlohmann::json::parse(files::ReadFile(InstallationPath(), nullptr).value());
  EXPECT_EQ(stored.at("XQD"), "eFromService00000000000");
  EXPECT_EQ(stored.at("auth_token"), "auth-1");
  EXPECT_EQ(stored.at("refresh_token"), "refresh-eFromService00000000000");
  EXPECT_EQ(stored.at("expiration_timestamp"), LXKReferenceDateText(before + absl::Hours(1)));

  // A second request is answered from the file.
  result = GetInstallation();
  ASSERT_NE(result.info, nullptr);
  EXPECT_EQ(result.info->XQD(), "eFromService00000000000");
  EXPECT_EQ(fake_->requests().size(), 1u);
}

TEST_F(RemoteConfigTest, ValidTokenIsReportedWithoutRequest) {
  // One minute left is enough for the stored token to be used; no response is set up, as none
  // should be needed.
  WriteInstallation(platform::Clock::Get().Now() + absl::Minutes(1));
  InstallationResult result = GetInstallation();
  ASSERT_EQ(result.error, nullptr);
  ASSERT_NE(result.info, nullptr);
  EXPECT_EQ(result.info->authToken(), "stored-auth");
  EXPECT_THAT(fake_->requests(), IsEmpty());
}

TEST_F(RemoteConfigTest, ExpiredTokenIsRefreshedWithTheStoredRefreshToken) {
  WriteInstallation(platform::Clock::Get().Now() - absl::Minutes(1));
  // The stored identifier is part of the refresh URL, so a match shows that the client read it
  // from the file.
  const std::string refresh_url =
      std::string(kInstallationsURL) + "/dStoredInstallation0001/authTokens:generate";
  fake_->AddResponse(refresh_url, http::FakeResponse(
                                      200, R"({"token": "fresh-auth", "expiresIn": "60s"})"));
  const absl::Time now = platform::Clock::Get().Now();
  InstallationResult result = GetInstallation();
  ASSERT_EQ(result.error, nullptr) << platform::Describe(result.error);
  ASSERT_NE(result.info, nullptr);
  EXPECT_EQ(result.info->XQD(), "dStoredInstallation0001");
  EXPECT_EQ(result.info->authToken(), "fresh-auth");
  // A refresh answer has no refresh token or identifier, so these two are carried over from the
  // stored record, and the refresh token is written back to the file unchanged.
  EXPECT_EQ(result.info->refreshToken(), "stored-refresh");
  EXPECT_EQ(result.info->expirationTimestamp(), now + absl::Seconds(60));

  const std::vector<http::HttpRequest> requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].Header("authorization"), "XQS_v2 stored-refresh");
  EXPECT_EQ(requests[0].Header("x-corv-api-key"), kAPIKey);
  EXPECT_THAT(requests[0].body, IsEmpty());
  const nlohmann::json stored =
      nlohmann::json::parse(files::ReadFile(InstallationPath(), nullptr).value());
  EXPECT_EQ(stored.at("auth_token"), "fresh-auth");
  EXPECT_EQ(stored.at("refresh_token"), "stored-refresh");
}

TEST_F(RemoteConfigTest, IncompleteRefreshKeepsTheFile) {
  WriteInstallation(platform::Clock::Get().Now() - absl::Minutes(1));
  const std::string before = files::ReadFile(InstallationPath(), nullptr).value();
  const std::string refresh_url =
      std::string(kInstallationsURL) + "/dStoredInstallation0001/authTokens:generate";
  // One answer lacks expiresIn, the other has it empty. Without a lifetime the new token can't be
  // given an expiration, so the answer is turned down as a whole.
  for (const char* body : {R"({"token": "fresh-auth"})", R"({"token": "t", "expiresIn": ""})"}) {
    SCOPED_TRACE(body);
    fake_->AddResponse(refresh_url, http::FakeResponse(200, body));
    InstallationResult result = GetInstallation();
    EXPECT_EQ(result.info, nullptr);
    ASSERT_NE(result.error, nullptr);
    EXPECT_EQ(result.error->domain, LXKErrorDomain);
    EXPECT_EQ(result.error->code, 2);
    EXPECT_EQ(result.error->localized_description, "Incomplete response.");
    // The file must stay byte for byte the same. The expired record is also what makes the second
    // round go through a refresh again.
    EXPECT_EQ(files::ReadFile(InstallationPath(), nullptr).value(), before);
  }
}

TEST_F(RemoteConfigTest, UnreadableFileLeadsToNewRegistration) {
  ASSERT_EQ(files::CreateDirectory(LXKRemoteConfigDirectoryURL(), true), nullptr);
  ASSERT_EQ(files::WriteFileAtomically(InstallationPath(), "not json"), nullptr);
  fake_->AddResponse(kInstallationsURL,
                     http::FakeResponse(200, RegistrationResponse("cNew0000000000000000000", "auth-new-0123456789")));
  // The record can't be parsed, so the client registers as on a first run instead of reporting an
  // error.
  InstallationResult result = GetInstallation();
  ASSERT_NE(result.info, nullptr);
  EXPECT_EQ(result.info->XQD(), "cNew0000000000000000000");
  EXPECT_EQ(fake_->requests().size(), 1u);
}

TEST_F(RemoteConfigTest, FailedRegistrations) {
  // HTTP failures keep one description and differ by code: 403 gives 7, 503 gives 14, and a
  // transport error gives 2. An answer that isn't a JSON object gives 13, whether it fails to
  // parse or is an array. An object that lacks expiresIn or refreshToken gives 2 with its own
  // description.
  struct Case {
    http::FakeResponse response;
    int64_t code;
    const char* description;
  } cases[] = {
      {http::FakeResponse(403, "denied"), 7, "Failed to register installation."},
      {http::FakeResponse(503, ""), 14, "Failed to register installation."},
      {http::FakeResponse(0, "", http::kNetworkErrorTransport), 2,
       "Failed to register installation."},
      {http::FakeResponse(200, "[1, 2]"), 13, "Malformed response."},
      {http::FakeResponse(200, "{"), 13, "Malformed response."},
      {http::FakeResponse(200, R"({"xqd": "c", "refreshToken": "r", "authToken": {"token": "t"}})"),
       2, "Incomplete response."},
      {http::FakeResponse(200, R"({"xqd": "c", "authToken": {"token": "t", "expiresIn": "1s"}})"),
       2, "Incomplete response."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response.body);
    fake_->AddResponse(kInstallationsURL, c.response);
    InstallationResult result = GetInstallation();
    EXPECT_EQ(result.info, nullptr);
    ASSERT_NE(result.error, nullptr);
    EXPECT_EQ(result.error->domain, LXKErrorDomain);
    EXPECT_EQ(result.error->code, c.code);
    EXPECT_EQ(result.error->localized_description, c.description);
    EXPECT_FALSE(files::IsReachable(InstallationPath()));
  }
}

TEST_F(RemoteConfigTest, UnusableSettingsMakeNoRequest) {
  struct Case {
    const char* name;
    std::function<void(LXKRemoteConfigSettings&)> change;
    const char* description;
  } cases[] = {
      {"no API key", [](LXKRemoteConfigSettings& s) { s.api_key.clear(); },
       "Remote configuration settings are missing."},
      {"no project", [](LXKRemoteConfigSettings& s) { s.project_number.clear(); },
       "Remote configuration settings are missing."},
      {"plain HTTP", [](LXKRemoteConfigSettings& s) {
         s.installations_service_url = "http://installations.test/v1";
       }, "Remote configuration service URLs must use HTTPS."},
      {"plain HTTP to a look-alike host", [](LXKRemoteConfigSettings& s) {
         // The host begins with localhost but is another host, so the exception for this machine
         // must not match on a prefix.
         s.installations_service_url = "http://localhost.example/v1";
       }, "Remote configuration service URLs must use HTTPS."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LXKRemoteConfigSettings settings = TestSettings();
    c.change(settings);
    LXKRemoteConfigProject::setSettings(settings);
    InstallationResult result = GetInstallation();
    ASSERT_NE(result.error, nullptr);
    EXPECT_EQ(result.error->code, 14);
    EXPECT_EQ(result.error->localized_description, c.description);
    // The fake is shared by the cases, so the empty list also covers those before this one:
    // settings are checked ahead of a request.
    EXPECT_THAT(fake_->requests(), IsEmpty());
  }
  // Plain HTTP to this machine is allowed, for local test servers.
  LXKRemoteConfigSettings local = TestSettings();
  local.installations_service_url = "http://127.0.0.1:8080/v1";
  local.remote_config_service_url = "http://localhost:8081/v1";
  LXKRemoteConfigProject::setSettings(local);
  EXPECT_EQ(LXKRemoteConfigSettingsError(), nullptr);
}

TEST_F(RemoteConfigTest, CancelledRequestReportsOnceAndTheQueueGoesOn) {
  fake_->set_hold_fetches(true);
  // Shared and atomic because the report can come from the request queue's thread. The error is
  // stored before the count goes up, so a reader that sees 1 also sees the error.
  auto reports = std::make_shared<std::atomic<int>>(0);
  auto error = std::make_shared<LXKError>();
  installations_->getInstallationWithLogEventContext(
      nullptr, [reports, error](LXKEmberlyInstallationInfoPtr, LXKError e) {
        *error = e;
        ++*reports;
      });
  // The registration starts on the request queue's thread.
  while (fake_->held_count() == 0) std::this_thread::yield();
  // Cancelling only asks the operation to stop; the wait makes sure that it has ended before the
  // held answer is let go.
  installations_->requestQueue().CancelAllOperations();
  installations_->requestQueue().WaitUntilAllOperationsAreFinished();
  // Holding is switched off first, so that the later registration isn't held too. ReleaseHeld then
  // delivers the late answer of the cancelled request, and the main queue is drained so that a
  // second report would be counted.
  fake_->set_hold_fetches(false);
  fake_->ReleaseHeld();
  platform::RunMainQueueUntilIdle();
  EXPECT_EQ(reports->load(), 1);
  ASSERT_NE(*error, nullptr);
  EXPECT_EQ((*error)->code, 2);
  EXPECT_EQ((*error)->localized_description, "Installation operation cancelled.");

  fake_->AddResponse(kInstallationsURL, http::FakeResponse(200, RegistrationResponse(
                                                                    "cAfter00000000000000000", "auth-after-cancel")));
  InstallationResult result = GetInstallation();
  ASSERT_NE(result.info, nullptr);
  EXPECT_EQ(result.info->XQD(), "cAfter00000000000000000");
}

TEST_F(RemoteConfigTest, SecretsNeverReachTheLog) {
  fake_->AddResponse(kInstallationsURL,
                     http::FakeResponse(200, RegistrationResponse("cSecret0000000000000000",
                                                                  "auth-secret-token")));
  InstallationResult result = GetInstallation();
  ASSERT_NE(result.info, nullptr);
  platform::testing::ScopedSystemLogCapture capture;
  LXKLog(LXKLogLevelError, 8000, "%@ %@ %@ %@", result.info->authToken(),
         result.info->refreshToken(), kAPIKey, *result.info);
  ASSERT_EQ(capture.lines().size(), 1u);
  const std::string line = capture.lines()[0];
  EXPECT_THAT(line, Not(HasSubstr("auth-secret-token")));
  EXPECT_THAT(line, Not(HasSubstr("refresh-cSecret")));
  EXPECT_THAT(line, Not(HasSubstr(kAPIKey)));
  // The refresh token contains the identifier. Masking one must leave the other readable, so a
  // check above looks for the token's start and this one for the bare identifier.
  EXPECT_THAT(line, HasSubstr("cSecret0000000000000000"));
}

// --- Remote configuration ---

class RemoteConfigRunTest : public RemoteConfigTest {
 protected:
  void SetUp() override {
    // The base comes first: MakeConfig uses its logger, and the settings and data root have to be
    // in place.
    RemoteConfigTest::SetUp();
    MakeConfig();
  }

  void TearDown() override {
    // Members are destroyed in reverse order, so mu_ and the fields the callback writes would go
    // before observation_. Ending the observation here keeps a late notification from touching
    // them.
    observation_.Reset();
    RemoteConfigTest::TearDown();
  }

  // A new configuration object over a new fake service, observed by the test.
  void MakeConfig() {
    // The old observation ends before its configuration object is replaced, because the callback
    // reads config_.
    observation_.Reset();
    fake_ = std::make_shared<http::FakeHttpFetcherService>();
    installations_ = std::make_shared<LXKEmberlyInstallationsRestClient>(fake_, logger_);
    fetch_client_ = std::make_shared<LXKConfigFetchHTTPClient>(fake_, logger_);
    config_ = LXKRemoteConfig::initWithInstallationIdClient(installations_, fetch_client_, logger_);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Clears what the previous configuration left, so a test can call MakeConfig once per case.
      // runs_ended_ keeps its count, which Run() allows for by waiting for one more than it found.
      posted_.clear();
      run_error_ = nullptr;
      cache_error_ = nullptr;
      value_after_cache_.reset();
    }
    observation_ = platform::ScopedObservation(
        &platform::NotificationCenter::Default(),
        platform::NotificationCenter::Default().AddObserver(
            "", config_.get(), [this](const platform::Notification& notification) {
              // Notifications come from the thread that ends a step; record them there
              // and wake the main loop.
              {
                std::lock_guard<std::mutex> lock(mu_);
                posted_.push_back(notification.name);
                // A notification without an error leaves the earlier one in place, so a run's
                // error stays readable until MakeConfig clears it.
                if (auto error = notification.Get<LXKError>(LXKRemoteConfigUserInfoKeyError)) {
                  run_error_ = *error;
                }
                if (auto error =
                        notification.Get<LXKError>(LXKRemoteConfigUserInfoKeyLoadCacheError)) {
                  cache_error_ = *error;
                }
                if (notification.name == LXKRemoteConfigLoadCacheSucceededNotification) {
                  // Read at the moment of the notification, as a fetch in the same run may replace
                  // the value later.
                  value_after_cache_ = config_->configValueForKey("greeting");
                }
                if (notification.name == LXKRemoteConfigFetchAndActivateSucceededNotification ||
                    notification.name == LXKRemoteConfigFetchAndActivateFailedNotification) {
                  ++runs_ended_;
                }
              }
              platform::DispatchQueue::Main()->Async([] {});
            }));
  }

  // Starts a run and waits for its end.
  void Run() {
    // Taken before the start, since the run could end before a count taken afterwards. With 3 runs
    // ended so far, the wait is for a count of 4.
    const int expected = RunsEnded() + 1;
    config_->fetchAndActivate();
    ASSERT_TRUE(platform::RunMainQueueUntil([&] { return RunsEnded() >= expected; }));
    // The run mark is cleared right after the final notification, which may come from
    // another thread.
    while (config_->isFetchInProgress()) std::this_thread::yield();
  }

  int RunsEnded() {
    std::lock_guard<std::mutex> lock(mu_);
    return runs_ended_;
  }
  std::vector<std::string> Posted() {
    std::lock_guard<std::mutex> lock(mu_);
    return posted_;
  }
  LXKError RunError() {
    std::lock_guard<std::mutex> lock(mu_);
    return run_error_;
  }
  LXKError CacheError() {
    std::lock_guard<std::mutex> lock(mu_);
    return cache_error_;
  }

  // The fetched time sets the age that decides whether a run fetches. The content holds the values
  // as received, quotation marks included, because unquoting happens when the cache is loaded.
  void WriteCache(const nlohmann::json& content, absl::Time fetched) {
    ASSERT_EQ(files::CreateDirectory(LXKRemoteConfigDirectoryURL(), true), nullptr);
    LXKConfigContent cache(content, fetched);
    ASSERT_EQ(files::WriteFileAtomically(LXKRemoteConfig::pathForConfigCache(), cache.JSONData()),
              nullptr);
  }

  std::optional<nlohmann::json> StoredCache() {
    auto data = files::ReadFile(LXKRemoteConfig::pathForConfigCache(), nullptr);
    if (!data.has_value()) return std::nullopt;
    return nlohmann::json::parse(*data);
  }

  // A valid identity, so that a fetch needs no registration.
  void ProvideInstallation() { WriteInstallation(platform::Clock::Get().Now() + absl::Hours(1)); }

  std::shared_ptr<LXKConfigFetchHTTPClient> fetch_client_;
  std::shared_ptr<LXKRemoteConfig> config_;
  platform::ScopedObservation observation_;
  std::mutex mu_;
  std::vector<std::string> posted_;
  LXKError run_error_;
  LXKError cache_error_;
  std::optional<std::string> value_after_cache_;
  int runs_ended_ = 0;
};

TEST_F(RemoteConfigRunTest, CacheAgeDecidesWhetherToFetch) {
  struct Case {
    const char* name;
    // Subtracted from now, so -5 minutes gives a fetch time 5 minutes ahead. The limit is 12 hours
    // and is itself still fresh: 43200 seconds makes no request, 13 hours makes one.
    absl::Duration age;
    bool fetches;
  } cases[] = {
      {"11 hours", absl::Hours(11), false},
      {"exactly 12 hours", absl::Seconds(43200), false},
      {"13 hours", absl::Hours(13), true},
      // A fetch time after now (the clock was set back) counts as fresh.
      {"in the future", -absl::Minutes(5), false},
      {"far in the future", -absl::Hours(24 * 365), false},
  };
  ProvideInstallation();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeConfig();
    const absl::Time now = platform::Clock::Get().Now();
    WriteCache({{"greeting", "\"cached\""}}, now - c.age);
    // Offered in the cases without a fetch too, so an unwanted one would succeed and show up as
    // the value "fetched".
    fake_->AddResponse(kConfigURL,
                       http::FakeResponse(200, ConfigResponse({{"greeting", "\"fetched\""}})));
    Run();
    EXPECT_EQ(RunError(), nullptr) << platform::Describe(RunError());
    // The cache's values are active before any fetch.
    EXPECT_EQ(value_after_cache_, "cached");
    EXPECT_THAT(Posted(), ElementsAre(LXKRemoteConfigLoadCacheSucceededNotification,
                                      LXKRemoteConfigFetchAndActivateSucceededNotification));
    EXPECT_EQ(fake_->requests().size(), c.fetches ? 1u : 0u);
    EXPECT_EQ(config_->configValueForKey("greeting"), c.fetches ? "fetched" : "cached");
    auto stored = StoredCache();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->at("fetch_timestamp") == LXKReferenceDateText(now), c.fetches);
    EXPECT_EQ(stored->at("content").at("greeting"),
              c.fetches ? "\"fetched\"" : "\"cached\"");
  }
}

TEST_F(RemoteConfigRunTest, FirstRunRegistersFetchesAndWritesTheCache) {
  fake_->AddResponse(kInstallationsURL,
                     http::FakeResponse(200, RegistrationResponse("cFirst00000000000000000",
                                                                  "first-auth")));
  fake_->AddResponse(kConfigURL, http::FakeResponse(200, ConfigResponse({{"greeting", "\"hi\""},
                                                                         {"empty", ""}})));
  platform::testing::ScopedSystemLogCapture capture;
  Run();
  EXPECT_EQ(RunError(), nullptr) << platform::Describe(RunError());
  // Failing to load the cache doesn't end the run; it is posted and the fetch follows.
  EXPECT_THAT(Posted(), ElementsAre(LXKRemoteConfigLoadCacheFailedNotification,
                                    LXKRemoteConfigFetchAndActivateSucceededNotification));
  ASSERT_NE(CacheError(), nullptr);
  EXPECT_EQ(CacheError()->localized_description, "Couldn't read file.");
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].message_code, "I-LXK008000");
  // No cache before the first fetch is expected: not a warning.
  EXPECT_EQ(capture.records()[0].level, platform::SystemLogLevel::kDebug);
  EXPECT_THAT(capture.records()[0].message, HasSubstr("Error reading configs: "));
  EXPECT_EQ(config_->configValueForKey("greeting"), "hi");
  // An empty value isn't valid JSON text, but it passes as an empty string.
  EXPECT_EQ(config_->configValueForKey("empty"), "");
  EXPECT_EQ(logger_->finished_event_count(), 1u);

  // The request: URL, headers, and a gzip body checked key by key.
  const std::vector<http::HttpRequest> requests = fake_->requests();
  ASSERT_EQ(requests.size(), 2u);
  const http::HttpRequest& request = requests[1];
  EXPECT_EQ(request.url, kConfigURL);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("X-Ios-Bundle-Identifier"), kBundleId);
  EXPECT_EQ(request.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(request.Header("Accept-Encoding"), "gzip");
  std::optional<std::string> body = platform::GzipDecompress(request.body);
  ASSERT_TRUE(body.has_value());
  const nlohmann::json json = nlohmann::json::parse(*body);
  EXPECT_EQ(json.size(), 9u);
  EXPECT_EQ(json.at("app_instance_id"), "cFirst00000000000000000");
  EXPECT_EQ(json.at("app_instance_id_token"), "first-auth");
  EXPECT_EQ(json.at("app_id"), "1:123456789012:ios:0123456789abcdef012345");
  EXPECT_EQ(json.at("country_code"), LXKDevice::deviceCountry());
  EXPECT_EQ(json.at("language_code"), LXKDevice::deviceLocale());
  EXPECT_EQ(json.at("platform_version"), LXKDevice::deviceSystemVersion());
  EXPECT_EQ(json.at("time_zone"), LXKDevice::deviceTimezone());
  EXPECT_EQ(json.at("package_name"), kBundleId);
  EXPECT_EQ(json.at("app_version"), "42");
  const auto fetcher = fake_->fetchers().at(1);
  EXPECT_TRUE(fetcher->retry_enabled());
  EXPECT_EQ(fetcher->max_retry_interval(), absl::Seconds(15360));
  EXPECT_TRUE(fetcher->use_background_session());

  auto stored = StoredCache();
  ASSERT_TRUE(stored.has_value());
  // The cache keeps the values as they came, with quotation marks, so loading it has to unquote
  // them again.
  EXPECT_EQ(stored->at("content"), nlohmann::json({{"greeting", "\"hi\""}, {"empty", ""}}));
  EXPECT_EQ(stored->at("fetch_timestamp"), LXKReferenceDateText(platform::Clock::Get().Now()));
  EXPECT_EQ(FileMode(LXKRemoteConfig::pathForConfigCache()), 0600);
}

TEST_F(RemoteConfigRunTest, RejectedResponsesKeepThePreviousValues) {
  // The first three answers parse but are turned down for the state, the app name or the absent
  // entries, with code 2. An array is malformed, and an entry of 42 is text for a number and not
  // for a string; both give 13. HTTP 503 gives 14 and 429 gives 8.
  struct Case {
    const char* name;
    http::FakeResponse response;
    int64_t code;
    std::string description;
  } cases[] = {
      {"state", http::FakeResponse(200, ConfigResponse({{"greeting", "\"new\""}}, kBundleId,
                                                       "NO_TEMPLATE")),
       2, "Invalid response."},
      {"foreign app", http::FakeResponse(200, ConfigResponse({{"greeting", "\"new\""}},
                                                             "com.example.other")),
       2, "Invalid response."},
      {"no entries", http::FakeResponse(200, R"({"appName": "com.corvane.lexora.translate",
                                                 "state": "UPDATE"})"),
       2, "Invalid response."},
      {"not an object", http::FakeResponse(200, "[]"), 13, "Malformed response."},
      {"bare number value", http::FakeResponse(200, ConfigResponse({{"greeting", "42"}})), 13,
       "Config value is not a JSON string."},
      {"HTTP 503", http::FakeResponse(503, ""), 14, "Failed to fetch configs."},
      {"HTTP 429", http::FakeResponse(429, ""), 8, "Failed to fetch configs."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeConfig();
    ProvideInstallation();
    // 13 hours old, so the cache is loaded and a fetch still takes place; the rejected answer then
    // meets active values that it must not replace.
    WriteCache({{"greeting", "\"old\""}}, platform::Clock::Get().Now() - absl::Hours(13));
    const std::string cache_before =
        files::ReadFile(LXKRemoteConfig::pathForConfigCache(), nullptr).value();
    fake_->AddResponse(kConfigURL, c.response);
    Run();
    ASSERT_NE(RunError(), nullptr);
    EXPECT_EQ(RunError()->domain, LXKErrorDomain);
    EXPECT_EQ(RunError()->code, c.code);
    EXPECT_EQ(RunError()->localized_description, c.description);
    EXPECT_EQ(Posted().back(), LXKRemoteConfigFetchAndActivateFailedNotification);
    EXPECT_EQ(config_->configValueForKey("greeting"), "old");
    // The cache file must be untouched too, so the next run would start from the old values and
    // fetch again.
    EXPECT_EQ(files::ReadFile(LXKRemoteConfig::pathForConfigCache(), nullptr).value(),
              cache_before);
  }
}

TEST_F(RemoteConfigRunTest, UnusableCacheIsReportedAndFetchedOver) {
  // The first cache doesn't parse and the second has no fetch_timestamp; both are logged with the
  // same code. The third parses and is fresh, but its value is the text of a number, so it fails
  // at unquoting with a code of its own.
  struct Case {
    const char* name;
    std::string cache;
    int64_t code;
    std::string description;
    const char* log_code;
  } cases[] = {
      {"not JSON", "{", 13, "Config info is malformed.", "I-LXK008000"},
      {"no timestamp", R"({"content": {}})", 13, "Config info is invalid.", "I-LXK008000"},
      {"bare number value",
       LXKConfigContent(nlohmann::json({{"greeting", "42"}}), platform::Clock::Get().Now())
           .JSONData(),
       13, "Config value is not a JSON string.", "I-LXK008001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeConfig();
    ProvideInstallation();
    ASSERT_EQ(files::CreateDirectory(LXKRemoteConfigDirectoryURL(), true), nullptr);
    ASSERT_EQ(files::WriteFileAtomically(LXKRemoteConfig::pathForConfigCache(), c.cache), nullptr);
    fake_->AddResponse(kConfigURL,
                       http::FakeResponse(200, ConfigResponse({{"greeting", "\"fetched\""}})));
    platform::testing::ScopedSystemLogCapture capture;
    Run();
    EXPECT_EQ(RunError(), nullptr);
    EXPECT_THAT(Posted(), ElementsAre(LXKRemoteConfigLoadCacheFailedNotification,
                                      LXKRemoteConfigFetchAndActivateSucceededNotification));
    ASSERT_NE(CacheError(), nullptr);
    EXPECT_EQ(CacheError()->code, c.code);
    EXPECT_EQ(CacheError()->localized_description, c.description);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message_code, c.log_code);
    EXPECT_EQ(config_->configValueForKey("greeting"), "fetched");
  }
}

TEST_F(RemoteConfigRunTest, InstallationFailureEndsTheRun) {
  // HTTP 401 gives code 16. Without an identity there is nothing to send with a configuration
  // request, so the registration stays the run's one request and no cache is written.
  fake_->AddResponse(kInstallationsURL, http::FakeResponse(401, ""));
  Run();
  ASSERT_NE(RunError(), nullptr);
  EXPECT_EQ(RunError()->code, 16);
  EXPECT_EQ(RunError()->localized_description, "Failed to register installation.");
  EXPECT_EQ(fake_->requests().size(), 1u);
  EXPECT_FALSE(StoredCache().has_value());
}

TEST_F(RemoteConfigRunTest, SecondCallDuringARunDoesNothing) {
  ProvideInstallation();
  fake_->AddResponse(kConfigURL, http::FakeResponse(200, ConfigResponse({{"greeting", "\"a\""}})));
  fake_->set_hold_fetches(true);
  config_->fetchAndActivate();
  // The cache step ends on the main thread and hands over to the identity request, whose
  // report starts the fetch.
  ASSERT_TRUE(platform::RunMainQueueUntil([&] { return !Posted().empty(); }));
  // After this wait the identity has been reported and the fetch started, which is why exactly one
  // can be counted as held.
  installations_->requestQueue().WaitUntilAllOperationsAreFinished();
  ASSERT_EQ(fake_->held_count(), 1u);
  EXPECT_TRUE(config_->isFetchInProgress());
  config_->fetchAndActivate();
  fake_->set_hold_fetches(false);
  fake_->ReleaseHeld();
  ASSERT_TRUE(platform::RunMainQueueUntil([&] { return RunsEnded() == 1; }));
  // Lets a second run, had one started, reach its end before the count is checked.
  platform::RunMainQueueUntilIdle();
  EXPECT_EQ(RunsEnded(), 1);
  EXPECT_EQ(fake_->requests().size(), 1u);
  EXPECT_FALSE(config_->isFetchInProgress());
  EXPECT_EQ(config_->configValueForKey("greeting"), "a");
}

TEST_F(RemoteConfigRunTest, ValuesComeFromActiveThenDefaults) {
  EXPECT_EQ(config_->configValueForKey("missing"), "");
  // Defaults are plain strings, unlike cached and fetched values. The second call merges with the
  // first: greeting stays and other is replaced by y.
  config_->setDefaults({{"greeting", "default"}, {"other", "x"}});
  config_->setDefaults({{"other", "y"}});
  EXPECT_EQ(config_->configValueForKey("greeting"), "default");
  EXPECT_EQ(config_->configValueForKey("other"), "y");
  // A cache of age zero is fresh, so the run activates it without a request, and no identity or
  // answer has to be set up.
  WriteCache({{"greeting", "\"active\""}}, platform::Clock::Get().Now());
  Run();
  EXPECT_EQ(config_->configValueForKey("greeting"), "active");
  // The active values have no entry for other, so the default is still used; once the defaults are
  // cleared the result is an empty string, as for an unknown key.
  EXPECT_EQ(config_->configValueForKey("other"), "y");
  config_->clearDefaults();
  EXPECT_EQ(config_->configValueForKey("other"), "");
}

// The whole run over libcurl against a server on 127.0.0.1.
TEST_F(RemoteConfigRunTest, RunOverTheRealFetcher) {
  platform::http::testing::LocalHttpServer server;
  LXKRemoteConfigSettings settings = TestSettings();
  settings.installations_service_url = server.Url("/inst/v1");
  settings.remote_config_service_url = server.Url("/conf/v1");
  LXKRemoteConfigProject::setSettings(settings);
  server.Add(platform::http::testing::Reply(
      200, RegistrationResponse("cLocal00000000000000000", "local-auth-token")));
  // The answer comes compressed, as the request allows.
  server.Add(platform::http::testing::Reply(
      200, platform::GzipCompress(ConfigResponse({{"greeting", "\"over curl\""}})).value(),
      {{"Content-Encoding", "gzip"}}));
  // Replaces the object over the fake that SetUp made with one over the default clients, so the
  // observation has to be made anew for it.
  config_ = LXKRemoteConfig::initWithInstallationIdClient(
      LXKEmberlyInstallationsRestClient::restClient(),
      LXKConfigFetchHTTPClient::configFetchHTTPClient(), logger_);
  // Watches for success alone. A failed run wouldn't raise the count, and the wait in Run() would
  // give up and fail the test.
  observation_ = platform::ScopedObservation(
      &platform::NotificationCenter::Default(),
      platform::NotificationCenter::Default().AddObserver(
          LXKRemoteConfigFetchAndActivateSucceededNotification, config_.get(),
          [this](const platform::Notification&) {
            {
              std::lock_guard<std::mutex> lock(mu_);
              ++runs_ended_;
            }
            platform::DispatchQueue::Main()->Async([] {});
          }));
  Run();
  EXPECT_EQ(config_->configValueForKey("greeting"), "over curl");

  const std::vector<platform::http::testing::Received> received = server.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].path, "/inst/v1/projects/123456789012/installations");
  EXPECT_EQ(received[0].headers.at("x-corv-api-key"), kAPIKey);
  EXPECT_EQ(received[1].path,
            std::string("/conf/v1/projects/123456789012/namespaces/emberly/:fetch?key=") + kAPIKey);
  EXPECT_EQ(received[1].headers.at("content-encoding"), "gzip");
  std::optional<std::string> body = platform::GzipDecompress(received[1].body);
  ASSERT_TRUE(body.has_value());
  const nlohmann::json json = nlohmann::json::parse(*body);
  EXPECT_EQ(json.at("app_instance_id"), "cLocal00000000000000000");
  EXPECT_EQ(json.at("app_instance_id_token"), "local-auth-token");
}

TEST(UnquoteTest, ReceivedValues) {
  struct Case {
    nlohmann::json value;
    std::optional<std::string> plain;
  } cases[] = {
      {"\"abc\"", "abc"},
      {"", ""},
      {"\"caf\\u00e9 \\\"x\\\"\"", "caf\xC3\xA9 \"x\""},
      {" \"padded\" ", "padded"},
      {"42", std::nullopt},
      {"abc", std::nullopt},
      {"\"abc\", \"value\": \"injected\"", std::nullopt},
      {"{\"a\": 1}", std::nullopt},
      {5, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    LXKError error;
    EXPECT_EQ(LXKRemoteConfig::unquote(c.value, &error), c.plain);
    EXPECT_EQ(error == nullptr, c.plain.has_value());
  }
  LXKError error;
  // One bad value fails the whole conversion: a converts, but b is the text of a number, so there
  // is no partial result.
  EXPECT_EQ(LXKRemoteConfig::convertConfig({{"a", "\"1\""}, {"b", "2"}}, &error), std::nullopt);
  EXPECT_NE(error, nullptr);
  EXPECT_EQ(LXKRemoteConfig::convertConfig({{"a", "\"1\""}, {"b", ""}}, &error),
            (LXKConfigDictionary{{"a", "1"}, {"b", ""}}));
}

TEST(DeviceTest, LocaleFacts) {
  EXPECT_EQ(LXKDevice::emberlyLocaleList().size(), 187u);
  EXPECT_EQ(LXKDevice::emberlyLocaleList().front(), "sq_AL");
  EXPECT_EQ(LXKDevice::emberlyLocaleList().back(), "th_TH_TH");
  // An encoding after the dot and a modifier after @ are dropped. The last part is the region, in
  // lower case: sr_Latn_RS skips the script and gives rs, and es_419 gives the digits. A name
  // without a region gives an empty string.
  struct RegionCase {
    const char* locale;
    const char* region;
  } regions[] = {{"de_AT.UTF-8", "at"}, {"sr_Latn_RS", "rs"}, {"es_419", "419"},
                 {"C", ""},             {"en", ""},           {"pt_BR@euro", "br"}};
  for (const RegionCase& c : regions) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(LXKDevice::RegionOfLocaleName(c.locale), c.region);
  }
  const std::vector<std::string>& list = LXKDevice::emberlyLocaleList();
  // Preferences are tried in order. de_AT is found as it is; de-BE falls back to its language, de;
  // et has no region and gets et_EE; xx matches nothing, so ko-kr is next and matches despite its
  // hyphen and lower case. With no match left the result is en.
  EXPECT_EQ(LXKDevice::PreferredLocalization(list, {"de_AT"}), "de_AT");
  EXPECT_EQ(LXKDevice::PreferredLocalization(list, {"de-BE"}), "de");
  EXPECT_EQ(LXKDevice::PreferredLocalization(list, {"et"}), "et_EE");
  EXPECT_EQ(LXKDevice::PreferredLocalization(list, {"xx", "ko-kr"}), "ko_KR");
  EXPECT_EQ(LXKDevice::PreferredLocalization(list, {"xx", ""}), "en");
}

}  // namespace
}  // namespace lexora
