// Cuts tokens into the word pieces of a WordPiece vocabulary carried in the option string
// (base32 of a serialized nlp::WordPieceModelPB): tokenize mode replaces each token by its
// pieces, annotate mode records them, separated by spaces, as the token's surface.
//
// Configured once by Initialize, then read-only: one instance serves several threads.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_PREPROC_WPM_MOBILE_H_
#define LEXORA_NLP_PREPROC_INTERNAL_PREPROC_WPM_MOBILE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "nlp/preproc/internal/preproc_component.h"
#include "nlp/preproc/wpm/wpm_preprocessor.h"

namespace nlp {

class PreprocWordPieceModelMobile : public PreprocComponent {
 public:
  PreprocWordPieceModelMobile() { mode_ = PREPROC_ANNOTATE; }
  ~PreprocWordPieceModelMobile() override = default;

  absl::Status Initialize(std::string_view options) override;
  absl::Status Tokenize(const ExtendedPreprocOptions& options,
                        const std::vector<TokenizableSegment*>& segments) const override;
  absl::Status Annotate(const ExtendedPreprocOptions& options,
                        const std::vector<AnnotatableSegment*>& segments) const override;

 private:
  // The pieces of the space-separated words of `text`. A text without any piece (empty, or
  // blanks only) keeps itself as its one piece, so that no token is lost.
  std::vector<std::string> Pieces(const std::string& text) const;

  std::unique_ptr<WordPiecePreprocessor> wpm_;  // null: pass-through
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_PREPROC_WPM_MOBILE_H_
