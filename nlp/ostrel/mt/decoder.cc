/*
 * Translates one sentence at a time with a stack-based beam search. Reset binds a chart, picks the
 * configuration, lays out the features' values and states and seeds stack 0. Decode then takes the
 * lowest stack, extends its points by the options the reordering limits allow, thins the stacks
 * behind it and moves on until all words are covered; Traceback reads the best path back through
 * the prev links. A score carries its rest-cost estimate from Extend until its stack is next in
 * line, when pruning takes it off. Const methods also write shared scratch members, so calls on
 * one decoder must not overlap.
 */
#include "nlp/ostrel/mt/decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

#include "base/logging.h"
#include "nlp/ostrel/mt/chart.h"
#include "nlp/ostrel/mt/leap.h"
#include "nlp/ostrel/mt/token_views.h"

namespace ostrel_mt {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();
constexpr char kLeapStat[] = "Decoder/Leap";
constexpr char kJumpWidthStat[] = "Decoder/JumpWidth";
constexpr char kDecodeStat[] = "Decoder/Decode";
constexpr char kBeforePruningStat[] = "Decoder/NumHypsBeforePruning";
constexpr char kAfterPruningStat[] = "Decoder/NumHypsAfterPruning";

// The score of a map entry's best hypothesis. Recombine and the thinning passes keep the best one
// in front, so no scan is needed, but the point must not be empty.
float Score(const DynPro::StateMap::value_type& entry) { return entry.second->front()->score; }

// The configuration's beam width is the default, which no score difference reaches.
bool NoBeamWidth(const DecoderSpec_Config& config) {
  // Floats near 1e20 lie about 9e12 apart, so this tolerance admits no value but 1e20f itself.
  return std::fabs(config.beam_width() - 1e20f) <= 1.0f / (1 << 18);
}

// Number of maximal runs of covered positions.
int Blocks(const Coverage& coverage) {
  // Each step leaps over one covered run and the gap behind it. For covered words 0, 1 and 3 of
  // four, s goes 0, then NextUncovered gives 2 and NextCovered gives 3, then both give 4 and the
  // loop ends with 2 blocks.
  int blocks = 0;
  for (int s = coverage.NextCovered(0); s < coverage.size();
       s = coverage.NextCovered(coverage.NextUncovered(s))) {
    ++blocks;
  }
  return blocks;
}

std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    text += words[i];
  }
  return text;
}

}  // namespace

// Feature functions are created here, one per name, and live across sentences; Reset only looks
// them up. If a name occurs twice, the later entry replaces the earlier one.
DynPro::DynPro(const DecoderSpec& spec) : configs_(spec), census_(&own_census_) {
  if (configs_.spec().has_ff_spec()) {
    for (const FFSpec_FF& ff : configs_.spec().ff_spec().ff()) {
      features_[ff.name()] = FeatureFunctionRegisterer::CreateByAlias(ff.name(), ff);
    }
  }
  constraints_.jump_width = -1;
}

// Prepares the search for the chart in chart_, which the caller sets beforehand together with
// census_. The order of steps matters: the feature loop fixes total_values_ and total_states_
// before the first hypothesis is allocated with them, and the rest costs are computed after the
// features have offered their estimates.
void DynPro::Reset(std::shared_ptr<TransHyp>* initial) {
  LX_CHECK(chart_ != nullptr && census_ != nullptr);
  config_ = configs_.Find(chart_->pt()->config());
  if (config_ == nullptr) LX_LOG(FATAL) << "Map key not found: " << chart_->pt()->config().text();
  // The backbone has a node at every word boundary, both ends included, hence one more node than
  // words.
  num_words_ = static_cast<int32_t>(chart_->Backbone().size()) - 1;

  constraints_.Reset(chart_->rift(), chart_->wall());
  // A cycle's marks start at zero, the timer's restart: no clock is read twice for one
  // instant (the thread's processor clock is a system call).
  timer_.Restart();
  ostrel_base::Timer::Cycle cycle;
  const int width = Leap::Reset(*chart_, *config_, [this](int from, int to) {
    return constraints_.IsValidJump(from, to);
  });
  // The capped width is stored twice and both copies must agree: Expand takes its window of start
  // positions from leap_ and checks single jumps against constraints_.jump_width.
  leap_ = std::min(width, kMaxJumpWidth);
  constraints_.jump_width = leap_;
  timer_.Get(&cycle);
  ostrel_nlp::Add(kLeapStat, cycle, census_);
  census_->Get<int>(kJumpWidthStat).Add(leap_);

  ffs_.clear();
  states_repaired_ = false;
  exposed_runs_.clear();
  total_values_ = 0;
  total_states_ = 0;
  int offset = 0;
  for (const FF& ff_pb : config_->ffs()) {
    const auto it = features_.find(ff_pb.name());
    if (it == features_.end()) LX_LOG(FATAL) << "Map key not found: " << ff_pb.name();
    FeatureFunction* f = it->second.get();
    f->Preset(chart_);
    // The offset is the index of the feature's first value within a hypothesis, counted over the
    // features before it.
    f->set_value_offset(offset);
    FFPair ff;
    ff.ptr = f;
    ff.num_states = f->GetNumStates();
    ff.value_size = f->GetValueSize();
    ff.category = f->GetCategory();
    ff.batch = f->HasBatchLookup();
    // A run grows only while the exposed states stay contiguous: a feature that hides
    // some of its states ends the run, so the next one starts its own.
    const int exposed = f->GetNumExposedStates();
    // Each run is a first state and a length. With features of 2, 3 and 1 states exposing 2, 1 and
    // 1, the first two share the run (0, 3); the third starts at state 5, which is not 0 + 3, so
    // it opens the run (5, 1).
    if (exposed_runs_.empty() ||
        exposed_runs_.back().first + exposed_runs_.back().second != total_states_) {
      exposed_runs_.emplace_back(total_states_, 0);
    }
    exposed_runs_.back().second += exposed;
    // ApplyFeatures indexes the weights by value, so a shorter list would be read past its end.
    LX_CHECK(ff_pb.weights_size() == ff.value_size);
    ff.weights.assign(ff_pb.weights().begin(), ff_pb.weights().end());
    total_values_ += ff.value_size;
    total_states_ += ff.num_states;
    // One buffer, as wide as the widest feature seen, takes the scores of each feature in turn.
    if (scores_.size() < static_cast<size_t>(ff.value_size)) scores_.resize(ff.value_size);
    offset += ff.value_size;
    ffs_.push_back(std::move(ff));
  }

  // The root of all hypotheses has no prev, which is where Traceback stops. It carries no
  // rest-cost estimate either, so it can be extended as it is.
  std::shared_ptr<TransHyp> h0 = TransHyp::Make(total_values_, total_states_);
  h0->chart_edge = &chart_->initial_edge();
  h0->score = 0;
  h0->first_gap = 0;

  // Each feature fills its own slice of the states, laid out in the order of ffs_; the scoring
  // methods walk the slices in that same order.
  uint64_t* states = h0->GetStates(total_values_);
  for (const FFPair& ff : ffs_) {
    ff.ptr->Reset(chart_, states);
    states += ff.num_states;
  }
  // Every option has a slot a feature may write an estimate into. Few features have
  // estimates to give, and the two maps would cost a node per option and sentence.
  std::map<const ChartEdge*, float> proxy;
  if (std::any_of(ffs_.begin(), ffs_.end(), [](const FFPair& ff) { return ff.ptr->HasProxy(); })) {
    std::map<const ChartEdge*, float*> slots;
    for (const Chart::Edge* edge : chart_->edges()) {
      slots[&edge->payload()] = &proxy[&edge->payload()];
    }
    for (const FFPair& ff : ffs_) {
      if (ff.ptr->HasProxy()) ff.ptr->Proxy(ff.weights, chart_, slots);
    }
  }

  // The chart must have been built with the same features in the same order, with equally many
  // weights each.
  LX_CHECK(chart_->FFs().size() == ffs_.size());
  for (size_t i = 0; i < ffs_.size(); ++i) {
    LX_CHECK(chart_->FFs()[i].name() == ffs_[i].ptr->GetFFName());
    LX_CHECK(chart_->FFs()[i].weights_size() == ffs_[i].ptr->GetValueSize());
  }

  rest_cost_.Reset(*config_, *chart_, proxy);
  *initial = std::move(h0);

  // Hypotheses may be left out early only if the cardinality beam alone decides what survives.
  // Hence no other pruning mode, no beam width, a coverage beam at least as large as the
  // cardinality beam, and no batch feature that would still change a score after Extend.
  // Single-best decoding is needed because a left-out hypothesis could otherwise be wanted as an
  // alternative.
  drops_ = config_->single_best_decoding_only() && config_->pruning_mode() == 0 &&
           NoBeamWidth(*config_) &&
           config_->beamsize_coverage() >= config_->beamsize_cardinality() &&
           std::none_of(ffs_.begin(), ffs_.end(), [](const FFPair& ff) { return ff.batch; });
  // bounded_ becomes the first feature of category 0 that can bound its score, with the bound in
  // bound_; -1 means none. `later` adds up the values behind it: for value sizes 1, 4, 2 and 3
  // with the second feature bounded, it is 5.
  bounded_ = -1;
  size_t later = 0;
  for (size_t i = 0; i < ffs_.size() && drops_; ++i) {
    if (bounded_ >= 0) {
      later += static_cast<size_t>(ffs_[i].value_size);
    } else if (ffs_[i].category == 0 && ffs_[i].ptr->HasBound(ffs_[i].weights, &bound_)) {
      bounded_ = static_cast<int>(i);
    }
  }
  later_scores_.resize(later);
  // Indexed by cardinality, which runs from 0 to num_words_.
  floors_.assign(static_cast<size_t>(num_words_) + 2, Floor());
  // A hypothesis kept from the previous sentence was allocated for that sentence's value and state
  // counts, so it cannot be reused here.
  spare_.reset();
  NextRound();
}

