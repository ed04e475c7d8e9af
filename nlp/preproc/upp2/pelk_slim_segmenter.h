// The word segmenter of the segment step: a thin wrapper around the text-analysis word
// segmenter for translation, whose model is compiled into the program. One shared instance
// serves the whole process (Singleton<PELKSlimSegmenter>::get()); it is also registered
// under "CHINESE_PELK_SLIM", "JAPANESE_PELK_SLIM", "KOREAN_PELK_SLIM" and
// "THAI_PELK_SLIM", each of which gives that shared instance (never a new object, and
// never the caller's to delete).
#ifndef LEXORA_NLP_PREPROC_UPP2_PELK_SLIM_SEGMENTER_H_
#define LEXORA_NLP_PREPROC_UPP2_PELK_SLIM_SEGMENTER_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nlp/ostrel/base/registerer.h"

namespace nlp_pelk::mobile {
class SegmenterForTranslate;
}  // namespace nlp_pelk::mobile

namespace nlp::universal_preprocessor {

class SegmenterInterface {
 public:
  virtual ~SegmenterInterface() = default;
  // Replaces *words by the words of `text`, in text order.
  virtual void Segment(const std::string& text, std::vector<std::string>* words) const = 0;
};

// Registry of functions that give a segmenter the caller does not own.
using SegmenterRegisterer = ostrel::base::Registerer<std::function<SegmenterInterface*()>>;

// The one instance of T, created on first request (safe against concurrent first
// requests) and never destroyed.
template <typename T>
class Singleton {
 public:
  static T* get() {
    static T* const instance = new T;
    return instance;
  }
};

class PELKSlimSegmenter : public SegmenterInterface {
 public:
  // Stops the process when the compiled-in model does not load: that is a defect of the
  // build, not of any input.
  PELKSlimSegmenter();
  ~PELKSlimSegmenter() override;

  // Thread-safe: the word segmenter keeps its per-call state on the caller's side.
  void Segment(const std::string& text, std::vector<std::string>* words) const override;

 private:
  std::unique_ptr<nlp_pelk::mobile::SegmenterForTranslate> segmenter_;
};

}  // namespace nlp::universal_preprocessor

#endif  // LEXORA_NLP_PREPROC_UPP2_PELK_SLIM_SEGMENTER_H_
