/*
 * Turns base64 text held in the remote configuration into rule files on disk, and hands the paths
 * of the files that exist to a dictionary load. A refresh first registers the bundled defaults and
 * starts a fetch, then goes through the kinds in a fixed order and removes, keeps or replaces the
 * file of each. The language pair built in the constructor is part of both file names and
 * configuration keys, which keeps the two directions of a language apart in their shared
 * directory. updateDictSpec looks at the disk rather than the configuration, so it belongs after a
 * refresh.
 */
#include "translator/lxk_translate_rapid_response.h"

#include <atomic>

#include "base/strings.h"
#include "model_download/lxk_file_manager.h"
#include "model_download/lxk_format.h"
#include "model_download/lxk_json.h"
#include "platform/bundle.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "translator/lxk_translate_model_loader.h"

namespace lexora {
namespace {

namespace files = platform::files;

// Both the refresh and updateDictSpec loop over this list, so a kind left out of it would be
// neither written nor named. The order matters to the refresh, which stops at the first failure.
constexpr LXKTranslateRapidResponseKind kAllKinds[] = {
    LXKTranslateRapidResponseKindNMT, LXKTranslateRapidResponseKindPBMT,
    LXKTranslateRapidResponseKindSTT};

// One switch for the whole process, shared by every instance and on by default. The local static
// is created at first use.
std::atomic<bool>& FetchingEnabled() {
  static std::atomic<bool> enabled{true};
  return enabled;
}

}  // namespace

// The pair uses the internal language code rather than the tag: "he" from English gives "en_iw". A
// null remote_config selects the shared instance.
LXKTranslateRapidResponse::LXKTranslateRapidResponse(const LXKTranslateLanguage& language,
                                                     bool to_english,
                                                     std::string model_dictionary_url,
                                                     std::shared_ptr<LXKRemoteConfig> remote_config)
    : model_dictionary_url_(std::move(model_dictionary_url)),
      language_pair_(LXKStringWithFormat(to_english ? "%@_en" : "en_%@",
                                         LXKTranslateInternalLanguageCodeForLanguage(language))),
      remote_config_(remote_config != nullptr ? std::move(remote_config)
                                              : LXKRemoteConfig::remoteConfig()) {}

std::shared_ptr<LXKTranslateRapidResponse> LXKTranslateRapidResponse::initWithLanguage(
    const LXKTranslateLanguage& language, bool to_english,
    const std::shared_ptr<LXKContext>& context) {
  return std::make_shared<LXKTranslateRapidResponse>(
      language, to_english, LXKTranslateModelLoader::modelDictionaryURLForLanguage(language, context));
}

std::string LXKTranslateRapidResponse::fileNameForKind(LXKTranslateRapidResponseKind kind) const {
  switch (kind) {
    case LXKTranslateRapidResponseKindNMT:
      return LXKStringWithFormat("nmt_rapid_response_%@.pb.bin", language_pair_);
    case LXKTranslateRapidResponseKindPBMT:
      return LXKStringWithFormat("fallback_to_pb_%@.pb.bin", language_pair_);
    case LXKTranslateRapidResponseKindSTT:
      return LXKStringWithFormat("stt_rapid_response_%@.pb.bin", language_pair_);
  }
  // Reached only by a value outside the three enumerators, such as a cast integer.
  return "";
}

// The key says "pbmt" where the file name says "fallback_to_pb", so one cannot be derived from the
// other by swapping a prefix.
std::string LXKTranslateRapidResponse::remoteConfigKeyForKind(
    LXKTranslateRapidResponseKind kind) const {
  switch (kind) {
    case LXKTranslateRapidResponseKindNMT:
      return LXKStringWithFormat("nl_translate_rapid_response_nmt_%@", language_pair_);
    case LXKTranslateRapidResponseKindPBMT:
      return LXKStringWithFormat("nl_translate_rapid_response_pbmt_%@", language_pair_);
    case LXKTranslateRapidResponseKindSTT:
      return LXKStringWithFormat("nl_translate_rapid_response_stt_%@", language_pair_);
  }
  return "";
}

std::string LXKTranslateRapidResponse::pathURLForKind(LXKTranslateRapidResponseKind kind) const {
  return file::JoinPath(model_dictionary_url_, fileNameForKind(kind));
}

void LXKTranslateRapidResponse::setRapidResponseFetchingEnabled(bool enabled) {
  FetchingEnabled().store(enabled);
}

// Reads and parses the resource again on each call; nothing is cached here.
std::optional<nlohmann::json> LXKTranslateRapidResponse::rapidResponseDefaults() {
  std::optional<std::string> path = platform::Bundle::Main().PathForResource(
      "generated_rapid_response_client_defaults", "json", "LexoraTranslate_resource.bundle");
  if (!path.has_value()) return std::nullopt;
  std::optional<std::string> data = files::ReadFile(*path, nullptr);
  if (!data.has_value()) return std::nullopt;
  return LXKParseJSON(*data, nullptr);
}

// An empty text is a meaningful value: once it is the active one, the next refresh deletes that
// kind's file.
void LXKTranslateRapidResponse::setConfigDefaultBase64ValuesWithNmt(const std::string& nmt,
                                                                    const std::string& pbmt,
                                                                    const std::string& stt) {
  RemoteConfig()->setDefaults({{remoteConfigKeyForKind(LXKTranslateRapidResponseKindNMT), nmt},
                               {remoteConfigKeyForKind(LXKTranslateRapidResponseKindPBMT), pbmt},
                               {remoteConfigKeyForKind(LXKTranslateRapidResponseKindSTT), stt}});
}

void LXKTranslateRapidResponse::fetchRapidResponse() {
  // With the switch off the bundled defaults are not registered either; a refresh then works from
  // whatever values are already active.
  if (!FetchingEnabled().load()) return;
  std::optional<nlohmann::json> defaults = rapidResponseDefaults();
  // Valid JSON that is not an object, such as an array, is skipped, and the fetch below still
  // starts.
  if (defaults.has_value() && defaults->is_object()) {
    // Configuration values are strings; an entry of another type has no value to offer.
    LXKConfigDictionary entries;
    for (const auto& [key, value] : defaults->items()) {
      if (value.is_string()) entries[key] = value.get<std::string>();
    }
    RemoteConfig()->setDefaults(entries);
  }
  // The run goes on in the background, so what it brings may reach the files only at a later
  // refresh. Setting the defaults first gives the current refresh values to write even on a first
  // start.
  RemoteConfig()->fetchAndActivate();
}

bool LXKTranslateRapidResponse::updateRapidResponseFileForKind(
    LXKTranslateRapidResponseKind kind) {
  const std::string value = RemoteConfig()->configValueForKey(remoteConfigKeyForKind(kind));
  const std::string path = pathURLForKind(kind);
  // An empty value means there are no rules of this kind. A file that is already gone counts as
  // success.
  if (value.empty()) return LXKFileManager::removeItemIfExistsAtURL(path, nullptr);
  std::optional<std::string> bytes = platform::Base64Decode(value);
  // Text that is not base64 leaves the earlier file as it was.
  if (!bytes.has_value()) return true;
  // The directory is created only once there are bytes to write, so empty or undecodable values do
  // not leave an empty dictionary directory behind.
  if (files::CreateDirectory(model_dictionary_url_, /*intermediates=*/true) != nullptr) {
    return false;
  }
  // Every start refreshes from the same values: a file that already holds them is not
  // written and synced again on the load's way, and a damaged one is still replaced.
  return files::WriteFileAtomicallyIfChanged(path, *bytes, 0644) == nullptr;
}

bool LXKTranslateRapidResponse::updateRapidResponseFiles() {
  fetchRapidResponse();
  for (LXKTranslateRapidResponseKind kind : kAllKinds) {
    // Kinds after the failing one keep their earlier files: if the NMT write fails, PBMT and STT
    // are not touched.
    if (!updateRapidResponseFileForKind(kind)) return false;
  }
  return true;
}

void LXKTranslateRapidResponse::updateDictSpec(
    translating::offline::service::DictSpec* dict_spec) const {
  for (LXKTranslateRapidResponseKind kind : kAllKinds) {
    const std::string path = pathURLForKind(kind);
    // The field of a missing file is left as it was, not cleared, so a DictSpec that already holds
    // a path keeps it.
    if (!LXKFileManager::isFileReachableAtURL(path)) continue;
    switch (kind) {
      case LXKTranslateRapidResponseKindNMT:
        dict_spec->set_nmt_rapid_response_rules_path(path);
        break;
      case LXKTranslateRapidResponseKindPBMT:
        dict_spec->set_fallback_to_pb_rules_path(path);
        break;
      case LXKTranslateRapidResponseKindSTT:
        dict_spec->set_stt_rapid_response_rules_path(path);
        break;
    }
  }
}

}  // namespace lexora