// The search adds every weighted feature value to a score with one fused multiply-add. The
// base instruction set has none, so std::fma there is a library call per value; a processor
// with the instruction runs a clone that has it in line (ApplyFeaturesAbove is cloned
// alike). A fused multiply-add rounds once either way, and no other product and sum may be
// fused in the clone (GCC would fuse across statements, Clang within one expression), so
// both clones compute the same scores.
#if defined(__clang__)
#define LEXORA_FMA_CLONES __attribute__((target_clones("fma", "default")))
#else
#define LEXORA_FMA_CLONES \
  __attribute__((target_clones("fma", "default"), optimize("fp-contract=off")))
#endif

// Adds the features' scores for the step from `prev` to `hyp` to the score and values of `hyp`, in
// the order of ffs_. NORMAL mode reaches every feature of category 0 or 1, the other modes only
// those with batch lookup. Category 0 is given the new option alone, category 1 the previous and
// the new one. A feature that is passed over still moves the three pointers on, or the next one
// would read and write the wrong slice.
LEXORA_FMA_CLONES
void DynPro::ApplyFeatures(FFSpec_Mode mode, const TransHyp* prev, TransHyp* hyp) const {
  float* values = hyp->GetValues();
  const uint64_t* prev_states = prev->GetStates(total_values_);
  uint64_t* hyp_states = hyp->GetStates(total_values_);
  for (const FFPair& ff : ffs_) {
    if ((mode == FFSpec::NORMAL || ff.batch) && (ff.category == 0 || ff.category == 1)) {
      const std::pair<const ChartEdge*, const ChartEdge*> edges(prev->chart_edge,
                                                                hyp->chart_edge);
      const void* x = ff.category == 0 ? static_cast<const void*>(hyp->chart_edge)
                                       : static_cast<const void*>(&edges);
      float* scores = scores_.data();
      ff.ptr->Score(prev_states, x, mode, hyp_states, scores);
      for (int i = 0; i < ff.value_size; ++i) {
        hyp->score = std::fma(scores[i], ff.weights[i], hyp->score);
        // Values add up over calls, so a hypothesis must start with zeros, and a BATCH pass adds
        // to what NORMAL wrote.
        values[i] += scores[i];
      }
    }
    values += ff.value_size;
    prev_states += ff.num_states;
    hyp_states += ff.num_states;
  }
}

// Built from the exposed states only: hypotheses that differ just in hidden states get the same
// key and land in the same point.
uint64_t DynPro::Key(const TransHyp& hyp) const {
  return StateKey(hyp.GetStates(total_values_), exposed_runs_);
}

