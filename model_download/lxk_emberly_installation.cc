/*
 * Keeps one installation record on disk usable and hands it to callers: an identifier, a refresh
 * token, and an auth token with its expiry. The client queues one operation per request; the
 * operation reports the stored record while its token is current, refreshes an expired one, and
 * registers anew when the record is absent or unusable. A record obtained from the service is
 * saved before it is reported, so that a later operation finds it on disk. The outcome,
 * cancellation included, goes through FinishWith, which calls the handler at most once.
 */
#include "model_download/lxk_emberly_installation.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>

#include "absl/random/random.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/strings.h"
#include "model_download/lxk_file_manager.h"
#include "model_download/lxk_format.h"
#include "model_download/lxk_json.h"
#include "model_download/lxk_remote_config_project.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/system_log.h"

namespace lexora {
namespace {

namespace files = platform::files;
namespace http = platform::http;

constexpr char kInstallationFileName[] = "installation.json";

// These keys name the members of the stored file and are separate from the response keys below.
// Changing one makes existing files fail to load, and Start then registers a new installation.
constexpr char kFileKeyXQD[] = "XQD";
constexpr char kFileKeyAuthToken[] = "auth_token";
constexpr char kFileKeyRefreshToken[] = "refresh_token";
constexpr char kFileKeyExpirationTimestamp[] = "expiration_timestamp";

constexpr char kResponseKeyXQD[] = "xqd";
constexpr char kResponseKeyRefreshToken[] = "refreshToken";
constexpr char kResponseKeyAuthToken[] = "authToken";
constexpr char kResponseKeyToken[] = "token";
constexpr char kResponseKeyExpiresIn[] = "expiresIn";

constexpr char kHeaderAPIKey[] = "x-corv-api-key";
constexpr char kHeaderAccept[] = "Accept";
constexpr char kHeaderContentType[] = "Content-Type";
constexpr char kJSONContentType[] = "application/json";
constexpr char kAuthVersion[] = "XQS_v2";

constexpr char kMalformedResponse[] = "Malformed response.";
constexpr char kIncompleteResponse[] = "Incomplete response.";

// One process-wide generator for identifiers, safe to share between threads.
uint8_t RandomByte() {
  static std::mutex* mu = new std::mutex;
  static absl::BitGen* bit_gen = new absl::BitGen;
  // BitGen is not safe for concurrent use, hence the lock. Neither object is ever deleted, so a
  // thread still running at process exit can use them.
  std::lock_guard<std::mutex> lock(*mu);
  return static_cast<uint8_t>(absl::Uniform<int>(*bit_gen, 0, 256));
}

bool IsWebSafeBase64Character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// The identifier as one path segment: the service's identifiers need no escaping, and
// anything else ("/", ".", "?") must not change which resource the request names.
std::string EscapePathSegment(std::string_view segment) {
  std::string result;
  for (char c : segment) {
    if (IsWebSafeBase64Character(c)) {
      result.push_back(c);
    } else {
      // The cast keeps a byte such as 0xE9 from widening to a negative int; "/" becomes "%2F" and
      // "." becomes "%2E".
      absl::StrAppendFormat(&result, "%%%02X", static_cast<unsigned char>(c));
    }
  }
  return result;
}

// The result points into the object and must not outlive it. A missing member and one of another
// type, such as a number, both give null.
const nlohmann::json* StringMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &*it;
}

// A service response body, which must be a JSON object; otherwise error is set.
std::optional<nlohmann::json> ParseResponseObject(std::string_view data, LXKError* error) {
  LXKError parse_error;
  std::optional<nlohmann::json> json = LXKParseJSON(data, &parse_error);
  if (json.has_value() && json->is_object()) return json;
  lxk_saveInternalMLErrorWithDescriptionUnderlyingErrorError(kMalformedResponse, parse_error,
                                                             error);
  return std::nullopt;
}

struct AuthToken {
  std::string token;
  absl::Duration lifetime;
};

// The token and its lifetime from an object with "token" and "expiresIn"; none when either
// is missing or the lifetime does not read.
std::optional<AuthToken> ReadAuthToken(const nlohmann::json& object) {
  const nlohmann::json* token = StringMember(object, kResponseKeyToken);
  const nlohmann::json* expires_in = StringMember(object, kResponseKeyExpiresIn);
  if (token == nullptr || expires_in == nullptr) return std::nullopt;
  std::optional<absl::Duration> lifetime =
      LXKEmberlyInstallationOperation::timeIntervalFromString(expires_in->get<std::string>());
  if (!lifetime.has_value()) return std::nullopt;
  return AuthToken{token->get<std::string>(), *lifetime};
}

// No code here logs a token; the registration keeps one out of any log line by mistake.
// Texts too short to be real tokens would only garble the log.
void RegisterTokens(const LXKEmberlyInstallationInfo& info) {
  constexpr size_t kMinimumSecretSize = 8;
  for (const std::string* token : {&info.authToken(), &info.refreshToken()}) {
    if (token->size() >= kMinimumSecretSize) platform::RegisterSecret(*token);
  }
}

}  // namespace

