#include "tools/phrase_table/phrase_extraction.h"

#include <algorithm>

#include "absl/strings/str_join.h"

namespace lexora::phrase_table {
namespace {

std::string Join(const std::vector<std::string>& words, size_t from, size_t to) {
  return absl::StrJoin(words.begin() + static_cast<std::ptrdiff_t>(from),
                       words.begin() + static_cast<std::ptrdiff_t>(to), " ");
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ExtractPhrasePairs(
    const std::vector<std::string>& source, const std::vector<std::string>& target,
    const Alignment& alignment, const ExtractionOptions& options) {
  std::vector<std::pair<std::string, std::string>> out;
  const int n = static_cast<int>(source.size());
  const int m = static_cast<int>(target.size());
  std::vector<int> target_links(m, 0);
  for (const auto& [s, t] : alignment) {
    if (s < 0 || s >= n || t < 0 || t >= m) continue;
    ++target_links[t];
  }
  const int max_s = static_cast<int>(options.max_source_words);
  const int max_t = static_cast<int>(options.max_target_words);
  for (int s1 = 0; s1 < n; ++s1) {
    for (int s2 = s1; s2 < n && s2 - s1 < max_s; ++s2) {
      int t1 = m, t2 = -1;
      for (const auto& [s, t] : alignment) {
        if (s >= s1 && s <= s2 && t >= 0 && t < m) {
          t1 = std::min(t1, t);
          t2 = std::max(t2, t);
        }
      }
      if (t2 < 0 || t2 - t1 >= max_t) continue;
      bool consistent = true;
      for (const auto& [s, t] : alignment) {
        if (t >= t1 && t <= t2 && (s < s1 || s > s2)) consistent = false;
      }
      if (!consistent) continue;
      // A single word takes only its own target words: the unlinked ones at their edges
      // belong as often to a neighbour ("closing" => "cerrar el" put stray articles into
      // sentences); phrases of several words keep them, in their context.
      if (s1 == s2) {
        out.emplace_back(source[s1], Join(target, t1, t2 + 1));
        continue;
      }
      for (int a = t1; a >= 0 && (a == t1 || target_links[a] == 0); --a) {
        for (int b = t2; b < m && (b == t2 || target_links[b] == 0); ++b) {
          if (b - a >= max_t) break;
          out.emplace_back(Join(source, s1, s2 + 1), Join(target, a, b + 1));
        }
        if (t2 - a + 1 >= max_t) break;
      }
    }
  }
  return out;
}

void PhraseCounts::Add(const std::string& source, const std::string& target) {
  ++pairs_[source][target];
  ++target_counts_[target];
}

std::vector<ScoredPair> PhraseCounts::Score(size_t min_count, size_t max_targets) const {
  std::vector<ScoredPair> out;
  for (const auto& [source, targets] : pairs_) {
    size_t total = 0;
    for (const auto& [target, count] : targets) total += count;
    const bool one_word = source.find(' ') == std::string::npos;
    std::vector<ScoredPair> kept;
    for (const auto& [target, count] : targets) {
      if (!one_word && count < min_count) continue;
      kept.push_back({source, target, count, static_cast<double>(count) / total,
                      static_cast<double>(count) / target_counts_.at(target)});
    }
    std::sort(kept.begin(), kept.end(), [](const ScoredPair& a, const ScoredPair& b) {
      if (a.count != b.count) return a.count > b.count;
      return a.target < b.target;
    });
    if (kept.size() > max_targets) kept.resize(max_targets);
    out.insert(out.end(), kept.begin(), kept.end());
  }
  std::sort(out.begin(), out.end(), [](const ScoredPair& a, const ScoredPair& b) {
    if (a.source != b.source) return a.source < b.source;
    if (a.count != b.count) return a.count > b.count;
    return a.target < b.target;
  });
  return out;
}

}  // namespace lexora::phrase_table
