// Chooses a direction's decoder weights on a development set: a search over the
// language-model weight, the word-count weight and the reordering width, and the weights
// its phrase pairs' features are folded into their costs by, each candidate judged by the
// chrF of the development sentences translated through the whole engine.
#ifndef LEXORA_TOOLS_PACKAGE_BUILDER_TUNING_H_
#define LEXORA_TOOLS_PACKAGE_BUILDER_TUNING_H_

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "tools/merged_dict_writer/word_pairs.h"
#include "tools/package_builder/phrase_based.h"

namespace lexora::package_builder {

// How many candidates may be judged at once, by one search or by several that run side by
// side and share it. Each candidate judged holds a copy of its direction's pairs and a
// loaded package, so the count bounds memory as well as cores.
class CandidateSlots {
 public:
  // count < 1: as many as the cores this process may run on.
  explicit CandidateSlots(int count);
  CandidateSlots(const CandidateSlots&) = delete;
  CandidateSlots& operator=(const CandidateSlots&) = delete;

  int count() const { return count_; }
  // Waits for a free slot.
  void Acquire();
  void Release();

 private:
  const int count_;
  std::mutex mutex_;
  std::condition_variable freed_;
  int free_;
};

struct TuningInput {
  std::string from, to;
  std::vector<dict_writer::WordPair> pairs;  // from => to, phrases included
  // Pairs whose costs the features' weights change; without any, those weights are not
  // searched.
  std::vector<FeaturedPair> featured;
  std::string language_model;                // the target model image; may be empty
  std::string source_splitter;               // the source words' splitter model; may be empty
  std::string base_options;                  // "key=value,..." the candidates build on
  std::vector<std::string> dev_sources, dev_references;
  std::string work_dir;  // the candidate packages are written below it, then removed
  bool quiet = false;    // no progress on standard error
  // Bounds the candidates judged at once; null: one slot a core this process may run on.
  CandidateSlots* slots = nullptr;
};

struct TuningResult {
  // base_options with the chosen weights appended, the features' ones (TakePhraseWeights)
  // only when there were featured pairs
  std::string options;
  double chrf = 0;      // on the development set
  // Every candidate tried, "key=value,..." beside its chrF, in the order tried.
  std::vector<std::pair<std::string, double>> tried;
};

// Coordinate search: each of the weights in turn takes the value of its list that scores
// best with the others held (a wider jump only for a gain of 0.3 chrF), in rounds until a
// round changes nothing (three at most). The candidates of one weight are judged at once,
// then taken in the order of its list, so that the choice and the record are those of
// judging them one after another. INVALID_ARGUMENT for an empty or uneven
// development set or bad base options; a candidate package that does not load is an
// internal error.
absl::StatusOr<TuningResult> TuneDecoder(const TuningInput& input);

// The record a package keeps of a search, one line a candidate "chrF<TAB>options", the
// chosen one first.
std::string TuningRecord(const TuningResult& result);

}  // namespace lexora::package_builder

#endif  // LEXORA_TOOLS_PACKAGE_BUILDER_TUNING_H_
