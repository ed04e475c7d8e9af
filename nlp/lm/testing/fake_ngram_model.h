// A small language model over an explicit n-gram table, for tests of the interface's
// defaults and of code that takes a language model.
//
// Histories pack up to three 16-bit word ids and their count (bits 48 and up); the null
// history is 0. LookupNGram backs off from the longest stored suffix of the words, adding
// kBackoffPenalty for each word dropped. Base is LMBase or a class derived from it; the
// final class supplies the string-to-id entry point of its base through WordIdOf.
#ifndef LEXORA_NLP_LM_TESTING_FAKE_NGRAM_MODEL_H_
#define LEXORA_NLP_LM_TESTING_FAKE_NGRAM_MODEL_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "nlp/lm/lm_base.h"

namespace nlp::lm::testing {

template <typename Base>
class FakeNgramModel : public Base {
 public:
  using WordId = LMBase::WordId;
  using History = LMBase::History;

  static constexpr float kBackoffPenalty = -1.0f;
  static constexpr float kUnknownScore = -20.0f;

  // Words: "<s>" = 1, "</s>" = 2, then the given words from 3 on.
  explicit FakeNgramModel(const std::vector<std::string>& words) {
    vocabulary_ = {"<none>", "<s>", "</s>"};
    vocabulary_.insert(vocabulary_.end(), words.begin(), words.end());
  }

  void AddNgram(const std::vector<WordId>& ngram, float score) { ngrams_[ngram] = score; }

  static History Pack(const WordId* words, int count) {
    History h = static_cast<History>(count) << 48;
    for (int i = 0; i < count; ++i) h |= static_cast<History>(words[i] & 0xFFFF) << (16 * i);
    return h;
  }
  static History Pack(const std::vector<WordId>& words) {
    return Pack(words.data(), static_cast<int>(words.size()));
  }

  WordId WordIdOf(std::string_view word) const {
    for (size_t i = 0; i < vocabulary_.size(); ++i) {
      if (vocabulary_[i] == word) return static_cast<WordId>(i);
    }
    return UnkIdValue();
  }

  std::string LMType() const override { return "FakeNgramModel"; }
  std::string WordID2String(WordId id) const override {
    return id < vocabulary_.size() ? vocabulary_[id] : std::string();
  }
  int VocSize() const override { return static_cast<int>(vocabulary_.size()); }
  WordId MaxTermID() const override { return static_cast<WordId>(vocabulary_.size() - 1); }
  WordId SentenceStartID() const override { return 1; }
  WordId SentenceEndID() const override { return 2; }
  WordId UnkID() const override { return UnkIdValue(); }
  WordId NoneID() const override { return 0; }
  WordId UnkNotInTestvocID() const override { return UnkIdValue(); }
  History NullHistory() const override { return 0; }
  History SentenceStartHistory() const override {
    const WordId start = 1;
    return Pack(&start, 1);
  }
  float LookupNGram(const WordId* words, int count, History* next_history,
                    int* words_found) const override {
    float penalty = 0;
    for (int first = 0; first < count; ++first) {
      auto it = ngrams_.find(std::vector<WordId>(words + first, words + count));
      if (it != ngrams_.end()) {
        if (words_found != nullptr) *words_found = count - first;
        if (next_history != nullptr) *next_history = HistoryAfter(words, count);
        return penalty + it->second;
      }
      penalty += kBackoffPenalty;
    }
    if (words_found != nullptr) *words_found = 0;
    if (next_history != nullptr) *next_history = HistoryAfter(words, count);
    return kUnknownScore;
  }
  bool FindHistory(History history, WordId* words, int* count) const override {
    const int n = static_cast<int>(history >> 48);
    if (n > used_order_ - 1) return false;
    for (int i = 0; i < n; ++i) words[i] = static_cast<WordId>((history >> (16 * i)) & 0xFFFF);
    *count = n;
    return true;
  }
  History GetHistoryFromNGram(const WordId* words, int count) const override {
    return Pack(words, count);
  }
  int StoredMaxOrder() const override { return 3; }
  int UsedMaxOrder() const override { return used_order_; }
  void SetMaxOrder(int order) override { used_order_ = order; }

 private:
  static WordId UnkIdValue() { return ~WordId{0}; }
  History HistoryAfter(const WordId* words, int count) const {
    const int keep = count < used_order_ - 1 ? count : used_order_ - 1;
    return Pack(words + (count - keep), keep);
  }

  std::vector<std::string> vocabulary_;
  std::map<std::vector<WordId>, float> ngrams_;
  int used_order_ = 3;
};

}  // namespace nlp::lm::testing

#endif  // LEXORA_NLP_LM_TESTING_FAKE_NGRAM_MODEL_H_
