// LMBase: the general n-gram language-model interface through which the input engine's
// decoders score words. Word ids are unsigned 32-bit, histories unsigned 64-bit values
// whose meaning belongs to the model, scores natural-log probabilities (0 is certain, more
// negative is less likely).
//
// The interface is broader than the engine needs: operations for tags, weights,
// parameters, raw and asynchronous lookups keep the defaults below, and a model overrides
// only what it supports. Defaults documented as fatal stop the process: calling them on a
// model that does not support them is a programming error (the engine asks the has_...
// predicates and IsHistorySupported first).
//
// Thread safety: after loading, a model is read-only; lookups keep their state in locals
// and may run concurrently. The defaults keep no state of their own.
#ifndef LEXORA_NLP_LM_LM_BASE_H_
#define LEXORA_NLP_LM_LM_BASE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nlp::lm {

class LMBase {
 public:
  using WordId = uint32_t;
  using History = uint64_t;
  using Tag = uint32_t;
  // No tag.
  static constexpr Tag kNoTag = ~Tag{0};

  virtual ~LMBase() = default;

  virtual std::string LMType() const = 0;
  virtual WordId String2WordID(const std::string& word) const = 0;
  virtual std::string WordID2String(WordId id) const = 0;
  virtual int VocSize() const = 0;
  virtual WordId MaxTermID() const = 0;
  virtual WordId SentenceStartID() const = 0;
  virtual WordId SentenceEndID() const = 0;
  virtual WordId UnkID() const = 0;
  virtual WordId NoneID() const = 0;
  virtual WordId UnkNotInTestvocID() const = 0;
  virtual History NullHistory() const = 0;
  virtual History SentenceStartHistory() const = 0;
  // The score of the last of `count` words given the words before it; the history after
  // them and the number of words the model matched go to the outputs when given.
  virtual float LookupNGram(const WordId* words, int count, History* next_history,
                            int* words_found) const = 0;
  // Expands a history into its word ids (at most StoredMaxOrder() of them).
  virtual bool FindHistory(History history, WordId* words, int* count) const = 0;
  virtual History GetHistoryFromNGram(const WordId* words, int count) const = 0;
  virtual int StoredMaxOrder() const = 0;
  virtual int UsedMaxOrder() const = 0;
  virtual void SetMaxOrder(int order) = 0;

  virtual void SetDefaultTag(Tag tag);
  virtual Tag GetDefaultTag() const { return kNoTag; }
  virtual void GetTagsUsed(std::vector<Tag>* tags) const;
  virtual void SetWeights(const std::vector<float>& weights);
  virtual void SetStupidFactors(const std::vector<float>& factors);
  // The history of `word` after `history`, truncated to UsedMaxOrder() - 1 words.
  virtual History GetHistory(History history, WordId word) const;
  virtual void LookupNGramNextWords(const WordId* words, int count, int limit, int* found,
                                    WordId* ids, float* scores, int* extra) const;
  virtual void DummyLookupNGram(const WordId* /*words*/, int /*count*/,
                                History* /*next_history*/) const {}
  virtual void DummyLookupNGramNextWords(const WordId* words, int count, int limit) const;
  virtual void StartRawLookupNGram(const WordId* words, int count, float* result,
                                   int* words_found) const;
  virtual void FlushLookups() {}
  virtual void WaitForLookups() {}
  virtual void DeleteNGramLookups() {}
  virtual void DeleteVocabLookups() {}
  virtual void SetParameter(const std::string& name, const std::string& value);
  virtual bool GetParameter(const std::string& /*name*/, std::string* /*value*/) const {
    return false;
  }
  // REQUIRES: stats is given. Empties it.
  virtual void GetStats(std::map<std::string, double>* stats) const;
  virtual void GetErrorMessages(std::vector<std::string>* /*messages*/) const {}
  virtual bool has_tagged_models() const { return false; }
  virtual bool is_online_combined() const { return false; }
  virtual bool has_tagged_vocabulary() const { return false; }
  virtual bool has_dummy_lookup() const { return false; }
  virtual bool has_lookup_nextwords() const { return false; }
  virtual bool has_raw_lookup() const { return false; }
  virtual void DeleteLookups();
  // A null output does nothing; otherwise it gets one entry per input.
  virtual void Strings2WordIDs(const std::vector<std::string>& words,
                               std::vector<WordId>* ids) const;
  virtual void WordIDs2Strings(const std::vector<WordId>& ids,
                               std::vector<std::string>* words) const;
  virtual std::string HistoryToDebugString(History history) const;
  // The score of `word` after the words of `history`. REQUIRES: the history expands.
  virtual float Lookup(History history, WordId word, History* next_history,
                       int* words_found) const;
  virtual void DummyLookup(History history, WordId word, History* next_history) const;
  virtual void StartRawLookup(History history, WordId word, float* result,
                              int* words_found) const;
  virtual void LookupNextWords(History history, int limit, int* found, WordId* ids,
                               float* scores, int* extra) const;
  virtual void LookupNextWordsContinuedBackoff(History history, int limit, int* found,
                                               std::vector<WordId>* ids,
                                               std::vector<float>* scores,
                                               std::vector<int>* extra) const;
  virtual void LookupNGramNextWordsContinuedBackoff(const WordId* words, int count, int limit,
                                                    int* found, std::vector<WordId>* ids,
                                                    std::vector<float>* scores,
                                                    std::vector<int>* extra) const;
  virtual void DummyLookupNextWords(History history, int limit) const;
  virtual void DummyLookupSequence(const WordId* words, int nwords, bool from_sentence_start,
                                   bool add_sentence_end) const;
  // The sum of the words' scores, each after the ones before it.
  virtual float LookupSequence(const WordId* words, int nwords, bool from_sentence_start,
                               bool add_sentence_end) const;
  // One cost per tag, the model switched to each tag in turn and back at the end.
  virtual void SynchronousLookupSequence(const std::vector<Tag>& tags,
                                         const std::vector<std::string>& words,
                                         bool from_sentence_start, bool add_sentence_end,
                                         std::vector<float>* costs);
  virtual float SynchronousLookupSequence(const std::vector<std::string>& words,
                                          bool from_sentence_start, bool add_sentence_end);
  // Each string is an n-gram of space-separated words.
  virtual void SynchronousLookup(const std::vector<std::string>& ngrams,
                                 std::vector<float>* costs, std::vector<int>* words_found);
  virtual float SynchronousLookupOne(const std::string& ngram, int* words_found);
  virtual void ResetStaticCache(int size);

  // "[3 14]"; "[]" for no words. The tagged form prefixes "7:" unless the tag is kNoTag.
  static std::string NGramToDebugString(const WordId* words, int nwords);
  static std::string NGramToDebugString(Tag tag, const WordId* words, int nwords);
};

}  // namespace nlp::lm

#endif  // LEXORA_NLP_LM_LM_BASE_H_
