// The phrase-based stack decoder.
//
// DynPro holds everything the search needs besides the stacks: a copy of the decoder
// specification, the feature functions created from it, the configuration selected for
// the sentence, the reordering constraints, the jump width and the future-cost table. It
// scores one step (ApplyFeatures), expands one recombination point by every admissible
// phrase option (Expand), rescores and prunes stacks and completes hypotheses. Decoder
// adds the stacks and the loop: per sentence Reset with the chart, Decode, Traceback.
//
// Stacks are keyed by the number of covered words and processed in increasing order; a
// stack maps each coverage to its state map, state key -> recombination point. Both maps
// are ordered, so every walk, and with it the choice among equal scores, is the same in
// every process and on every thread.
//
// A sentence the search cannot translate is passed through: when some word is covered by
// no phrase option, when every path was pruned, or when the sentence is longer than
// kMaxWords, Traceback returns every source word as its own phrase. The jump width is
// capped at kMaxJumpWidth, so every phrase ends within that many words of the first
// uncovered one.
//
// Ownership and threads: a decoder owns its feature functions and all search state; the
// chart must outlive the sentence's search and traceback. One decoder serves one thread
// at a time; decoders on different threads share nothing but read-only models their
// features point to.
#ifndef LEXORA_NLP_OSTREL_MT_DECODER_H_
#define LEXORA_NLP_OSTREL_MT_DECODER_H_

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "nlp/ostrel/base/search_pool.h"
#include "nlp/ostrel/base/timer.h"
#include "nlp/ostrel/mt/coverage.h"
#include "nlp/ostrel/mt/decoder_spec.h"
#include "nlp/ostrel/mt/decoder_spec.pb.h"
#include "nlp/ostrel/mt/feature_function.h"
#include "nlp/ostrel/mt/restcost.h"
#include "nlp/ostrel/mt/rift.h"
#include "nlp/ostrel/mt/trans_hyp.h"
#include "nlp/ostrel/nlp/census.h"

namespace ostrel_mt {

class Chart;
class ChartEdge;
class MT_Graph;

class DynPro {
 public:
  // One active feature of the selected configuration.
  struct FFPair {
    FeatureFunction* ptr = nullptr;  // owned by features_
    std::vector<float> weights;      // one per value
    int32_t num_states = 0;
    int32_t value_size = 0;
    int32_t category = 0;  // 0: scores the new edge; 1: the pair (previous, new edge)
    bool batch = false;
  };

  // State key -> recombination point.
  using StateMap =
      std::map<uint64_t, std::shared_ptr<BackPtr>, std::less<uint64_t>,
               ostrel_base::PoolAllocator<std::pair<const uint64_t, std::shared_ptr<BackPtr>>>>;
  // Coverage -> its states.
  using Stack = std::map<Coverage, StateMap, std::less<Coverage>,
                         ostrel_base::PoolAllocator<std::pair<const Coverage, StateMap>>>;
  // Covered words -> stack.
  using Stacks = std::map<int, Stack>;
  // A min-heap of scores per cardinality: its top is the lowest kept score.
  using Queue = std::priority_queue<float, std::vector<float>, std::greater<float>>;
  using Queues = std::vector<Queue>;

  // Creates one feature function per FFSpec_FF entry through the registry (a later entry
  // of the same name replaces an earlier one) and keys the configurations by label. A
  // negative jump width, an empty beam or two labels of one configuration stop the
  // program: the specification is written by the program itself.
  explicit DynPro(const DecoderSpec& spec);
  virtual ~DynPro() = default;
  DynPro(const DynPro&) = delete;
  DynPro& operator=(const DynPro&) = delete;

  // Prepares the sentence of chart_: selects its configuration, binds the constraints,
  // chooses the jump width, activates the features in the configuration's order, writes
  // their initial states into the new first hypothesis and builds the future-cost table.
  // REQUIRES: chart_ and census_ set; the chart's features match the configuration's.
  void Reset(std::shared_ptr<TransHyp>* initial);

  // Adds the step's weighted scores of the features that `mode` asks to `hyp`'s score and
  // its values to hyp's values; the features write hyp's states from prev's.
  void ApplyFeatures(FFSpec_Mode mode, const TransHyp* prev, TransHyp* hyp) const;

