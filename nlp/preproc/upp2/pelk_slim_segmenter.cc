#include "nlp/preproc/upp2/pelk_slim_segmenter.h"

#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "nlp/pelk/components/segmentation/mobile/binary_segmenter.h"

namespace nlp::universal_preprocessor {

PELKSlimSegmenter::PELKSlimSegmenter()
    : segmenter_(std::make_unique<nlp_pelk::mobile::SegmenterForTranslate>()) {
  if (!segmenter_->is_valid()) {
    LX_LOG(FATAL) << "Invalid segmenter: most likely, missing / corrupted model data; "
                  << "see earlier error logs";
  }
}

PELKSlimSegmenter::~PELKSlimSegmenter() = default;

void PELKSlimSegmenter::Segment(const std::string& text, std::vector<std::string>* words) const {
  LX_VLOG(2) << "Using PELK slim segmenter on text: " << text;
  LX_CHECK(words != nullptr) << "tokens != nullptr";
  words->clear();
  // The word segmenter reuses the token objects it is handed: a thread keeps them from
  // one call to the next, so that a text segmented run by run makes no token per word.
  struct KeptTokens {
    ~KeptTokens() {
      for (nlp_pelk::mobile::Token* token : tokens) delete token;
    }
    std::vector<nlp_pelk::mobile::Token*> tokens;
  };
  thread_local KeptTokens kept;
  segmenter_->Tokenize(text, &kept.tokens);
  for (const nlp_pelk::mobile::Token* token : kept.tokens) words->push_back(token->word());
  // A large text's tokens are not kept for the next call.
  constexpr size_t kMaxKeptTokens = 4096;
  if (kept.tokens.size() > kMaxKeptTokens) {
    for (size_t k = kept.tokens.size(); k > kMaxKeptTokens; --k) delete kept.tokens[k - 1];
    kept.tokens.resize(kMaxKeptTokens);
  }
  LX_VLOG(2) << absl::StrJoin(*words, " ");
}

namespace {

SegmenterInterface* SharedSlimSegmenter() { return Singleton<PELKSlimSegmenter>::get(); }

// The registry keeps the line of each registration as its metadata.
const SegmenterRegisterer kChinese("CHINESE_PELK_SLIM", "CHINESE_PELK_SLIM", __LINE__,
                                   &SharedSlimSegmenter);
const SegmenterRegisterer kJapanese("JAPANESE_PELK_SLIM", "JAPANESE_PELK_SLIM",
                                    __LINE__, &SharedSlimSegmenter);
const SegmenterRegisterer kKorean("KOREAN_PELK_SLIM", "KOREAN_PELK_SLIM", __LINE__,
                                  &SharedSlimSegmenter);
const SegmenterRegisterer kThai("THAI_PELK_SLIM", "THAI_PELK_SLIM", __LINE__,
                                &SharedSlimSegmenter);

}  // namespace
}  // namespace nlp::universal_preprocessor
