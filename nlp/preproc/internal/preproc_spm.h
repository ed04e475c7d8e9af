// Cuts tokens into the sub-word pieces of a SentencePiece model: tokenize mode replaces the
// tokens by their pieces (with byte ranges into the joined text), annotate mode records
// each token's pieces, separated by spaces, as its surface. The model is a file of the
// package (option "model") or travels in the option string in base32
// ("serialized_model"). Outside inference mode a unigram model can sample its
// segmentation, and a BPE model can drop merges, to augment training data.
//
// Configured once by Initialize, then read-only: one instance serves several threads.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_PREPROC_SPM_H_
#define LEXORA_NLP_PREPROC_INTERNAL_PREPROC_SPM_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "nlp/preproc/internal/preproc_component.h"
#include "nlp/spm/spm_isolation.h"

namespace nlp {

class PreprocSentencePieceModel : public PreprocComponent {
 public:
  PreprocSentencePieceModel() { mode_ = PREPROC_ANNOTATE; }
  ~PreprocSentencePieceModel() override = default;

  absl::Status Initialize(std::string_view options) override;
  absl::Status Tokenize(const ExtendedPreprocOptions& options,
                        const std::vector<TokenizableSegment*>& segments) const override;
  absl::Status Annotate(const ExtendedPreprocOptions& options,
                        const std::vector<AnnotatableSegment*>& segments) const override;

  // Encodes the texts joined by single spaces and hands each piece to the text it ends in;
  // *result receives the pieces with their byte ranges in the joined text.
  static absl::StatusOr<std::vector<std::vector<std::string>>> GenerateAlignedSPM(
      const std::vector<std::string>& texts, const lexora::spm::Processor& processor,
      float alpha, int l, std::vector<lexora::spm::Piece>* result);

  bool has_processor() const { return processor_ != nullptr; }
  float regularization_alpha() const { return regularization_alpha_; }
  int regularization_l() const { return regularization_l_; }

 private:
  // The strict-mode and pass-through rule shared by both phases: true to go on.
  absl::StatusOr<bool> Ready(const ExtendedPreprocOptions& options) const;
  void SamplingParameters(const ExtendedPreprocOptions& options, float* alpha, int* l) const;

  std::unique_ptr<lexora::spm::Processor> processor_;  // null: pass-through
  std::string model_source_;
  float bpe_dropout_ = 0;
  float regularization_alpha_ = 0;
  int regularization_l_ = 1;
  bool strict_ = false;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_PREPROC_SPM_H_
