// The Japanese romaniser, registered as "KestrunTranslitModel": the reverse converter turns
// a piece of text (kanji, kana, mixed) into its reading in hiragana over the data set in
// "model.data", and HiraganaToRomajiTranslitModel turns the reading into Latin letters with
// a table compiled into the program.
//
// Read-only after Load; concurrent calls are safe.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_KESTRUN_TRANSLIT_MODEL_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_KESTRUN_TRANSLIT_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "nlp/ambry/translit/api/translit_model.h"
#include "quorrel/device/mt/embedded/file_handle.h"

namespace i18n_kestrun {
class JapaneseReverseConverterImpl;
}  // namespace i18n_kestrun

namespace translit::api {

inline constexpr char kKestrunModelFileName[] = "model.data";

// Kana to Latin letters by longest match over the compiled-in table; other characters
// pass through unchanged. Stateless.
class HiraganaToRomajiTranslitModel {
 public:
  // Replaces `out` with the romanisation of `text`.
  void GetTransliteration(std::string_view text, std::string* out) const;
  // The byte length of the longest key that is a prefix of key[0, length), 0 when none;
  // `value` gets its value offset, or -1.
  static int LookupDoubleArray(const char* key, int length, int* value);
  // The byte length of a UTF-8 character by its first byte.
  static int OneCharLen(const char* p);
};

class KestrunTranslitModel : public TranslitModelInterface {
 public:
  KestrunTranslitModel(std::string_view language, const TranslitModelConfig& config,
                       std::string_view rapid_response, int32_t top_k, std::string_view service);
  ~KestrunTranslitModel() override;

  // The rapid-response rules, then the data set from the model path, or else from the
  // resource map's "model.data".
  absl::Status Load() override;
  // The romanised reading of the best segmentation; the text unchanged when it has none
  // or before a successful Load.
  std::string ApplyModel(std::string_view text) const override;

 private:
  absl::Status InitFromResourceMap();
  absl::Status InitFromDirectory();
  absl::Status BuildConverter(const char* data, size_t size);

  // The data set when it was read from a file or copied to be aligned; 32-bit words keep
  // it at a 4-byte aligned address.
  std::vector<uint32_t> model_bytes_;
  std::unique_ptr<i18n_kestrun::JapaneseReverseConverterImpl> reverse_converter_;
  std::unique_ptr<HiraganaToRomajiTranslitModel> hiragana_converter_;
  // Keeps the mapped bytes alive while the converter reads them in place.
  quorrel::device::mt::embedded::ModelFileMap kept_handles_;
};

}  // namespace translit::api

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_KESTRUN_TRANSLIT_MODEL_H_
