/*
 * Implements the offline distortion and language model features, and registers them with three
 * other feature functions. Distortion packs the covered source positions into one 64-bit state and
 * works out both the penalty and the next state from it. The language model needs Preset to choose
 * the setup of the target language, then Reset to turn phrases into word ids and empty the
 * sentence's caches, before Score or Skip may extend a state. Its states are numbers handed out by
 * the n-gram cache, so they hold only until the next Reset. Scoring writes to shared scratch
 * memory and caches despite being const.
 */
#include "nlp/ostrel/mobile/offline_feature_functions.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "base/logging.h"
#include "nlp/ostrel/base/registerer.h"
#include "nlp/ostrel/mt/ff_settings.pb.h"
#include "nlp/ostrel/mt/phrase_tablet.h"
#include "nlp/ostrel/nlp/config.h"
#include "nlp/ostrel/nlp/languages.h"
#include "nlp/prodlm/offline_lm_approx_map.h"

namespace ostrel_mt {
namespace {

using Registration = ostrel::base::RegistererWrapper<FeatureFunctionRegisterer>;

const Registration kCDefault(
    "OfflineCDefault", "OFFLINE_CDEFAULT", __FILE__, 0,
    &ostrel::base::ClassRegisterer<OfflineCDefault, FeatureFunctionRegisterer>::Create);
const Registration kPhrase(
    "OfflinePhrase", "OFFLINE_PHRASE", __FILE__, 0,
    &ostrel::base::ClassRegisterer<OfflinePhrase, FeatureFunctionRegisterer>::Create);
const Registration kWordCount(
    "OfflineWordCount", "OFFLINE_WORDCOUNT", __FILE__, 0,
    &ostrel::base::ClassRegisterer<OfflineWordCount, FeatureFunctionRegisterer>::Create);
const Registration kDistortion(
    "OfflineDistortionPenalty", "OFFLINE_DISTORTION", __FILE__, 0,
    &ostrel::base::ClassRegisterer<OfflineDistortionPenalty, FeatureFunctionRegisterer>::Create);
const Registration kLM(
    "OfflineLM", "OFFLINE_LM", __FILE__, 0,
    &ostrel::base::ClassRegisterer<OfflineLM, FeatureFunctionRegisterer>::Create);

// Width in source positions of the coverage mask held in a state; bit 0 stands for the first gap.
constexpr int kWindow = 32;

// Out of line: the message's stream would give every step's state a large frame.
[[gnu::cold, gnu::noinline]] void WarnBeyondWindow(uint32_t s, uint32_t e, uint32_t p) {
  LX_LOG(WARNING) << "phrase [" << s << ", " << e << ") ends beyond the coverage window at " << p
                  << "; the positions past it are not recorded";
}

}  // namespace

// Zero is the empty state: no covered bits, first gap 0 and last end 0.
void OfflineDistortionPenalty::Reset(const void* /*chart*/, uint64_t* states) { states[0] = 0; }

void OfflineDistortionPenalty::Score(const uint64_t* old_states, const void* edge,
                                     FFSpec_Mode /*mode*/, uint64_t* new_states,
                                     float* values) const {
  const auto* e = static_cast<const ChartEdge*>(edge);
  const uint64_t old_state = old_states[0];
  // An empty source span covers nothing, so it costs nothing and passes the state on unchanged.
  if (e->end == e->start) {
    new_states[0] = old_state;
    values[0] = 0.0f;
    return;
  }
  // q is where the previous phrase ended and p the first uncovered position, as NewState packed
  // them.
  const uint32_t q = LastEnd(old_state);
  const uint32_t p = FirstGap(old_state);
  const uint32_t s = static_cast<uint32_t>(e->start);
  const uint32_t end = static_cast<uint32_t>(e->end);
  float value = 0;
  // Filling the first gap is free. With p = 0 and q = 4, a phrase [1, 2) starts before the last
  // end and costs twice its length, 2, while [5, 6) costs twice the distance from q to its end, 4.
  if (s == p) {
    value = 0;
  } else if (s < q) {
    value = 2.0f * static_cast<float>(end - s);
  } else if (q - 1 >= p) {  // unsigned: with q = 0 this always holds
    value = 2.0f * static_cast<float>(end - q);
  } else {
    // The last phrase ended at or before the first gap, so the distance counts from the gap. After
    // [2, 4) and then [0, 2), p = 4 and q = 2, and [5, 6) costs 2 * (6 - 4) = 4.
    value = 2.0f * static_cast<float>(end - p);
  }
  // Positions are kept in 16 bits each, so they must stay below 65536.
  new_states[0] = NewState(Coverage(old_state), static_cast<uint16_t>(p),
                           static_cast<uint16_t>(s), static_cast<uint16_t>(end));
  values[0] = value;
}

// Adds the span [s, e) to the coverage and packs the mask into bits 32 to 63, the first gap into
// 16 to 31 and the last end into 0 to 15. From the empty state, [2, 4) sets the mask to 0b1100 and
// leaves the gap at 0; a following [0, 2) shifts the mask to 0b11, and that run of two moves the
// gap on to 4.
uint64_t OfflineDistortionPenalty::NewState(uint32_t coverage, uint16_t first_gap, uint16_t s,
                                            uint16_t e) const {
  // 64-bit arithmetic: a shift by the window's width or more would be undefined on 32 bits.
  uint64_t c = coverage;
  uint32_t p = first_gap;
  // A span that starts before the first gap takes neither branch and changes only the last end.
  if (s > p && e > s) {
    const uint32_t offset = s - p;
    const uint32_t length = e - s;
    if (offset + length > kWindow) WarnBeyondWindow(s, e, p);
    const uint64_t bits = length >= 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
    // Shifting by 64 or more would be undefined, and such a span lies wholly outside the window.
    if (offset < 64) c |= bits << offset;
    c &= 0xffffffffu;
  } else if (s == p && e > s) {
    // The window now starts at e, so the mask drops one low bit for each position just covered.
    const uint32_t shift = e - s;
    c = shift >= 64 ? 0 : c >> shift;
    p = e;
  }
  // The covered run at the window's start moves the first gap past it; c holds at most 32
  // bits, so the shift stays below 64.
  const int run = std::countr_one(c);
  // This leaves bit 0 clear, which keeps the rule that position p itself is uncovered.
  c >>= run;
  p += static_cast<uint32_t>(run);
  return c << 32 | static_cast<uint64_t>(static_cast<uint16_t>(p)) << 16 | e;
}

namespace {

// The hash of an n-gram's words: one multiply-xor step per word, and a final mix so that
// the low bits the table uses depend on every word.
uint64_t HashWords(const uint32_t* words, size_t n) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  // Starting from the length gives histories of different lengths different starting values.
  uint64_t h = n * kMul;
  for (size_t i = 0; i < n; ++i) h = (h ^ words[i]) * kMul;
  return h ^ (h >> 29);
}

// Histories are a word or two long: a loop compares them sooner than a call to memcmp.
bool SameWords(const uint32_t* a, const uint32_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

// Probes from the hash's slot to the next free one. The table size must be a power of two for the
// mask, and a slot must be free or the loop would not end.
void NgramCache::Place(uint32_t state) {
  const size_t mask = slots_.size() - 1;
  size_t i = hashes_[state] & mask;
  while (slots_[i] != kFree) i = (i + 1) & mask;
  slots_[i] = state;
}

// Gives equal histories the same number and a new history the next one, counting from 0 after each
// Clear. The input must not point into words_, which may move while the new words are appended.
void NgramCache::NgramToState(const uint32_t* words, size_t n, uint64_t* state) {
  LX_CHECK(state != nullptr) << "state != nullptr";
  if (slots_.empty()) slots_.assign(64, kFree);
  const uint64_t hash = HashWords(words, n);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask; slots_[i] != kFree; i = (i + 1) & mask) {
    const uint32_t s = slots_[i];
    const auto [offset, length] = spans_[s];
    // The hash is only a filter: different histories can share one, so the length and the words
    // decide.
    if (hashes_[s] == hash && length == n && SameWords(words, &words_[offset], n)) {
      *state = s;
      return;
    }
  }
  LX_CHECK(spans_.size() < kFree) << "too many histories in one sentence";
  const uint32_t next = static_cast<uint32_t>(spans_.size());
  spans_.emplace_back(static_cast<uint32_t>(words_.size()), static_cast<uint32_t>(n));
  hashes_.push_back(hash);
  // A word or two: a loop appends them sooner than a call to memmove.
  for (size_t i = 0; i < n; ++i) words_.push_back(words[i]);
  // Keeps the table at most half full, so each probe meets a free slot: the 33rd history takes 64
  // slots to 128. A new size means a new mask, so the older states are placed again too.
  if (2 * spans_.size() > slots_.size()) {
    slots_.assign(2 * slots_.size(), kFree);
    for (uint32_t s = 0; s <= next; ++s) Place(s);
  } else {
    Place(next);
  }
  *state = next;
}

bool NgramCache::StateToNgram(uint64_t state, std::vector<uint32_t>* ngram) const {
  LX_CHECK(ngram != nullptr) << "ngram != nullptr";
  const uint32_t* words = nullptr;
  size_t n = 0;
  // On failure the caller's vector keeps its contents.
  if (!StateToWords(state, &words, &n)) return false;
  ngram->assign(words, words + n);
  return true;
}

// Ends the life of the states handed out so far. The hashes are cleared last because finding a
// state's slot needs them.
void NgramCache::Clear() {
  // With 1024 slots, up to 63 histories are freed one by one; from 64 on the whole table is wiped.
  if (spans_.size() * 16 < slots_.size()) {
    // A sentence's histories fill a small part of a table a longer sentence grew: their
    // own slots are freed rather than the whole table. A state lies on from its hash's
    // slot, past any freed before it.
    const size_t mask = slots_.size() - 1;
    for (uint32_t state = 0; state < spans_.size(); ++state) {
      size_t i = hashes_[state] & mask;
      while (slots_[i] != state) i = (i + 1) & mask;
      slots_[i] = kFree;
    }
  } else {
    std::fill(slots_.begin(), slots_.end(), kFree);
  }
  spans_.clear();
  hashes_.clear();
  words_.clear();
}

// Both are asked at every look-up: in line.
inline size_t OfflineLM::Slot(const NgramKey& key, size_t mask) {
  // The key is read as exactly two 64-bit words, so its size must match. The mask must be a power
  // of two less one.
  static_assert(sizeof(NgramKey) == 2 * sizeof(uint64_t));
  uint64_t halves[2];
  std::memcpy(halves, key.data(), sizeof(halves));
  const uint64_t h = (halves[0] * 0x9E3779B97F4A7C15ULL ^ halves[1]) * 0xC2B2AE3D27D4EB4FULL;
  return static_cast<size_t>(h ^ (h >> 29)) & mask;
}

inline bool OfflineLM::SameKey(const NgramKey& a, const NgramKey& b) {
  // Two words apiece, as Slot reads them: the comparison stays in registers.
  uint64_t x[2];
  uint64_t y[2];
  std::memcpy(x, a.data(), sizeof(x));
  std::memcpy(y, b.data(), sizeof(y));
  return x[0] == y[0] && x[1] == y[1];
}

OfflineLM::OfflineLM(FFSpec_FF spec) : FeatureFunction(std::move(spec)) {
  for (const FFSpec_FF_Config& entry : spec_.config()) {
    const FFOfflineLmSpec& lm_spec = entry.GetExtension(ff_offline_lm_spec);
    const i18n::languages::Language language = ostrel_nlp::Config(entry.label()).trg_lang();
    // The first entry for a target language wins; later ones are skipped before any of their
    // checks.
    if (setups_.count(language) != 0) continue;
    LX_CHECK(lm_spec.has_lm_file() ^ lm_spec.has_lm_pointer())
        << "spec.has_lm_file() ^ spec.has_lm_pointer()";
    LX_CHECK(!lm_spec.has_lm_file()) << "No file support for mobile";
    // The field holds the bytes of an address in this process, copied as they are, so the model
    // must stay alive as long as this object uses it.
    const std::string& pointer_bytes = lm_spec.lm_pointer();
    LX_CHECK(pointer_bytes.size() == sizeof(void*)) << "sizeof(void*) == pointer_bytes";
    OfflineLMSetup setup;
    std::memcpy(&setup.lm, pointer_bytes.data(), sizeof(void*));
    LX_CHECK(setup.lm != nullptr) << "setup->lm != nullptr";
    const ProdLMMetaData metadata = setup.lm->metadata();
    const uint32_t max_order = static_cast<uint32_t>(std::max(metadata.maxorder(), 0));
    setup.ngram_order = max_order;
    // Without an order of its own, the spec gets the model's maximum; a given one may not exceed
    // it.
    if (lm_spec.has_ngram_order()) {
      LX_CHECK(lm_spec.ngram_order() <= max_order) << "spec.ngram_order() <= max_order";
      setup.ngram_order = lm_spec.ngram_order();
    }
    LX_CHECK(metadata.has_fingerprint_vocabinfo()) << "metadata.has_fingerprint_vocabinfo()";
    setups_.emplace(language, setup);
    LX_LOG(INFO) << "offline lm loaded for language: "
                 << ostrel_nlp::Languages::LanguageName(language);
  }
}

OfflineLM::~OfflineLM() = default;

void OfflineLM::Preset(const void* chart) {
  const i18n::languages::Language language =
      static_cast<const Chart*>(chart)->pt()->config().trg_lang();
  const auto it = setups_.find(language);
  if (it == setups_.end()) LX_LOG(FATAL) << "Map key not found: " << language;
  // This points into setups_, so the entry must stay in place while decoding goes on.
  setup_ = &it->second;
}

void OfflineLM::Reset(const void* chart_ptr, uint64_t* states) {
  LX_CHECK(setup_ != nullptr) << "Preset before Reset";
  const auto* chart = static_cast<const Chart*>(chart_ptr);
  const nlp::WordIdSimpleFingerprintMap map(setup_->lm->metadata().fingerprint_vocabinfo());
  phrases_.clear();
  word_ids_.clear();
  // Starts a phrase at the current end of word_ids_, so it must be called before the phrase's ids
  // are appended. An offset is kept rather than a pointer because the vector goes on growing.
  const auto add = [this](const TrgPhrase* trg) -> Phrase& {
    Phrase& phrase = phrases_[trg];
    phrase = Phrase();
    phrase.offset = static_cast<uint32_t>(word_ids_.size());
    return phrase;
  };
  for (const auto& [src, targets] : *chart->pt()) {
    for (const auto& [trg, score] : targets) {
      Phrase& phrase = add(&trg);
      for (const std::string& word : trg.tokens) word_ids_.push_back(map.WordToId(word));
      phrase.length = static_cast<uint32_t>(trg.tokens.size());
    }
  }
  // The final edge's target counts as one word, the sentence end, whatever tokens it holds.
  add(chart->final_edge().trg_phrase).length = 1;
  word_ids_.push_back(nlp::kSentenceEndId);
  // Pointers into phrases_ are taken only now, after the last insertion, so no later one can move
  // the entries. An edge whose target has no entry keeps a null pair.
  edge_phrases_.assign(chart->edges().size(), {nullptr, nullptr});
  for (const Chart::Edge* edge : chart->edges()) {
    const ChartEdge& option = edge->payload();
    const auto it = phrases_.find(option.trg_phrase);
    const size_t index = static_cast<size_t>(option.index);
    if (index < edge_phrases_.size() && it != phrases_.end()) {
      edge_phrases_[index] = {option.trg_phrase, &it->second};
    }
  }
  ngram_cache_.Clear();
  // A cached answer counts only while its stamp equals the generation, so this one step empties
  // the answer cache without touching its slots. Stamp 0 is kept for slots that are not in use.
  if (++generation_ == 0) {
    // After 2^32 sentences the stamps come round again: clear them once.
    for (CachedAnswer& slot : answers_) slot.generation = 0;
    generation_ = 1;
  }
  answer_count_ = 0;
  // The first history is the sentence start alone. With order 1 there is no history, and the state
  // is left unwritten.
  if (setup_->ngram_order >= 2) ngram_cache_.NgramToState({nlp::kSentenceStartId}, &states[0]);
}

OfflineLM::Answer OfflineLM::Lookup(const uint32_t* ids, int n) const {
  NgramKey key{};
  const bool cached = static_cast<size_t>(n) <= kMostCachedWords;
  size_t slot = 0;
  if (cached) {
    std::copy(ids, ids + n, key.begin());
    // The length goes last and unused words stay 0, so a short n-gram cannot pass for a longer one
    // that ends in id 0.
    key.back() = static_cast<uint32_t>(n);
    if (answers_.empty()) answers_.resize(1024);
    const size_t mask = answers_.size() - 1;
    for (slot = Slot(key, mask); answers_[slot].generation == generation_;
         slot = (slot + 1) & mask) {
      if (SameKey(answers_[slot].key, key)) return answers_[slot].answer;
    }
  }
  Answer answer;
  answer.known = setup_->lm->LookupWithBackoff(ids, n, &answer.found, &answer.score);
  // An unknown n-gram has no words found, whatever a model refusing the order left there.
  if (!answer.known) {
    answer.found = 0;
  } else {
    LX_CHECK(answer.found > 0) << "nwords_found > 0";
  }
  if (cached) {
    // The probe above ended on a free slot, and the answer goes there.
    answers_[slot] = {key, answer, generation_};
    // The 513th answer takes 1024 slots to 2048, so probes still meet a free slot. Only entries of
    // the current sentence move, and their slots are worked out anew for the larger mask.
    if (2 * ++answer_count_ > answers_.size()) {
      std::vector<CachedAnswer> grown(2 * answers_.size());
      const size_t mask = grown.size() - 1;
      for (const CachedAnswer& entry : answers_) {
        if (entry.generation != generation_) continue;
        size_t i = Slot(entry.key, mask);
        while (grown[i].generation == generation_) i = (i + 1) & mask;
        grown[i] = entry;
      }
      answers_.swap(grown);
    }
  }
  return answer;
}

// Looks the phrase up by the target's address, so the edge must refer to the very object that
// Reset saw, not an equal copy.
const OfflineLM::Phrase& OfflineLM::PhraseOfTarget(const ChartEdge& edge) const {
  const auto it = phrases_.find(edge.trg_phrase);
  LX_CHECK(it != phrases_.end()) << "iter != word_ids_.end() " << edge;
  return it->second;
}

// Leaves the history followed by the phrase's words in seq_, where NewState and Score read them;
// the next call overwrites them. The buffer may be longer than the sequence, so readers must go by
// the returned size.
OfflineLM::Step OfflineLM::Sequence(uint64_t old_state, const ChartEdge& edge) const {
  const uint32_t order = setup_->ngram_order;
  const uint32_t* history = nullptr;
  size_t history_length = 0;
  if (order >= 2) {
    LX_CHECK(ngram_cache_.StateToWords(old_state, &history, &history_length))
        << "ngram_cache_->StateToNgram(*old_states, &word_ids)";
  }
  LX_CHECK(history_length < order) << "history_length < setup_->ngram_order";
  const Phrase& phrase = PhraseOf(edge);
  const size_t size = history_length + phrase.length;
  if (seq_.size() < size) seq_.resize(size);
  // A history and a phrase are a few words each: loops copy them sooner than calls to
  // memmove.
  uint32_t* seq = seq_.data();
  for (size_t k = 0; k < history_length; ++k) seq[k] = history[k];
  const uint32_t* ids = word_ids_.data() + phrase.offset;
  for (size_t k = 0; k < phrase.length; ++k) seq[history_length + k] = ids[k];
  return {&phrase, history_length, size};
}

uint64_t OfflineLM::NewState(const Step& step) const {
  // The state is the last order - 1 words, or all of them if there are fewer: with order 3,
  // history (a, b) and phrase (c) leave (b, c).
  const size_t keep = std::min<size_t>(setup_->ngram_order - 1, step.size);
  // A phrase of at least order - 1 words fixes the state whatever came before, so its number is
  // kept with the phrase. Reset builds the phrases anew, since these numbers end with the cache.
  const bool own = step.phrase->length >= setup_->ngram_order - 1;
  if (own && step.phrase->state != kNoState) return step.phrase->state;
  uint64_t state = 0;
  ngram_cache_.NgramToState(seq_.data() + (step.size - keep), keep, &state);
  if (own) step.phrase->state = state;
  return state;
}

bool OfflineLM::HasBound(const std::vector<float>& weights, float* bound) const {
  // With no negative score and no positive weight, a step's weighted sum cannot rise above 0,
  // which makes 0 a valid bound.
  if (setup_ == nullptr || weights.size() != 3 || setup_->lm->LeastScore() < 0 ||
      !std::all_of(weights.begin(), weights.end(), [](float w) { return w <= 0; })) {
    return false;
  }
  *bound = 0;
  return true;
}

// Reaches the same state as Score without asking the model for any score.
void OfflineLM::Skip(const uint64_t* old_states, const void* edge, uint64_t* new_states) const {
  if (setup_->ngram_order <= 1) return;
  new_states[0] = NewState(Sequence(old_states[0], *static_cast<const ChartEdge*>(edge)));
}

void OfflineLM::Score(const uint64_t* old_states, const void* edge_ptr, FFSpec_Mode /*mode*/,
                      uint64_t* new_states, float* values) const {
  const uint32_t order = setup_->ngram_order;
  const Step step =
      Sequence(order >= 2 ? old_states[0] : 0, *static_cast<const ChartEdge*>(edge_ptr));
  const uint32_t* seq = seq_.data();
  float logprob = 0;
  float backoffs = 0;
  float unknown = 0;
  // Only the phrase's words are scored; history words serve as context. With order 3, history (a,
  // b) and phrase (c, d) look up (a, b, c) and (b, c, d).
  for (size_t f = step.history; f < step.size; ++f) {
    const size_t start = f + 1 > order ? f + 1 - order : 0;
    const int n = static_cast<int>(f - start + 1);
    const Answer answer = Lookup(seq + start, n);
    if (answer.known) {
      logprob += answer.score;
    } else {
      unknown += 1;
    }
    // Counts the words by which the match fell short: a trigram found only as a bigram adds 1, and
    // an unknown one adds all 3, since Lookup sets its found count to 0.
    backoffs += static_cast<float>(n - answer.found);
  }
  if (order > 1) new_states[0] = NewState(step);
  values[0] = logprob;
  values[1] = backoffs;
  values[2] = unknown;
}

}  // namespace ostrel_mt
