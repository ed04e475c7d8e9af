/*
 * Scores translations by the character n-grams they share with a reference, which needs no word
 * splitting. Add decodes both texts to code points without whitespace, counts n-grams for each
 * order and adds to per-order sums of matches and n-grams. Score reads just these sums, so it can
 * be called between additions.
 */
#include "tools/translation_quality/chrf.h"

#include <algorithm>
#include <string>

#include "absl/container/flat_hash_map.h"

namespace lexora::translation_quality {
namespace {

// The characters of text without its whitespace; a byte outside well-formed UTF-8 is
// one character of its own (above the Unicode range, so that it matches only itself).
std::u32string Characters(std::string_view text) {
  std::u32string out;
  for (size_t at = 0; at < text.size();) {
    const auto b = static_cast<uint8_t>(text[at]);
    // The lead byte's top bits give the sequence length; 0 marks a byte that cannot start one. The
    // mask below then keeps the payload bits, for example 0x1F for two bytes and 0x0F for three.
    size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = length <= 1 ? b : b & (0x7F >> length);
    bool ok = length != 0 && at + length <= text.size();
    for (size_t k = 1; ok && k < length; ++k) {
      const auto c = static_cast<uint8_t>(text[at + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Steps over one byte, not the announced length, so the bytes after it are decoded afresh: C3
    // followed by "a" gives 0x1100C3 and then "a".
    if (!ok) {
      cp = 0x110000 + b;
      length = 1;
    }
    at += length;
    const bool space = cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 ||
                       cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                       cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    if (!space) out.push_back(cp);
  }
  return out;
}

// The keys are views into chars, so the string must outlive the map; Add holds both strings in
// locals for that long.
absl::flat_hash_map<std::u32string_view, uint32_t> Ngrams(const std::u32string& chars, int n) {
  absl::flat_hash_map<std::u32string_view, uint32_t> counts;
  const std::u32string_view view(chars);
  for (size_t i = 0; i + n <= chars.size(); ++i) ++counts[view.substr(i, n)];
  return counts;
}

}  // namespace

void ChrF::Add(std::string_view hypothesis, std::string_view reference) {
  const std::u32string hyp = Characters(hypothesis);
  const std::u32string ref = Characters(reference);
  for (int n = 1; n <= kOrder; ++n) {
    const auto hyp_counts = Ngrams(hyp, n);
    const auto ref_counts = Ngrams(ref, n);
    // The guard keeps the unsigned subtraction from wrapping for texts shorter than n. Four
    // characters hold 4 - 3 + 1 = 2 trigrams.
    if (hyp.size() >= static_cast<size_t>(n)) hypothesis_[n - 1] += hyp.size() - n + 1;
    if (ref.size() >= static_cast<size_t>(n)) reference_[n - 1] += ref.size() - n + 1;
    for (const auto& [gram, count] : hyp_counts) {
      const auto it = ref_counts.find(gram);
      if (it != ref_counts.end()) matches_[n - 1] += std::min(count, it->second);
    }
  }
}

double ChrF::Score(double beta) const {
  double precision = 0, recall = 0;
  int orders = 0;
  for (int n = 0; n < kOrder; ++n) {
    // Orders longer than every text carry no evidence either way.
    if (hypothesis_[n] == 0 || reference_[n] == 0) continue;
    precision += static_cast<double>(matches_[n]) / hypothesis_[n];
    recall += static_cast<double>(matches_[n]) / reference_[n];
    ++orders;
  }
  // Without a single match both sums are 0 and the formula below would divide 0 by 0.
  if (orders == 0 || precision + recall == 0) return 0;
  precision /= orders;
  recall /= orders;
  const double b2 = beta * beta;
  // With beta 2, precision 1 and recall 0.5 give 5 * 0.5 / 4.5, about 55.6; swapped, they give 5 *
  // 0.5 / 3, about 83.3.
  return 100 * (1 + b2) * precision * recall / (b2 * precision + recall);
}

}  // namespace lexora::translation_quality