std::string LXKRemoteConfigDirectoryURL() {
  return file::JoinPath(LXKFileManager::applicationSupportDirectoryURL(),
                        kLXKRemoteConfigDirectoryName);
}

// Creates the directory when it is absent, then brings its permission bits to 0700 whether it is
// new or was already there, so an existing 0755 is tightened. Returns null on success, otherwise
// the error of the failed step; saveInstallationInfo writes the tokens only after this has
// succeeded.
LXKError LXKCreatePrivateRemoteConfigDirectory() {
  const std::string directory = LXKRemoteConfigDirectoryURL();
  if (!files::IsDirectory(directory)) {
    LXKError create_error = files::CreateDirectory(directory, /*intermediates=*/true);
    if (create_error != nullptr) return create_error;
  }
  struct stat info;
  if (::stat(directory.c_str(), &info) != 0) return platform::PosixError(errno, directory);
  if ((info.st_mode & 0777) != 0700 && ::chmod(directory.c_str(), 0700) != 0) {
    return platform::PosixError(errno, directory);
  }
  return nullptr;
}

// --- LXKEmberlyInstallationId ---

LXKEmberlyInstallationId::LXKEmberlyInstallationId()
    : xqd_(generateRandomEmberlyInstallationId()) {}

// Encodes 17 random bytes, with the top four bits of the first one fixed. They are 136 bits, or 23
// characters without padding, and dropping the last leaves the 22 that
// isValidEmberlyInstallationId demands.
std::string LXKEmberlyInstallationId::generateRandomEmberlyInstallationId() {
  std::string bytes(17, '\0');
  for (char& byte : bytes) byte = static_cast<char>(RandomByte());
  // The first byte becomes 0x70 to 0x7F. Its top six bits, 0111xx, make the first character, with
  // a value from 28 to 31, which is "c" to "f" in Base64; 0xA5, for example, becomes 0x75 and
  // gives "d".
  bytes[0] = static_cast<char>(0x70 | (static_cast<uint8_t>(bytes[0]) & 0x0F));
  std::string encoded = platform::WebSafeBase64Encode(bytes);
  encoded.pop_back();
  return encoded;
}

bool LXKEmberlyInstallationId::isValidEmberlyInstallationId(std::string_view xqd) {
  if (xqd.size() != 22) return false;
  if (xqd[0] != 'c' && xqd[0] != 'd' && xqd[0] != 'e' && xqd[0] != 'f') return false;
  for (char c : xqd) {
    if (!IsWebSafeBase64Character(c)) return false;
  }
  return true;
}

// --- LXKEmberlyInstallationInfo ---

