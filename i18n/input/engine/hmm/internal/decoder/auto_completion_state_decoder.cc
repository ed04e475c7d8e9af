/*
 * Turns the text of the last stretch of input into word completions. DecodeFromPostViterbi drives
 * a run: it finds the stretch, gathers prefixes from the confident state and then from the Viterbi
 * paths, looks each one up in the prediction model, ranks and trims the hits, stores the token
 * paths and only then adds states to the sink. Suggestions refer to their prefix by index, so the
 * prefix list must not be reordered during a run. Prefixes also hold pointers into the state
 * lattice, which are good only until the first state is added.
 */
#include "i18n/input/engine/hmm/internal/decoder/auto_completion_state_decoder.h"

#include <algorithm>

#include "absl/container/flat_hash_map.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using lib::lattice::kMaxVertexIndex;

// Counts UTF-8 characters by leaving out continuation bytes, those of the form 10xxxxxx; a
// two-byte letter thus counts as one.
size_t CharacterCount(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

AutoCompletionStateDecoder::AutoCompletionStateDecoder(
    const TokenLattice* token_lattice, const GenerationModelInterface* prediction_model,
    const StateViterbiDecoder* viterbi, DecodedStateSink* sink, const Options& options)
    : token_lattice_(token_lattice),
      model_(prediction_model),
      viterbi_(viterbi),
      sink_(sink),
      options_(options) {}

AutoCompletionStateDecoder::~AutoCompletionStateDecoder() {
  if (iterator_ != nullptr) iterator_->Destroy();
}

// The state id is the model's entry id, set when the completion was added, so the word can be read
// back without keeping its text.
bool AutoCompletionStateDecoder::GetWord(const DecodingState* state, std::string* word) const {
  return model_ != nullptr && model_->GetWord(state->state_id, word);
}

bool AutoCompletionStateDecoder::GetWordFingerprint(const DecodingState* state,
                                                    uint16_t* fingerprint) const {
  return model_ != nullptr && model_->GetWordFingerprint(state->state_id, fingerprint);
}

// Replaces the earlier set; a null dictionary leaves it empty, and StoreViterbiPath then finds no
// closing token for a path that stops short.
void AutoCompletionStateDecoder::SetTokenDictionary(const TokenDictionaryInterface* dictionary) {
  eos_tokens_.clear();
  if (dictionary == nullptr) return;
  TokenDictionaryIterator* it = dictionary->GetIterator();
  if (it == nullptr) return;
  if (it->PushSource(-1, TokenValue::kUnknownLanguage, "$") && it->PushSeparator()) {
    for (; !it->Done(); it->Next()) {
      TokenValue value;
      if (it->GetTokenValue(&value)) eos_tokens_.insert(value.token_code);
    }
  }
  it->Destroy();
}

// Walks back from the last vertex to the nearest one whose first in-edge is a literal token; the
// stretch starts there, or at 0 if there is none. With three letters and a literal ending at
// vertex 1 this gives (1, 3). A literal at the last vertex itself gives an empty range.
std::pair<int, int> AutoCompletionStateDecoder::GetPrefixRange() const {
  const int last = token_lattice_->last_vertex();
  const StateLattice& states = sink_->lattice();
  // Until the states reach the last token vertex there is nothing to read a prefix from, so the
  // range is empty.
  if (states.last_vertex() != last) return {0, 0};
  int start = 0;
  for (int n = last; n >= 1; --n) {
    const auto* in_edges = token_lattice_->in_edges(static_cast<int16_t>(n));
    if (in_edges != nullptr && !in_edges->empty() &&
        ((*in_edges)[0].value.token_code & token_id::kLiteralBit) != 0) {
      start = n;
      break;
    }
  }
  int end = last;
  if (start != last) {
    // A last state without a word, or one still waiting for its closing input, is not
    // part of the stretch.
    const auto* at_last = states.in_edges(static_cast<int16_t>(last));
    std::string word;
    if (at_last == nullptr || at_last->empty() || !(*at_last)[0].GetWord(&word) ||
        word.ends_with('}')) {
      end = last - 1;
    }
  }
  return {start, end};
}

// Takes only the first confident state at the last vertex. Its packed token path already ends
// there, so it is reused as it is and nothing needs storing later.
void AutoCompletionStateDecoder::AddConfidentPrefix() {
  const StateLattice& states = sink_->lattice();
  const auto* at_last = states.in_edges(states.last_vertex());
  if (at_last == nullptr) return;
  for (const StateLatticeEdge& state : *at_last) {
    if (state.GetCandidateType() != DecodingState::kConfidentTokenPath) continue;
    Prefix prefix;
    if (!state.GetWord(&prefix.text)) return;
    if (prefix.text.ends_with('}')) prefix.text.pop_back();
    prefix.score = state.generation_score;
    prefix.start = state.start_vertex;
    prefix.packed_path = state.decoder_data2;
    prefix.path_stored = true;
    prefixes_.push_back(std::move(prefix));
    return;
  }
}

// Joins the words of each best path into one prefix and adds up their generation scores. A single
// state without a word discards the whole path.
void AutoCompletionStateDecoder::AddViterbiPrefixes(const std::pair<int, int>& range) {
  if (viterbi_ == nullptr) return;
  std::vector<StatePath> paths;
  viterbi_->GetBestPaths(range.second, &paths);
  const auto max_count = static_cast<size_t>(options_.max_prefix_count);
  for (const StatePath& path : paths) {
    // The confident prefix, added earlier, counts towards this limit too.
    if (prefixes_.size() >= max_count) break;
    Prefix prefix;
    bool has_words = true;
    for (const DecodingState* state : path.states) {
      // A state that straddles the start of the stretch is kept whole, so the prefix may start
      // before range.first.
      if (state->end_vertex <= range.first) continue;
      if (prefix.states.empty()) prefix.start = state->start_vertex;
      std::string word;
      if (!state->GetWord(&word)) {
        has_words = false;
        break;
      }
      prefix.text += word;
      prefix.score += state->generation_score;
      prefix.states.push_back(state);
    }
    // An empty text would complete to every word of the model.
    if (!has_words || prefix.text.empty() ||
        CharacterCount(prefix.text) < static_cast<size_t>(std::max(options_.min_prefix_length, 0))) {
      continue;
    }
    auto same = std::find_if(prefixes_.begin(), prefixes_.end(),
                             [&](const Prefix& p) { return p.text == prefix.text; });
    if (same != prefixes_.end()) {
      // The earlier prefix keeps its start and token path; only its score can rise.
      same->score = std::max(same->score, prefix.score);
    } else {
      prefixes_.push_back(std::move(prefix));
    }
  }
}

// Penalises a completion by the share of the word still untyped, measured in bytes. With the
// default weight, "ab" completed to "abcd" costs 4.6 * (2/4 - 1) = -2.3. The caller skips words as
// long as the prefix, so the ratio stays below 1.
float AutoCompletionStateDecoder::PrefixScore(const Prefix& prefix,
                                              const std::string& word) const {
  const float ratio = static_cast<float>(prefix.text.size()) / static_cast<float>(word.size());
  return prefix.score + options_.length_weight * (ratio - 1.0f) + options_.length_bias;
}

// Maps each word to its place in suggestions_, so that a word reached from several prefixes is
// listed once.
void AutoCompletionStateDecoder::CollectSuggestions() {
  absl::flat_hash_map<std::string, size_t> seen;
  for (size_t p = 0; p < prefixes_.size(); ++p) {
    const Prefix& prefix = prefixes_[p];
    iterator_->Reset();
    if (!iterator_->PushWord(prefix.text)) continue;
    for (; !iterator_->Done(); iterator_->Next()) {
      std::string word;
      // A hit as long as the prefix is the prefix itself, which completes nothing.
      if (!iterator_->GetWord(&word) || word.size() == prefix.text.size()) continue;
      EntryData entry;
      if (!iterator_->GetEntryData(&entry) || (entry.flags & 1) != 0) continue;
      const float prefix_score = PrefixScore(prefix, word);
      auto [it, inserted] = seen.try_emplace(word, suggestions_.size());
      if (inserted) {
        const float ranking = entry.interpolated_score + prefix_score;
        suggestions_.push_back({p, entry, std::move(word), prefix_score, ranking});
      } else {
        Suggestion& known = suggestions_[it->second];
        // A later prefix can raise the generation score only. The ranking score and the token path
        // stay those of the first prefix that found the word, so the order of prefixes_ matters.
        known.prefix_score = std::max(known.prefix_score, prefix_score);
      }
    }
  }
}

// Builds the path from the last vertex backwards, as in-edge indices. The caller must make sure
// that the prefix has states, since back() is read at once.
void AutoCompletionStateDecoder::StoreViterbiPath(Prefix* prefix) {
  const int last = token_lattice_->last_vertex();
  std::vector<uint16_t> path;
  const DecodingState* final_state = prefix->states.back();
  if (final_state->end_vertex != last) {
    // The path reaches the last vertex through an end-of-sentence token of the category
    // of its last token.
    const auto final_path = sink_->PathOf(*final_state);
    const auto* final_edges = token_lattice_->in_edges(final_state->end_vertex);
    const auto* last_edges = token_lattice_->in_edges(static_cast<int16_t>(last));
    if (!final_path.empty() && final_edges != nullptr && final_path[0] < final_edges->size() &&
        last_edges != nullptr) {
      // The first index of a stored path is the in-edge of its last token, which gives the
      // category to match.
      const int category = (*final_edges)[final_path[0]].value.category();
      // Indices are stored in 16 bits, so edges beyond that range are not considered.
      for (size_t j = 0; j < last_edges->size() && j <= UINT16_MAX; ++j) {
        const TokenValue& value = (*last_edges)[j].value;
        if (eos_tokens_.contains(value.token_code) && value.category() == category) {
          path.push_back(static_cast<uint16_t>(j));
          break;
        }
      }
    }
  }
  // Each stored path already runs from its end to its start, so walking the states newest first
  // keeps the whole sequence reversed.
  for (auto it = prefix->states.rbegin(); it != prefix->states.rend(); ++it) {
    const auto stored = sink_->PathOf(**it);
    path.insert(path.end(), stored.begin(), stored.end());
  }
  prefix->path_stored = sink_->SavePath(last, path, &prefix->packed_path);
}

void AutoCompletionStateDecoder::DecodeFromPostViterbi(int vertex, int* rerun_from) {
  *rerun_from = kMaxVertexIndex;
  // These early exits leave kMaxVertexIndex in place, which asks for no rerun.
  if (options_.completion_count == 0 || options_.max_prefix_count <= 0 || model_ == nullptr) {
    return;
  }
  if (iterator_ != nullptr) iterator_->Destroy();
  iterator_ = model_->GetWordIterator(PREFIX_MATCH);
  if (iterator_ == nullptr) return;
  const int last = static_cast<int>(token_lattice_->vertex_count()) - 1;
  if (sink_->lattice().vertex_count() != token_lattice_->vertex_count() || last < vertex) return;
  const std::pair<int, int> range = GetPrefixRange();
  if (range.first >= range.second) return;

  prefixes_.clear();
  suggestions_.clear();
  AddConfidentPrefix();
  AddViterbiPrefixes(range);
  CollectSuggestions();

  const auto by_rank = [](const Suggestion& a, const Suggestion& b) {
    return a.ranking_score > b.ranking_score;
  };
  // The stable sort keeps equally ranked words in the order they were found.
  std::stable_sort(suggestions_.begin(), suggestions_.end(), by_rank);
  if (options_.completion_count > 0 &&
      static_cast<size_t>(options_.completion_count) < suggestions_.size()) {
    suggestions_.resize(static_cast<size_t>(options_.completion_count));
  }

  // Paths are stored before any state is added: adding to the last vertex's list may move
  // the states the Viterbi paths point at.
  for (const Suggestion& suggestion : suggestions_) {
    Prefix& prefix = prefixes_[suggestion.prefix];
    // Only prefixes with a surviving suggestion take up room in the pool, and one that is already
    // stored is not stored again for its next word.
    if (!prefix.path_stored && !prefix.states.empty()) StoreViterbiPath(&prefix);
  }
  for (const Suggestion& suggestion : suggestions_) {
    const Prefix& prefix = prefixes_[suggestion.prefix];
    // A path that cannot be stored (too long for a state) leaves the prefix's words out.
    if (!prefix.path_stored) continue;
    const EntryData& entry = suggestion.entry;
    DecodingState state;
    state.state_id = entry.entry_id;
    state.state_decoder = this;
    state.word_id = entry.payload_info;
    state.decoder_data1 = entry.payload_extra;
    state.decoder_data2 = prefix.packed_path;
    state.start_vertex = static_cast<int16_t>(prefix.start);
    state.end_vertex = static_cast<int16_t>(last);
    state.generation_score = suggestion.prefix_score;
    state.word_score = entry.interpolated_score;
    // The ranking score covers the whole input, so the best score up to the prefix's start is
    // added. The sink gets the local score plus the edge bonus instead.
    state.ranking_score =
        sink_->from_start().GetBestScoreFromStart(prefix.start) + suggestion.ranking_score;
    state.decoder_data3 = static_cast<int32_t>(entry.source_mask);
    state.flags = EntryStateFlags(entry);
    sink_->AddState(state, suggestion.ranking_score + options_.edge_bonus);
  }
  // The prefixes may now point at states that have moved, so they are not kept beyond the run.
  prefixes_.clear();
  suggestions_.clear();
  *rerun_from = last;
}

}  // namespace z18a_vuvir::engine::hmm
