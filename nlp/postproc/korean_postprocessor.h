// The post-processor of Korean: translations come with particles and verb endings split
// from their words ("학교" "에서"); it rejoins them with a compiled-in list of endings and
// spaces punctuation and quotes. It replaces the whole base pipeline: no character
// mapping, casing or finishing happens for Korean.
//
// Thread safety: as BasePostProcessor.
#ifndef LEXORA_NLP_POSTPROC_KOREAN_POSTPROCESSOR_H_
#define LEXORA_NLP_POSTPROC_KOREAN_POSTPROCESSOR_H_

#include <set>
#include <string>
#include <string_view>

#include "nlp/postproc/base_postprocessor.h"

namespace nlp::legacy_postproc {

class KoreanPostProcessor : public BasePostProcessor {
 public:
  explicit KoreanPostProcessor(Language language);

  // SetSpace alone; returns OK.
  absl::Status PostProcess(const Language& language, std::string_view source,
                           bool is_partial_sentence, bool is_title_or_headline,
                           PreProcText* pptext) const override;
  void SetSpace(PreProcText* pptext) const override;
  void SetSpaceUnit(TextUnit* unit, int* single_quote_count,
                    int* double_quote_count) const override;

  bool IsEnding(std::string_view text) const { return endings_.contains(text); }
  size_t NumEndings() const { return endings_.size(); }

 private:
  std::set<std::string, std::less<>> endings_;
};

}  // namespace nlp::legacy_postproc

#endif  // LEXORA_NLP_POSTPROC_KOREAN_POSTPROCESSOR_H_
