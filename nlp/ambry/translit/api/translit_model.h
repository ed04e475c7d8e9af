// A transliteration engine: text of one language in, its Latin-script form out.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_TRANSLIT_MODEL_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_TRANSLIT_MODEL_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"

namespace translit::api {

class TranslitModel {
 public:
  virtual ~TranslitModel() = default;
  virtual absl::Status Load() = 0;
  virtual std::string GetTransliteration(std::string_view text) const = 0;
  virtual std::vector<std::pair<std::string, float>> GetTopKTransliterations(
      std::string_view text) const = 0;
  virtual std::string Info() const = 0;
};

// The base of every engine; an engine supplies ApplyModel for one piece of text.
class TranslitModelInterface : public TranslitModel {
 public:
  virtual std::string ApplyModel(std::string_view text) const = 0;
};

}  // namespace translit::api

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_TRANSLIT_MODEL_H_
