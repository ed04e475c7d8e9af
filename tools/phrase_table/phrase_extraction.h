// Phrase pairs consistent with a word alignment, and their translation probabilities by
// relative frequency.
#ifndef LEXORA_TOOLS_PHRASE_TABLE_PHRASE_EXTRACTION_H_
#define LEXORA_TOOLS_PHRASE_TABLE_PHRASE_EXTRACTION_H_

#include <cstddef>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "tools/phrase_table/word_alignment.h"

namespace lexora::phrase_table {

struct ExtractionOptions {
  size_t max_source_words = 3;
  size_t max_target_words = 5;
};

// Where a phrase pair lies in its sentence pair: source words [source_begin, source_end),
// target words [target_begin, target_end).
struct PhraseSpan {
  int source_begin, source_end, target_begin, target_end;
};

// Every source span of at most max_source_words with a link, whose linked target words
// lie in a span of at most max_target_words that links to nothing outside the source
// span; the target span of several source words also grows over unlinked target words at
// its edges (a single word's does not).
std::vector<PhraseSpan> ExtractPhraseSpans(int source_words, int target_words,
                                           const Alignment& alignment,
                                           const ExtractionOptions& options);

// ExtractPhraseSpans' pairs as (source words, target words), joined by single spaces.
std::vector<std::pair<std::string, std::string>> ExtractPhrasePairs(
    const std::vector<std::string>& source, const std::vector<std::string>& target,
    const Alignment& alignment, const ExtractionOptions& options);

// The word translation probabilities of a whole aligned text, w(t|s) = links(s, t) / links(s)
// and w(s|t) = links(s, t) / links(t), a word linked to nothing counted as linked to the
// empty word; and from them a phrase pair's lexical weights, which say how well its words
// translate each other whatever the pair's own count: a pair seen once or twice in
// software text ("see" => "consulte") has a high relative frequency by chance, but its
// words are poor translations of each other everywhere else.
class LexicalTable {
 public:
  void Add(const std::vector<std::string>& source, const std::vector<std::string>& target,
           const Alignment& alignment);

  struct Weights {
    double target_given_source = 0;  // lex(t|s)
    double source_given_target = 0;  // lex(s|t)
  };
  // lex(t|s) of the pair at `span` of a sentence pair Add was given: the product over its
  // target words of the mean w(t|s) over the source words each links (w(t|empty) for one
  // linked to none); lex(s|t) the same the other way. Each word's probability is at least
  // kFloor, so that one rare word does not outweigh the rest.
  Weights Of(const std::vector<std::string>& source, const std::vector<std::string>& target,
             const Alignment& alignment, const PhraseSpan& span) const;

  static constexpr double kFloor = 1e-4;

 private:
  // w(t|s) or w(s|t) of two ids (0 the empty word), at least kFloor.
  double Probability(uint32_t source, uint32_t target, bool target_given_source) const;

  Vocabulary source_words_, target_words_;
  absl::flat_hash_map<uint64_t, double> links_;  // (source id << 32 | target id)
  absl::flat_hash_map<uint32_t, double> source_totals_, target_totals_;
};

struct ScoredPair {
  std::string source, target;
  size_t count = 0;
  double target_given_source = 0;  // count / the source phrase's count
  double source_given_target = 0;  // count / the target phrase's count
  // The highest lexical weights of its occurrences (1 where Add was given none).
  double lexical_target_given_source = 1, lexical_source_given_target = 1;
};

// Counts phrase pairs and scores them.
class PhraseCounts {
 public:
  void Add(const std::string& source, const std::string& target,
           const LexicalTable::Weights& lexical = {1, 1});
  // The pairs seen at least min_count times (single-word sources: at least once), at most
  // max_targets per source phrase (the likelier first), sorted by source, then likelihood.
  std::vector<ScoredPair> Score(size_t min_count, size_t max_targets) const;

 private:
  struct Seen {
    size_t count = 0;
    // The best of the occurrences: a pair's words may be linked otherwise in a sentence
    // that joins it to a neighbour's word.
    float lexical_target_given_source = 0, lexical_source_given_target = 0;
  };
  absl::flat_hash_map<std::string, absl::flat_hash_map<std::string, Seen>> pairs_;
  absl::flat_hash_map<std::string, size_t> target_counts_;
};

}  // namespace lexora::phrase_table

#endif  // LEXORA_TOOLS_PHRASE_TABLE_PHRASE_EXTRACTION_H_
