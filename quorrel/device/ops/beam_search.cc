/*
 * Runs beam search over a batch of sentences, one decoder step at a time, on log-probabilities and
 * attention handed in by the caller. Initialize sizes the storage; Step is then called with steps
 * counting up from 0, because each one reads the rows saved by the step before. A step bars
 * repeated n-grams, picks the next rows and turns accepted end candidates into finished hypotheses
 * by walking the saved parent links back. GetTopHypotheses returns those per sentence. Row r
 * belongs to sentence r % batch_size throughout, so the beams of one sentence lie batch_size rows
 * apart.
 */
#include "quorrel/device/ops/beam_search.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"

namespace quorrel::device::ops {
namespace {

// Upper bound on the floats of the per-step attention storage (4 GiB of model-given sizes
// would only end in an allocation failure).
constexpr int64_t kMaxAttentionStorage = int64_t{1} << 28;

// Starting best score of a sentence with nothing finished yet, low enough that a row with an
// ordinary score beats it and keeps the search going.
constexpr float kNoFinishedScore = -1e36f;

// Without a precision, to_chars gives the shortest text that reads back as the same float. It
// writes no terminating zero, so the end comes from result.ptr.
std::string ShortestFloat(float value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string Hyp::DebugString() const {
  return absl::StrCat(beam_id, " ", parent_index, " ", id, " ", ShortestFloat(score), " ",
                      ShortestFloat(global_score));
}

std::string Hypothesis::DebugString() const {
  // StrJoin renders floats with six significant digits.
  return absl::StrCat("beam_id = ", beam_id, ", seq_ids = [", absl::StrJoin(seq_ids, ","),
                      "], scores = [", absl::StrJoin(scores, ","),
                      "], normalized_score = ", ShortestFloat(normalized_score));
}

// All checks come before the first member is written, so a rejected call leaves an earlier search
// as it was. A successful call drops the rows and finished hypotheses of that search. An attention
// size of 0 is accepted, and with max_steps 0 the first Step already reports the limit.
absl::Status BeamSearch::Initialize(int32_t attention_size, int32_t max_steps,
                                    const BeamSearchParams& params) {
  if (params.batch_size() < 1 || params.beam_size() < 1) {
    return absl::InvalidArgumentError(
        absl::StrCat("Beam search needs a batch size and a beam size of at least 1, got ",
                     params.batch_size(), " and ", params.beam_size()));
  }
  if (attention_size < 0 || max_steps < 0) {
    return absl::InvalidArgumentError(absl::StrCat("Negative beam search size: attention size ",
                                                   attention_size, ", max steps ", max_steps));
  }
  // Widened before multiplying. The later products stay small because each test guards the next:
  // rows below 2^31 times steps below 2^31 fit in 63 bits, and the attention size is multiplied in
  // only once rows times steps is at most 2^28.
  const int64_t num_hyps = int64_t{params.batch_size()} * params.beam_size();
  // Ordered so that no product can overflow.
  if (num_hyps > std::numeric_limits<int32_t>::max() ||
      num_hyps * max_steps > kMaxAttentionStorage ||
      num_hyps * max_steps * attention_size > kMaxAttentionStorage) {
    return absl::ResourceExhaustedError(absl::StrCat("Beam search storage too large: ", num_hyps,
                                                     " rows, ", max_steps,
                                                     " steps, attention size ", attention_size));
  }
  attention_size_ = attention_size;
  max_steps_ = max_steps;
  params_ = params;
  num_hyps_ = static_cast<int32_t>(num_hyps);
  length_penalty_exponent_ = params.length_penalty_exponent();
  coverage_penalty_weight_ = params.coverage_penalty_weight();
  coverage_scale_ = 1.0f;
  step_hyps_.assign(max_steps_, std::vector<Hyp>(num_hyps_));
  step_atten_probs_.assign(
      max_steps_, std::vector<float>(static_cast<size_t>(num_hyps_) * attention_size_, 0.0f));
  best_finished_scores_.assign(batch_size(), kNoFinishedScore);
  finished_.assign(batch_size(), FinishedTopK(beam_size()));
  barred_ids_.assign(num_hyps_, {});
  return absl::OkStatus();
}

// Returns true once no row of a non-empty sentence can still compete with that sentence's best
// finished score, false while one can. On return row r holds the id to feed next, and it continues
// row (*parents)[r], so per-row decoder state has to be reordered by parents. The parents output
// may be null, ids may not.
absl::StatusOr<bool> BeamSearch::Step(int32_t step, absl::Span<const int32_t> source_lengths,
                                      const std::vector<bool>& terminate_mask,
                                      absl::Span<const float> log_probs,
                                      absl::Span<const float> atten_probs,
                                      std::vector<int32_t>* ids, std::vector<int32_t>* parents) {
  LX_CHECK(ids != nullptr);
  if (step >= max_steps_) {
    return absl::ResourceExhaustedError("Reached maximum number of steps");
  }
  // Everything below comes from a model run; refuse it before touching any state.
  if (step < 0) return absl::InvalidArgumentError(absl::StrCat("Negative step: ", step));
  if (source_lengths.size() != static_cast<size_t>(batch_size())) {
    return absl::InvalidArgumentError(
        absl::StrCat("Expected ", batch_size(), " source lengths, got ", source_lengths.size()));
  }
  // Lengths of 0 or less pass; such a sentence gets no finished hypotheses and doesn't hold up
  // termination.
  for (int32_t length : source_lengths) {
    if (length > attention_size_) {
      return absl::InvalidArgumentError(
          absl::StrCat("Source length ", length, " exceeds the attention size ", attention_size_));
    }
  }
  if (terminate_mask.size() != static_cast<size_t>(num_hyps_)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Expected ", num_hyps_, " terminate mask entries, got ", terminate_mask.size()));
  }
  // The vocabulary size isn't passed in but derived as values per row, so there must be at least
  // one value for each row.
  if (log_probs.size() < static_cast<size_t>(num_hyps_)) {
    return absl::InvalidArgumentError(absl::StrCat("Expected log-probabilities for ", num_hyps_,
                                                   " rows, got ", log_probs.size(), " values"));
  }
  // Attention is optional; an empty span skips the copy into the step storage below.
  if (!atten_probs.empty() &&
      atten_probs.size() != static_cast<size_t>(num_hyps_) * attention_size_) {
    return absl::InvalidArgumentError(absl::StrCat("Expected ", num_hyps_, " x ", attention_size_,
                                                   " attention values, got ", atten_probs.size()));
  }

  ids->assign(num_hyps_, 0);
  if (parents != nullptr) parents->assign(num_hyps_, 0);

  std::vector<Hyp> rows(num_hyps_);
  // With batch size 2 and beam size 3, rows 0, 2 and 4 are sentence 0 and rows 1, 3 and 5 are
  // sentence 1.
  for (int32_t r = 0; r < num_hyps_; ++r) {
    rows[r].beam_id = r % batch_size();
    rows[r].parent_index = r;
    rows[r].global_score = step == 0 ? 0.0f : step_hyps_[step - 1][r].global_score;
  }

  // Has to run before ComputeTopK, which reads the barred ids this fills from the earlier steps.
  BarRepeatedRuns(step);
  std::vector<Hyp> next_rows;
  std::vector<std::optional<Hyp>> finished;
  ComputeTopK(terminate_mask, log_probs, /*lm_scores=*/{}, step == 0, rows, &next_rows, &finished);

  std::vector<float>& step_atten = step_atten_probs_[step];
  for (int32_t r = 0; r < num_hyps_; ++r) {
    const Hyp& row = next_rows[r];
    (*ids)[r] = row.id;
    step_hyps_[step][r] = row;
    if (!atten_probs.empty()) {
      // Attention is filed under the parent row, the one that was fed in this step, not under the
      // new row r. AssembleHypothesis looks it up by parent_index in the same way.
      const size_t offset = static_cast<size_t>(row.parent_index) * attention_size_;
      std::copy_n(atten_probs.begin() + offset, attention_size_, step_atten.begin() + offset);
    }
    // Finished candidates are indexed by the row they extend and take no slot in the next beam.
    if (finished[r].has_value()) {
      const int32_t s = r % batch_size();
      if (source_lengths[s] >= 1) {
        const Hyp& c = *finished[r];
        // Termination compares raw cumulative scores; the length and coverage terms only enter
        // normalized_score.
        best_finished_scores_[s] = std::max(best_finished_scores_[s], c.global_score);
        Hypothesis hypothesis;
        AssembleHypothesis(step, source_lengths[s], c, atten_probs, &hypothesis);
        finished_[s].Add(std::move(hypothesis));
      }
    }
  }
  if (parents != nullptr) {
    for (int32_t r = 0; r < num_hyps_; ++r) (*parents)[r] = step_hyps_[step][r].parent_index;
  }

  // With a best finished score of -2 and a termination margin of 1, a row at -2.5 keeps the search
  // going and a row at -3.5 doesn't.
  for (int32_t r = 0; r < num_hyps_; ++r) {
    const int32_t s = r % batch_size();
    if (source_lengths[s] >= 1 && step_hyps_[step][r].global_score >
                                      best_finished_scores_[s] - params_.termination_margin()) {
      return false;
    }
  }
  return true;
}

// Works in two rounds: each row first collects its own best candidates, then those that don't end
// the sentence compete within their sentence for the beam slots. Member state stays unchanged; the
// barred ids must already be filled for this step.
void BeamSearch::ComputeTopK(const std::vector<bool>& terminate_mask,
                             absl::Span<const float> log_probs, absl::Span<const float> lm_scores,
                             bool first_step, const std::vector<Hyp>& rows,
                             std::vector<Hyp>* next_rows,
                             std::vector<std::optional<Hyp>>* finished) const {
  LX_CHECK(rows.size() == static_cast<size_t>(num_hyps_)) << "hyps.size() == num_hyps_";
  next_rows->assign(num_hyps_, Hyp());
  finished->assign(num_hyps_, std::nullopt);
  const size_t vocab_size = log_probs.size() / num_hyps_;
  const bool use_alt_eos = params_.alt_eos_id() >= 0;
  // Room for the end ids on top of the beam, so that removing them still leaves enough
  // continuations. With beam size 2 and an alternative end id, 4 candidates are kept, of which at
  // most 2 are terminal.
  const int candidates_k = beam_size() + 1 + (use_alt_eos ? 1 : 0);

  std::vector<CandidateTopK> per_sentence(batch_size(), CandidateTopK(beam_size()));
  // At the first step the rows of a sentence have no history and all score 0, so only its first
  // row is expanded; the others would offer the same candidates again.
  const int32_t expanded_rows = first_step ? batch_size() : num_hyps_;
  for (int32_t i = 0; i < expanded_rows; ++i) {
    CandidateTopK candidates(candidates_k);
    float threshold = -std::numeric_limits<float>::infinity();
    const float* row_log_probs = log_probs.data() + i * vocab_size;
    const std::vector<int32_t>* barred = barred_ids_[i].empty() ? nullptr : &barred_ids_[i];
    for (size_t j = 0; j < vocab_size; ++j) {
      const float s = row_log_probs[j];
      const float g = s + rows[i].global_score;
      if (!(g >= threshold)) continue;  // also drops NaN
      // The barred list is searched linearly, so this comes after the cheap threshold test, which
      // drops many ids first.
      if (barred != nullptr &&
          std::find(barred->begin(), barred->end(), static_cast<int32_t>(j)) != barred->end()) {
        continue;
      }
      threshold = candidates.Add(Hyp{rows[i].beam_id, i, static_cast<int32_t>(j), s, g});
    }
    // A row whose every value was NaN has nothing to offer.
    if (candidates.items().empty()) continue;
    candidates.ShrinkAndSort();
    const float best = candidates.items().front().global_score;
    for (const Hyp& c : candidates.items()) {
      // The alternative end id ends a sentence only where the row's terminate mask is set;
      // elsewhere it competes as an ordinary continuation.
      const bool terminal = c.id == params_.eos_id() ||
                            (use_alt_eos && c.id == params_.alt_eos_id() && terminate_mask[i]);
      // A terminal candidate outside the margin is dropped, not extended. With a best score of -1
      // and a margin of 2, one at -2.5 is accepted and one at -3 is not, since the comparison is
      // strict.
      if (terminal) {
        // Of two accepted terminal candidates the later, lower-scoring one is kept.
        if (c.global_score > best - params_.eos_margin()) (*finished)[i] = c;
      } else {
        per_sentence[c.beam_id].Add(c);
      }
    }
  }

  for (int32_t b = 0; b < batch_size(); ++b) {
    CandidateTopK& sentence = per_sentence[b];
    sentence.ShrinkAndSort();
    const int32_t count = std::min<int32_t>(beam_size(), sentence.items().size());
    // Rank l of sentence b goes to row l * batch_size + b. If a sentence has too few candidates,
    // its remaining rows keep the default Hyp.
    for (int32_t l = 0; l < count; ++l) (*next_rows)[l * batch_size() + b] = sentence.items()[l];
  }

  // Applied after selection, so it changes the scores carried forward but not which rows were
  // chosen or their order.
  if (!lm_scores.empty() && params_.lm_weight() > 0) {
    for (Hyp& row : *next_rows) RescoreWithLM(lm_scores, params_.lm_weight(), &row);
    for (std::optional<Hyp>& c : *finished) {
      if (c.has_value()) RescoreWithLM(lm_scores, params_.lm_weight(), &*c);
    }
  }
}

// Stops a row from producing an n-gram it already contains. With n = 3 and the path 5 6 7 5 6, the
// last two ids also occur at the start, followed by 7, so 7 is barred for that row. With n = 1 the
// compared runs are empty and every id on the path is barred.
void BeamSearch::BarRepeatedRuns(int32_t step) {
  const int32_t n = params_.no_repeat_ngram_size();
  // Cleared before the early return, so bars from a previous step can't linger.
  for (std::vector<int32_t>& barred : barred_ids_) barred.clear();
  // A path of step ids can hold a repeat only once it has n - 1 ids to extend.
  if (n < 1 || step < n - 1) return;
  std::vector<int32_t> path(step);
  for (int32_t r = 0; r < num_hyps_; ++r) {
    // Rows change places between steps, so the path has to be followed through the parent links,
    // from the newest id back.
    int32_t p = r;
    for (int32_t t = step - 1; t >= 0; --t) {
      path[t] = step_hyps_[t][p].id;
      p = step_hyps_[t][p].parent_index;
    }
    // Every earlier run that matches the path's last n - 1 ids bars the id that followed it.
    const int32_t tail = step - (n - 1);
    // The bound keeps the id after the run inside the path, which also keeps the tail from
    // matching itself.
    for (int32_t start = 0; start + n - 1 < step; ++start) {
      if (std::equal(path.begin() + start, path.begin() + start + n - 1, path.begin() + tail)) {
        barred_ids_[r].push_back(path[start + n - 1]);
      }
    }
  }
}

// Rebuilds the full sequence of a candidate that ends at this step. The candidate itself isn't in
// step_hyps_, so the walk starts at its parent row and the last position is filled in separately.
void BeamSearch::AssembleHypothesis(int32_t step, int32_t source_length, const Hyp& hyp,
                                    absl::Span<const float> atten_probs, Hypothesis* out) const {
  const size_t n = std::max(source_length, 0);
  const size_t length = static_cast<size_t>(step) + 1;
  out->beam_id = hyp.beam_id;
  out->seq_ids.assign(length, 0);
  out->scores.assign(length, 0.0f);
  out->atten_probs.assign(length, std::vector<float>(n, 0.0f));
  std::vector<float> coverage(n, 0.0f);

  int32_t p = hyp.parent_index;
  for (int32_t t = step - 1; t >= 0; --t) {
    const Hyp& h = step_hyps_[t][p];
    out->seq_ids[t] = h.id;
    out->scores[t] = h.score;
    const float* atten =
        step_atten_probs_[t].data() + static_cast<size_t>(h.parent_index) * attention_size_;
    for (size_t i = 0; i < n; ++i) {
      out->atten_probs[t][i] = atten[i];
      coverage[i] += atten[i];
    }
    p = h.parent_index;
  }
  out->seq_ids[step] = hyp.id;
  out->scores[step] = hyp.score;
  // The last step's attention comes from the argument, because Step calls this while it is still
  // copying that step into storage, and the parent row may have no surviving child to copy it for.
  if (!atten_probs.empty()) {
    const float* atten =
        atten_probs.data() + static_cast<size_t>(hyp.parent_index) * attention_size_;
    for (size_t i = 0; i < n; ++i) {
      out->atten_probs[step][i] = atten[i];
      coverage[i] += atten[i];
    }
  }

  float sum = 0.0f;
  for (float s : out->scores) sum += s;
  const float alpha = length_penalty_exponent_;
  // Equals ((length + 5) / 5) ^ alpha, with the end id counted in length. For length 5 and alpha 1
  // it is 2, so a sum of -4 becomes -2; alpha 0 turns it off.
  const float length_penalty =
      std::pow(static_cast<float>(length) + 5.0f, alpha) / std::pow(5.0f, alpha);
  float coverage_penalty = 0.0f;
  // Each source position adds the log of its total attention, clamped to 0.001 and 0.5. The floor
  // avoids log(0) for a position never attended to, and attention beyond 0.5 earns nothing more.
  for (float v : coverage) {
    coverage_penalty += std::log(std::min(std::max(v / coverage_scale_, 0.001f), 0.5f));
  }
  out->normalized_score =
      sum / length_penalty + coverage_penalty_weight_ * coverage_scale_ * coverage_penalty;
}

void BeamSearch::RescoreWithLM(absl::Span<const float> lm_scores, float weight, Hyp* hyp) const {
  if (!(weight > 0) || num_hyps_ == 0) return;
  const size_t vocab_size = lm_scores.size() / num_hyps_;
  // An id or parent outside the score table leaves the candidate as it is instead of reading past
  // the span.
  if (hyp->id < 0 || static_cast<size_t>(hyp->id) >= vocab_size || hyp->parent_index < 0 ||
      hyp->parent_index >= num_hyps_) {
    return;
  }
  // Scores are laid out by parent row, then id: with 8 ids per row, parent 3 and id 5 read entry
  // 29. A weight of 0.5 and a score of -2 lower both totals by 1.
  const float delta = weight * lm_scores[hyp->parent_index * vocab_size + hyp->id];
  hyp->score += delta;
  hyp->global_score += delta;
}

// Gives one list per sentence in batch order, empty where nothing finished. Sorting happens on a
// copy, while the stored set is only cut down to k when it holds more, so the call can be
// repeated.
std::vector<std::vector<Hypothesis>> BeamSearch::GetTopHypotheses() {
  std::vector<std::vector<Hypothesis>> out;
  out.reserve(finished_.size());
  for (FinishedTopK& finished : finished_) {
    if (finished.items().size() > static_cast<size_t>(finished.k())) finished.Shrink();
    std::vector<Hypothesis> sorted = finished.items();
    std::sort(sorted.begin(), sorted.end(), BetterTerminatedHyp());
    out.push_back(std::move(sorted));
  }
  return out;
}

}  // namespace quorrel::device::ops