// Scores a step like ApplyFeatures, but leaves out the bounded feature when even its upper bound
// keeps the total below `floor`. It then returns false with `hyp` only partly scored, so the
// caller must not use its score or values. Otherwise it returns true with the same score
// ApplyFeatures would have given, without `estimate`, which the caller adds.
LEXORA_FMA_CLONES
bool DynPro::ApplyFeaturesAbove(const TransHyp* prev, TransHyp* hyp, float estimate,
                                float floor) const {
  // The features before the bounded one score as ApplyFeatures scores them, those after it
  // into later_scores_, so that the step's score adds up in ApplyFeatures' order when the
  // bound does not settle it.
  float* values = hyp->GetValues();
  const uint64_t* prev_states = prev->GetStates(total_values_);
  uint64_t* hyp_states = hyp->GetStates(total_values_);
  const std::pair<const ChartEdge*, const ChartEdge*> edges(prev->chart_edge, hyp->chart_edge);
  const auto input = [&](const FFPair& ff) {
    return ff.category == 0 ? static_cast<const void*>(hyp->chart_edge)
                            : static_cast<const void*>(&edges);
  };
  const auto scored = [](const FFPair& ff) { return ff.category == 0 || ff.category == 1; };
  const auto add = [&](const FFPair& ff, const float* scores, float* to) {
    for (int i = 0; i < ff.value_size; ++i) {
      hyp->score = std::fma(scores[i], ff.weights[i], hyp->score);
      to[i] += scores[i];
    }
  };
  const size_t b = static_cast<size_t>(bounded_);
  for (size_t f = 0; f < b; ++f) {
    const FFPair& ff = ffs_[f];
    if (scored(ff)) {
      ff.ptr->Score(prev_states, input(ff), FFSpec::NORMAL, hyp_states, scores_.data());
      add(ff, scores_.data(), values);
    }
    values += ff.value_size;
    prev_states += ff.num_states;
    hyp_states += ff.num_states;
  }
  const FFPair& bounded = ffs_[b];
  // An upper bound of the score in exact arithmetic, and a margin far above the rounding
  // of the float sums (a few ulps of the largest term).
  double top = static_cast<double>(hyp->score) + bound_ + estimate;
  double size =
      std::fabs(static_cast<double>(hyp->score)) + std::fabs(bound_) + std::fabs(estimate);
  // The later features are scored before the bounded one, so their states are found by stepping
  // over its slice.
  const uint64_t* later_prev = prev_states + bounded.num_states;
  uint64_t* later_states = hyp_states + bounded.num_states;
  float* later = later_scores_.data();
  for (size_t f = b + 1; f < ffs_.size(); ++f) {
    const FFPair& ff = ffs_[f];
    if (scored(ff)) {
      ff.ptr->Score(later_prev, input(ff), FFSpec::NORMAL, later_states, later);
      for (int i = 0; i < ff.value_size; ++i) {
        // The sums for the test are kept in double and apart from hyp->score, which must take each
        // term in feature order.
        const double term = static_cast<double>(later[i]) * ff.weights[i];
        top += term;
        size += std::fabs(term);
      }
    }
    later += ff.value_size;
    later_prev += ff.num_states;
    later_states += ff.num_states;
  }
  // `size` adds up magnitudes, so the margin stays wide enough when terms of opposite sign cancel.
  // With score -40, bound -2, estimate -10 and later terms of -3, top is -55 and the margin
  // 0.00055: a floor of -54 settles the step, a floor of -55.0002 does not.
  const double margin = 1e-5 * size;
  // A NaN makes this comparison false, so such a step is scored in full.
  if (top + margin < floor) {
    bounded.ptr->Skip(prev_states, hyp->chart_edge, hyp_states);
    return false;
  }
  // The bounded feature has category 0, so its input is the option itself and not the pair.
  bounded.ptr->Score(prev_states, hyp->chart_edge, FFSpec::NORMAL, hyp_states, scores_.data());
  add(bounded, scores_.data(), values);
  values += bounded.value_size;
  // The later scores are replayed from the buffer rather than computed again, now behind the
  // bounded feature's, which gives the same sequence of roundings as ApplyFeatures.
  later = later_scores_.data();
  for (size_t f = b + 1; f < ffs_.size(); ++f) {
    const FFPair& ff = ffs_[f];
    if (scored(ff)) add(ff, later, values);
    values += ff.value_size;
    later += ff.value_size;
  }
  return true;
}

#undef LEXORA_FMA_CLONES

// Fills `hyp` as `prev` extended by `edge`; `coverage` must already include the words of `edge`.
// The new score includes the estimate for the words still open, while that of `prev` must have had
// its own removed. Returns false if the score was given up as below `floor`. The caller still has
// to set hyp->prev.
bool DynPro::Extend(const TransHyp& prev, const ChartEdge& edge, const Coverage& coverage,
                    float estimate, float floor, TransHyp* hyp) const {
  const int g = prev.first_gap;
  hyp->score = prev.score;
  hyp->chart_edge = &edge;
  // Filling the gap moves it to the end of the option, and the loop below then walks over words
  // covered earlier. With words 0 and 2 covered and the gap at 1, an option for word 1 gives 2,
  // and the walk goes on to 3.
  hyp->first_gap = edge.start == g ? edge.end : g;
  if (bounded_ >= 0 && floor > kNegInf) {
    if (!ApplyFeaturesAbove(&prev, hyp, estimate, floor)) return false;
  } else {
    ApplyFeatures(FFSpec::NORMAL, &prev, hyp);
  }
  hyp->score += estimate;
  // Expand lets an option that starts past the gap end at most leap_ words after it, so covered
  // words reach no further and leap_ steps are enough.
  for (int step = 0; step < leap_ && hyp->first_gap < num_words_ && coverage[hyp->first_gap];
       ++step) {
    ++hyp->first_gap;
  }
  return true;
}

// Rebuilds the floor of one cardinality for the current round from the points its stack holds now.
// It enters one score per point, because the beam counts points and not hypotheses. A missing
// stack leaves the list of scores empty.
float DynPro::ReadFloor(int cardinality, const Stacks& stacks) const {
  Floor& floor = floors_[static_cast<size_t>(cardinality)];
  floor.round = round_;
  floor.scores.clear();
  floor.dropped = 0;
  const auto stack = stacks.find(cardinality);
  if (stack != stacks.end()) {
    for (const auto& [coverage, states] : stack->second) {
      for (const auto& entry : states) Raise(&floor, Score(entry));
    }
  }
  return StackFloor(cardinality, stacks);
}

// Keeps the best beamsize_cardinality() scores in a heap with the smallest in front, so that the
// front of a full heap is the k-th best. With k = 3 and -5, -7, -9 held, a new -6 replaces -9 and
// the front becomes -7. NaN is kept out because it would break the heap order.
void DynPro::Raise(Floor* floor, float score) const {
  if (std::isnan(score)) return;
  std::vector<float>& scores = floor->scores;
  if (scores.size() < static_cast<size_t>(config_->beamsize_cardinality())) {
    scores.push_back(score);
    std::push_heap(scores.begin(), scores.end(), std::greater<float>());
  } else if (score > scores.front()) {
    std::pop_heap(scores.begin(), scores.end(), std::greater<float>());
    scores.back() = score;
    std::push_heap(scores.begin(), scores.end(), std::greater<float>());
  }
}

// A round lasts for the expansion of one stack. Raising the number makes the floors of the last
// round out of date without a visit to each of them.
void DynPro::NextRound() const {
  ++round_;
  dropped_.clear();
  sources_.clear();
}