LXKEmberlyInstallationInfo::LXKEmberlyInstallationInfo(std::string xqd, std::string auth_token,
                                                       std::string refresh_token,
                                                       absl::Time expiration_timestamp)
    : xqd_(std::move(xqd)),
      auth_token_(std::move(auth_token)),
      refresh_token_(std::move(refresh_token)),
      expiration_timestamp_(expiration_timestamp) {}

// Builds a record from the stored file's text; each of the four members must be present as a
// string. An expired record loads too, because judging the expiry is left to the caller. On
// success error is cleared; on failure the result is null and error is set. log_event_context may
// be null.
LXKEmberlyInstallationInfoPtr LXKEmberlyInstallationInfo::initWithJSONData(
    std::string_view data,
    const std::shared_ptr<LXKRemoteConfigLogEventContext>& log_event_context,
    LXKError* error) {
  LXKError parse_error;
  std::optional<nlohmann::json> json = LXKParseJSON(data, &parse_error);
  if (!json.has_value() || !json->is_object()) {
    if (log_event_context != nullptr) log_event_context->AddStep("installation file malformed");
    lxk_saveInternalMLErrorWithDescriptionUnderlyingErrorError(
        "Installation info is malformed.", parse_error, error);
    return nullptr;
  }
  const nlohmann::json* xqd = StringMember(*json, kFileKeyXQD);
  const nlohmann::json* auth_token = StringMember(*json, kFileKeyAuthToken);
  const nlohmann::json* refresh_token = StringMember(*json, kFileKeyRefreshToken);
  const nlohmann::json* expiration = StringMember(*json, kFileKeyExpirationTimestamp);
  if (xqd == nullptr || auth_token == nullptr || refresh_token == nullptr ||
      expiration == nullptr) {
    if (log_event_context != nullptr) log_event_context->AddStep("installation file invalid");
    lxk_saveUnknownMLErrorWithDescription("Installation info is invalid.", error);
    return nullptr;
  }
  auto info = std::make_shared<const LXKEmberlyInstallationInfo>(
      xqd->get<std::string>(), auth_token->get<std::string>(),
      refresh_token->get<std::string>(),
      LXKTimeFromReferenceDateText(expiration->get<std::string>()));
  RegisterTokens(*info);
  platform::SaveError(error, nullptr);
  return info;
}

// Writes the four members that initWithJSONData reads, so the two must change together. The expiry
// is stored as text because the reader accepts strings only.
std::string LXKEmberlyInstallationInfo::JSONData() const {
  nlohmann::ordered_json json;
  json[kFileKeyXQD] = xqd_;
  json[kFileKeyAuthToken] = auth_token_;
  json[kFileKeyRefreshToken] = refresh_token_;
  json[kFileKeyExpirationTimestamp] = LXKReferenceDateText(expiration_timestamp_);
  return json.dump(2);
}

std::string LXKEmberlyInstallationInfo::description() const {
  return absl::StrCat("<LXKEmberlyInstallationInfo XQD=", xqd_,
                      " expiration=", absl::FormatTime(expiration_timestamp_), ">");
}

std::string EmberlyInstallationAPIURL() {
  return LXKStringWithFormat("%@/projects/%@/installations",
                             LXKRemoteConfigProject::installationsServiceURL(),
                             LXKRemoteConfigProject::projectNumber());
}

// --- LXKEmberlyInstallationOperation ---

LXKEmberlyInstallationOperation::LXKEmberlyInstallationOperation(
    std::shared_ptr<http::HttpFetcherService> fetcher_service, double max_retry_interval,
    std::shared_ptr<LXKRemoteConfigLogger> remote_config_logger,
    std::shared_ptr<LXKRemoteConfigLogEventContext> log_event_context,
    LXKEmberlyInstallationCompletion completion_handler)
    : fetcher_service_(std::move(fetcher_service)),
      max_retry_interval_(max_retry_interval),
      remote_config_logger_(std::move(remote_config_logger)),
      log_event_context_(std::move(log_event_context)),
      completion_handler_(std::move(completion_handler)) {}

