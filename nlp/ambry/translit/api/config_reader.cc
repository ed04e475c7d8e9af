/*
 * Resolves a service name to a merged table of transliteration settings and answers lookups in it.
 * Load takes the tables from TablesOf, which parses the default file, merges a named service's
 * file over it and indexes the entries by tag. The result stays in a process-wide map, so readers
 * of one service share one unchanging copy. GetMethodType and GetModelStore build the same tag key
 * from their arguments and look it up there. A reader that has not been loaded holds empty tables,
 * so its lookups find no entry.
 */
#include "nlp/ambry/translit/api/config_reader.h"

#include "absl/strings/str_format.h"
#include "absl/synchronization/mutex.h"
#include "base/file.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "nlp/ambry/translit/api/locale_tag.h"
#include "nlp/ambry/translit/api/portable_init.h"

namespace translit::api {

const std::map<MethodType, std::string>& kMethodTypeToEngineName =
    *new std::map<MethodType, std::string>{
        {METHOD_FST, "FSTTranslitModel"},       {METHOD_ICU, "ICUTranslitModel"},
        {METHOD_HMM, "HMMTranslitModel"},       {METHOD_KESTRUN, "KestrunTranslitModel"},
        {METHOD_CACHE, "CacheTranslitModel"},   {METHOD_DELEGATE, "DelegateTranslitModel"},
    };

namespace {

absl::StatusOr<Config> ReadConfig(std::string_view name) {
  // The files appear under /memfile only once this initialisation has run, so it has to come
  // before the read.
  nlp_ambry::utils::PortableInitCorvane();
  const std::string path =
      lexora::file::JoinPath(kConfigPath, absl::StrFormat("%s.binarypb", lexora::AsAbsl(name)));
  Config config;
  LX_RETURN_IF_ERROR(lexora::file::GetBinaryProto(path, &config))
      << "Failed to read config binary proto from " << path;
  LX_LOG(INFO) << "Read the config for " << config.entry_size()
               << " input language-scripts from: " << path;
  return config;
}

}  // namespace

absl::StatusOr<std::shared_ptr<const ConfigReader::Tables>> ConfigReader::TablesOf(
    std::string_view service) {
  static absl::Mutex mutex(absl::kConstInit);
  static auto* const read =
      new absl::flat_hash_map<std::string, std::shared_ptr<const Tables>>();
  // Held while the files are read as well, so threads asking for the same service at once read it
  // a single time. A failure returns before the emplace below, so the next call tries again.
  absl::MutexLock lock(&mutex);
  if (const auto it = read->find(lexora::AsAbsl(service)); it != read->end()) return it->second;
  auto tables = std::make_shared<Tables>();
  LX_ASSIGN_OR_RETURN(tables->config, ReadConfig("default"));
  if (!service.empty() && service != "default") {
    // A service without a file of its own uses the default configuration alone.
    if (absl::StatusOr<Config> service_config = ReadConfig(service); service_config.ok()) {
      // Merging appends the service's entries after the default ones, and a default_store set by
      // the service replaces the earlier value.
      tables->config.MergeFrom(*service_config);
    }
  }
  for (const Entry& entry : tables->config.entry()) {
    // The last entry of a tag wins, which is how a service overrides the default: for
    // translate_ondevice, "ja" is first mapped to method 6 and then to method 4.
    tables->entries.insert_or_assign(
        LocaleTagInfo::TranslitTag(entry.src_tag(), "", entry.tgt_tag()), &entry);
  }
  read->emplace(std::string(service), tables);
  return tables;
}

absl::Status ConfigReader::Load(std::string_view service) {
  LX_ASSIGN_OR_RETURN(tables_, TablesOf(service));
  return absl::OkStatus();
}

absl::StatusOr<MethodType> ConfigReader::GetMethodType(std::string_view language,
                                                       std::string_view src_script,
                                                       std::string_view tgt_script) const {
  const std::string key = LocaleTagInfo::TranslitTag(language, src_script, tgt_script);
  if (auto it = tables_->entries.find(key); it != tables_->entries.end()) {
    MethodType method = it->second->method();
    return method == METHOD_UNSPECIFIED ? METHOD_FST : method;
  }
  // Asked only when the tag has no entry, so a configured method takes precedence over this
  // fallback.
  if (LocaleTagInfo::IsRomanize(language, src_script, tgt_script)) return METHOD_ICU;
  return absl::InvalidArgumentError(
      absl::StrFormat("Translit tag '%s' is not configured.", key));
}

std::string ConfigReader::GetModelStore(std::string_view language, std::string_view src_script,
                                        std::string_view tgt_script) const {
  const std::string key = LocaleTagInfo::TranslitTag(language, src_script, tgt_script);
  // An entry that names no store counts here as if it were absent, and the search goes on to the
  // default stores.
  if (auto it = tables_->entries.find(key);
      it != tables_->entries.end() && !it->second->store().empty()) {
    return it->second->store();
  }
  if (!tables_->config.default_store().empty()) return tables_->config.default_store();
  return kDefaultModelStore;
}

}  // namespace translit::api
