/*
 * Builds the download description of a translation package from a profile table bundled with the
 * program. A request moves to a global queue, where the table is read, the profile is found by
 * model name and its fields are checked and turned into a primary URL, a fallback URL, a hash and
 * an optional size. The result or an error then goes to the caller's queue. The download hosts are
 * process-wide state behind a lock: either an explicit override or two environment variables.
 */
#include "translator/lxk_translate_model_info_retriever.h"

#include <cstdlib>
#include <limits>
#include <mutex>

#include "model_download/lxk_format.h"
#include "platform/bundle.h"
#include "platform/files.h"

namespace lexora {
namespace {

constexpr char kProfileResource[] = "profiles_r29";
constexpr char kFormatVersion[] = "v5";
constexpr char kUserAgent[] = "LexoraTranslate/1.0";

struct HostState {
  std::mutex mu;
  // Empty means no override is set, and the environment is consulted on every call.
  std::optional<LXKDownloadHosts> hosts;
};

HostState& GetHostState() {
  // Allocated once and never destroyed, so the mutex stays usable while other static objects are
  // being torn down at exit.
  static HostState* state = new HostState();
  return *state;
}

std::string WithTrailingSlash(std::string host) {
  // An empty host stays empty; adding a slash would turn the relative path that follows into an
  // absolute one.
  if (!host.empty() && host.back() != '/') host += '/';
  return host;
}

std::string Env(const char* name) {
  // getenv returns null for an unset variable, from which a std::string must not be built.
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The value must already be known to be a number, because get<double>() throws for other JSON
// types. An integer 7 gives "7", which ends up as "r7" in the URL path.
std::string RevisionText(const nlohmann::json& revision) {
  if (revision.is_number_integer()) return std::to_string(revision.get<int64_t>());
  if (revision.is_number_unsigned()) return std::to_string(revision.get<uint64_t>());
  return ShortestDoubleText(revision.get<double>());
}

}  // namespace

LXKDownloadHosts LXKTranslateModelInfoRetriever::downloadHosts() {
  HostState& state = GetHostState();
  std::lock_guard<std::mutex> lock(state.mu);
  LXKDownloadHosts hosts = state.hosts.value_or(
      LXKDownloadHosts{Env("LEXORA_EDGE_DOWNLOAD_HOST"), Env("LEXORA_ORIGIN_DOWNLOAD_HOST")});
  // The slashes are added to a copy, so the stored override keeps the form in which it was set.
  hosts.edge = WithTrailingSlash(hosts.edge);
  hosts.origin = WithTrailingSlash(hosts.origin);
  return hosts;
}

// Affects all retrievers from their next host lookup on; std::nullopt returns to the environment
// variables.
void LXKTranslateModelInfoRetriever::setDownloadHosts(std::optional<LXKDownloadHosts> hosts) {
  HostState& state = GetHostState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.hosts = std::move(hosts);
}

std::string LXKTranslateModelInfoRetriever::edgeDownloadURLFormat() {
  return downloadHosts().edge + "edgedl/translate/offline/%@/high/r%@/%@.zip";
}

std::string LXKTranslateModelInfoRetriever::originDownloadURLFormat() {
  return downloadHosts().origin + "translate/offline/%@/high/r%@/%@.zip";
}

std::string LXKTranslateModelInfoRetriever::downloadURLWithFormat(
    const std::string& format, const std::string& revision) const {
  // The arguments fill the placeholders by position, so their order must match both URL formats.
  // Revision "7" and model "de_en" give the origin path "translate/offline/v5/high/r7/de_en.zip".
  return LXKStringWithFormat(format, kFormatVersion, revision, translate_model_name_);
}

std::optional<nlohmann::json> LXKTranslateModelInfoRetriever::modelProfileFromJSON(
    const std::string& model_name) {
  auto path = platform::Bundle::Main().PathForResource(kProfileResource, "json",
                                                       kLXKTranslateResourceBundle);
  if (!path.has_value()) return std::nullopt;
  // The read error is not passed on: a missing resource, an unreadable file and an absent profile
  // all come back as std::nullopt, and the caller reports them with one message.
  LXKError error;
  auto contents = platform::files::ReadFile(*path, &error);
  if (!contents.has_value()) return std::nullopt;
  return modelProfileFromJSONText(*contents, model_name);
}

std::optional<nlohmann::json> LXKTranslateModelInfoRetriever::modelProfileFromJSONText(
    std::string_view table_text, const std::string& model_name) {
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // next check covers both bad syntax and a wrong top-level type.
  nlohmann::json table = nlohmann::json::parse(table_text, nullptr, /*allow_exceptions=*/false);
  if (!table.is_object()) return std::nullopt;
  auto packages = table.find("PKG_HIGH");
  if (packages == table.end() || !packages->is_object()) return std::nullopt;
  auto profile = packages->find(model_name);
  if (profile == packages->end() || !profile->is_object()) return std::nullopt;
  // Returned as a copy, since the parsed table ends with this call.
  return *profile;
}

// The model argument is ignored: the answer depends on the names held by this retriever. The
// callback queue must not be null when a completion is given.
void LXKTranslateModelInfoRetriever::retrieveModelInfoForRemoteModel(
    const std::shared_ptr<LXKRemoteModel>&,
    const std::shared_ptr<platform::DispatchQueue>& callback_queue,
    std::function<void(std::shared_ptr<LXKRemoteModelInfo>, LXKError)> completion) {
  if (!completion) return;
  // The pending work does not keep the retriever alive. If it is gone when the block starts, the
  // completion is never called. The object must be owned by a shared_ptr, or this pointer is empty
  // from the start.
  std::weak_ptr<LXKTranslateModelInfoRetriever> weak_self = weak_from_this();
  platform::DispatchQueue::Global(platform::kQosUserInitiated)->Async(
      [weak_self, callback_queue, completion] {
        auto self = weak_self.lock();
        if (self == nullptr) return;
        // Capturing by reference is enough here because the helper is used only within this block;
        // the inner block runs later and therefore holds copies.
        auto answer = [&](std::shared_ptr<LXKRemoteModelInfo> info, LXKError error) {
          callback_queue->Async([completion, info, error] { completion(info, error); });
        };
        const std::string& model = self->translate_model_name_;
        std::optional<nlohmann::json> profile = modelProfileFromJSON(model);
        if (!profile.has_value()) {
          answer(nullptr, lxk_internalMLErrorWithDescription(LXKStringWithFormat(
                              "Model profile was not found from JSON or JSON could not be "
                              "parsed for model %@.",
                              model)));
          return;
        }
        LXKError error;
        std::shared_ptr<LXKRemoteModelInfo> info = self->modelInfoFromProfile(*profile, &error);
        if (info == nullptr) {
          answer(nullptr, error);
          return;
        }
        answer(info, nullptr);
      });
}

// The revision and the hash are required, and lacking either gives null with an error; the size is
// optional and a bad one is merely left unset.
std::shared_ptr<LXKRemoteModelInfo> LXKTranslateModelInfoRetriever::modelInfoFromProfile(
    const nlohmann::json& profile, LXKError* error) const {
  const std::string& model = translate_model_name_;
  auto revision = profile.find("RV");
  if (revision == profile.end() || !revision->is_number()) {
    platform::SaveError(error, lxk_internalMLErrorWithDescription(LXKStringWithFormat(
                                   "Model revision was not found from JSON for model %@.", model)));
    return nullptr;
  }
  auto hash = profile.find("HASH");
  if (hash == profile.end() || !hash->is_string()) {
    platform::SaveError(error, lxk_internalMLErrorWithDescription(LXKStringWithFormat(
                                   "Model hash was not found from JSON for model %@.", model)));
    return nullptr;
  }
  // One text serves both URLs, so the fallback points to the same revision as the primary.
  const std::string revision_text = RevisionText(*revision);
  auto info = std::make_shared<LXKRemoteModelInfo>(
      remote_model_name_, downloadURLWithFormat(edgeDownloadURLFormat(), revision_text),
      hash->get<std::string>());
  info->setFallbackDownloadURL(downloadURLWithFormat(originDownloadURLFormat(), revision_text));
  // A size is a count of bytes: a negative number, or one beyond 64 bits (whose conversion
  // would be undefined), announces none.
  auto size = profile.find("SZ");
  if (size != profile.end()) {
    // Unsigned must be tested first, because is_number_integer() is also true for unsigned values.
    if (size->is_number_unsigned()) {
      const uint64_t bytes = size->get<uint64_t>();
      if (bytes <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        info->setSize(static_cast<int64_t>(bytes));
      }
    } else if (size->is_number_integer()) {
      if (size->get<int64_t>() >= 0) info->setSize(size->get<int64_t>());
    } else if (size->is_number_float()) {
      const double bytes = size->get<double>();
      // The bound lies just below 2^63, about 9.223e18, so the cast stays in range; it drops a
      // fraction, turning 10.5 into 10.
      if (bytes >= 0 && bytes < 9.2e18) info->setSize(static_cast<int64_t>(bytes));
    }
  }
  info->setRequestHeaders(std::map<std::string, std::string>{{"User-Agent", kUserAgent}});
  // Success stores a null error, so a caller's variable does not keep an earlier one.
  platform::SaveError(error, nullptr);
  return info;
}

}  // namespace lexora