// Brings back the hypotheses left out of a stack in this round when their absence could change
// which points survive. It has to run before the stack is thinned and before NextRound, which
// clears the records it works from.
void DynPro::Restore(int cardinality, Stacks* stacks) const {
  Floor& floor = floors_[static_cast<size_t>(cardinality)];
  if (floor.round != round_ || floor.dropped == 0) return;
  floor.dropped = 0;
  // Every hypothesis left out scored below the k-th best point (k the cardinality beam)
  // and the coverage beam keeps at least k points per coverage, so the k best points
  // survive either way. Only a tie between the k-th and the next best leaves the choice
  // to the order in which the heaps met the points, and that order counts the left-out
  // ones too.
  const size_t k = static_cast<size_t>(config_->beamsize_cardinality());
  std::vector<float>& scores = point_scores_;
  scores.clear();
  bool unordered = false;
  for (const auto& [coverage, states] : (*stacks)[cardinality]) {
    for (const auto& entry : states) {
      const float score = Score(entry);
      unordered = unordered || std::isnan(score);
      scores.push_back(score);
    }
  }
  // The k-th best score ends up at index k - 1 and nothing behind it is better. With k = 2, scores
  // -3, -5, -6 leave a clear cut and return; -3, -5, -5 tie at the cut, so the left-out ones are
  // rebuilt.
  if (!unordered && scores.size() > k) {
    std::nth_element(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(k - 1),
                     scores.end(), std::greater<float>());
    const float kth = scores[k - 1];
    const float next = *std::max_element(scores.begin() + static_cast<std::ptrdiff_t>(k),
                                         scores.end());
    if (next < kth) return;
  } else if (!unordered) {
    return;
  }
  for (const Dropped& d : dropped_) {
    if (d.cardinality != cardinality) continue;
    const std::shared_ptr<BackPtr>& source = sources_[d.source];
    // Only the source point and the option were recorded; the coverage is put together again from
    // the two.
    Coverage coverage = source->coverage;
    for (int p = d.edge->start; p < d.edge->end; ++p) coverage.Set(p);
    std::shared_ptr<TransHyp> hyp = TransHyp::Make(total_values_, total_states_);
    // A floor of minus infinity makes Extend score every feature, so the rebuilt hypothesis is
    // complete.
    Extend(*source->front(), *d.edge, coverage, rest_cost_.Estimate(coverage, d.edge->end),
           kNegInf, hyp.get());
    hyp->prev = source;
    const uint64_t key = Key(*hyp);
    Recombine(std::move(hyp), coverage, cardinality, false, &(*stacks)[cardinality][coverage][key]);
  }
}

// The same estimate Extend was given, as it depends on nothing but the coverage and the end of the
// last option. That is what allows RemoveFutureCost to take it off again later.
float DynPro::FutureCost(const Coverage& coverage, const TransHyp& hyp) const {
  return rest_cost_.Estimate(coverage, hyp.chart_edge->end);
}

// Adds a hypothesis to the point in `slot`, creating the point if the slot is empty. One swap
// keeps the best in front; the rest are in no particular order, and on a tie the earlier one stays
// in front. With `only_best` and single-best decoding the loser goes at once, otherwise it stays
// in the list. So -3 joining -4 gives -3, -4, or just -3.
void DynPro::Recombine(std::shared_ptr<TransHyp> hyp, const Coverage& coverage, int cardinality,
                       bool only_best, std::shared_ptr<BackPtr>* slot) const {
  if (*slot == nullptr) {
    *slot = MakeBackPtr(coverage, cardinality);
    (*slot)->hyps.push_back(std::move(hyp));
    return;
  }
  BackPtr::HypList& hyps = (*slot)->hyps;
  hyps.push_back(std::move(hyp));
  if (hyps.front()->score < hyps.back()->score) std::swap(hyps.front(), hyps.back());
  if (config_->single_best_decoding_only() && only_best) hyps.pop_back();
}

