/*
 * Default behaviour for language models, built on a few operations that a subclass supplies.
 * Queries that take a history expand it into word ids, append the new word where there is one, and
 * pass the result to the matching n-gram method. Sequence scoring chains such queries, handing the
 * history returned by one word to the next. The synchronous calls make two passes over the same
 * ids, first dummy lookups and then, after a wait, the real ones. Several optional operations end
 * the process unless a subclass overrides them.
 */
#include "nlp/lm/lm_base.h"

#include "absl/container/inlined_vector.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"

namespace nlp::lm {
namespace {

// Word lists of the history-expanding defaults: up to 64 ids stay off the heap.
using ScratchWordIds = absl::InlinedVector<LMBase::WordId, 64>;

// Expands a history into `words`, leaving room for one more word, and returns the count.
// A history that does not expand is a programming error; `history_name` names it in the
// check text.
int ExpandHistoryOrDie(const LMBase& lm, LMBase::History history, const char* history_name,
                       ScratchWordIds* words) {
  // Sized before FindHistory writes through data(). The extra slot lets callers append a word
  // without growing the list.
  words->resize(static_cast<size_t>(lm.StoredMaxOrder()) + 1);
  int nwords = 0;
  if (!lm.FindHistory(history, words->data(), &nwords)) {
    LX_LOG(FATAL) << "Check failed: FindHistory(" << history_name << ", words.data(), &nwords)"
                  << absl::StrFormat(": history=%x not found", history);
  }
  // The upper bound keeps the caller's appended word inside the buffer: at most it lands at index
  // StoredMaxOrder(), the last slot.
  LX_CHECK(nwords >= 0 && nwords <= lm.StoredMaxOrder()) << "history of " << nwords << " words";
  return nwords;
}

}  // namespace

// Reached from SynchronousLookupSequence only when a requested tag differs from the current
// default, so a model scored under its own tag needs no override.
void LMBase::SetDefaultTag(Tag /*tag*/) { LX_LOG(FATAL) << "SetDefaultTag not implemented"; }

// A model without tagged models leaves the caller's vector as it was; it is not cleared.
void LMBase::GetTagsUsed(std::vector<Tag>* /*tags*/) const {
  if (has_tagged_models()) {
    LX_LOG(FATAL) << "LMBase sub-class " << LMType()
                  << " has tagged models but did not implement GetTagsUsed()";
  }
}

void LMBase::SetWeights(const std::vector<float>& /*weights*/) {
  LX_LOG(FATAL) << "SetWeights not implemented";
}

void LMBase::SetStupidFactors(const std::vector<float>& /*factors*/) {
  LX_LOG(FATAL) << "SetStupidFactors not implemented";
}

LMBase::History LMBase::GetHistory(History history, WordId word) const {
  ScratchWordIds words(static_cast<size_t>(StoredMaxOrder()) + 1);
  int nwords = 0;
  FindHistory(history, words.data(), &nwords);  // a history that does not expand adds nothing
  // A count outside the buffer is treated as an empty history, since it is used as an index on the
  // next line.
  if (nwords < 0 || nwords > StoredMaxOrder()) nwords = 0;
  words[static_cast<size_t>(nwords++)] = word;
  // A model of order n looks at n - 1 words of context, so older words are dropped. With order 3,
  // history "a b" plus c makes 3 words and keeps "b c"; history "a" plus c makes 2 and keeps both.
  // Order 1 keeps none.
  const int keep = nwords >= UsedMaxOrder() ? UsedMaxOrder() - 1 : nwords;
  // An order of 0 would make the count -1, hence the floor at zero.
  const int kept = keep < 0 ? 0 : keep;
  return GetHistoryFromNGram(words.data() + (nwords - kept), kept);
}

void LMBase::LookupNGramNextWords(const WordId*, int, int, int*, WordId*, float*, int*) const {
  LX_LOG(FATAL) << "LookupNGramNextWords not implemented";
}

void LMBase::DummyLookupNGramNextWords(const WordId*, int, int) const {
  LX_LOG(FATAL) << "DummyLookupNGramNextWords not implemented";
}

void LMBase::StartRawLookupNGram(const WordId*, int, float*, int*) const {
  LX_LOG(FATAL) << "StartRawLookupNGram not implemented";
}

void LMBase::SetParameter(const std::string& name, const std::string& value) {
  LX_LOG(FATAL) << "Cannot set parameter " + name + " ( " + value + " ) ";
}

// There are no statistics at this level, but entries left from an earlier call are still removed.
void LMBase::GetStats(std::map<std::string, double>* stats) const {
  LX_CHECK(stats);
  stats->clear();
}

void LMBase::DeleteLookups() {
  DeleteNGramLookups();
  DeleteVocabLookups();
}

// A null output is accepted and skips the work; otherwise old contents are replaced, with entry i
// belonging to word i.
void LMBase::Strings2WordIDs(const std::vector<std::string>& words,
                             std::vector<WordId>* ids) const {
  if (ids == nullptr) return;
  ids->resize(words.size());
  for (size_t i = 0; i < words.size(); ++i) (*ids)[i] = String2WordID(words[i]);
}

void LMBase::WordIDs2Strings(const std::vector<WordId>& ids,
                             std::vector<std::string>* words) const {
  if (words == nullptr) return;
  words->resize(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) (*words)[i] = WordID2String(ids[i]);
}

// Unlike the lookups, this returns a marker text for an unknown history instead of ending the
// process, so it can be used while reporting one.
std::string LMBase::HistoryToDebugString(History history) const {
  ScratchWordIds words(static_cast<size_t>(StoredMaxOrder()) + 1);
  int nwords = 0;
  if (!FindHistory(history, words.data(), &nwords)) {
    return absl::StrFormat("[*UNKNOWN HISTORY 0x%x*]", history);
  }
  return NGramToDebugString(words.data(), nwords);
}

// A history of two words plus the new one becomes a three-word query. The score, the next history
// and the match count all come from LookupNGram.
float LMBase::Lookup(History old_history, WordId word, History* next_history,
                     int* words_found) const {
  ScratchWordIds words;
  int nwords = ExpandHistoryOrDie(*this, old_history, "old_history", &words);
  words[static_cast<size_t>(nwords++)] = word;
  return LookupNGram(words.data(), nwords, next_history, words_found);
}

// Without dummy lookups this returns before expanding the history, and next_history is left
// unwritten.
void LMBase::DummyLookup(History lm_history, WordId word, History* next_history) const {
  if (!has_dummy_lookup()) return;
  ScratchWordIds words;
  int nwords = ExpandHistoryOrDie(*this, lm_history, "lm_history", &words);
  words[static_cast<size_t>(nwords++)] = word;
  DummyLookupNGram(words.data(), nwords, next_history);
}

void LMBase::StartRawLookup(History lm_history, WordId word, float* result,
                            int* nwords_found) const {
  LX_CHECK(result);
  LX_CHECK(nwords_found);
  ScratchWordIds words;
  int nwords = ExpandHistoryOrDie(*this, lm_history, "lm_history", &words);
  words[static_cast<size_t>(nwords++)] = word;
  // The word list is local to this call, so an override must not keep the pointer to it after
  // returning; the result pointers belong to the caller.
  StartRawLookupNGram(words.data(), nwords, result, nwords_found);
}

void LMBase::LookupNextWords(History lm_history, int limit, int* found, WordId* ids,
                             float* scores, int* extra) const {
  ScratchWordIds words;
  int nwords = ExpandHistoryOrDie(*this, lm_history, "lm_history", &words);
  // No word is appended here: the history itself is the query, and the model is asked which words
  // may follow it.
  LookupNGramNextWords(words.data(), nwords, limit, found, ids, scores, extra);
}

void LMBase::LookupNextWordsContinuedBackoff(History lm_history, int limit, int* found,
                                             std::vector<WordId>* ids,
                                             std::vector<float>* scores,
                                             std::vector<int>* extra) const {
  ScratchWordIds words;
  int nwords = ExpandHistoryOrDie(*this, lm_history, "lm_history", &words);
  LookupNGramNextWordsContinuedBackoff(words.data(), nwords, limit, found, ids, scores, extra);
}

void LMBase::LookupNGramNextWordsContinuedBackoff(const WordId*, int, int, int*,
                                                  std::vector<WordId>*, std::vector<float>*,
                                                  std::vector<int>*) const {
  LX_LOG(FATAL) << "LookupNGramNextWordsContinuedBackoff not implemented.";
}

// Takes the same history and limit as LookupNextWords but has no outputs; it does nothing for a
// model without dummy lookups.
void LMBase::DummyLookupNextWords(History lm_history, int limit) const {
  if (!has_dummy_lookup()) return;
  ScratchWordIds words;
  int nwords = ExpandHistoryOrDie(*this, lm_history, "lm_history", &words);
  DummyLookupNGramNextWords(words.data(), nwords, limit);
}

void LMBase::DummyLookupSequence(const WordId* words, int nwords, bool from_sentence_start,
                                 bool add_sentence_end) const {
  if (!has_dummy_lookup()) return;
  LX_CHECK(words != nullptr || nwords == 0);
  LX_CHECK(nwords >= 0);
  History history = from_sentence_start ? SentenceStartHistory() : NullHistory();
  // The old history is passed by value, so the same variable can receive the next one. DummyLookup
  // may skip that write, which is why the early return above matters.
  for (int i = 0; i < nwords; ++i) DummyLookup(history, words[i], &history);
  // Nothing follows the end marker, so no next history is requested; DummyLookupNGram must
  // therefore accept null there.
  if (add_sentence_end) DummyLookup(history, SentenceEndID(), nullptr);
}

float LMBase::LookupSequence(const WordId* words, int nwords, bool from_sentence_start,
                             bool add_sentence_end) const {
  // An empty sequence may come with a null pointer (an empty vector's data()).
  LX_CHECK(words != nullptr || nwords == 0);
  LX_CHECK(nwords >= 0);
  History history = from_sentence_start ? SentenceStartHistory() : NullHistory();
  // Summed in double so that rounding errors of many float scores do not build up; only the total
  // is narrowed. An empty sequence without an end marker scores 0.
  double sum = 0;
  for (int i = 0; i < nwords; ++i) sum += Lookup(history, words[i], &history, nullptr);
  if (add_sentence_end) sum += Lookup(history, SentenceEndID(), nullptr, nullptr);
  return static_cast<float>(sum);
}

// Scores one word sequence under several tags, with costs[i] belonging to tags[i]. The default tag
// is part of the object's state and changes during the call, so other code using the object
// meanwhile would see a temporary tag.
void LMBase::SynchronousLookupSequence(const std::vector<Tag>& tags,
                                       const std::vector<std::string>& words,
                                       bool from_sentence_start, bool add_sentence_end,
                                       std::vector<float>* costs) {
  LX_CHECK(costs);
  DeleteLookups();
  const Tag original_tag = GetDefaultTag();
  std::vector<WordId> ids;
  // Without a tagged vocabulary the ids are the same for every tag, so one conversion serves both
  // passes.
  if (!has_tagged_vocabulary()) Strings2WordIDs(words, &ids);
  // With a tagged vocabulary the ids are rebuilt even if the tag is already the default, because
  // they are still empty at the first switch. The tag must be set first, as the conversion is
  // meant to run under it.
  auto switch_to = [&](Tag tag) {
    if (tag != GetDefaultTag()) SetDefaultTag(tag);
    if (has_tagged_vocabulary()) Strings2WordIDs(words, &ids);
  };
  // Dummy lookups for all tags are issued before the single wait, rather than waiting once per
  // tag. The pass below then repeats the same sequences with real lookups.
  if (has_dummy_lookup()) {
    for (Tag tag : tags) {
      switch_to(tag);
      DummyLookupSequence(ids.data(), static_cast<int>(ids.size()), from_sentence_start,
                          add_sentence_end);
    }
    WaitForLookups();
  }
  costs->resize(tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    switch_to(tags[i]);
    (*costs)[i] = LookupSequence(ids.data(), static_cast<int>(ids.size()), from_sentence_start,
                                 add_sentence_end);
  }
  // Both passes may leave another tag set, so the caller's default is put back.
  if (GetDefaultTag() != original_tag) SetDefaultTag(original_tag);
}

// Scores under the current default tag, so the call switches no tags.
float LMBase::SynchronousLookupSequence(const std::vector<std::string>& words,
                                        bool from_sentence_start, bool add_sentence_end) {
  std::vector<float> costs;
  SynchronousLookupSequence({GetDefaultTag()}, words, from_sentence_start, add_sentence_end,
                            &costs);
  LX_CHECK(costs.size() == 1);
  return costs[0];
}

// All n-grams are flattened into one word list with a count for each. "a b" and "c d e" give five
// words and counts 2 and 3, so the queries start at offsets 0 and 2, and both passes must end at
// 5.
void LMBase::SynchronousLookup(const std::vector<std::string>& ngrams,
                               std::vector<float>* costs, std::vector<int>* words_found) {
  LX_CHECK(costs);
  costs->resize(ngrams.size());
  if (words_found != nullptr) words_found->resize(ngrams.size());
  std::vector<std::string> words;
  std::vector<int> counts;
  counts.reserve(ngrams.size());
  for (const std::string& ngram : ngrams) {
    const size_t oldsize = words.size();
    for (absl::string_view piece : absl::StrSplit(ngram, ' ', absl::SkipEmpty())) {
      words.emplace_back(piece.data(), piece.size());
    }
    // An n-gram that is empty or only spaces adds no words and ends the process here.
    LX_CHECK(words.size() > oldsize);
    counts.push_back(static_cast<int>(words.size() - oldsize));
  }
  DeleteLookups();
  std::vector<WordId> ids;
  Strings2WordIDs(words, &ids);
  size_t pos = 0;
  for (int count : counts) {
    // Not guarded by has_dummy_lookup(), unlike the sequence path, so this method and
    // WaitForLookups are called for every model.
    DummyLookupNGram(ids.data() + pos, count, nullptr);
    pos += static_cast<size_t>(count);
  }
  // Confirms that the counts cover the ids exactly; otherwise the second pass would read shifted
  // n-grams.
  LX_CHECK(pos == ids.size());
  WaitForLookups();
  pos = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    // A local receives the count because LookupNGram gets a pointer for it even when the caller
    // wants none.
    int found = 0;
    (*costs)[i] = LookupNGram(ids.data() + pos, counts[i], nullptr, &found);
    if (words_found != nullptr) (*words_found)[i] = found;
    pos += static_cast<size_t>(counts[i]);
  }
  LX_CHECK(pos == ids.size());
}

