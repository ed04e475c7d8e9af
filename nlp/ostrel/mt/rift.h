// The reordering constraints of one sentence in the form the search consults them.
//
// Zones: every source word has a zone; zone 0 is the sentence start's alone, the words
// have zones 1, 2, ... increasing along the sentence, and the sentence end has the highest.
// The search finishes a zone before it starts the next and never goes back. Walls: for
// every word, the number of words after it that still belong to its rift group; phrases
// stay inside the group of their first word and forward jumps are bounded by the walls.
//
// The chart computes the per-position vectors (n + 2 entries for n words: the sentence
// start, each word, the sentence end); `rift` and `wall` point one entry into them, so
// they are indexed by word, from -1 (sentence start) to n (sentence end). The chart must
// outlive the Rift and must not be rebuilt while the Rift is bound to it.
//
// The decoder owns one Rift per search: Reset once per sentence, then Set before each
// hypothesis it expands. Belongs to one thread.
#ifndef LEXORA_NLP_OSTREL_MT_RIFT_H_
#define LEXORA_NLP_OSTREL_MT_RIFT_H_

#include <vector>

#include "nlp/ostrel/mt/coverage.h"

namespace ostrel_mt {

class Rift {
 public:
  // Binds the chart's vectors and rebuilds `size` and `stride`; `jump_width` becomes -1
  // and `remaining` is emptied. REQUIRES (check failures): equal lengths, at least 2
  // entries, and every zone above 0 one uninterrupted run.
  void Reset(const std::vector<int>& rift, const std::vector<int>& wall);

  // Binds a hypothesis: its coverage (one bit per word), its first uncovered word and the
  // last word of its most recent phrase; recomputes `remaining`. O(zones + words / 64), no
  // allocation once `remaining` has grown. REQUIRES: Reset; coverage no longer than the sentence.
  void Set(const Coverage& coverage, int first_gap, int last_covered);

  // Whether the search may continue at word `to` after a phrase that ended just before
  // word `from`: always when to == from; otherwise word `to` must lie in the zone of the
  // word before `from` or the next one, and a forward jump may pass at most the wall of
  // `from` plus one words. Constant time. REQUIRES: Reset; -1 < from, to <= n.
  bool IsValidJump(int from, int to) const;

  // The hypothesis bound by Set.
  const Coverage* coverage = nullptr;
  // rift[k]: zone of word k; wall[k]: wall of word k (k = -1 .. n).
  const int* rift = nullptr;
  const int* wall = nullptr;
  // size[z]: positions in zone z (size[0] = 0).
  std::vector<int> size;
  // first[z]: the word of zone z's first position (zones above 0 are runs; -1 for zone 0).
  std::vector<int> first;
  // Per chart position (entry k + 1 for word k): the following positions in the same zone
  // above 0; 0 for the last position of a zone and for zone 0.
  std::vector<int> stride;
  // After Set: per zone, the words not covered by the bound hypothesis.
  std::vector<int> remaining;
  int first_gap = 0;
  // The largest jump the search allows; set by the decoder after Reset.
  int jump_width = -1;
  int last_covered = 0;
};

}  // namespace ostrel_mt

#endif  // LEXORA_NLP_OSTREL_MT_RIFT_H_
