// The post-processor of Arabic, Pashto, Persian, Sindhi and Urdu: the base pipeline, then
// tokens marked with "@" join their neighbour on that side (split-off clitics, prefixes
// and suffixes) and ASCII punctuation becomes Arabic punctuation, character by character.
//
// Thread safety: as BasePostProcessor.
#ifndef LEXORA_NLP_POSTPROC_ARABIC_POSTPROCESSOR_H_
#define LEXORA_NLP_POSTPROC_ARABIC_POSTPROCESSOR_H_

#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "nlp/postproc/base_postprocessor.h"

namespace nlp::legacy_postproc {

class ArabicPostProcessor : public BasePostProcessor {
 public:
  explicit ArabicPostProcessor(Language language);

  bool Finish(PreProcText* pptext) const override;
  void DeNormalize(PreProcText* pptext) const;
  // Appends `token` to *out with every character of the punctuation map replaced; whether
  // anything changed.
  bool DeNormalizeToken(std::string_view token, std::string* out) const;

 private:
  absl::flat_hash_map<std::string, std::string> punctuation_;
};

}  // namespace nlp::legacy_postproc

#endif  // LEXORA_NLP_POSTPROC_ARABIC_POSTPROCESSOR_H_