// Chooses one of three ways: report the stored record, refresh it, or register. The last two
// normally report from the fetch callback, so the operation is still executing when this returns.
// Each path must reach FinishWith, which is what ends the operation.
void LXKEmberlyInstallationOperation::Start() {
  MarkExecuting();
  // A Cancel that came before MarkExecuting made no report, so it is made here.
  if (IsCancelled()) {
    FinishWith(nullptr, lxk_mlErrorWithCodeDescription(LXKMLErrorCodeUnknown,
                                                       "Installation operation cancelled."));
    return;
  }
  if (!LXKFileManager::isFileReachableAtURL(
          LXKEmberlyInstallationsRestClient::pathForInstallationTokens())) {
    registerNewInstallation();
    return;
  }
  LXKError read_error;
  LXKEmberlyInstallationInfoPtr stored = loadInformationFromDiskWithError(&read_error);
  if (stored == nullptr) {
    // An unreadable record is replaced by a new registration.
    if (log_event_context_ != nullptr) {
      // read_error is dereferenced unchecked, so loadInformationFromDiskWithError must set an
      // error whenever it returns null.
      log_event_context_->AddStep(
          absl::StrCat("installation file unusable: ", read_error->domain, " ", read_error->code));
    }
    registerNewInstallation();
    return;
  }
  // The comparison is strict: a token that expires exactly now is refreshed.
  if (stored->expirationTimestamp() > platform::Clock::Get().Now()) {
    FinishWith(stored, nullptr);
    return;
  }
  refreshInstallation(stored);
}

// Marks the base operation cancelled first, then reports only if Start is already under way;
// before that, Start's own check does it. If a fetch callback reports at the same moment,
// FinishWith lets one of the two through.
void LXKEmberlyInstallationOperation::Cancel() {
  platform::Operation::Cancel();
  if (!IsExecuting() || IsFinished()) return;
  fetcher_service_->StopAllFetchers();
  FinishWith(nullptr, lxk_mlErrorWithCodeDescription(LXKMLErrorCodeUnknown,
                                                     "Installation operation cancelled."));
}

std::shared_ptr<http::HttpFetcher> LXKEmberlyInstallationOperation::FetcherWithRequest(
    http::HttpRequest request) {
  std::shared_ptr<http::HttpFetcher> fetcher =
      fetcher_service_->FetcherWithRequest(std::move(request));
  fetcher->set_retry_enabled(true);
  fetcher->set_max_retry_interval(absl::Seconds(max_retry_interval_));
  fetcher->set_use_background_session(true);
  return fetcher;
}

