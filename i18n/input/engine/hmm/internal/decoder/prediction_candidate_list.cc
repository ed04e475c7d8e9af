/*
 * Turns the decoded input into a ranked list of follow-up texts. Fill drives everything: it checks
 * the lattice shape, gathers next words per context from the language models and completions of an
 * unfinished word from the dictionary, then filters, sorts, cuts and finally slips in an emoji.
 * SegmentContext supplies the contexts, each a list of last words with a path score that is added
 * to the language model scores. Text candidates go through AddToCandidateList, which merges equal
 * texts through an index of positions; that index is valid only until the list is filtered or
 * sorted.
 */
#include "i18n/input/engine/hmm/internal/decoder/prediction_candidate_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "base/logging.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using WordId = nlp::lm::LMBase::WordId;

// Limits what one model returns for one context. Several contexts and both models can together
// collect more, which Fill later cuts to kMaxCandidates.
constexpr int kMaxPredictionsPerContext = 20;
// A completion adds fewer code points than this to the typed prefix.
constexpr int kMaxCompletionCodePoints = 6;
// Starts each word in MarkerContext, and stays part of the words cut there.
constexpr char kWordMarker = '{';

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so a two-byte letter
// counts once. The text is not validated.
int CodePoints(std::string_view text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(),
                                        [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

int CodePoints(const std::vector<std::string>& words) {
  int n = 0;
  for (const std::string& word : words) n += CodePoints(word);
  return n;
}

// Computes log(exp(a) + exp(b)). Taking the larger value out first keeps very negative log scores
// from both underflowing to zero; for a = b = -1 the result is -1 + log 2, about -0.31.
float LogSumExp(float a, float b) {
  const float hi = std::max(a, b);
  return hi + std::log1p(std::exp(-std::fabs(a - b)));
}

}  // namespace

PredictionCandidateList::PredictionCandidateList(
    const InputLattice* input_lattice, const StateViterbiDecoder* viterbi_decoder,
    const GenerationModelInterface* generation_model, const SeparatorManager* separator_manager,
    const LatticeBestPathFromStartRecorder* best_path_from_start_recorder,
    SensitiveWordFilter* sensitive_word_filter)
    : input_lattice_(input_lattice),
      viterbi_decoder_(viterbi_decoder),
      generation_model_(generation_model),
      separator_manager_(separator_manager),
      best_path_from_start_recorder_(best_path_from_start_recorder),
      sensitive_word_filter_(sensitive_word_filter) {}

// A null model also clears the two limits: a minimum of 0 stops contexts from being split by
// length, and a threshold of 0 drops no prediction.
void PredictionCandidateList::set_lstm_model(const PredictionLstmModel* model) {
  lstm_model_ = model;
  lstm_min_context_word_count_ = model == nullptr ? 0 : model->min_context_word_count();
  lstm_score_threshold_ = model == nullptr ? 0 : model->score_threshold();
}

// Caches the logs of both weights for AddNgramPredictions. A weight of 0 makes log_weight_ minus
// infinity, which is never used because interpolation is then off. The list is emptied, since its
// scores came from the old setting.
void PredictionCandidateList::ResetDecoderSetting(const proto::DecoderSetting& setting) {
  use_viterbi_prediction_context_ = setting.use_viterbi_prediction_context();
  use_bow_eow_ = setting.use_bow_eow();
  interpolation_weight_ = setting.prediction_interpolation_weight();
  log_weight_ = std::log(interpolation_weight_);
  log_rest_weight_ = std::log(1 - interpolation_weight_);
  Reset();
}

// Both must be cleared together: the map holds positions in the vector.
void PredictionCandidateList::Reset() {
  candidates_.clear();
  index_by_text_.clear();
}

// Takes the first in-edge, or null if the vertex has none. Once Fill has passed IsBulkTargetChain,
// it is also the only one.
const InputEdge* PredictionCandidateList::BestInEdge(int v) const {
  const InputLattice::EdgeList* edges = input_lattice_->in_edges(static_cast<int16_t>(v));
  if (edges == nullptr || edges->size() == 0) return nullptr;
  return &(*edges)[0];
}

// Vertex 0 is not checked, so an empty lattice counts as a chain and Fill returns 1 for it.
bool PredictionCandidateList::IsBulkTargetChain() const {
  for (int v = 1; v <= input_lattice_->last_vertex(); ++v) {
    const InputLattice::EdgeList* edges = input_lattice_->in_edges(static_cast<int16_t>(v));
    if (edges == nullptr || edges->size() != 1 || (*edges)[0].input_type != kBulkTargetTokenInput) {
      return false;
    }
  }
  return true;
}

// A return of 1 does not promise candidates: the list is also empty when the filter stops
// prediction or no source offers anything.
int PredictionCandidateList::Fill() {
  Reset();
  if (!IsBulkTargetChain()) return 0;
  if (sensitive_word_filter_ != nullptr) {
    sensitive_word_filter_->Prepare();
    if (!sensitive_word_filter_->ShouldPerformPrediction()) return 1;
  }
  FillLanguageModelPredictionCandidates();
  FillPrefixMatchingPredictionCandidates();
  if (sensitive_word_filter_ != nullptr) {
    // From here on the positions in index_by_text_ no longer match the vector, so
    // AddToCandidateList must not be called again before the next Reset.
    std::erase_if(candidates_, [this](const PredictionCandidate& candidate) {
      return sensitive_word_filter_->ShouldFilter(candidate.text);
    });
  }
  // Keeps the sort bound inside the list when there are fewer candidates than the maximum.
  // Candidates with equal scores come in no fixed order.
  const size_t kept = std::min<size_t>(candidates_.size(), kMaxCandidates);
  std::partial_sort(candidates_.begin(), candidates_.begin() + kept, candidates_.end(),
                    ComparePredictionCandidates);
  candidates_.erase(candidates_.begin() + kept, candidates_.end());
  // Must follow the sort: the emoji is placed by position, and its fixed score of 1.0 would
  // otherwise compete with log scores.
  FillEmojiPredictionCandidates();
  // A full list of 20 grows to 21 with the emoji; the last text is dropped and the emoji stays.
  if (candidates_.size() > kMaxCandidates) candidates_.erase(candidates_.begin() + kMaxCandidates, candidates_.end());
  return 1;
}

// A repeated text keeps one entry, collects the source bits of all its sources, and takes score
// and context from the better one; on a tie the later one wins. For example, -1.4 with mask 0x2
// followed by -1.1 with mask 0x800 leaves -1.1 with mask 0x802.
void PredictionCandidateList::AddToCandidateList(std::string_view text, float score, uint32_t context_length,
                                                 uint32_t context_word_count, uint32_t mask) {
  // The size before insertion is the position the new candidate is about to get. An existing entry
  // keeps its position.
  const auto [it, inserted] = index_by_text_.try_emplace(std::string(text), static_cast<int>(candidates_.size()));
  if (inserted) {
    candidates_.emplace_back(score, text, context_length, context_word_count, mask);
    return;
  }
  PredictionCandidate& earlier = candidates_[it->second];
  earlier.data_source_mask |= mask;
  if (score >= earlier.score) {
    earlier.score = score;
    earlier.context_length = context_length;
    earlier.context_word_count = context_word_count;
  }
}

// An order of 1 has no context to predict from. Without the Viterbi context the input must also
// end at a word separator; otherwise its last word is still open and is left to prefix completion.
bool PredictionCandidateList::IsNgramModelReadyForPrediction() const {
  if (language_model_ == nullptr || !language_model_->has_lookup_nextwords() ||
      language_model_->StoredMaxOrder() <= 1) {
    return false;
  }
  return use_viterbi_prediction_context_ ||
         separator_manager_->separator_level(input_lattice_->last_vertex()) == kWordSeparator;
}

bool PredictionCandidateList::IsLstmModelReadyForPrediction() const {
  return lstm_model_ != nullptr && lstm_model_->Initialized();
}

// Cuts the contexts once, long enough for both models: with a trigram model and a ready LSTM they
// hold up to 10 words, of which the n-gram lookup uses the last 2.
void PredictionCandidateList::FillLanguageModelPredictionCandidates() {
  bool ngram_ready = IsNgramModelReadyForPrediction();
  const bool lstm_ready = IsLstmModelReadyForPrediction();
  int context_word_count = 0;
  if (ngram_ready) {
    context_word_count = language_model_->StoredMaxOrder() - 1;
    // The context is one word shorter than the order, so order 10 passes with 9 words and order 11
    // is refused. The LSTM may still predict.
    if (context_word_count >= kLSTMMaxOrder) {
      LX_LOG(ERROR) << "Prediction language model order " << language_model_->StoredMaxOrder()
                    << " exceeds " << kLSTMMaxOrder << "; no n-gram prediction";
      ngram_ready = false;
      context_word_count = 0;
    }
  }
  if (!ngram_ready && !lstm_ready) return;
  const std::vector<Context> contexts =
      SegmentContext(std::max(context_word_count, lstm_ready ? kLSTMMaxOrder : 0));
  // One iterator serves all contexts and is destroyed after the loop. It stays null without a
  // generation model.
  GenerationModelInterface::WordIterator* words =
      generation_model_ == nullptr ? nullptr : generation_model_->GetWordIterator(EXACT_MATCH);
  // A minimum below 1 lets both models see every context. With a minimum of 3, a two-word context
  // is for the n-gram model and a three-word one for the LSTM.
  const int m = lstm_min_context_word_count_;
  for (const Context& context : contexts) {
    const int k = static_cast<int>(context.first.size());
    if (ngram_ready && (m < 1 || k < m)) AddNgramPredictions(context, context_word_count, words);
    if (lstm_ready && (m < 1 || k >= m)) AddLstmPredictions(context);
  }
  if (words != nullptr) words->Destroy();
}

void PredictionCandidateList::AddNgramPredictions(const Context& context, int context_word_count,
                                                  GenerationModelInterface::WordIterator* words) {
  const std::vector<std::string>& context_words = context.first;
  const int context_length = CodePoints(context_words);
  const int n = std::min(static_cast<int>(context_words.size()), context_word_count);
  std::vector<WordId> ids;
  for (size_t i = context_words.size() - n; i < context_words.size(); ++i) {
    const WordId id = language_model_->StringPiece2WordID(context_words[i]);
    // One unknown word among those used gives up the whole context; it is not shortened to the
    // known words after it.
    if (id == language_model_->UnkID()) return;
    ids.push_back(id);
  }
  int found = 0;
  std::vector<WordId> next_ids;
  std::vector<float> scores;
  std::vector<int> extra;
  language_model_->LookupNGramNextWordsContinuedBackoff(ids.data(), n, kMaxPredictionsPerContext, &found,
                                                        &next_ids, &scores, &extra);
  // Trusts the reported count only as far as both result vectors reach, so indexing below stays in
  // range.
  found = std::min({found, static_cast<int>(next_ids.size()), static_cast<int>(scores.size())});
  for (int i = 0; i < found; ++i) {
    const WordId p = next_ids[i];
    const float s = scores[i];
    if (p == language_model_->UnkID() || p == language_model_->SentenceEndID() ||
        p == language_model_->NoneID()) {
      continue;
    }
    const std::string word = language_model_->WordID2String(p);
    if (word.empty()) continue;
    // Only a negative threshold filters; the default 0 switches the check off. The model score is
    // compared before the context score is added.
    if (ngram_score_threshold_ < 0 && s < ngram_score_threshold_) continue;
    if (interpolation_weight_ > 0) {
      // With interpolation on, a word must have a dictionary entry to be offered; without an
      // iterator nothing is.
      if (words == nullptr) continue;
      // The iterator still holds the word of the previous prediction, so it is reset before each
      // push.
      words->Reset();
      if (!words->PushWord(word) || words->Done()) continue;
      GenerationModelInterface::EntryData entry;
      if (!words->GetEntryData(&entry) || IsOffensive(entry)) continue;
      // Mixes the two probabilities in log space. With weight 0.1, dictionary score -2 and model
      // score -1, the mix is log(0.1·e^-2 + 0.9·e^-1), about -1.07, to which the context score is
      // added.
      const float score =
          context.second + LogSumExp(entry.interpolated_score + log_weight_, s + log_rest_weight_);
      AddToCandidateList(word, score, context_length, n, kInterpolatedMask);
    } else {
      AddToCandidateList(word, context.second + s, context_length, n, kNgramMask);
    }
  }
}

// Unlike the n-gram lookup, this passes the whole context to the model and records its full word
// count.
void PredictionCandidateList::AddLstmPredictions(const Context& context) {
  const int context_length = CodePoints(context.first);
  std::vector<std::string> texts;
  std::vector<float> scores;
  lstm_model_->Predict(context.first, &texts, &scores, kMaxPredictionsPerContext);
  for (size_t i = 0; i < texts.size() && i < scores.size(); ++i) {
    if (lstm_score_threshold_ < 0 && scores[i] < lstm_score_threshold_) continue;
    AddToCandidateList(texts[i], context.second + scores[i], context_length,
                       static_cast<uint32_t>(context.first.size()), kLstmMask);
  }
}

void PredictionCandidateList::FillPrefixMatchingPredictionCandidates() {
  if (generation_model_ == nullptr) return;
  const int last = input_lattice_->last_vertex();
  // Vertex 0 ends the search even without a separator. If the boundary is the last vertex, no word
  // is open and there is nothing to complete.
  int boundary = last;
  while (boundary > 0 && separator_manager_->separator_level(boundary) != kWordSeparator) --boundary;
  if (boundary == last) return;
  GenerationModelInterface::WordIterator* words = generation_model_->GetWordIterator(PREFIX_MATCH);
  if (words == nullptr) return;
  std::string prefix;
  // Grows the prefix leftwards: edges "a", "b", "c" give "c", "bc" and "abc", with start vertices
  // 2, 1 and 0.
  for (int v = last; v > boundary; --v) {
    const InputEdge* edge = BestInEdge(v);
    if (edge == nullptr) break;
    prefix.insert(0, edge->text);
    AddPredictionCandidatesByPrefix(v - 1, prefix, words);
  }
  words->Destroy();
}

void PredictionCandidateList::AddPredictionCandidatesByPrefix(int start_vertex, std::string_view prefix,
                                                              GenerationModelInterface::WordIterator* words) {
  // Without the Viterbi context, only a prefix that starts at vertex 0, with a word separator
  // there, is completed.
  if (!use_viterbi_prediction_context_ &&
      (start_vertex != 0 || separator_manager_->separator_level(0) != kWordSeparator)) {
    return;
  }
  if (words->PushWord(prefix)) {
    const int prefix_code_points = CodePoints(prefix);
    const float start_score = best_path_from_start_recorder_->GetBestScoreFromStart(start_vertex);
    for (; !words->Done(); words->Next()) {
      GenerationModelInterface::EntryData entry;
      std::string word;
      if (!words->GetEntryData(&entry) || IsOffensive(entry)) continue;
      // A word no longer than the prefix leaves nothing to add.
      if (!words->GetWord(&word) || word.size() <= prefix.size()) continue;
      const int word_code_points = CodePoints(word);
      // After three typed code points, a word of 8 adds 5 and stays, while one of 9 adds 6 and is
      // skipped.
      if (word_code_points - prefix_code_points >= kMaxCompletionCodePoints) continue;
      // Long completions cost more: "abc" to "abcdefgh" with dictionary score -1 and start score 0
      // gives log(3/8) - 1, about -1.98. The cast prevents an integer division that would yield 0.
      const float score = std::log(static_cast<float>(prefix_code_points) / word_code_points) +
                          entry.interpolated_score + start_score;
      // Only the missing tail is offered, so equal tails from different prefixes merge.
      AddToCandidateList(std::string_view(word).substr(prefix.size()), score, 0, 0, kNgramMask);
    }
  }
  // Also runs after a failed push, so the next, longer prefix starts from a clean iterator.
  words->Reset();
}

// Uses up to four words of the best-scored context, the first one on a tie, and joins them without
// spaces: "go", "we" gives "gowe", then "we".
void PredictionCandidateList::GetLastSegments(std::vector<std::string>* phrases) const {
  phrases->clear();
  const std::vector<Context> contexts = SegmentContext(4);
  const Context* best = nullptr;
  for (const Context& context : contexts) {
    if (best == nullptr || context.second > best->second) best = &context;
  }
  if (best == nullptr) return;
  std::string phrase;
  for (auto it = best->first.rbegin(); it != best->first.rend(); ++it) {
    phrase.insert(0, *it);
    phrases->push_back(phrase);
  }
  std::reverse(phrases->begin(), phrases->end());
}

void PredictionCandidateList::FillEmojiPredictionCandidates() {
  if (emoji_dictionary_ == nullptr) return;
  std::vector<std::string> phrases;
  GetLastSegments(&phrases);
  if (phrases.empty()) return;
  DictionaryInterface::Iterator* keys = emoji_dictionary_->GetKeyIterator(EXACT_MATCH);
  if (keys == nullptr) return;
  // Longest phrase first: the first phrase with a usable emoji ends the search, and within it the
  // lowest rank wins, the earlier value on a tie.
  for (const std::string& phrase : phrases) {
    if (keys->Push(phrase) && !keys->Done()) {
      std::string best_emoji;
      uint32_t best_rank = 0;
      bool found = false;
      for (; !keys->Done(); keys->Next()) {
        MemoryChunk payload;
        std::string emoji;
        // A payload too short for its rank has no rank to compare: it is left out.
        if (!keys->GetValuePayload(&payload) || payload.GetSize() < sizeof(uint32_t)) continue;
        if (!keys->GetValue(&emoji)) continue;
        const uint8_t* p = payload.GetConstBasePointer();
        // The rank is stored little-endian and read bytewise, so alignment does not matter: bytes
        // 2, 1, 0, 0 give 258. The top byte is widened to unsigned before the shift to keep it out
        // of an int's sign bit.
        const uint32_t rank = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        if (!found || rank < best_rank) {
          best_rank = rank;
          best_emoji = std::move(emoji);
          found = true;
        }
      }
      if (found) {
        const PredictionCandidate candidate(1.0f, best_emoji, 0, 0, kEmojiMask);
        // Goes second, so that the best text stays first, or first when the list is empty.
        candidates_.insert(candidates_.empty() ? candidates_.end() : candidates_.begin() + 1, candidate);
        break;
      }
    }
    keys->Reset();
  }
  keys->Destroy();
}

// The marker setting takes precedence over the Viterbi setting.
std::vector<PredictionCandidateList::Context> PredictionCandidateList::SegmentContext(int max_words) const {
  if (use_bow_eow_) return MarkerContext(max_words);
  if (use_viterbi_prediction_context_) return ViterbiContext(max_words);
  return SeparatorContext(max_words);
}

// Rebuilds words from the lattice edges, closing one at each word separator or at vertex 0. It
// yields a single context, possibly without words, or none at all if an edge has the wrong type.
std::vector<PredictionCandidateList::Context> PredictionCandidateList::SeparatorContext(int max_words) const {
  const int last = input_lattice_->last_vertex();
  // The score covers the whole input, however few words are kept.
  Context context({}, best_path_from_start_recorder_->GetBestScoreFromStart(last));
  std::string buffer;
  for (int v = last; v > 0 && static_cast<int>(context.first.size()) < max_words;) {
    const InputEdge* edge = BestInEdge(v);
    // An edge that does not lead backwards would keep the loop from ending.
    if (edge == nullptr || edge->input_type != kBulkTargetTokenInput || edge->start >= v) return {};
    // Walking backwards, each edge's text is reversed so that the whole word reverses back.
    buffer += string_utils::ReverseUTF8String(edge->text);
    v = edge->start;
    if (v == 0 || separator_manager_->separator_level(v) == kWordSeparator) {
      context.first.push_back(string_utils::ReverseUTF8String(buffer));
      buffer.clear();
    }
  }
  std::reverse(context.first.begin(), context.first.end());
  return {std::move(context)};
}

// Yields one context per usable path. Paths with the same words are not merged here; their
// predictions merge later in AddToCandidateList.
std::vector<PredictionCandidateList::Context> PredictionCandidateList::ViterbiContext(int max_words) const {
  const int last = input_lattice_->last_vertex();
  std::vector<StatePath> paths;
  viterbi_decoder_->GetBestPaths(last, &paths);
  std::vector<Context> contexts;
  for (const StatePath& path : paths) {
    if (path.states.empty() || path.states.back()->end_vertex != last ||
        path.states.back()->IsAutoCompletion()) {
      continue;
    }
    Context context({}, path.score);
    bool known = true;
    for (auto it = path.states.rbegin();
         it != path.states.rend() && static_cast<int>(context.first.size()) < max_words; ++it) {
      std::string word;
      // One word that is not flagged as known, or cannot be read, discards the path. Words older
      // than the last max_words are not looked at.
      if (((*it)->flags & Candidate::kKnownWordState) == 0 || !(*it)->GetWord(&word)) {
        known = false;
        break;
      }
      context.first.push_back(std::move(word));
    }
    if (!known) continue;
    std::reverse(context.first.begin(), context.first.end());
    contexts.push_back(std::move(context));
  }
  return contexts;
}

// Joins the texts of all states before cutting, because a word may span several: "x{go", "{w", "e"
// become "x{go{we" and then "{go", "{we". Known-word flags are not required here.
std::vector<PredictionCandidateList::Context> PredictionCandidateList::MarkerContext(int max_words) const {
  const int last = input_lattice_->last_vertex();
  std::vector<StatePath> paths;
  viterbi_decoder_->GetBestPaths(last, &paths);
  // Merges paths that give the same words, keeping the best score. Contexts come out in the order
  // of their words, not of their scores.
  std::map<std::vector<std::string>, float> best_by_words;
  for (const StatePath& path : paths) {
    if (path.states.empty() || path.states.back()->end_vertex != last ||
        path.states.back()->IsAutoCompletion()) {
      continue;
    }
    std::string text;
    bool complete = true;
    for (const DecodingState* state : path.states) {
      std::string word;
      if (!state->GetWord(&word)) {
        complete = false;
        break;
      }
      text += word;
    }
    if (!complete || text.empty()) continue;
    std::vector<std::string> words;
    size_t end = text.size();
    while (end > 0 && static_cast<int>(words.size()) < max_words) {
      // Searches backwards from the last byte not yet cut off; the loop's end > 0 check keeps end
      // - 1 from wrapping around.
      const size_t marker = text.rfind(kWordMarker, end - 1);
      // A leading piece without its marker is no word boundary the input made: it is left out.
      if (marker == std::string::npos) break;
      words.push_back(text.substr(marker, end - marker));
      end = marker;
    }
    if (words.empty()) continue;
    std::reverse(words.begin(), words.end());
    auto [it, inserted] = best_by_words.try_emplace(std::move(words), path.score);
    if (!inserted) it->second = std::max(it->second, path.score);
  }
  return {best_by_words.begin(), best_by_words.end()};
}

void PredictionCandidateList::DebugLogCandidateList(int verbosity) const {
  if (!LX_VLOG_IS_ON(verbosity)) return;
  LX_VLOG(verbosity) << ">>>>>>>> Prediction Candidate List >>>>>>>>";
  for (size_t i = 0; i < candidates_.size() && i < 100; ++i) {
    char line[64];
    std::snprintf(line, sizeof(line), "[%3d] ", static_cast<int>(i));
    char score[32];
    std::snprintf(score, sizeof(score), " s:%8.4f", candidates_[i].score);
    // The text is streamed on its own, so the fixed buffers only have to hold the index and the
    // score.
    LX_VLOG(verbosity) << line << candidates_[i].text << score;
  }
  LX_VLOG(verbosity) << "<<<<<<<< Prediction Candidate List <<<<<<<<";
}

}  // namespace z18a_vuvir::engine::hmm
