// chrF, the character n-gram F-score of translations against references: character
// n-grams of orders 1 to 6 (Unicode characters, whitespace removed), counted over the
// whole corpus; precision and recall per order, each averaged over the orders, then
// combined with recall weighted beta times as much as precision (beta = 2).
#ifndef LEXORA_TOOLS_TRANSLATION_QUALITY_CHRF_H_
#define LEXORA_TOOLS_TRANSLATION_QUALITY_CHRF_H_

#include <array>
#include <cstdint>
#include <string_view>

namespace lexora::translation_quality {

class ChrF {
 public:
  static constexpr int kOrder = 6;

  // Adds one translation and its reference (UTF-8; malformed bytes count as characters).
  void Add(std::string_view hypothesis, std::string_view reference);
  // The score, 0..100, of everything added; 0 when nothing was.
  double Score(double beta = 2.0) const;

 private:
  std::array<uint64_t, kOrder> hypothesis_{}, reference_{}, matches_{};
};

}  // namespace lexora::translation_quality

#endif  // LEXORA_TOOLS_TRANSLATION_QUALITY_CHRF_H_