  // Expands the best hypothesis of `backptr` (of `cardinality` covered words, coverage
  // `coverage`) by every admissible option into `stacks`; returns the number recombined.
  // When drops() holds, a hypothesis scoring below the stack's cardinality beam of points
  // already made stays out of the stacks (see Restore). REQUIRES: the constraints bound to
  // this entry (Rift::Set).
  int Expand(int cardinality, const Coverage& coverage,
             const std::shared_ptr<BackPtr>& backptr, Stacks* stacks, Queues* queues) const;
  // Before the rescoring pass over the stack of `cardinality` words: the hypotheses Expand
  // left out of it could change the pass's choice only among points tied at the edge of
  // the cardinality beam, by their place in its ranking heaps, so only then are they
  // made after all and recombined into `stacks`. Forgets them either way.
  void Restore(int cardinality, Stacks* stacks) const;
  // Starts a new round of expansions: the hypotheses left out so far are forgotten.
  void NextRound() const;

  // Appends `hyp` to the point in `slot` (made when empty), keeping the better of front
  // and back in front; with single-best decoding and `only_best`, keeps only the front.
  void Recombine(std::shared_ptr<TransHyp> hyp, const Coverage& coverage, int cardinality,
                 bool only_best, std::shared_ptr<BackPtr>* slot) const;

  // The rescoring pass over `target` (of `target_cardinality` words) after the stack of
  // `current` words was expanded: batch scores for the new hypotheses, re-keying with
  // single-best recombination, and beam and cardinality thresholds; `threshold` receives
  // the coverage threshold in pruning mode 2 and above.
  void Expand(int current, Stack* target, int target_cardinality, float* threshold) const;
  // Removes the entries below `threshold` and the worst beyond the coverage beam.
  int PruneCoverage(float threshold, StateMap* states) const;
  // Keeps the best entries of `target` within the cardinality beam and drops emptied
  // coverages; when target is `next`, takes the future cost out of its scores.
  int PruneCardinality(const Stack* next, Stack* target) const;
  // Cube pruning of `next` alone, for pruning mode 3 and above.
  int PruneCube(Stack* next, int next_cardinality, const Queues& queues, bool* exception) const;
  // Appends the sentence end to the best hypothesis of every entry of `states` into
  // `final_point`; with single-best decoding keeps only the best completion.
  void Finalize(StateMap* states, BackPtr* final_point) const;

  // The future-cost share of a hypothesis with this coverage (its stack's estimate).
  float FutureCost(const Coverage& coverage, const TransHyp& hyp) const;
  uint64_t Key(const TransHyp& hyp) const;

  // Whether hypotheses that cannot outlive the pruning of their stack are left out of it:
  // with single-best decoding, pruning mode 0, no beam width, no batch scores and a
  // coverage beam at least as wide as the cardinality beam, a hypothesis below the
  // cardinality-th best point of its stack is pruned whatever else the stack receives.
  bool drops() const { return drops_ && !states_repaired_; }

  const std::vector<FFPair>& ffs() const { return ffs_; }
  const DecoderSpec_Config* config() const { return config_; }
  int leap() const { return leap_; }
  const RestCost& rest_cost() const { return rest_cost_; }
  const std::vector<std::pair<int, int>>& exposed_runs() const { return exposed_runs_; }
  int total_values() const { return total_values_; }
  int total_states() const { return total_states_; }

  // Words a sentence may have: positions and phrase lengths travel as 16-bit numbers.
  static constexpr int kMaxWords = 32767;
  // Largest jump width the search uses: coverage windows beyond the first uncovered word
  // are 32 positions wide.
  static constexpr int kMaxJumpWidth = 32;

 protected:
  DecoderConfigs configs_;
  const DecoderSpec_Config* config_ = nullptr;
  ostrel_nlp::Census* census_ = nullptr;
  ostrel_nlp::Census own_census_;
  const Chart* chart_ = nullptr;
  int32_t total_values_ = 0;
  int32_t total_states_ = 0;
  int32_t num_words_ = 0;
  std::map<std::string, std::unique_ptr<FeatureFunction>> features_;
  std::vector<FFPair> ffs_;
  RestCost rest_cost_;
  Rift constraints_;
  std::vector<std::pair<int, int>> exposed_runs_;
  ostrel_base::Timer timer_;
  int32_t leap_ = 0;
  // One feature's scores of one step, as large as the largest feature needs.
  mutable std::vector<float> scores_;
  // Whether a feature has repaired states during this sentence's search (Exception):
  // the rescoring pass then recomputes every key.
  bool states_repaired_ = false;
  bool drops_ = false;

 private:
  // Per stack, the best scores of its points in this round of expansions, as a min-heap of
  // at most beamsize_cardinality; a point counts with its score when made, so the floor
  // it gives can only be lower than the stack's at its pass.
  struct Floor {
    int round = -1;
    std::vector<float> scores;
    int dropped = 0;
  };
  // A hypothesis Expand left out: the option that would have extended the best of
  // sources_[source], into the stack of `cardinality` words.
  struct Dropped {
    int cardinality;
    uint32_t source;
    const ChartEdge* edge;
  };