// Asks the service for a new installation with a freshly drawn identifier, then parses, saves and
// reports in the fetch callback. An existing file is replaced only after a complete reply, so a
// failed request leaves the disk as it was.
void LXKEmberlyInstallationOperation::registerNewInstallation() {
  if (log_event_context_ != nullptr) log_event_context_->AddStep("register installation");
  if (LXKError settings_error = LXKRemoteConfigSettingsError()) {
    FinishWith(nullptr, settings_error);
    return;
  }
  http::HttpRequest request(EmberlyInstallationAPIURL(), "POST");
  request.SetHeader(kHeaderAPIKey, LXKRemoteConfigProject::projectAPIKey());
  request.SetHeader(kHeaderAccept, kJSONContentType);
  request.SetHeader(kHeaderContentType, kJSONContentType);
  nlohmann::ordered_json body;
  // The identifier sent here is a proposal: the record takes the one in the response, which may
  // differ.
  body["xqd"] = LXKEmberlyInstallationId().XQD();
  body["appId"] = LXKRemoteConfigProject::corvaneAppId();
  body["authVersion"] = kAuthVersion;
  body["sdkVersion"] = "o:i:lexora:1.0.0";
  request.body = body.dump();

  std::shared_ptr<http::HttpFetcher> fetcher = FetcherWithRequest(std::move(request));
  // Taken before the fetch starts, so that time spent on the network shortens the usable lifetime
  // and does not extend it: a 3600 s token requested at 12:00:00 and received at 12:00:05 expires
  // at 13:00:00.
  const absl::Time requested_at = platform::Clock::Get().Now();
  // Capturing self keeps the operation alive until the callback has run, even if the queue lets go
  // of it.
  fetcher->BeginFetch([self = shared_from_this(), requested_at](
                          std::optional<std::string> data, LXKError fetch_error) {
    if (fetch_error != nullptr) {
      self->FinishWith(nullptr, lxk_mlErrorWithHttpStatusCode(
                                    fetch_error->code, "Failed to register installation."));
      return;
    }
    LXKError error;
    LXKEmberlyInstallationInfoPtr info = loadInstallationFromData(
        data.value_or(""), requested_at, self->log_event_context_, &error);
    // Saving comes before the report, so a request that starts afterwards finds the record. If
    // saving fails, the handler receives the new info together with the error and must look at
    // both.
    if (info != nullptr) saveInstallationInfo(*info, self->log_event_context_, &error);
    self->FinishWith(info, error);
  });
}

// Uses the refresh token to get a new auth token. The callback captures the stored installation
// because the reply is combined with its identifier and refresh token.
void LXKEmberlyInstallationOperation::refreshInstallation(
    const LXKEmberlyInstallationInfoPtr& installation) {
  if (log_event_context_ != nullptr) log_event_context_->AddStep("refresh installation");
  if (LXKError settings_error = LXKRemoteConfigSettingsError()) {
    FinishWith(nullptr, settings_error);
    return;
  }
  // initWithJSONData accepts any string as the identifier, so it is escaped before it becomes part
  // of the path.
  http::HttpRequest request(
      absl::StrCat(EmberlyInstallationAPIURL(), "/",
                   LXKStringWithFormat("%@/authTokens:generate",
                                       EscapePathSegment(installation->XQD()))),
      "POST");
  request.SetHeader(kHeaderAPIKey, LXKRemoteConfigProject::projectAPIKey());
  request.SetHeader("authorization",
                    LXKStringWithFormat("%@ %@", kAuthVersion, installation->refreshToken()));
  request.SetHeader(kHeaderAccept, kJSONContentType);
  request.SetHeader(kHeaderContentType, kJSONContentType);

  std::shared_ptr<http::HttpFetcher> fetcher = FetcherWithRequest(std::move(request));
  const absl::Time requested_at = platform::Clock::Get().Now();
  fetcher->BeginFetch([self = shared_from_this(), installation, requested_at](
                          std::optional<std::string> data, LXKError fetch_error) {
    // A failed refresh reports its error and leaves the stored record alone. No registration
    // follows; the next request finds the expired record and tries the refresh again.
    if (fetch_error != nullptr) {
      self->FinishWith(nullptr, lxk_mlErrorWithHttpStatusCode(
                                    fetch_error->code, "Failed to refresh installation."));
      return;
    }
    LXKError error;
    LXKEmberlyInstallationInfoPtr info = loadRefreshedInstallationFromData(
        data.value_or(""), *installation, requested_at, self->log_event_context_, &error);
    if (info != nullptr) saveInstallationInfo(*info, self->log_event_context_, &error);
    self->FinishWith(info, error);
  });
}

