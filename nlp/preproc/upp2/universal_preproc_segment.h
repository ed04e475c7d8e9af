// The segment step ("pelk_segment"): cuts a token of a script written without spaces into
// words, each a fixed token, so that no later step splits them. The token's first
// character whose script is not Common decides (kana and Bopomofo count as Han, Greek and
// Cyrillic as Latin); the language of the request plays no part.
//
//   default             Thai, Hangul and Han tokens go to the slim word segmenter;
//   use_char_segmenter  Thai, Lao, Tibetan, Myanmar, Hangul, Khmer and Han tokens are cut
//                       into single characters, keeping runs of ASCII digits together.
//
// A word list that does not add up to the token (words dropped, or none at all) leaves the
// token unchanged.
#ifndef LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_SEGMENT_H_
#define LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_SEGMENT_H_

#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "nlp/preproc/upp2/pelk_slim_segmenter.h"
#include "nlp/preproc/upp2/universal_preproc_component.h"

namespace nlp::universal_preprocessor {

// The spec the engine makes the step from (its option keys other than use_char_segmenter
// are accepted and ignored).
inline constexpr char kUniversalPreprocPelkSlimSegmenter[] =
    "UniversalPreprocSegment/pelk_segment:chinese_segmenter=PELK_SLIM:"
    "japanese_segmenter=PELK_SLIM:korean_segmenter=PELK_SLIM:thai_segmenter=PELK_SLIM";

class UniversalPreprocSegment : public UniversalPreprocComponent {
 public:
  // Reads "use_char_segmenter" (a boolean; INVALID_ARGUMENT otherwise); other keys are
  // ignored with a warning. The shared slim segmenter is made when the first token of a
  // script it segments comes: its model takes a fifth of a language package's load to set
  // up, and most texts are of other scripts.
  absl::Status Initialize(std::string_view options) override;

  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;

  // The words of the slim segmenter, joined and made into tokens (appended).
  void ProcessWithPELKSegmenter(const std::string& text, std::vector<Token>* new_tokens) const;

  bool use_char_segmenter() const { return use_char_segmenter_; }

  // Replaces the word segmenter (which must outlive the step); tests put in a fake. Not to
  // be called while the step tokenises.
  void SetSegmenterForTesting(const SegmenterInterface* segmenter) { segmenter_ = segmenter; }

 private:
  // The slim segmenter, or the one put in for testing.
  const SegmenterInterface* Segmenter() const;

  bool use_char_segmenter_ = false;
  bool initialized_ = false;
  const SegmenterInterface* segmenter_ = nullptr;  // the one put in for testing
};

}  // namespace nlp::universal_preprocessor

#endif  // LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_SEGMENT_H_