// Extends the best hypothesis of one point by each option that may come next and files the results
// under their new cardinality, coverage and key. constraints_.Set must have been called for this
// point, since the limits read here depend on it. Returns how many hypotheses were made, the
// left-out ones included but not those refused by the queue.
int DynPro::Expand(int cardinality, const Coverage& coverage,
                   const std::shared_ptr<BackPtr>& backptr, Stacks* stacks,
                   Queues* queues) const {
  LX_CHECK(!backptr->empty());
  const TransHyp* prev = backptr->front().get();
  const int n_words = num_words_;
  const int e = prev->chart_edge->end;
  const int g = prev->first_gap;
  const int a = leap_;
  const Rift& rift = constraints_;
  const int l = e - 1;
  const int b = std::min(e, g);
  const int blocks = Blocks(coverage);
  const std::vector<int>& span_limit = chart_->span_limit();
  const bool cube = config_->pruning_mode() >= 3;
  const size_t queue_limit = static_cast<size_t>(config_->beamsize_cardinality()) *
                             static_cast<size_t>(std::max(config_->cube_queue_factor(), 0));

  // A working copy: each option sets its bits, uses the result and clears them again, which spares
  // a copy of the coverage per option.
  Coverage cov = coverage;
  int count = 0;
  const bool drops = this->drops();
  int64_t source = -1;
  const int last = std::min(n_words, b + a + 1);
  // Start positions go back at most `a` words from the end of the last option, and stay within `a`
  // words of the first gap or that end, whichever comes first. With e = 6, g = 3, a = 4 and a long
  // sentence, i runs from 3 to 7.
  for (int i = std::max(b, e - a); i < last; ++i) {
    if (cov[i]) continue;
    // The next option starts in the rift of the last word, or in the following one once nothing
    // remains open in the current one.
    const int zl = rift.rift[l];
    const int zi = rift.rift[i];
    const int r = rift.remaining[zl];
    if (!(zi == zl || (r <= 0 && zi == zl + 1))) continue;
    // A start beyond the first gap leaves words behind, so its distance must stay below the jump
    // width, with the stride added when the two lie in different rifts. Within one rift, a width
    // of 4 and g = 3 allow i = 6 but not i = 7.
    if (i > g) {
      const int s = rift.rift[g] == rift.rift[i] ? 0 : rift.stride[i + 1];
      if (!((i - g) + s < rift.jump_width)) continue;
    }
    if (!(rift.wall[l] + 1 >= i - l)) continue;
    if (span_limit[i] == 0) continue;
    // j becomes the length of the longest option that fits at i. It ends at the span limit, a
    // covered word or the wall, and past the gap also at the end of the rift or of the jump width:
    // with g = 3, i = 5 and a width of 4, at most words 5 and 6.
    int j = 0;
    for (int k = 0;; ++k) {
      if (k >= span_limit[i]) break;
      if (cov[i + k] || k > rift.wall[i]) break;
      if (i > g && (rift.rift[i + k] != rift.rift[i] || (i - g) + k >= rift.jump_width)) break;
      ++j;
    }
    if (j == 0) continue;

    // The options of one span share their coverage, hence its estimate and its state
    // map: both are found once per span and start.
    struct SpanCache {
      bool has_estimate = false;
      float estimate = 0;
      StateMap* states = nullptr;
    };
    // The cache is indexed by option length; the rarely needed longer spans compute their estimate
    // and look up their map each time.
    constexpr int kCachedLength = 8;
    SpanCache span_cache[kCachedLength + 1];
    for (const Chart::Edge* out : chart_->Backbone()[i]->out_edges()) {
      const ChartEdge& edge = out->payload();
      const int n = edge.end - edge.start;
      if (n > j) continue;
      for (int p = i; p < i + n; ++p) cov.Set(p);
      const bool left = i > 0 && cov[i - 1];
      const bool right = i + n < n_words && cov[i + n];
      // The change in the number of covered blocks: an option with no covered neighbour starts
      // one, one with two covered neighbours joins two into one, and one with a single covered
      // neighbour just lengthens its block.
      const int delta = (!left && !right) ? 1 : (left && right) ? -1 : 0;
      if (blocks + delta <= config_->max_covered_blocks()) {
        SpanCache* cached = n <= kCachedLength ? &span_cache[n] : nullptr;
        std::shared_ptr<TransHyp> hyp;
        if (spare_ != nullptr) {
          hyp = std::move(spare_);
          // The scoring methods add to the values, so those of a reused hypothesis have to be
          // zeroed first.
          std::fill_n(hyp->GetValues(), total_values_, 0.0f);
        } else {
          hyp = TransHyp::Make(total_values_, total_states_);
        }
        float estimate;
        if (cached == nullptr) {
          estimate = rest_cost_.Estimate(cov, edge.end);
        } else {
          if (!cached->has_estimate) {
            cached->estimate = rest_cost_.Estimate(cov, edge.end);
            cached->has_estimate = true;
          }
          estimate = cached->estimate;
        }
        const int m = cardinality + n;
        const float floor = drops ? StackFloor(m, *stacks) : kNegInf;
        const bool scored = Extend(*prev, edge, cov, estimate, floor, hyp.get());
        Queue& q = (*queues)[m];
        // Only scores strictly below the floor are left out. One that equals it may still tie for
        // the last place in the beam.
        if (drops && (!scored || hyp->score < floor)) {
          // The point is entered at most once per call and shared by its dropped options. Holding
          // it in sources_ keeps it alive for Restore after Decode has erased it from its stack.
          if (source < 0) {
            source = static_cast<int64_t>(sources_.size());
            sources_.push_back(backptr);
          }
          dropped_.push_back({m, static_cast<uint32_t>(source), &edge});
          ++floors_[static_cast<size_t>(m)].dropped;
          spare_ = std::move(hyp);
          ++count;
        } else if (!(q.top() > hyp->score)) {
          if (cube) {
            // Once the queue is full, its top is the queue_limit-th best score so far. With a beam
            // of 100 and a factor of 4, the initial minus infinity is popped when the 400th score
            // arrives, and 400 real scores remain.
            q.push(hyp->score);
            if (q.size() > queue_limit) q.pop();
          }
          hyp->prev = backptr;
          const uint64_t key = Key(*hyp);
          StateMap* states = cached != nullptr ? cached->states : nullptr;
          if (states == nullptr) {
            // Map nodes do not move while the stacks grow, so the pointer stays valid.
            states = &(*stacks)[m][cov];
            if (cached != nullptr) cached->states = states;
          }
          std::shared_ptr<BackPtr>& slot = (*states)[key];
          const bool made = slot == nullptr;
          Recombine(std::move(hyp), cov, m, false, &slot);
          // Only a new point raises the floor. Counting further hypotheses of the same point would
          // lift the floor above the k-th best point.
          if (drops && made) Raise(&floors_[static_cast<size_t>(m)], slot->front()->score);
          ++count;
        }
      }
      // Restores the coverage for the next option, whether or not this one was used.
      for (int p = i; p < i + n; ++p) cov.Clear(p);
    }
  }
  return count;
}

// Thins one stack after the stack `current` was expanded, and applies batch scores where there are
// any. A hypothesis stays if it is within the beam width of the best so far and, from mode 1 on,
// not below the beam's worst score so far. The limit rises during the pass, so early ones meet a
// weaker test; from mode 2 on the final limit goes out through `threshold` for PruneCoverage to
// apply.
void DynPro::Expand(int current, Stack* target, int target_cardinality,
                    float* threshold) const {
  const float beam = config_->beam_width();
  const int mode = config_->pruning_mode();
  const size_t beam_size = static_cast<size_t>(config_->beamsize_cardinality());
  float best = *threshold;
  // The smallest score is on top. Starting with the incoming threshold means top() can be read
  // before any score is pushed, and in mode 0 it stays the only entry.
  Queue heap;
  heap.push(*threshold);
  // Without batch scores or repaired states no hypothesis changes its states here, so
  // each keeps the key of its point: the points are thinned in place rather than rebuilt.
  const bool keys_hold =
      !states_repaired_ &&
      std::none_of(ffs_.begin(), ffs_.end(), [](const FFPair& ff) { return ff.batch; });
  const bool single_best = config_->single_best_decoding_only();
  for (auto& [coverage, states] : *target) {
    if (keys_hold) {
      for (auto s = states.begin(); s != states.end();) {
        if (s->second->hyps.size() == 1) {
          // The common point of one hypothesis stays as it is or goes.
          const float score = s->second->front()->score;
          if (mode >= 1) {
            heap.push(score);
            if (heap.size() > beam_size) heap.pop();
          }
          if (score < std::max(best - beam, heap.top())) {
            s = states.erase(s);
          } else {
            best = std::max(best, score);
            ++s;
          }
          continue;
        }
        BackPtr::HypList kept;
        for (const std::shared_ptr<TransHyp>& h : s->second->hyps) {
          if (mode >= 1) {
            heap.push(h->score);
            if (heap.size() > beam_size) heap.pop();
          }
          const float thr = std::max(best - beam, heap.top());
          if (h->score < thr) continue;
          // As Recombine keeps them: the best in front, only it with single-best decoding.
          kept.push_back(h);
          if (kept.size() > 1) {
            if (kept.front()->score < kept.back()->score) std::swap(kept.front(), kept.back());
            if (single_best) kept.pop_back();
          }
          best = std::max(best, h->score);
        }
        if (kept.empty()) {
          s = states.erase(s);
        } else {
          s->second->hyps = std::move(kept);
          ++s;
        }
      }
      continue;
    }
    // Batch scores and repaired states can change a key, so the points are built anew under their
    // current keys, and those whose keys have become equal are merged.
    StateMap rekeyed;
    for (const auto& [key, point] : states) {
      for (const std::shared_ptr<TransHyp>& h : point->hyps) {
        // Only hypotheses made from the stack just expanded still lack their batch scores. Older
        // ones got theirs in an earlier pass and would otherwise be scored twice.
        if (current <= h->prev->cardinality) {
          ApplyFeatures(FFSpec::BATCH, h->prev->front().get(), h.get());
        }
        if (mode >= 1) {
          heap.push(h->score);
          if (heap.size() > beam_size) heap.pop();
        }
        const float thr = std::max(best - beam, heap.top());
        if (h->score < thr) continue;
        Recombine(h, coverage, target_cardinality, true, &rekeyed[Key(*h)]);
        best = std::max(best, h->score);
      }
    }
    states = std::move(rekeyed);
  }
  if (mode >= 2) *threshold = std::max(heap.top(), best - beam);
}