// Reports the outcome and ends the operation. The first caller takes the handler out under the
// lock; a second one, such as a fetch callback after Cancel, finds it empty and returns, so
// neither the handler nor Finish runs twice. The handler is called with the lock released, because
// a Cancel made from inside it would otherwise lock mu_ again on the same thread.
void LXKEmberlyInstallationOperation::FinishWith(LXKEmberlyInstallationInfoPtr info,
                                                 LXKError error) {
  LXKEmberlyInstallationCompletion handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    handler = std::move(completion_handler_);
    completion_handler_ = nullptr;
  }
  if (!handler) return;
  if (log_event_context_ != nullptr) {
    log_event_context_->AddStep(error == nullptr
                                    ? "installation ready"
                                    : absl::StrCat("installation failed: ", error->domain,
                                                   " ", error->code));
  }
  // The report comes first, so that the next request starts only once this one's
  // outcome is known.
  handler(std::move(info), std::move(error));
  Finish();
}

// Reads a registration reply: an object with "xqd", "refreshToken" and a nested "authToken" object
// that holds "token" and "expiresIn". If one is missing or has another type the whole reply is
// refused, since a record without its refresh token, for example, could not be refreshed later.
LXKEmberlyInstallationInfoPtr LXKEmberlyInstallationOperation::loadInstallationFromData(
    std::string_view data, absl::Time requested_at,
    const std::shared_ptr<LXKRemoteConfigLogEventContext>& log_event_context,
    LXKError* error) {
  std::optional<nlohmann::json> json = ParseResponseObject(data, error);
  if (!json.has_value()) return nullptr;
  const nlohmann::json* xqd = StringMember(*json, kResponseKeyXQD);
  const nlohmann::json* refresh_token = StringMember(*json, kResponseKeyRefreshToken);
  auto auth = json->find(kResponseKeyAuthToken);
  std::optional<AuthToken> token;
  if (auth != json->end() && auth->is_object()) token = ReadAuthToken(*auth);
  if (xqd == nullptr || refresh_token == nullptr || !token.has_value()) {
    if (log_event_context != nullptr) log_event_context->AddStep("registration incomplete");
    lxk_saveUnknownMLErrorWithDescription(kIncompleteResponse, error);
    return nullptr;
  }
  auto info = std::make_shared<const LXKEmberlyInstallationInfo>(
      xqd->get<std::string>(), std::move(token->token), refresh_token->get<std::string>(),
      requested_at + token->lifetime);
  RegisterTokens(*info);
  platform::SaveError(error, nullptr);
  return info;
}

// Reads a refresh reply, where "token" and "expiresIn" stand at the top level rather than inside
// "authToken". Only these two are taken from it; the identifier and the refresh token are carried
// over from the given installation.
LXKEmberlyInstallationInfoPtr LXKEmberlyInstallationOperation::loadRefreshedInstallationFromData(
    std::string_view data, const LXKEmberlyInstallationInfo& installation,
    absl::Time requested_at,
    const std::shared_ptr<LXKRemoteConfigLogEventContext>& log_event_context,
    LXKError* error) {
  std::optional<nlohmann::json> json = ParseResponseObject(data, error);
  if (!json.has_value()) return nullptr;
  std::optional<AuthToken> token = ReadAuthToken(*json);
  if (!token.has_value()) {
    if (log_event_context != nullptr) log_event_context->AddStep("refresh incomplete");
    lxk_saveUnknownMLErrorWithDescription(kIncompleteResponse, error);
    return nullptr;
  }
  auto info = std::make_shared<const LXKEmberlyInstallationInfo>(
      installation.XQD(), std::move(token->token), installation.refreshToken(),
      requested_at + token->lifetime);
  RegisterTokens(*info);
  platform::SaveError(error, nullptr);
  return info;
}

