// The candidate list's last touches to a sorted, trimmed list: the score sums a candidate
// reports, its confidence against the first candidate, the swaps and promotions that bring
// a better candidate to the front, the highlight of the second candidate, and the LSTM
// rerank of Viterbi candidates.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_PROMOTIONS_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_PROMOTIONS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "i18n/input/engine/formats/decoder_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/candidate.h"
#include "i18n/input/engine/hmm/internal/decoder/lstm_model.h"
#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"

namespace z18a_vuvir::engine::hmm {

// A state candidate: its state's generation and word scores; a Viterbi candidate: the sums
// over the states of its first path (the channel sum plus the channel score offset).
float GetCandidateChannelScore(const Candidate& candidate);
float GetCandidateWordScore(const Candidate& candidate);
// Both sums, without the offset.
void GetCandidateDetailedScore(const Candidate& candidate, float* channel, float* word);

// How close `candidate` comes to `first`, whose input is `first_input_length` code points
// long, by their detailed score sums: at most 0.
float GetConfidenceLevel(const Candidate& candidate, const Candidate& first, int first_input_length);

// The input a candidate covers, by list index.
using InputLengthFunction = std::function<int(size_t index)>;
using InputStringFunction = std::function<std::string(size_t index)>;
// True when a sorts before b.
using CandidateOrder = std::function<bool(const Candidate& a, const Candidate& b)>;

// A user-dictionary second candidate that sorts before a first one from elsewhere takes
// its place.
void SwapUserDictionaryCandidate(const CandidateOrder& sorts_before, std::vector<Candidate>* candidates);
// For a negative threshold: after a confident first candidate that is not a known word,
// the first non-confident candidate moves to the front when its confidence exceeds the
// threshold (a completion much longer or shorter than a short input, or an unknown
// word, never does).
void PromoteConfidentCandidate(float threshold, const InputLengthFunction& input_length,
                               std::vector<Candidate>* candidates);
// After a confident known first word, the first non-confident known candidate with a
// higher score moves to the front.
void PromoteHigherScoredAfterConfident(std::vector<Candidate>* candidates);
// A confident known second candidate that spells its input swaps with a first that does not.
void SwapLiteralCandidate(const InputStringFunction& input_string, std::vector<Candidate>* candidates);

// 1 when the setting highlights the highest normalised score and the second candidate,
// a known word scoring above the threshold, beats a first that is not; else 0.
int GetHighlightedCandidateIndex(const proto::DecoderSetting& setting, const lib::lattice::Range& range,
                                 const LatticeBestPathToEndRecorder* recorder,
                                 const std::vector<Candidate>& candidates);

// With an initialised model and two candidates or more, every Viterbi candidate whose word
// sequence (`build_sequence` fills it) the model scores takes that score.
void RerankViterbiCandidates(const LstmModel* model, const std::function<void(Candidate*)>& build_sequence,
                             std::vector<Candidate>* candidates);

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CANDIDATE_PROMOTIONS_H_
