// The transliteration configuration: for each transliteration tag (locale_tag.h), the
// engine method that transliterates it and the model store its files come from.
//
// The configurations are compiled in and read through the in-memory file system: one
// default file and one per service, "/memfile/nlp/ambry/translit/api/config/" + service
// + ".binarypb". A service's entries override the default ones of the same tag.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_CONFIG_READER_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_CONFIG_READER_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "nlp/ambry/translit/api/translit_config.pb.h"

namespace translit::api {

inline constexpr char kConfigPath[] = "/memfile/nlp/ambry/translit/api/config";
inline constexpr char kDefaultModelStore[] = "full";

// The engine registry name of each method but METHOD_UNSPECIFIED. Filled during static
// initialisation, never changed.
extern const std::map<MethodType, std::string>& kMethodTypeToEngineName;

// Filled once by Load, then only read; reads may come from several threads.
class ConfigReader {
 public:
  // Reads the default configuration and merges the service's on top of it. A service
  // without a file of its own gets the default configuration alone. Fails when the
  // default file cannot be read.
  absl::Status Load(std::string_view service);

  // The configured method of the tag, where 0 reads as METHOD_FST; METHOD_ICU for an
  // unconfigured romanization; else INVALID_ARGUMENT "Translit tag '<tag>' is not
  // configured.".
  absl::StatusOr<MethodType> GetMethodType(std::string_view language,
                                           std::string_view src_script,
                                           std::string_view tgt_script) const;

  // The tag's store, else the configuration's default store, else kDefaultModelStore.
  std::string GetModelStore(std::string_view language, std::string_view src_script,
                            std::string_view tgt_script) const;

  // The merged configuration, default entries first.
  const Config& config() const { return tables_->config; }

 private:
  struct Tables {
    Config config;
    // By transliteration tag, later entries winning; they point into `config`, which is
    // not changed once the tables are made.
    absl::flat_hash_map<std::string, const Entry*> entries;
  };
  // A service's tables, read once a process: every transliteration model and every check
  // of whether a language has one loads them, and the files are compiled in.
  static absl::StatusOr<std::shared_ptr<const Tables>> TablesOf(std::string_view service);

  std::shared_ptr<const Tables> tables_ = std::make_shared<const Tables>();
};

}  // namespace translit::api

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_CONFIG_READER_H_
