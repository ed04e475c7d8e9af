// Corpus BLEU with the "13a" tokenisation that machine-translation results are usually
// reported with: n-grams of orders 1 to 4 counted over the whole corpus, each clipped by
// its count in the reference, their precisions' geometric mean times the brevity penalty.
// Without smoothing: a corpus with no matching 4-gram scores 0.
#ifndef LEXORA_TOOLS_TRANSLATION_QUALITY_BLEU_H_
#define LEXORA_TOOLS_TRANSLATION_QUALITY_BLEU_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lexora::translation_quality {

// The 13a tokens of a line: the four entities "&quot;", "&amp;", "&lt;", "&gt;" decoded;
// ASCII punctuation other than "'", "-", "." and "," split off; "." and "," split off
// unless both neighbours are digits; "-" split off after a digit. Other characters stay.
std::vector<std::string> Bleu13aTokens(std::string_view line);

class Bleu {
 public:
  static constexpr int kOrder = 4;

  void Add(std::string_view hypothesis, std::string_view reference);
  // 0..100; 0 when nothing was added.
  double Score() const;

 private:
  std::array<uint64_t, kOrder> matches_{}, totals_{};
  uint64_t hypothesis_length_ = 0, reference_length_ = 0;
};

}  // namespace lexora::translation_quality

#endif  // LEXORA_TOOLS_TRANSLATION_QUALITY_BLEU_H_
