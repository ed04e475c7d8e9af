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

// Every source span of at most max_source_words with a link, whose linked target words
// lie in a span of at most max_target_words that links to nothing outside the source
// span; the target span of several source words also grows over unlinked target words at
// its edges (a single word's does not). Each pair is
// (source words, target words), joined by single spaces.
std::vector<std::pair<std::string, std::string>> ExtractPhrasePairs(
    const std::vector<std::string>& source, const std::vector<std::string>& target,
    const Alignment& alignment, const ExtractionOptions& options);

struct ScoredPair {
  std::string source, target;
  size_t count = 0;
  double target_given_source = 0;  // count / the source phrase's count
  double source_given_target = 0;  // count / the target phrase's count
};

// Counts phrase pairs and scores them.
class PhraseCounts {
 public:
  void Add(const std::string& source, const std::string& target);
  // The pairs seen at least min_count times (single-word sources: at least once), at most
  // max_targets per source phrase (the likelier first), sorted by source, then likelihood.
  std::vector<ScoredPair> Score(size_t min_count, size_t max_targets) const;

 private:
  absl::flat_hash_map<std::string, absl::flat_hash_map<std::string, size_t>> pairs_;
  absl::flat_hash_map<std::string, size_t> target_counts_;
};

}  // namespace lexora::phrase_table

#endif  // LEXORA_TOOLS_PHRASE_TABLE_PHRASE_EXTRACTION_H_
