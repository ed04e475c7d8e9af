// A decoder wrapper serves every model of one decoder type in a transliterator factory:
// it enrols each model's data into its engine and later makes transliterators for a
// language pair. Wrappers are made by name from a registry; only the HMM decoder's is
// registered ("HmmDecoderWrapper"). The dual decoder's name is known, but no such decoder
// exists here, so a model of that type fails its factory.
#ifndef LEXORA_I18N_INPUT_TRANSLITERATION_INTERNAL_DECODER_WRAPPER_INTERFACE_H_
#define LEXORA_I18N_INPUT_TRANSLITERATION_INTERNAL_DECODER_WRAPPER_INTERFACE_H_

#include <memory>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/registry.h"
#include "i18n/input/transliteration/api/content_provider_interface.h"
#include "i18n/input/transliteration/api/transliterator_interface.h"
#include "i18n/input/transliteration/proto/transliterator_config.pb.h"

namespace z18a_vuvir::transliteration {

// Used by one thread at a time.
class DecoderWrapperInterface {
 public:
  virtual ~DecoderWrapperInterface() = default;

  // The registered wrapper of the config's decoder type, reading model files through
  // `provider` (may be null: files on disk; not owned, must outlive the wrapper).
  static absl::StatusOr<std::unique_ptr<DecoderWrapperInterface>> Create(
      const proto::TransliteratorConfig& config, const ContentProviderInterface* provider);

  // Enrols the model of one language pair; the status names the pair and what failed.
  virtual absl::Status AppendModel(const proto::TransliteratorConfig& config) = 0;
  // A transliterator over what was enrolled for the pair, or why there can be none.
  // REQUIRES: it is destroyed before this wrapper.
  virtual absl::StatusOr<std::unique_ptr<TransliteratorInterface>> CreateTransliterator(
      std::string_view source, std::string_view target) = 0;
};

inline constexpr char kHmmDecoderWrapperName[] = "HmmDecoderWrapper";

using DecoderWrapperRegistry =
    lexora::Registry<DecoderWrapperInterface, const ContentProviderInterface*>;

// The registered name of a type's wrapper; "" for a type without one.
std::string_view DecoderWrapperName(proto::TransliteratorType type);

}  // namespace z18a_vuvir::transliteration

#endif  // LEXORA_I18N_INPUT_TRANSLITERATION_INTERNAL_DECODER_WRAPPER_INTERFACE_H_
