#include "nlp/postproc/arabic_postprocessor.h"

#include <cstdint>

#include "unicode/utf8.h"

namespace nlp::legacy_postproc {

ArabicPostProcessor::ArabicPostProcessor(Language language)
    : BasePostProcessor(language),
      punctuation_{{",", "،"}, {";", "؛"}, {"?", "؟"}, {"%", "٪"}} {}

bool ArabicPostProcessor::Finish(PreProcText* pptext) const {
  DeNormalize(pptext);
  return true;
}

bool ArabicPostProcessor::DeNormalizeToken(std::string_view token, std::string* out) const {
  const size_t start = out->size();
  const auto* bytes = reinterpret_cast<const uint8_t*>(token.data());
  const int32_t length = static_cast<int32_t>(token.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t begin = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    const std::string_view character = token.substr(begin, i - begin);
    auto it = punctuation_.find(absl::string_view(character.data(), character.size()));
    if (it != punctuation_.end()) {
      out->append(it->second);
    } else {
      out->append(character);
    }
  }
  return std::string_view(*out).substr(start) != token;
}

void ArabicPostProcessor::DeNormalize(PreProcText* pptext) const {
  for (int u = 0; u < pptext->NUnits(); ++u) {
    TextUnit* unit = pptext->GetUnit(u);
    bool join_next = false;
    for (int i = 0; i < unit->NTokens(); ++i) {
      ::Token* token = unit->GetToken(i);
      std::string t = token->text;
      if (t != "@") {
        if (!t.empty() && t.front() == '@') {
          t.erase(0, 1);
          token->space_precedes = false;
        } else if (join_next) {
          token->space_precedes = false;
        }
        if (!t.empty() && t.back() == '@') {
          t.pop_back();
          join_next = true;
        } else {
          join_next = false;
        }
      }
      std::string out;
      DeNormalizeToken(t, &out);
      token->text = out;
      token->raw = out;
    }
  }
}

}  // namespace nlp::legacy_postproc