// Removes from one coverage the points below `threshold`, then the worst ones until the coverage
// beam holds. Returns the number removed. An emptied map is left in place for PruneCardinality to
// erase.
int DynPro::PruneCoverage(float threshold, StateMap* states) const {
  const int beam_size = config_->beamsize_coverage();
  if (NoBeamWidth(*config_) && states->size() <= static_cast<size_t>(beam_size)) {
    return 0;
  }
  int count = 0;
  if (states->size() <= static_cast<size_t>(beam_size)) {
    // Within the beam whatever the threshold leaves: no ranking needed.
    for (auto it = states->begin(); it != states->end();) {
      if (Score(*it) < threshold) {
        it = states->erase(it);
        ++count;
      } else {
        ++it;
      }
    }
    return count;
  }
  // Each entry carries its score, so the heap compares without reaching into the points.
  // The heap lives in a buffer the decoder keeps: a stack's worth of entries each time
  // would be a large block from the allocator at every pass.
  const auto worse = [](const CoverageEntry& x, const CoverageEntry& y) {
    return x.first > y.first;
  };
  std::vector<CoverageEntry>& heap = coverage_heap_;
  heap.clear();
  for (auto it = states->begin(); it != states->end();) {
    const float score = Score(*it);
    if (score < threshold) {
      it = states->erase(it);
      ++count;
    } else {
      // The iterator is stored before it moves on. It stays valid while other entries are erased.
      heap.push_back({score, it++});
      std::push_heap(heap.begin(), heap.end(), worse);
    }
  }
  while (heap.size() > static_cast<size_t>(beam_size)) {
    // The map entry is erased first, while the front of the heap still names the worst point;
    // pop_heap then moves it to the back.
    states->erase(heap.front().second);
    std::pop_heap(heap.begin(), heap.end(), worse);
    heap.pop_back();
    ++count;
  }
  return count;
}

// Takes the estimate off every hypothesis of a coverage. This must happen exactly once, just
// before the stack is expanded: without it the extended score would contain two estimates, as
// Extend adds a new one to the score of its predecessor.
void DynPro::RemoveFutureCost(const Coverage& coverage, const StateMap& states) const {
  for (const auto& [key, point] : states) {
    for (const std::shared_ptr<TransHyp>& h : point->hyps) h->score -= FutureCost(coverage, *h);
  }
}

// Cuts a stack to the cardinality beam across all its coverages, then erases the coverages left
// without points. Returns the number of points removed.
int DynPro::PruneCardinality(const Stack* next, Stack* target) const {
  const size_t beam_size = static_cast<size_t>(config_->beamsize_cardinality());
  size_t entries = 0;
  for (const auto& [coverage, states] : *target) entries += states.size();
  int count = 0;
  if (entries > beam_size) {
    const auto worse = [](const CardinalityEntry& x, const CardinalityEntry& y) {
      return x.score > y.score;
    };
    std::vector<CardinalityEntry>& heap = cardinality_heap_;
    heap.clear();
    for (auto c = target->begin(); c != target->end(); ++c) {
      for (auto s = c->second.begin(); s != c->second.end(); ++s) {
        heap.push_back({Score(*s), c, s});
        std::push_heap(heap.begin(), heap.end(), worse);
      }
    }
    while (heap.size() > beam_size) {
      std::pop_heap(heap.begin(), heap.end(), worse);
      const CardinalityEntry entry = heap.back();
      heap.pop_back();
      entry.coverage->second.erase(entry.state);
      ++count;
    }
  }
  for (auto c = target->begin(); c != target->end();) {
    if (c->second.empty()) {
      c = target->erase(c);
      continue;
    }
    // Only the stack to be expanded next loses its estimates. Those further on may still receive
    // hypotheses with estimates included and have to stay comparable with them.
    if (target == next) RemoveFutureCost(c->first, c->second);
    ++c;
  }
  return count;
}

// The pruning of modes 3 and up: rescores the hypotheses that reached the queue's final floor with
// the batch features, and rebuilds the stack from the best of them. Three cuts follow each other:
// the cardinality beam, the beam width and the coverage beam. Returns the number removed and
// leaves `next` without estimates.
int DynPro::PruneCube(Stack* next, int next_cardinality, const Queues& queues,
                      bool* exception) const {
  struct Candidate {
    // Points at a key of the old stack, so that stack must stay untouched until the candidates
    // have been used.
    const Coverage* coverage;
    std::shared_ptr<TransHyp> hyp;
  };
  const float floor = queues[next_cardinality].top();
  std::vector<Candidate> kbest;
  int count = 0;
  for (const auto& [coverage, states] : *next) {
    for (const auto& [key, point] : states) {
      for (const std::shared_ptr<TransHyp>& h : point->hyps) {
        // The floor rose while the stack was filled, so hypotheses admitted early can lie below it
        // now. NaN fails this test as well.
        if (h->score >= floor) {
          kbest.push_back({&coverage, h});
        } else {
          ++count;
        }
      }
    }
  }
  for (const Candidate& c : kbest) {
    ApplyFeatures(FFSpec::QUEUE, c.hyp->prev->front().get(), c.hyp.get());
  }
  // QUEUE scoring comes first for all candidates, then the flush and the wait, and only then the
  // BATCH pass that adds the results to the scores. All features are flushed before the first
  // wait, so none is held up by another's.
  for (const FFPair& ff : ffs_) ff.ptr->Flush(exception);
  for (const FFPair& ff : ffs_) ff.ptr->Wait(exception);
  for (const Candidate& c : kbest) {
    ApplyFeatures(FFSpec::BATCH, c.hyp->prev->front().get(), c.hyp.get());
  }
  Stack kept;
  if (!kbest.empty()) {
    // (With no candidate left, for example when every score is NaN, the stack empties
    // and the sentence ends without a complete translation.)
    const size_t l = std::min(static_cast<size_t>(config_->beamsize_cardinality()), kbest.size());
    const auto better = [](const Candidate& x, const Candidate& y) {
      return x.hyp->score > y.hyp->score;
    };
    std::nth_element(kbest.begin(), kbest.begin() + (l - 1), kbest.end(), better);
    count += static_cast<int>(kbest.size() - l);
    kbest.resize(l);
    // nth_element leaves the l best in no particular order, so the best score has to be searched
    // for.
    float top = kbest.front().hyp->score;
    for (const Candidate& c : kbest) top = std::max(top, c.hyp->score);
    const float thr = top - config_->beam_width();
    for (const Candidate& c : kbest) {
      if (c.hyp->score >= thr) {
        // The key is computed after batch scoring, which may have changed the states.
        Recombine(c.hyp, *c.coverage, next_cardinality, true, &kept[*c.coverage][Key(*c.hyp)]);
      } else {
        ++count;
      }
    }
    const size_t beam_size = static_cast<size_t>(config_->beamsize_coverage());
    for (auto c = kept.begin(); c != kept.end();) {
      StateMap& states = c->second;
      const auto worse = [](StateMap::iterator x, StateMap::iterator y) {
        return Score(*x) > Score(*y);
      };
      std::priority_queue<StateMap::iterator, std::vector<StateMap::iterator>, decltype(worse)>
          heap(worse);
      for (auto s = states.begin(); s != states.end();) {
        if (s->second->empty() || Score(*s) < thr) {
          s = states.erase(s);
          ++count;
        } else {
          heap.push(s++);
        }
      }
      while (heap.size() > beam_size) {
        states.erase(heap.top());
        heap.pop();
        ++count;
      }
      if (states.empty()) {
        c = kept.erase(c);
      } else {
        RemoveFutureCost(c->first, states);
        ++c;
      }
    }
  }
  *next = std::move(kept);
  return count;
}

