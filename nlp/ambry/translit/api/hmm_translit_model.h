// The Korean and Chinese romaniser, registered as "HMMTranslitModel": the input engine
// decodes each piece of native-script text into a romanised candidate, whose syllables
// come separated by blanks and each ending in '_' ("an_ nyeong_"), and the model joins
// them into plain Latin text ("annyeong").
//
// The model's files are the package's "data_scheme.jpg" (the engine's data, optional)
// and "setting_scheme.jpg" (its settings, required), in the model directory or in the
// package's file map. The ".jpg" ending is part of the package's names; the files are
// binary messages.
//
// Read-only after Load; concurrent calls are safe (they take turns on the one engine).
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_HMM_TRANSLIT_MODEL_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_HMM_TRANSLIT_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "i18n/input/transliteration/api/content_provider_interface.h"
#include "i18n/input/transliteration/api/transliterator_factory.h"
#include "i18n/input/transliteration/api/transliterator_interface.h"
#include "nlp/ambry/translit/api/translit_model.h"
#include "quorrel/device/mt/embedded/file_handle.h"

namespace translit::api {

// Serves a package's files from its map of open file handles; the copy of the map keeps
// the handles, and so their bytes, alive.
class ContentProviderByFileHandle : public z18a_vuvir::transliteration::ContentProviderInterface {
 public:
  explicit ContentProviderByFileHandle(quorrel::device::mt::embedded::ModelFileMap files)
      : files_(std::move(files)) {}

  std::string_view GetContent(std::string_view name) const override;

 private:
  quorrel::device::mt::embedded::ModelFileMap files_;
};

// A romanised candidate as plain text: the blank-separated pieces joined, each without
// one trailing '_' (a piece that is only "_" stays).
std::string JoinRomanisedPieces(std::string_view candidate);

class HMMTranslitModel : public TranslitModelInterface {
 public:
  static constexpr char kHMMDataSchemeFileName[] = "data_scheme.jpg";
  static constexpr char kHMMSettingSchemeFileName[] = "setting_scheme.jpg";

  HMMTranslitModel(std::string_view language, const TranslitModelConfig& config,
                   std::string_view rapid_response, int32_t top_k, std::string_view service);
  ~HMMTranslitModel() override;

  // The rapid-response rules, then the engine for (language, "en") over the model's
  // files. Fails, naming the language and what could not be loaded, when there is no
  // engine.
  absl::Status Load() override;
  // The joined best candidate; the text unchanged when the engine has none or before a
  // successful Load.
  std::string ApplyModel(std::string_view text) const override;

 private:
  // Declared before the transliterator, so destroyed after it: its engine uses the
  // factory's enrolled data.
  std::unique_ptr<z18a_vuvir::transliteration::TransliteratorFactory> factory_;
  // The engine keeps the decoding state of the text it was given.
  mutable absl::Mutex mutex_;
  std::unique_ptr<z18a_vuvir::transliteration::TransliteratorInterface> transliterator_
      ABSL_GUARDED_BY(mutex_);
};

}  // namespace translit::api

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_HMM_TRANSLIT_MODEL_H_
