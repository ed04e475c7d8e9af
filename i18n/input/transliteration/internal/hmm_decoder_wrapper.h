// The HMM decoder's wrapper: one input-engine factory whose managers hold the enrolled
// data and settings of every HMM model of a transliterator factory, each pair's under the
// engine id "<source>-<target>" and the user "default_user_id". Model files come from the
// model directory or, when the transliterator factory has one, its content provider.
#ifndef LEXORA_I18N_INPUT_TRANSLITERATION_INTERNAL_HMM_DECODER_WRAPPER_H_
#define LEXORA_I18N_INPUT_TRANSLITERATION_INTERNAL_HMM_DECODER_WRAPPER_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_factory.h"
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_interface.h"
#include "i18n/input/transliteration/api/content_provider_interface.h"
#include "i18n/input/transliteration/api/transliterator_interface.h"
#include "i18n/input/transliteration/internal/decoder_wrapper_interface.h"

namespace z18a_vuvir::transliteration {

class HmmDecoderWrapper : public DecoderWrapperInterface {
 public:
  // `provider` may be null (files on disk); not owned.
  explicit HmmDecoderWrapper(const ContentProviderInterface* provider) : provider_(provider) {}

  // From the provider: the data scheme's entries, each over the provider's bytes (not
  // copied), then the setting scheme. From the directory: the data scheme, confined to
  // the directory, then the setting scheme. A missing data scheme is an empty one; a
  // setting scheme missing from the directory fails, while the provider's bytes for it
  // are enrolled whatever they are (none are an empty scheme). Then the pair's engine is
  // made once: a model it cannot decode without that does not load fails the model, with
  // the data id, the file and the reader's cause.
  absl::Status AppendModel(const proto::TransliteratorConfig& config) override;
  // The pair's engine; refused when a model it cannot decode without does not load.
  absl::StatusOr<std::unique_ptr<TransliteratorInterface>> CreateTransliterator(
      std::string_view source, std::string_view target) override;

  // What the models enrolled, for tests.
  engine::hmm::HmmEngineFactory& engine_factory() { return engine_factory_; }

 private:
  absl::Status EnrollDataSchemeFromProvider(const proto::HmmDecoderOptions& options);

  engine::hmm::HmmEngineFactory engine_factory_;
  const ContentProviderInterface* provider_;
};

// Decodes each text as one whole-string input and reads the candidates of all of it.
class HmmDecoderTransliterator : public TransliteratorInterface {
 public:
  explicit HmmDecoderTransliterator(std::unique_ptr<engine::hmm::HmmEngineInterface> engine)
      : engine_(std::move(engine)) {}

  std::string Transliterate(std::string_view text) override;
  std::vector<Result> Transliterate(std::string_view text, int n) override;

 private:
  // The number of candidates the text decodes to.
  int Decode(std::string_view text);

  std::unique_ptr<engine::hmm::HmmEngineInterface> engine_;
};

}  // namespace z18a_vuvir::transliteration

#endif  // LEXORA_I18N_INPUT_TRANSLITERATION_INTERNAL_HMM_DECODER_WRAPPER_H_