// Ends every complete hypothesis with the chart's final edge and collects the results in
// `final_point`, using up `states`. No estimate is involved: the last stack lost its own when it
// became the next in line.
void DynPro::Finalize(StateMap* states, BackPtr* final_point) const {
  for (auto it = states->begin(); it != states->end(); it = states->erase(it)) {
    const TransHyp* h = it->second->front().get();
    std::shared_ptr<TransHyp> e = TransHyp::Make(total_values_, total_states_);
    e->score = h->score;
    e->chart_edge = &chart_->final_edge();
    // The new hypothesis shares ownership of the point, so h remains usable after the loop erases
    // the map entry.
    e->prev = it->second;
    ApplyFeatures(FFSpec::NORMAL, h, e.get());
    final_point->hyps.push_back(std::move(e));
  }
  if (config_->pruning_mode() >= 3) {
    for (const std::shared_ptr<TransHyp>& e : final_point->hyps) {
      ApplyFeatures(FFSpec::QUEUE, e->prev->front().get(), e.get());
    }
  }
  // The flag is not read afterwards, as no stack is left to hand to Exception.
  bool ignored = false;
  for (const FFPair& ff : ffs_) ff.ptr->Flush(&ignored);
  for (const FFPair& ff : ffs_) ff.ptr->Wait(&ignored);
  for (const std::shared_ptr<TransHyp>& e : final_point->hyps) {
    ApplyFeatures(FFSpec::BATCH, e->prev->front().get(), e.get());
  }
  if (config_->single_best_decoding_only()) {
    BackPtr::HypList& hyps = final_point->hyps;
    // Each round removes the worse of the first and the last entry, so the best survives: -5, -3,
    // -4 becomes -4, -3 and then -3.
    while (hyps.size() > 1) {
      if (hyps.front()->score < hyps.back()->score) std::swap(hyps.front(), hyps.back());
      hyps.pop_back();
    }
  }
  for (const FFPair& ff : ffs_) ff.ptr->Finish(census_);
}

Decoder::Decoder(const DecoderSpec& spec) : DynPro(spec) {}

// Binds the decoder to a chart and places the empty hypothesis in stack 0. The chart is held by
// pointer and must outlive the Decode and Traceback calls that follow. chart_ and census_ are set
// first because DynPro::Reset checks both; without a census the statistics go to the decoder's
// own.
void Decoder::Reset(const Chart& chart, ostrel_nlp::Census* census) {
  completed_.reset();
  passed_through_ = false;
  chart_ = &chart;
  LX_CHECK(0 < chart_->Backbone().size());
  const int n = static_cast<int>(chart_->Backbone().size()) - 1;
  census_ = census != nullptr ? census : &own_census_;
  std::shared_ptr<TransHyp> h0;
  DynPro::Reset(&h0);
  const Coverage none(n);
  auto bp0 = MakeBackPtr(none, 0);
  // The key is read before h0 is moved into the point.
  const uint64_t key = Key(*h0);
  bp0->hyps.push_back(std::move(h0));
  // Decode leaves stacks_ empty, so this fails if a sentence was reset but never decoded.
  LX_CHECK(stacks_.empty());
  stacks_[0][none][key] = std::move(bp0);
}

// Returns the reason why no search can succeed, or an empty string if one may be tried.
std::string Decoder::Untranslatable() const {
  if (num_words_ > kMaxWords) {
    std::ostringstream why;
    why << num_words_ << " words, more than " << kMaxWords;
    return why.str();
  }
  // Reach of the options: word k is covered when some option starting at or before it
  // ends after it.
  int reach = 0;
  for (int k = 0; k < num_words_; ++k) {
    for (const Chart::Edge* edge : chart_->Backbone()[k]->out_edges()) {
      reach = std::max(reach, edge->payload().end);
    }
    // With options covering [0, 2) and [3, 4), reach is still 2 at word 2, so that word is
    // reported.
    if (reach <= k) {
      std::ostringstream why;
      why << "no phrase option covers word " << k;
      return why.str();
    }
  }
  return "";
}

