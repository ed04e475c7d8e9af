// Re-ranks candidate transliterations with a language model of the target script: each
// candidate is cut into word pieces by a SentencePiece model, the piece sequence is scored
// by a weighted transducer language model (tropical costs, input symbols = pieces, with
// "<UNK>" for pieces it lacks), and the new score is score * w_in + cost * w_lm.
//
// This header names no OpenFst or SentencePiece type.
//
// Thread safety: loaded once, then the rescoring operations are const and build their
// machines locally; concurrent use is as safe as the piece model's encoding (it is).
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_LM_RESCORER_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_LM_RESCORER_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace translit::api {

inline constexpr char kLmUnknownSymbol[] = "<UNK>";

class LMRescorer {
 public:
  LMRescorer();
  ~LMRescorer();
  LMRescorer(const LMRescorer&) = delete;
  LMRescorer& operator=(const LMRescorer&) = delete;

  // weights = (input-score weight, language-model weight). A failed load leaves the
  // rescorer unusable.
  absl::Status Load(const std::string& spm_file, const std::string& lm_file,
                    std::pair<float, float> weights);

  // The language-model cost of one text. INTERNAL "LM FST composition failed." when the
  // model accepts none of its piece sequences.
  // REQUIRES: a successful Load.
  absl::StatusOr<std::pair<std::string, float>> RescoreTransliteration(
      std::string_view text) const;

  // Every candidate rescored (a candidate that cannot be scored keeps its score), sorted
  // by ascending score; the order among equal scores is not defined.
  std::vector<std::pair<std::string, float>> RescoreTopKTransliterations(
      const std::vector<std::pair<std::string, float>>& candidates) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace translit::api

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_LM_RESCORER_H_
