/*
 * Turns word-aligned sentence pairs into phrase pairs with scores. The extraction functions keep
 * no state and work on one sentence pair at a time. LexicalTable and PhraseCounts gather counts
 * over many calls and turn them into probabilities only when asked, so each should be given the
 * whole text before its results are read. A span from ExtractPhraseSpans can go to
 * LexicalTable::Of, and the weights that returns are in the form PhraseCounts::Add takes beside
 * the joined words.
 */
#include "tools/phrase_table/phrase_extraction.h"

#include <algorithm>
#include <cstdint>

#include "absl/strings/str_join.h"

namespace lexora::phrase_table {
namespace {

std::string Join(const std::vector<std::string>& words, size_t from, size_t to) {
  return absl::StrJoin(words.begin() + static_cast<std::ptrdiff_t>(from),
                       words.begin() + static_cast<std::ptrdiff_t>(to), " ");
}

// The source id is widened before the shift, since shifting a 32-bit value by 32 is undefined. The
// two ids fill separate halves, so different pairs never share a key.
uint64_t Key(uint32_t source, uint32_t target) { return (uint64_t{source} << 32) | target; }

}  // namespace

std::vector<PhraseSpan> ExtractPhraseSpans(int n, int m, const Alignment& alignment,
                                           const ExtractionOptions& options) {
  std::vector<PhraseSpan> out;
  std::vector<int> target_links(m, 0);
  for (const auto& [s, t] : alignment) {
    // Links outside the sentence are passed over, as they would index past target_links.
    if (s < 0 || s >= n || t < 0 || t >= m) continue;
    ++target_links[t];
  }
  const int max_s = static_cast<int>(options.max_source_words);
  const int max_t = static_cast<int>(options.max_target_words);
  for (int s1 = 0; s1 < n; ++s1) {
    for (int s2 = s1; s2 < n && s2 - s1 < max_s; ++s2) {
      // An empty range to start with: t2 stays -1 when no word of the source span has a link.
      int t1 = m, t2 = -1;
      for (const auto& [s, t] : alignment) {
        if (s >= s1 && s <= s2 && t >= 0 && t < m) {
          t1 = std::min(t1, t);
          t2 = std::max(t2, t);
        }
      }
      // The width is t2 - t1 + 1: with a limit of 5, targets 2 to 6 pass and 2 to 7 do not.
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
        out.push_back({s1, s1 + 1, t1, t2 + 1});
        continue;
      }
      // Both edges start at the linked range and move outwards until they meet a linked word. With
      // links 0-0 and 1-2 and four target words, source words 0 to 1 cover targets 0 to 2, and
      // unlinked word 3 adds a second span, [0, 4), after [0, 3).
      for (int a = t1; a >= 0 && (a == t1 || target_links[a] == 0); --a) {
        for (int b = t2; b < m && (b == t2 || target_links[b] == 0); ++b) {
          if (b - a >= max_t) break;
          out.push_back({s1, s2 + 1, a, b + 1});
        }
        // One more step left would be too wide even with b at t2.
        if (t2 - a + 1 >= max_t) break;
      }
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ExtractPhrasePairs(
    const std::vector<std::string>& source, const std::vector<std::string>& target,
    const Alignment& alignment, const ExtractionOptions& options) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const PhraseSpan& span : ExtractPhraseSpans(static_cast<int>(source.size()),
                                                   static_cast<int>(target.size()), alignment,
                                                   options)) {
    // Equal phrases at different places are not merged, so each occurrence gives its own entry.
    out.emplace_back(Join(source, span.source_begin, span.source_end),
                     Join(target, span.target_begin, span.target_end));
  }
  return out;
}

void LexicalTable::Add(const std::vector<std::string>& source,
                       const std::vector<std::string>& target, const Alignment& alignment) {
  const int n = static_cast<int>(source.size());
  const int m = static_cast<int>(target.size());
  std::vector<bool> source_linked(n), target_linked(m);
  // The totals count links, not word occurrences: a source word linked to two targets adds 2 to
  // its total, and each of them gets 1/2 from that sentence.
  const auto link = [&](uint32_t s, uint32_t t) {
    links_[Key(s, t)] += 1;
    source_totals_[s] += 1;
    target_totals_[t] += 1;
  };
  for (const auto& [s, t] : alignment) {
    if (s < 0 || s >= n || t < 0 || t >= m) continue;
    source_linked[s] = target_linked[t] = true;
    link(source_words_.Add(source[s]), target_words_.Add(target[t]));
  }
  // Id 0 is the empty word. Recording unlinked words under it keeps them in their own totals, so a
  // word often left unlinked has lower probabilities with its real partners.
  for (int s = 0; s < n; ++s) {
    if (!source_linked[s]) link(source_words_.Add(source[s]), 0);
  }
  for (int t = 0; t < m; ++t) {
    if (!target_linked[t]) link(0, target_words_.Add(target[t]));
  }
}

double LexicalTable::Probability(uint32_t source, uint32_t target,
                                 bool target_given_source) const {
  const auto it = links_.find(Key(source, target));
  const auto& totals = target_given_source ? source_totals_ : target_totals_;
  const auto total = totals.find(target_given_source ? source : target);
  // A pair never linked gets the floor instead of 0, which would wipe out the whole product in Of.
  if (it == links_.end() || total == totals.end()) return kFloor;
  return std::max(kFloor, it->second / total->second);
}

LexicalTable::Weights LexicalTable::Of(const std::vector<std::string>& source,
                                       const std::vector<std::string>& target,
                                       const Alignment& alignment, const PhraseSpan& span) const {
  const auto source_id = [&](int s) { return source_words_.Find(source[s]); };
  const auto target_id = [&](int t) { return target_words_.Find(target[t]); };
  // The product over one side's words of the mean probability of each given the words it
  // links inside the pair (given the empty word where it links none).
  const auto side = [&](bool of_target) {
    const int begin = of_target ? span.target_begin : span.source_begin;
    const int end = of_target ? span.target_end : span.source_end;
    double product = 1;
    for (int i = begin; i < end; ++i) {
      double sum = 0;
      int linked = 0;
      for (const auto& [s, t] : alignment) {
        const bool inside = of_target ? s >= span.source_begin && s < span.source_end
                                      : t >= span.target_begin && t < span.target_end;
        // Either way round, a link that passes has both ends inside the span, so the lookups stay
        // in range as long as the span lies within the sentences.
        if ((of_target ? t : s) != i || !inside) continue;
        sum += Probability(source_id(s), target_id(t), of_target);
        ++linked;
      }
      // A word with links of probability 0.5 and 0.1 contributes 0.3, so extra links do not raise
      // its factor by their number alone.
      product *= linked           ? sum / linked
                 : of_target      ? Probability(0, target_id(i), true)
                                  : Probability(source_id(i), 0, false);
    }
    return product;
  };
  return {side(true), side(false)};
}

void PhraseCounts::Add(const std::string& source, const std::string& target,
                       const LexicalTable::Weights& lexical) {
  Seen& seen = pairs_[source][target];
  ++seen.count;
  // The two maxima are taken separately and may come from different occurrences.
  seen.lexical_target_given_source = std::max(
      seen.lexical_target_given_source, static_cast<float>(lexical.target_given_source));
  seen.lexical_source_given_target = std::max(
      seen.lexical_source_given_target, static_cast<float>(lexical.source_given_target));
  ++target_counts_[target];
}

std::vector<ScoredPair> PhraseCounts::Score(size_t min_count, size_t max_targets) const {
  std::vector<ScoredPair> out;
  for (const auto& [source, targets] : pairs_) {
    // The total includes targets dropped below, so the probabilities kept may sum to less than 1:
    // counts 5, 3, 1 and 1 with min_count 2 leave 0.5 and 0.3.
    size_t total = 0;
    for (const auto& [target, seen] : targets) total += seen.count;
    // Relies on phrases being joined by spaces, as ExtractPhrasePairs does.
    const bool one_word = source.find(' ') == std::string::npos;
    std::vector<ScoredPair> kept;
    for (const auto& [target, seen] : targets) {
      if (!one_word && seen.count < min_count) continue;
      kept.push_back({source, target, seen.count, static_cast<double>(seen.count) / total,
                      static_cast<double>(seen.count) / target_counts_.at(target),
                      seen.lexical_target_given_source, seen.lexical_source_given_target});
    }
    // Hash map order is unspecified; breaking ties by target makes the cut to max_targets
    // repeatable.
    std::sort(kept.begin(), kept.end(), [](const ScoredPair& a, const ScoredPair& b) {
      if (a.count != b.count) return a.count > b.count;
      return a.target < b.target;
    });
    if (kept.size() > max_targets) kept.resize(max_targets);
    out.insert(out.end(), kept.begin(), kept.end());
  }
  // Sources were also visited in hash order, so the whole list needs sorting for a stable result.
  std::sort(out.begin(), out.end(), [](const ScoredPair& a, const ScoredPair& b) {
    if (a.source != b.source) return a.source < b.source;
    if (a.count != b.count) return a.count > b.count;
    return a.target < b.target;
  });
  return out;
}

}  // namespace lexora::phrase_table
