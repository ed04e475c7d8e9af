// The step-wise beam search shared by every neural decoder.
#ifndef LEXORA_QUORREL_DEVICE_OPS_BEAM_SEARCH_H_
#define LEXORA_QUORREL_DEVICE_OPS_BEAM_SEARCH_H_

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/ops/beam_search_params.pb.h"
#include "quorrel/device/ops/top_k.h"

namespace quorrel::device::ops {

// One live row or candidate.
struct Hyp {
  int32_t beam_id = 0;        // sentence within the batch
  int32_t parent_index = 0;   // row of the previous live list that this entry extends
  int32_t id = 0;             // token chosen at this step
  float score = 0.0f;         // log-probability of that token
  float global_score = 0.0f;  // sum of the token log-probabilities of the whole path

  // The five fields separated by blanks, floats in shortest round-trip form.
  std::string DebugString() const;
};

// One finished hypothesis.
struct Hypothesis {
  int32_t beam_id = 0;
  std::vector<int32_t> seq_ids;  // the whole path, terminating id included
  std::vector<float> scores;     // per-token log-probabilities
  float normalized_score = 0.0f;
  std::vector<std::vector<float>> atten_probs;  // per token, one value per source position

  std::string DebugString() const;
};

// Higher global score first; ties by smaller id, then smaller parent row. NaN scores sort
// last, so that a broken model output cannot break the ordering.
struct HigherScore {
  bool operator()(const Hyp& a, const Hyp& b) const {
    if (a.global_score != b.global_score) {
      if (std::isnan(a.global_score) || std::isnan(b.global_score)) {
        return std::isnan(b.global_score) && !std::isnan(a.global_score);
      }
      return a.global_score > b.global_score;
    }
    if (a.id != b.id) return a.id < b.id;
    return a.parent_index < b.parent_index;
  }
};

// Higher normalized score first; ties by the shorter path. NaN sorts last.
struct BetterTerminatedHyp {
  bool operator()(const Hypothesis& a, const Hypothesis& b) const {
    if (a.normalized_score != b.normalized_score) {
      if (std::isnan(a.normalized_score) || std::isnan(b.normalized_score)) {
        return std::isnan(b.normalized_score) && !std::isnan(a.normalized_score);
      }
      return a.normalized_score > b.normalized_score;
    }
    return a.seq_ids.size() < b.seq_ids.size();
  }
};

struct ExtractGlobalScore {
  float operator()(const Hyp& h) const { return h.global_score; }
};
struct ExtractNormalizedScore {
  float operator()(const Hypothesis& h) const { return h.normalized_score; }
};

using CandidateTopK = TopK<Hyp, HigherScore, ExtractGlobalScore>;
using FinishedTopK = TopK<Hypothesis, BetterTerminatedHyp, ExtractNormalizedScore>;

// Beam search over batch_size x beam_size live rows. Row r belongs to sentence
// r mod batch_size and is its slot r / batch_size. For each step the caller runs its decoder
// over all rows, passes the log-probabilities (and attention when it has it) to Step, feeds
// the returned ids at the next step and moves row r's decoder state from row parents[r].
// Finished hypotheses are scored as
//   sum(scores) / ((L + 5)^a / 5^a) + b * sum over source positions of log(clamp(coverage,
//   0.001, 0.5))
// with L the path length, a = length_penalty_exponent, b = coverage_penalty_weight. With
// no_repeat_ngram_size n above 0, a row is not extended by an id that would repeat a run of
// n ids already on its path.
//
// One object serves one batch. Not thread-safe. Per-step storage is allocated once by
// Initialize.
class BeamSearch {
 public:
  // Sizes the per-step storage for `max_steps` steps of `attention_size`-wide attention
  // rows. INVALID_ARGUMENT when batch_size or beam_size is below 1 or a size is negative;
  // RESOURCE_EXHAUSTED when the attention storage would be unreasonably large.
  absl::Status Initialize(int32_t attention_size, int32_t max_steps,
                          const BeamSearchParams& params);

  // Runs step `step` (0, 1, ...). `source_lengths`: one per sentence, below 1 for an empty
  // slot, none above attention_size. `terminate_mask`: one per row; lets alt_eos_id end
  // that row. `log_probs`: rows x V values, row r's value for id j at r * V + j.
  // `atten_probs`: rows x attention_size values, or empty. Fills `ids` (required) and
  // `parents` (optional) with one entry per row. Returns true when the search may stop.
  // Errors: RESOURCE_EXHAUSTED "Reached maximum number of steps" at or past max_steps;
  // INVALID_ARGUMENT for inputs of the wrong size. A failed step changes nothing.
  absl::StatusOr<bool> Step(int32_t step, absl::Span<const int32_t> source_lengths,
                            const std::vector<bool>& terminate_mask,
                            absl::Span<const float> log_probs, absl::Span<const float> atten_probs,
                            std::vector<int32_t>* ids, std::vector<int32_t>* parents);

  // Per sentence, its finished hypotheses best first, at most beam_size; empty when none
  // finished.
  std::vector<std::vector<Hypothesis>> GetTopHypotheses();

  // The selection half of Step: from the current `rows` (num_hyps of them; at the first
  // step only the first batch_size are expanded) picks num_hyps next rows (slot-major, rows
  // a sentence cannot fill stay zeroed) and per current row at most one finished candidate.
  // A row whose log-probabilities are all NaN yields no candidate; ids that Step barred for
  // a row (repeated runs) are not candidates of it.
  void ComputeTopK(const std::vector<bool>& terminate_mask, absl::Span<const float> log_probs,
                   absl::Span<const float> lm_scores, bool first_step, const std::vector<Hyp>& rows,
                   std::vector<Hyp>* next_rows, std::vector<std::optional<Hyp>>* finished) const;

  // The scoring half of Step: the finished hypothesis ending in `hyp` at `step`, its path
  // and attention read back through the stored steps.
  void AssembleHypothesis(int32_t step, int32_t source_length, const Hyp& hyp,
                          absl::Span<const float> atten_probs, Hypothesis* out) const;

  // When weight > 0, adds weight x lm_scores[hyp's row x V + hyp's id] (V = size / rows) to
  // the hyp's score and global score. No search of the system supplies language-model scores.
  void RescoreWithLM(absl::Span<const float> lm_scores, float weight, Hyp* hyp) const;

  const std::vector<float>& best_finished_scores() const { return best_finished_scores_; }

 private:
  // Fills barred_ids_ for `step` from each row's path (no_repeat_ngram_size above 0).
  void BarRepeatedRuns(int32_t step);

  int32_t batch_size() const { return params_.batch_size(); }
  int32_t beam_size() const { return params_.beam_size(); }

  int32_t attention_size_ = 0;
  int32_t max_steps_ = 0;
  BeamSearchParams params_;
  int32_t num_hyps_ = 0;
  float length_penalty_exponent_ = 0.0f;
  float coverage_penalty_weight_ = 0.0f;
  float coverage_scale_ = 1.0f;
  std::vector<std::vector<Hyp>> step_hyps_;           // [step][row]: back-pointer table
  std::vector<float> best_finished_scores_;           // per sentence
  std::vector<std::vector<float>> step_atten_probs_;  // [step][row * attention_size + i]
  std::vector<FinishedTopK> finished_;                // per sentence
  std::vector<std::vector<int32_t>> barred_ids_;      // [row]: this step's barred next ids
};

}  // namespace quorrel::device::ops

#endif  // LEXORA_QUORREL_DEVICE_OPS_BEAM_SEARCH_H_