float LMBase::SynchronousLookupOne(const std::string& ngram, int* words_found) {
  std::vector<float> costs;
  std::vector<int> nwordsfoundlist;
  SynchronousLookup({ngram}, &costs, &nwordsfoundlist);
  LX_CHECK(costs.size() == 1);
  LX_CHECK(nwordsfoundlist.size() == 1);
  if (words_found != nullptr) *words_found = nwordsfoundlist[0];
  return costs[0];
}

void LMBase::ResetStaticCache(int /*size*/) {
  LX_LOG(FATAL) << "ResetStaticCache() is not implemented.";
}

// Ids 5 and 7 print as "[5 7]", and zero words print as "[]", for which a null pointer is
// accepted.
std::string LMBase::NGramToDebugString(const WordId* words, int nwords) {
  LX_CHECK(nwords >= 0);
  LX_CHECK(nwords == 0 || words);
  std::string text = "[";
  for (int i = 0; i < nwords; ++i) {
    if (i > 0) text += ' ';
    absl::StrAppendFormat(&text, "%d", static_cast<int32_t>(words[i]));
  }
  text += ']';
  return text;
}

// Tag 3 with ids 5 and 7 gives "3:[5 7]"; kNoTag adds no prefix.
std::string LMBase::NGramToDebugString(Tag tag, const WordId* words, int nwords) {
  if (tag == kNoTag) return NGramToDebugString(words, nwords);
  return absl::StrFormat("%u:", tag) + NGramToDebugString(words, nwords);
}

}  // namespace nlp::lm