// Runs the search on the chart given to Reset and leaves the result in completed_. Stacks are
// taken in order of cardinality: expand the lowest, prune those behind it, erase it. If the
// sentence cannot be translated, or no hypothesis gets through, completed_ stays empty and
// passed_through_ is set.
void Decoder::Decode() {
  timer_.Restart();
  ostrel_base::Timer::Cycle cycle;
  const int n = num_words_;
  unsigned before = 0;
  unsigned after = 0;
  const std::string untranslatable = Untranslatable();
  if (!untranslatable.empty()) {
    LX_LOG(WARNING) << "sentence passed through untranslated: " << untranslatable;
    // Without stacks the search loop does not run, and the code after it ends the sentence as
    // passed through.
    stacks_.clear();
  }
  Queues queues(static_cast<size_t>(n) + 1);
  // The minus infinity lets Expand read top() on a queue that has not received a score yet.
  for (Queue& q : queues) q.push(kNegInf);
  const int mode = config_->pruning_mode();
  // The stacks beyond the longest option's reach gain nothing from the expanded one. When
  // every point holds one hypothesis and nothing changes a key, a second pass over a
  // pruned stack keeps all of it (its thresholds over the survivors are no higher), so
  // those stacks are not passed over again.
  const std::vector<int>& span_limit = chart_->span_limit();
  const int reach =
      span_limit.empty() ? 0 : *std::max_element(span_limit.begin(), span_limit.end());
  const bool single_points =
      config_->single_best_decoding_only() &&
      std::none_of(ffs_.begin(), ffs_.end(), [](const FFPair& ff) { return ff.batch; });

  while (!stacks_.empty() && stacks_.begin()->first != n) {
    const auto cur = stacks_.begin();
    const int c = cur->first;
    int expanded = 0;
    // Points are erased as soon as they are expanded. Those that were extended live on through the
    // prev links of their successors.
    for (auto cov = cur->second.begin(); cov != cur->second.end(); cov = cur->second.erase(cov)) {
      StateMap& states = cov->second;
      for (auto s = states.begin(); s != states.end(); s = states.erase(s)) {
        const TransHyp& h = *s->second->front();
        constraints_.Set(cov->first, h.first_gap, h.chart_edge->end - 1);
        expanded += Expand(c, cov->first, s->second, &stacks_, &queues);
      }
    }
    bool exception = false;
    int pruned = 0;
    // Looked up only after the expansion, which may have added a stack directly behind this one.
    const auto next = std::next(cur);
    if (mode < 3) {
      for (const FFPair& ff : ffs_) ff.ptr->Flush(&exception);
      for (const FFPair& ff : ffs_) ff.ptr->Wait(&exception);
      const Stack* next_stack = next == stacks_.end() ? nullptr : &next->second;
      for (auto t = next; t != stacks_.end(); ++t) {
        if (t != next && t->first > c + reach && single_points && !states_repaired_) break;
        // Restore must come before the thinning, so that hypotheses brought back compete with the
        // others; the threshold then passes from Expand to PruneCoverage, and PruneCardinality has
        // the last word.
        Restore(t->first, &stacks_);
        float threshold = kNegInf;
        DynPro::Expand(c, &t->second, t->first, &threshold);
        for (auto& [coverage, states] : t->second) pruned += PruneCoverage(threshold, &states);
        pruned += PruneCardinality(next_stack, &t->second);
      }
    } else if (next != stacks_.end()) {
      pruned = PruneCube(&next->second, next->first, queues, &exception);
    }
    if (config_->release_states()) Release(&cur->second);
    // Runs before the remaining stacks are expanded, so that their successors start from the
    // mended states.
    if (exception) Exception(next, stacks_.end());
    before += static_cast<unsigned>(expanded);
    // More can be pruned than was just expanded, since later stacks also hold hypotheses of
    // earlier rounds. The negative difference wraps, and so does the sum, which brings the total
    // out right.
    after += static_cast<unsigned>(expanded - pruned);
    stacks_.erase(cur);
    NextRound();
  }

  completed_ = MakeBackPtr(Coverage(), n);
  // At cardinality n the only possible coverage is the full one, so the first entry is all there
  // is.
  if (!stacks_.empty() && !stacks_.begin()->second.empty()) {
    Finalize(&stacks_.begin()->second.begin()->second, completed_.get());
  }
  stacks_.clear();
  passed_through_ = completed_->empty();
  if (passed_through_ && untranslatable.empty()) {
    LX_LOG(WARNING) << "sentence passed through untranslated: no complete hypothesis";
  }

  timer_.Get(&cycle);
  ostrel_nlp::Add(kDecodeStat, cycle, census_);
  census_->Get<unsigned>(kBeforePruningStat).Add(before);
  census_->Get<unsigned>(kAfterPruningStat).Add(after);
}

// Returns the phrases from left to right, each as target text with its number of source tokens. It
// needs single-best decoding and a chart that is still alive. A sentence without a complete
// hypothesis yields its own words between the initial and the final phrase.
Decoder::Path Decoder::Traceback() const {
  LX_CHECK(config_->single_best_decoding_only());
  Path path;
  if (completed_ == nullptr || completed_->empty()) {
    // Passed through: every source word is its own phrase, in chart order.
    const std::vector<std::string> words = GetSurfaceTokens(chart_->pt()->preproc(), true);
    const ChartEdge& first = chart_->initial_edge();
    const ChartEdge& last = chart_->final_edge();
    path.emplace_back(Join(first.trg_phrase->tokens),
                      static_cast<int16_t>(first.src_phrase->tokens.size()));
    for (const std::string& word : words) path.emplace_back(word, 1);
    path.emplace_back(Join(last.trg_phrase->tokens),
                      static_cast<int16_t>(last.src_phrase->tokens.size()));
    return path;
  }
  // Follows the best hypothesis of each point from the final edge back to the root, whose prev is
  // null. The path is collected backwards and reversed at the end.
  for (const BackPtr* p = completed_.get(); p != nullptr && !p->empty();) {
    const TransHyp& h = *p->front();
    path.emplace_back(Join(h.chart_edge->trg_phrase->tokens),
                      static_cast<int16_t>(h.chart_edge->src_phrase->tokens.size()));
    p = h.prev.get();
  }
  std::reverse(path.begin(), path.end());
  return path;
}

// Hands every feature the states of all hypotheses in the given stacks and of their predecessors,
// for mending in place. A predecessor shared by several hypotheses is listed once for each of
// them. From here on states_repaired_ makes the thinning pass compute keys afresh, because mended
// states may no longer match the key they are filed under.
void Decoder::Exception(Stacks::iterator first, Stacks::iterator end) {
  states_repaired_ = true;
  std::vector<uint64_t*> states;
  for (auto stack = first; stack != end; ++stack) {
    for (auto& [coverage, state_map] : stack->second) {
      for (auto& [key, point] : state_map) {
        for (const std::shared_ptr<TransHyp>& h : point->hyps) {
          states.push_back(h->GetStates(total_values_));
          states.push_back(h->prev->front()->GetStates(total_values_));
        }
      }
    }
  }
  for (const FFPair& ff : ffs_) {
    ff.ptr->Exception(&states, census_);
    // The pointers move on to the next feature's slice, so each feature sees only its own states.
    if (ff.num_states != 0) {
      for (uint64_t*& s : states) s += ff.num_states;
    }
  }
}

// Replaces the hypotheses of a stack by copies without states. Option, score, first gap and prev
// are carried over, which covers what Traceback follows; the feature values are not.
void Decoder::Release(Stack* stack) const {
  for (auto& [coverage, state_map] : *stack) {
    for (auto& [key, point] : state_map) {
      for (std::shared_ptr<TransHyp>& h : point->hyps) {
        std::shared_ptr<TransHyp> slim = TransHyp::Make(total_values_, 0);
        slim->chart_edge = h->chart_edge;
        slim->prev = h->prev;
        slim->score = h->score;
        slim->first_gap = h->first_gap;
        // Replaced inside the point itself, so successors that reach it through prev see the slim
        // copy.
        h = std::move(slim);
      }
    }
  }
}

}  // namespace ostrel_mt