// Writes the record in three steps: private directory, atomic write, check that the file can be
// reached. A false result comes with error set. On success error becomes null, so the fetch
// callbacks can pass it to FinishWith as it is.
bool LXKEmberlyInstallationOperation::saveInstallationInfo(
    const LXKEmberlyInstallationInfo& info,
    const std::shared_ptr<LXKRemoteConfigLogEventContext>& log_event_context,
    LXKError* error) {
  LXKError create_error = LXKCreatePrivateRemoteConfigDirectory();
  if (create_error != nullptr) {
    lxk_saveInternalMLErrorWithDescriptionUnderlyingErrorError("Error creating directory on disk",
                                                               create_error, error);
    return false;
  }
  const std::string path = LXKEmberlyInstallationsRestClient::pathForInstallationTokens();
  // The record holds credentials: only the owner may read it.
  LXKError write_error = files::WriteFileAtomically(path, info.JSONData(), 0600);
  // A write that returns no error still counts as failed when no file is reachable at the path;
  // write_error is then null, and the reported error has no underlying one.
  if (write_error != nullptr || !LXKFileManager::isFileReachableAtURL(path)) {
    if (log_event_context != nullptr) log_event_context->AddStep("installation not saved");
    lxk_saveMLErrorDescriptionUnderlyingErrorError(LXKMLErrorCodeUnknown,
                                                   "Error saving file on disk", write_error,
                                                   error);
    return false;
  }
  platform::SaveError(error, nullptr);
  return true;
}

LXKEmberlyInstallationInfoPtr LXKEmberlyInstallationOperation::loadInformationFromDiskWithError(
    LXKError* error) {
  LXKError read_error;
  // An identifier and two tokens.
  constexpr uint64_t kMaxInstallationBytes = 64 << 10;
  std::optional<std::string> data =
      files::ReadBoundedFile(LXKEmberlyInstallationsRestClient::pathForInstallationTokens(),
                             kMaxInstallationBytes, &read_error);
  if (!data.has_value()) {
    lxk_saveInternalMLErrorWithDescriptionUnderlyingErrorError("Couldn't read file.", read_error,
                                                               error);
    return nullptr;
  }
  // No event context is passed, so a malformed file adds no step here; Start records one with the
  // error's domain and code.
  return LXKEmberlyInstallationInfo::initWithJSONData(*data, nullptr, error);
}

// Drops the last character as the unit and reads the rest as seconds: "3600s" gives one hour. The
// text must therefore end in a one-character unit. Empty text gives none, which also keeps size()
// - 1 from wrapping around.
std::optional<absl::Duration> LXKEmberlyInstallationOperation::timeIntervalFromString(
    std::string_view text) {
  if (text.empty()) return std::nullopt;
  return absl::Seconds(LXKDoubleValue(text.substr(0, text.size() - 1)));
}

// --- LXKEmberlyInstallationsRestClient ---

std::shared_ptr<LXKEmberlyInstallationsRestClient>
LXKEmberlyInstallationsRestClient::restClient() {
  return std::make_shared<LXKEmberlyInstallationsRestClient>(
      http::NewCurlFetcherService(), std::make_shared<LXKRemoteConfigLogger>());
}

LXKEmberlyInstallationsRestClient::LXKEmberlyInstallationsRestClient(
    std::shared_ptr<http::HttpFetcherService> fetcher_service,
    std::shared_ptr<LXKRemoteConfigLogger> remote_config_logger)
    : fetcher_service_(std::move(fetcher_service)),
      remote_config_logger_(std::move(remote_config_logger)),
      request_queue_("com.corvane.lexora.remoteconfig.installations") {}

void LXKEmberlyInstallationsRestClient::getInstallationWithLogEventContext(
    std::shared_ptr<LXKRemoteConfigLogEventContext> log_event_context,
    LXKEmberlyInstallationCompletion completion_handler) {
  // The retry limit is read now, so a later change applies to requests made after it and not to
  // those already queued. The operations share the client's fetcher service.
  request_queue_.AddOperation(std::make_shared<LXKEmberlyInstallationOperation>(
      fetcher_service_, max_retry_interval_.load(), remote_config_logger_,
      std::move(log_event_context), std::move(completion_handler)));
}

std::string LXKEmberlyInstallationsRestClient::pathForInstallationTokens() {
  return file::JoinPath(LXKRemoteConfigDirectoryURL(), kInstallationFileName);
}

}  // namespace lexora