  // Takes the future cost out of every hypothesis of the points of one coverage.
  void RemoveFutureCost(const Coverage& coverage, const StateMap& states) const;
  // Extends `prev` by `edge` into `hyp` (values zero): first gap, scores and the estimate
  // of `coverage`, the coverage after the edge. False, with the score unset, when the
  // bounded feature's bound already puts the step below `floor`.
  bool Extend(const TransHyp& prev, const ChartEdge& edge, const Coverage& coverage,
              float estimate, float floor, TransHyp* hyp) const;
  // ApplyFeatures in NORMAL mode, the bounded feature scored last of all but added in its
  // place: false, with that feature's states written by Skip, when the other features and
  // its bound already keep the step, estimate included, below `floor`.
  bool ApplyFeaturesAbove(const TransHyp* prev, TransHyp* hyp, float estimate,
                          float floor) const;
  // The floor of the stack of `cardinality` words this round, read from `stacks` at its
  // first use in the round; the lowest float while it has fewer points than the beam.
  // Asked for every option: the floor already read is answered in line.
  float StackFloor(int cardinality, const Stacks& stacks) const {
    const Floor& floor = floors_[static_cast<size_t>(cardinality)];
    if (floor.round != round_) return ReadFloor(cardinality, stacks);
    return floor.scores.size() < static_cast<size_t>(config_->beamsize_cardinality())
               ? -std::numeric_limits<float>::infinity()
               : floor.scores.front();
  }
  float ReadFloor(int cardinality, const Stacks& stacks) const;
  void Raise(Floor* floor, float score) const;

  mutable std::vector<Floor> floors_;
  mutable int round_ = 0;
  mutable std::vector<Dropped> dropped_;
  mutable std::vector<std::shared_ptr<BackPtr>> sources_;
  // A hypothesis block Expand scored and left out, for the next option to reuse.
  mutable std::shared_ptr<TransHyp> spare_;
  mutable std::vector<float> point_scores_;
  // The ranking heaps of PruneCoverage and PruneCardinality, kept from pass to pass.
  using CoverageEntry = std::pair<float, StateMap::iterator>;
  struct CardinalityEntry {
    float score;
    Stack::iterator coverage;
    StateMap::iterator state;
  };
  mutable std::vector<CoverageEntry> coverage_heap_;
  mutable std::vector<CardinalityEntry> cardinality_heap_;
  // The first feature whose steps have a bound (FeatureFunction::HasBound), when
  // hypotheses are left out; -1 for none.
  int bounded_ = -1;
  // Its bound on a step's weighted score.
  float bound_ = 0;
  // The scores of the features after the bounded one, for one step.
  mutable std::vector<float> later_scores_;
};

class Decoder : public DynPro {
 public:
  // One step of a translation: the target words joined by single spaces and the number of
  // source words they translate.
  using Path = std::vector<std::pair<std::string, int16_t>>;

  explicit Decoder(const DecoderSpec& spec);

  // Starts a sentence; `census` receives the statistics (the decoder's own when null).
  // REQUIRES: a chart with a backbone, and no sentence begun and not decoded.
  void Reset(const Chart& chart, ostrel_nlp::Census* census);
  // Runs the search; afterwards completed() holds the complete hypotheses, or none when
  // the sentence is passed through.
  void Decode();
  // The best path from the sentence start to its end, in target order: the start and end
  // options first and last, the translated phrases between. For a passed-through sentence
  // the phrases are the source words one by one. REQUIRES: single-best decoding.
  Path Traceback() const;
  // Replaces `graph` by the lattice of the last Decode: the complete hypotheses and all
  // they were recombined with, each point's list trimmed to the configuration's
  // max_lattice_hyps best (best first, so the single-best traceback is unchanged). Empty
  // for a passed-through sentence.
  void Traceback(MT_Graph* graph) const;

  // Lets the features repair the states of every live hypothesis of the stacks in
  // [first, end) and of each one's predecessor.
  void Exception(Stacks::iterator first, Stacks::iterator end);
  // Replaces every hypothesis of `stack` by a copy without states. Decode calls it, when
  // the configuration asks, on a stack it has emptied.
  void Release(Stack* stack) const;

  const std::shared_ptr<BackPtr>& completed() const { return completed_; }
  // Whether the last Decode found no complete translation.
  bool passed_through() const { return passed_through_; }

 private:
  // Why the search cannot run on the sentence, or empty when it can.
  std::string Untranslatable() const;

  Stacks stacks_;
  std::shared_ptr<BackPtr> completed_;
  bool passed_through_ = false;
};

}  // namespace ostrel_mt

#endif  // LEXORA_NLP_OSTREL_MT_DECODER_H_
