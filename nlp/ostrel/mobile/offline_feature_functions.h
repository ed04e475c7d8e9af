// The feature functions of the on-device phrase decoder, created by alias from the
// decoder's specification:
//   "OFFLINE_CDEFAULT"   marks options that copy an unknown source word;
//   "OFFLINE_PHRASE"     the dictionary cost of a candidate;
//   "OFFLINE_DISTORTION" a reordering penalty over one 64-bit coverage state word;
//   "OFFLINE_LM"         the target n-gram model: log-probability, back-offs and unknown
//                        words, over one state word that names the history.
// Each belongs to one decoder and is used from one thread; the model behind "OFFLINE_LM"
// is shared read-only.
#ifndef LEXORA_NLP_OSTREL_MOBILE_OFFLINE_FEATURE_FUNCTIONS_H_
#define LEXORA_NLP_OSTREL_MOBILE_OFFLINE_FEATURE_FUNCTIONS_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/common/internal/word_id_simple_fingerprint_map.h"
#include "nlp/ostrel/mt/chart.h"
#include "nlp/ostrel/mt/feature_function.h"

class OfflineLMApproxMap;

namespace ostrel_mt {

// Reads the target phrase's own value, as the front end stored it.
class OfflinePhraseValue : public PhraseFeatureFunction {
 public:
  using PhraseFeatureFunction::PhraseFeatureFunction;

  // Every step asks each of these features: the value is read here, without the second
  // virtual call of the general Score.
  void Score(const uint64_t* /*old_states*/, const void* edge, FFSpec_Mode /*mode*/,
             uint64_t* /*new_states*/, float* values) const final {
    values[0] = PhraseValue(OfflinePhraseValue::TargetFeatureValues(edge), value_offset_);
  }

 protected:
  const ostrel_base::HybridVector& TargetFeatureValues(const void* edge) const final {
    return static_cast<const ChartEdge*>(edge)->trg_phrase->ffs;
  }
};

class OfflineCDefault : public OfflinePhraseValue {
 public:
  using OfflinePhraseValue::OfflinePhraseValue;
  std::string GetFFName() const override { return "OFFLINE_CDEFAULT"; }
};

class OfflinePhrase : public OfflinePhraseValue {
 public:
  using OfflinePhraseValue::OfflinePhraseValue;
  std::string GetFFName() const override { return "OFFLINE_PHRASE"; }
};

// The number of words the target phrase writes, as the front end stored it.
class OfflineWordCount : public OfflinePhraseValue {
 public:
  using OfflinePhraseValue::OfflinePhraseValue;
  std::string GetFFName() const override { return "OFFLINE_WORDCOUNT"; }
};

// State word: bits 0-15 one past the previous phrase, bits 16-31 the first uncovered
// position, bits 32-63 the coverage of the 32 positions from there on.
class OfflineDistortionPenalty : public FeatureFunction {
 public:
  using FeatureFunction::FeatureFunction;

  void Reset(const void* chart, uint64_t* states) override;
  void Score(const uint64_t* old_states, const void* edge, FFSpec_Mode mode,
             uint64_t* new_states, float* values) const override;
  int GetValueSize() const override { return 1; }
  int GetNumStates() const override { return 1; }
  int GetCategory() const override { return 0; }
  std::string GetFFName() const override { return "OFFLINE_DISTORTION"; }

  // The state after covering [s, e). Coverage beyond the 32-position window cannot be
  // kept; the decoder's jump-width cap keeps every forward phrase inside it.
  uint64_t NewState(uint32_t coverage, uint16_t first_gap, uint16_t s, uint16_t e) const;

  static uint16_t LastEnd(uint64_t state) { return static_cast<uint16_t>(state); }
  static uint16_t FirstGap(uint64_t state) { return static_cast<uint16_t>(state >> 16); }
  static uint32_t Coverage(uint64_t state) { return static_cast<uint32_t>(state >> 32); }
};

// Interns the histories met during one sentence: state s is the s-th distinct n-gram.
// The n-grams sit end to end in one buffer, and an open-addressed table of states finds
// them by the hash of their words, so that neither handing out a state nor reading one
// back allocates once the buffers have grown.
class NgramCache {
 public:
  void NgramToState(const std::vector<uint32_t>& ngram, uint64_t* state) {
    NgramToState(ngram.data(), ngram.size(), state);
  }
  void NgramToState(const uint32_t* words, size_t n, uint64_t* state);
  // False, leaving *ngram as it was, for a state not handed out since the last Clear.
  bool StateToNgram(uint64_t state, std::vector<uint32_t>* ngram) const;
  // The same without a copy: *words stays valid until the next NgramToState or Clear.
  // Every scored step reads its history so: in line.
  bool StateToWords(uint64_t state, const uint32_t** words, size_t* n) const {
    if (state >= spans_.size()) return false;
    *words = words_.data() + spans_[state].first;
    *n = spans_[state].second;
    return true;
  }
  void Clear();
  size_t size() const { return spans_.size(); }

 private:
  static constexpr uint32_t kFree = ~uint32_t{0};
  // Puts `state` into the first free slot of its probe sequence.
  void Place(uint32_t state);

