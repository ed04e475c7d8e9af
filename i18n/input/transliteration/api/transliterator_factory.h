// Loads the input-engine models of a TransliteratorFactoryConfig, one per (language pair,
// decoder type), and makes transliterators for a pair. One decoder wrapper per type
// serves every pair of that type. A model that cannot be loaded is dropped (its pair then
// lacks the type, and asking for it reports why); a type without a wrapper fails the
// whole factory.
//
// Lifetime: transliterators use their wrapper's enrolled data and must be destroyed
// before the factory. One thread at a time.
#ifndef LEXORA_I18N_INPUT_TRANSLITERATION_API_TRANSLITERATOR_FACTORY_H_
#define LEXORA_I18N_INPUT_TRANSLITERATION_API_TRANSLITERATOR_FACTORY_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/input/transliteration/api/content_provider_interface.h"
#include "i18n/input/transliteration/api/transliterator_interface.h"
#include "i18n/input/transliteration/proto/transliterator_config.pb.h"

namespace z18a_vuvir::transliteration {

class DecoderWrapperInterface;

class TransliteratorFactory {
 public:
  // Reads a binary TransliteratorFactoryConfig from the file; the models' files are on
  // disk.
  static absl::StatusOr<std::unique_ptr<TransliteratorFactory>> Create(
      std::string_view config_path);
  // The models' files come from `provider` (owned; may be null: files on disk).
  static absl::StatusOr<std::unique_ptr<TransliteratorFactory>> Create(
      const proto::TransliteratorFactoryConfig& config,
      std::unique_ptr<ContentProviderInterface> provider);

  ~TransliteratorFactory();

  // The transliterator of the first model loaded for the pair whose type is the wanted
  // one (any type for UNKNOWN). When there is none: NOT_FOUND, or, when every model of the
  // pair failed to load, the first failure's code; the message says why each failed.
  absl::StatusOr<std::unique_ptr<TransliteratorInterface>> CreateTransliterator(
      const proto::TransliteratorOptions& options);

 private:
  using LanguagePair = std::pair<std::string, std::string>;

  TransliteratorFactory();
  absl::Status LoadModels(const proto::TransliteratorFactoryConfig& config,
                          std::unique_ptr<ContentProviderInterface> provider);

  // Declared first, so destroyed last: the wrappers' enrolled data view its bytes.
  std::unique_ptr<ContentProviderInterface> content_provider_;
  std::map<proto::TransliteratorType, std::unique_ptr<DecoderWrapperInterface>> wrappers_;
  // The wrappers (not owned) that loaded a model of the pair, in load order.
  std::map<LanguagePair, std::vector<std::pair<proto::TransliteratorType, DecoderWrapperInterface*>>>
      pair_index_;
  // Why models of the pair were dropped, in load order.
  std::map<LanguagePair, std::vector<absl::Status>> load_failures_;
};

}  // namespace z18a_vuvir::transliteration

#endif  // LEXORA_I18N_INPUT_TRANSLITERATION_API_TRANSLITERATOR_FACTORY_H_
