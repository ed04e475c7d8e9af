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
  std::vector<nlp_pelk::mobile::Token*> tokens;
  segmenter_->Tokenize(text, &tokens);
  for (nlp_pelk::mobile::Token* token : tokens) {
    words->push_back(token->word());
    delete token;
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
