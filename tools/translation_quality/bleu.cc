/*
 * Scores translations by the word n-grams they share with a reference. Add tokenises both lines
 * the same way, counts their n-grams order by order and adds clipped matches, totals and lengths
 * to running sums; Score turns those sums into one number. Nothing but the sums is kept, so pairs
 * can be added in any order and Score can be read between additions.
 */
#include "tools/translation_quality/bleu.h"

#include <algorithm>
#include <cmath>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"

namespace lexora::translation_quality {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The characters 13a always splits off: { to ~, [ to `, space to &, ( to +, : to @, /.
bool IsSplitPunctuation(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // The gaps between the ranges spare letters, digits, "'", ",", "-" and ".". Bytes from 0x80 up
  // lie past '~', so multi-byte UTF-8 characters are not torn apart.
  return (u >= '{' && u <= '~') || (u >= '[' && u <= '`') || (u >= ' ' && u <= '&') ||
         (u >= '(' && u <= '+') || (u >= ':' && u <= '@') || u == '/';
}

using Counts = absl::flat_hash_map<std::string, uint32_t>;

Counts NGrams(const std::vector<std::string>& tokens, size_t n) {
  Counts counts;
  // Written as i + n because tokens.size() - n would wrap round when the line has fewer than n
  // tokens; such a line gives an empty map.
  for (size_t i = 0; i + n <= tokens.size(); ++i) {
    ++counts[absl::StrJoin(tokens.begin() + static_cast<std::ptrdiff_t>(i),
                           tokens.begin() + static_cast<std::ptrdiff_t>(i + n), " ")];
  }
  return counts;
}

}  // namespace

std::vector<std::string> Bleu13aTokens(std::string_view line) {
  // One pass, and replaced text is not read again: "&amp;lt;" becomes "&lt;", which then splits
  // into "&", "lt" and ";". A hyphen at a line end goes together with the break, joining the two
  // halves of the word.
  const std::string text = absl::StrReplaceAll(
      absl::string_view(line.data(), line.size()),
      {{"<skipped>", ""}, {"-\n", ""}, {"\n", " "}, {"&quot;", "\""}, {"&amp;", "&"},
       {"&lt;", "<"}, {"&gt;", ">"}});
  std::string spaced;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Neighbours are read from text, not from spaced, so blanks already inserted cannot hide a
    // digit: "1,000" stays whole while "5." is split.
    const bool digit_before = i > 0 && IsDigit(text[i - 1]);
    const bool digit_after = i + 1 < text.size() && IsDigit(text[i + 1]);
    if (IsSplitPunctuation(c) || ((c == '.' || c == ',') && !(digit_before && digit_after)) ||
        (c == '-' && digit_before)) {
      spaced += ' ';
      spaced += c;
      spaced += ' ';
    } else {
      spaced += c;
    }
  }
  return absl::StrSplit(spaced, absl::ByAnyChar(" \t"), absl::SkipEmpty());
}

void Bleu::Add(std::string_view hypothesis, std::string_view reference) {
  const std::vector<std::string> hyp = Bleu13aTokens(hypothesis), ref = Bleu13aTokens(reference);
  hypothesis_length_ += hyp.size();
  reference_length_ += ref.size();
  for (size_t n = 1; n <= kOrder; ++n) {
    const Counts h = NGrams(hyp, n), r = NGrams(ref, n);
    for (const auto& [gram, count] : h) {
      const auto it = r.find(gram);
      // Clipping: a word used four times but found twice in the reference adds 2 matches against a
      // total of 4.
      if (it != r.end()) matches_[n - 1] += std::min(count, it->second);
      totals_[n - 1] += count;
    }
  }
}

double Bleu::Score() const {
  if (hypothesis_length_ == 0) return 0;
  double log_precision = 0;
  for (int n = 0; n < kOrder; ++n) {
    // Leaves before log(0). Matches never exceed totals, so getting past this also means the
    // divisor is not zero.
    if (matches_[n] == 0) return 0;
    log_precision += std::log(static_cast<double>(matches_[n]) / totals_[n]) / kOrder;
  }
  const double c = static_cast<double>(hypothesis_length_);
  const double r = static_cast<double>(reference_length_);
  // With 8 tokens against 10 this is 1 - 10/8 = -0.25, a factor of about 0.78; a longer
  // translation gets no factor here.
  const double brevity = c < r ? 1 - r / c : 0;
  return 100 * std::exp(log_precision + brevity);
}

}  // namespace lexora::translation_quality
