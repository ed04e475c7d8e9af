// The word segmenter for unspaced text (Chinese, Japanese, Korean, Thai): a binary
// classifier over character boundaries. Each character becomes a one-character token, an
// embedding network decides for each whether a new word starts there, and the characters
// are glued into word tokens.
//
// Models come from segmentation model providers registered by name; SegmenterForTranslate
// uses the compiled-in one. A segmenter is configured once, in its constructor, and is
// immutable afterwards (an invalid one stays invalid); it does not own its provider, which
// must outlive it. Tokenize keeps its per-call state in locals and in per-character tables
// kept by each thread (up to a bound), so one segmenter may tokenise on several threads at
// once.
#ifndef LEXORA_NLP_PELK_COMPONENTS_SEGMENTATION_MOBILE_BINARY_SEGMENTER_H_
#define LEXORA_NLP_PELK_COMPONENTS_SEGMENTATION_MOBILE_BINARY_SEGMENTER_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nlp/pelk/components/common/mobile/sentence.pb.h"

namespace nlp_pelk::mobile {

class BinarySegmenterImpl;

class BinarySegmenter {
 public:
  // Builds on the provider registered under `provider_name`; every failure is an error
  // line and an invalid segmenter. With `reuse_computations` (the default) a call computes
  // the network once per distinct window of feature values; without, once per character,
  // which gives the same words and is kept to check that.
  explicit BinarySegmenter(const std::string& provider_name, bool reuse_computations = true);
  BinarySegmenter(const BinarySegmenter&) = delete;
  BinarySegmenter& operator=(const BinarySegmenter&) = delete;
  virtual ~BinarySegmenter();

  virtual bool is_valid() const;

  // Replaces what `tokens` holds by the word tokens of `text` in order (owned by the
  // caller; the token objects it held are reused for them or deleted, and `text` may view
  // one of them): word, and start and end as inclusive byte offsets into `text`. Break characters (white space, line and paragraph
  // separators) belong to no word; every other character lies in exactly one word. Bytes that are not well-formed UTF-8 are read as
  // '?' characters in place, so the words around them keep their offsets.
  // REQUIRES: tokens != nullptr.
  virtual void Tokenize(std::string_view text, std::vector<Token*>* tokens) const;

 private:
  std::unique_ptr<BinarySegmenterImpl> impl_;
};

// The segmenter on the compiled-in model "model-provider-from-static-data".
class SegmenterForTranslate : public BinarySegmenter {
 public:
  SegmenterForTranslate();
};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_SEGMENTATION_MOBILE_BINARY_SEGMENTER_H_