  // Per slot a state or kFree; at most half the slots are taken.
  std::vector<uint32_t> slots_;
  // Per state: offset and length of its words in words_, and their hash.
  std::vector<std::pair<uint32_t, uint32_t>> spans_;
  std::vector<uint64_t> hashes_;
  std::vector<uint32_t> words_;
};

class OfflineLM : public FeatureFunction {
 public:
  struct OfflineLMSetup {
    const OfflineLMApproxMap* lm = nullptr;  // not owned: the service's model
    uint32_t ngram_order = 0;
  };

  // Reads one setup per target language from the ff_offline_lm_spec of each configuration
  // entry; the model is named by its in-process address. Every inconsistency is fatal.
  explicit OfflineLM(FFSpec_FF spec);
  ~OfflineLM() override;

  void Preset(const void* chart) override;
  void Reset(const void* chart, uint64_t* states) override;
  void Score(const uint64_t* old_states, const void* edge, FFSpec_Mode mode,
             uint64_t* new_states, float* values) const override;
  // The values (the model's scores, the back-offs and the unknown words) are never
  // negative when the model's scores are not, so with no positive weight a step adds at
  // most 0. Skip interns the new history as Score would.
  bool HasBound(const std::vector<float>& weights, float* bound) const override;
  void Skip(const uint64_t* old_states, const void* edge, uint64_t* new_states) const override;
  int GetValueSize() const override { return 3; }
  int GetNumStates() const override { return 1; }
  int GetCategory() const override { return 0; }
  std::string GetFFName() const override { return "OFFLINE_LM"; }

 private:
  std::map<i18n::languages::Language, OfflineLMSetup> setups_;
  const OfflineLMSetup* setup_ = nullptr;
  static constexpr uint64_t kNoState = ~uint64_t{0};
  // A target phrase: the model's ids of its words, end to end in word_ids_ (the offset of
  // its first and their number), and the state of its last order - 1 words once a step
  // has interned them. A phrase that long leaves the same history whatever came before
  // it, so its later steps take the state without hashing the words again.
  struct Phrase {
    uint32_t offset = 0;
    uint32_t length = 0;
    mutable uint64_t state = kNoState;
  };
  absl::flat_hash_map<const TrgPhrase*, Phrase> phrases_;
  // The phrase of every graph edge of the chart, by the edge's index, with the target it
  // was found for: every step asks for its edge's phrase, and a vector answers sooner
  // than the map.
  std::vector<std::pair<const TrgPhrase*, const Phrase*>> edge_phrases_;
  // The phrase of `edge`'s target. REQUIRES: a target of the chart of the last Reset. An
  // index is only taken with the target it was stored for, so an option of another chart,
  // or one made by hand, is found through the map.
  const Phrase& PhraseOf(const ChartEdge& edge) const {
    const size_t index = static_cast<size_t>(edge.index);
    if (index < edge_phrases_.size() && edge_phrases_[index].first == edge.trg_phrase) {
      return *edge_phrases_[index].second;
    }
    return PhraseOfTarget(edge);
  }
  const Phrase& PhraseOfTarget(const ChartEdge& edge) const;
  std::vector<uint32_t> word_ids_;
  // Histories grow during the const scoring calls of one search.
  mutable NgramCache ngram_cache_;
  // The history and the new words of one scoring call, kept to spare an allocation; only
  // its first Step::size words belong to the call.
  mutable std::vector<uint32_t> seq_;
  // One scoring call: its phrase, and the history's length and the words in seq_.
  struct Step {
    const Phrase* phrase;
    size_t history;
    size_t size;
  };
  // Joins the history of `old_state` and the words of `edge`'s target into seq_.
  Step Sequence(uint64_t old_state, const ChartEdge& edge) const;
  // The state of the last order - 1 words of the step's words, interned.
  uint64_t NewState(const Step& step) const;

  // The model's answers for the n-grams of this sentence so far: the search asks about
  // the same n-gram for many hypotheses (about two lookups in five of a verse repeat
  // one), and the model's tables are far larger than the caches. Keyed by the ids of an
  // n-gram of up to kMostCachedWords words and its length.
  static constexpr size_t kMostCachedWords = 3;
  using NgramKey = std::array<uint32_t, kMostCachedWords + 1>;
  struct Answer {
    bool known = false;
    int found = 0;
    float score = 0;
  };
  // The model's answer for ids[0, n), through the cache when n allows.
  Answer Lookup(const uint32_t* ids, int n) const;
  // The cache is an open-addressed table, at most half full, whose slots count as empty
  // unless they carry the sentence's generation: it is asked once per word of every scored
  // phrase, and a new sentence empties it without a pass over its slots.
  struct CachedAnswer {
    NgramKey key;
    Answer answer;
    uint32_t generation = 0;
  };
  static size_t Slot(const NgramKey& key, size_t mask);
  static bool SameKey(const NgramKey& a, const NgramKey& b);
  mutable std::vector<CachedAnswer> answers_;
  mutable size_t answer_count_ = 0;
  uint32_t generation_ = 0;
};

}  // namespace ostrel_mt

#endif  // LEXORA_NLP_OSTREL_MOBILE_OFFLINE_FEATURE_FUNCTIONS_H_
