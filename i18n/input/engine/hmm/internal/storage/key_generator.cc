/*
 * Turns a learned word, and optionally the tokens typed for it, into a small set of weighted token
 * sequences to store it under. The public Generate methods convert text to reversed tokens, expand
 * each position into scored readings, and pass these lists to GenerateForNormalizedKey, which
 * derives variant lists and runs a CombinationGenerator over both. That class opens one best-path
 * search per mix of lists and merges the results through a heap into a duplicate-free set. Scores
 * stay natural logs until a path becomes a key, when they turn into a probability. The expander
 * iterators are shared state, reset for each token expanded.
 */
#include "i18n/input/engine/hmm/internal/storage/key_generator.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/fast_math.h"
#include "i18n/input/engine/hmm/internal/storage/token_coding_utils.h"
#include "i18n/input/engine/lib/string_utils.h"
#include "i18n/input/engine/lib/viterbi/viterbi_decoder.h"

namespace z18a_vuvir::engine::hmm {

// Fallback reads this on each call, so a change reaches existing generators at once; it is atomic
// because generators on different threads share the one flag.
std::atomic<bool> returns_empty_set_on_error{false};

namespace {

using ExpandedValue = KeyGenerator::ExpandedValue;
using ExpandedValueList = KeyGenerator::ExpandedValueList;
using ScoredKey = KeyGenerator::ScoredKey;

// Scores are natural logs while the fast math works in base 2: multiplying by this converts ln to
// log2, and multiplying by kLn2 converts back.
constexpr float kLog2E = 1.442695f;
constexpr float kLn2 = 0.6931472f;
// Alternatives less likely than this (natural log) after normalization are dropped.
constexpr float kMinNormalizedScore = -2.3f;
// Serves as both the beam width and the number of paths requested. It equals
// CombinationGenerator::kMaxKeys, so a single search can fill the whole result when the others add
// nothing.
constexpr int kBestPaths = 20;

// Stricter than ScoredKeyComparator, which looks at the token code alone: here the language and
// flag must agree too.
bool SameToken(const TokenValue& a, const TokenValue& b) {
  return a.token_code == b.token_code && a.language == b.language && a.flag == b.flag;
}

// Returns ln(e^a + e^b) without leaving log space, as larger + ln(1 + e^(smaller - larger)). For a
// = b = -1 the difference is 0, so the result is about -1 + log2(2) * 0.693 = -0.307.
float LogSpaceAdd(float a, float b) {
  const float larger = std::max(a, b);
  const float smaller = std::min(a, b);
  const float difference = (smaller - larger) * kLog2E;
  // Beyond 126 powers of two the smaller term is far below float precision, and 2^difference would
  // leave the normal exponent range that FastExp2 covers.
  if (std::fabs(difference) > 126) return larger;
  return larger +
         FastMathClass::FastLog2(1 + FastMathClass::FastExp2(difference)) * kLn2;
}

// e^score; the table covers only the normal float exponents, so a long key's small score
// (or a stray one) goes to the library function.
float Probability(float score) {
  const float y = score * kLog2E;
  if (y >= -126 && y <= 127) return FastMathClass::FastExp2(y);
  return std::exp2(y);
}

// A unigram search: a state's score is its own, nothing else counts.
class ExpandedValueDelegate final : public lib::viterbi::ViterbiDecoderDelegate<ExpandedValue> {
 public:
  // The node's own score is the whole answer, so the choice at one position never influences
  // another. The history outputs stay unwritten, in line with IsHistorySupported returning false
  // and an order of 1.
  float GetHmmScore(const lib::viterbi::NGram<ExpandedValue>& ngram, uint64_t* /*new_history*/,
                    uint64_t* /*context*/) override {
    return ngram.node->state->score;
  }
  int GetBeamWidth(int /*vertex*/) override { return kBestPaths; }
  bool PrecheckNGram(const lib::viterbi::NGram<ExpandedValue>& /*ngram*/) override {
    return true;
  }
  uint64_t SentenceStartHistory() override { return 0; }
  bool IsHistorySupported() override { return false; }
  int GetNgramOrder() override { return 1; }
  bool IsFinalState(const ExpandedValue* /*state*/) override { return false; }
};

}  // namespace

// The best paths (at most 20, best first) through one choice of list per position.
class CombinationGenerator::BestPathsGenerator {
 public:
  // Runs the whole search up front; afterwards the object is just a cursor over the stored paths.
  // Position i becomes the edge from vertex i to i + 1, with one state per alternative. The
  // decoder gets the addresses of the list elements, and AddNextPath later reads states through
  // the paths, so the lists must not change or go away while this object is in use.
  explicit BestPathsGenerator(const std::vector<const ExpandedValueList*>& lists) {
    ExpandedValueDelegate delegate;
    lib::viterbi::ViterbiDecoder<ExpandedValue> decoder;
    decoder.Initialize({kBestPaths, 0, 0, false}, &delegate);
    for (size_t i = 0; i < lists.size(); ++i) {
      const int from = static_cast<int>(i);
      for (const ExpandedValue& alternative : *lists[i]) {
        decoder.AddState(from, from + 1, &alternative);
      }
      decoder.FinishAddState(from + 1);
    }
    decoder.GetBestPaths(static_cast<int>(lists.size()), &paths_);
  }

  bool Done() const { return next_ >= paths_.size(); }
  // Valid only while Done() is false, since it indexes paths_ without a check.
  const lib::viterbi::Path<ExpandedValue>& path() const { return paths_[next_]; }
  void Next() { ++next_; }

 private:
  std::vector<lib::viterbi::Path<ExpandedValue>> paths_;
  size_t next_ = 0;
};

// Defines what counts as a duplicate in result_set_: keys of equal length with equal token codes
// are the same key, whatever their weights, reading flags or token languages. Length is compared
// first, so a two-token key sorts before any three-token key.
bool ScoredKeyComparator::operator()(const ScoredKey& a, const ScoredKey& b) const {
  if (a.tokens.size() != b.tokens.size()) return a.tokens.size() < b.tokens.size();
  for (size_t i = 0; i < a.tokens.size(); ++i) {
    const TokenValue& left = a.tokens[i];
    const TokenValue& right = b.tokens[i];
    // A zero code is only reported; the comparison still goes on, so the ordering stays
    // consistent.
    if (left.token_code == 0 || right.token_code == 0) {
      LX_LOG(ERROR) << "Scored key contains invalid token. "
                    << "Left hand side token: " << left.DebugString()
                    << ", right hand side token: " << right.DebugString();
    }
    if (left.token_code != right.token_code) return left.token_code < right.token_code;
  }
  return false;
}

CombinationGenerator::CombinationGenerator(const std::vector<ExpandedValueList>& normalized_lists,
                                           const std::vector<ExpandedValueList>& variant_lists,
                                           int max_variant_prefix, int max_reading_prefix)
    : normalized_lists_(normalized_lists),
      variant_lists_(variant_lists),
      max_variant_prefix_(max_variant_prefix),
      max_reading_prefix_(max_reading_prefix) {}

CombinationGenerator::~CombinationGenerator() = default;

// The equality picks the side for each position. With three positions, prefix 1 and variants_first
// true it gives variant, normalized, normalized; with variants_first false it gives normalized,
// variant, variant. Prefix 0 therefore means normalized everywhere for true and variants
// everywhere for false. Unless the call is (0, true), variant_lists_ must have an entry for each
// position.
std::unique_ptr<CombinationGenerator::BestPathsGenerator> CombinationGenerator::MakeMixedGenerator(
    size_t prefix, bool variants_first) const {
  std::vector<const ExpandedValueList*> lists;
  for (size_t i = 0; i < normalized_lists_.size(); ++i) {
    const bool variant = (i < prefix) == variants_first;
    lists.push_back(variant ? &variant_lists_[i] : &normalized_lists_[i]);
  }
  auto generator = std::make_unique<BestPathsGenerator>(lists);
  if (generator->Done()) return nullptr;
  return generator;
}

// Turns the generator's current path into a key and advances it. The generator must not be done.
void CombinationGenerator::AddNextPath(BestPathsGenerator* generator) {
  const lib::viterbi::Path<ExpandedValue>& path = generator->path();
  ScoredKey key;
  key.weight = Probability(path.score);
  key.unexpanded = true;
  for (const ExpandedValue* state : path.states) {
    key.tokens.push_back(state->token);
    key.reading_flags.push_back(state->is_reading);
    key.unexpanded = key.unexpanded && state->is_reading;
  }
  // The insert does nothing when the same token codes are already present, so the first key found
  // keeps its weight and flags. The generator moves on either way, which guarantees that the merge
  // loop ends.
  result_set_.insert(std::move(key));
  generator->Next();
}

// Merges several best-first searches. The all-normalized and all-variant searches each contribute
// their best path before any competition, so both kinds are represented even if their scores are
// low; everything after that is taken in order of score until kMaxKeys distinct keys exist or the
// searches run out.
void CombinationGenerator::Generate(std::vector<ScoredKey>* out) {
  const size_t n = normalized_lists_.size();
  if (n == 0) return;
  const auto add = [this](std::unique_ptr<BestPathsGenerator> generator, bool path_at_once) {
    if (generator == nullptr) return;
    if (path_at_once) AddNextPath(generator.get());
    // Exhausted generators must stay out of the heap, because its comparison reads path() of every
    // entry it touches.
    if (!generator->Done()) heap_.push_back(std::move(generator));
  };
  // Prefix 0 with variants first: the normalized lists everywhere.
  add(MakeMixedGenerator(0, true), true);
  // Fails when the caller supplied no variants; then only the normalized lists are searched.
  if (variant_lists_.size() == n) {
    add(MakeMixedGenerator(0, false), true);
    const size_t last = n - 1;
    // Prefixes stop at n - 1 because a prefix of n would repeat the all-variant search. With n = 3
    // and a maximum of 2 this adds prefixes 1 and 2; with n = 1 it adds none. Clamping at 0 keeps
    // a negative maximum from becoming a huge size_t.
    for (size_t i = 1; i <= std::min(last, static_cast<size_t>(std::max(max_variant_prefix_, 0)));
         ++i) {
      add(MakeMixedGenerator(i, true), false);
    }
    for (size_t i = 1; i <= std::min(last, static_cast<size_t>(std::max(max_reading_prefix_, 0)));
         ++i) {
      add(MakeMixedGenerator(i, false), false);
    }
  }
  const auto lower = [](const std::unique_ptr<BestPathsGenerator>& a,
                        const std::unique_ptr<BestPathsGenerator>& b) {
    return a->path().score < b->path().score;
  };
  std::make_heap(heap_.begin(), heap_.end(), lower);
  while (result_set_.size() < kMaxKeys && !heap_.empty()) {
    // Moves the best generator to the back, where it can be advanced without disturbing the heap.
    // It is then dropped if done, or pushed back in under the score of its next path.
    std::pop_heap(heap_.begin(), heap_.end(), lower);
    AddNextPath(heap_.back().get());
    if (heap_.back()->Done()) {
      heap_.pop_back();
    } else {
      std::push_heap(heap_.begin(), heap_.end(), lower);
    }
  }
  // The set hands over keys in ScoredKeyComparator order, not by weight, so callers cannot take
  // the first key as the best one.
  out->insert(out->end(), result_set_.begin(), result_set_.end());
  result_set_.clear();
  heap_.clear();
}

KeyGenerator::KeyGenerator(const TokenDictionaryInterface* token_dictionary,
                           const TokenExpanderManager* expanders,
                           const std::string& negligible_chars)
    : token_dictionary_(nullptr), negligible_chars_(negligible_chars) {
  RefreshData(token_dictionary, expanders);
}

KeyGenerator::~KeyGenerator() = default;

// A null argument leaves the matching member as it was, which is why the constructor sets
// token_dictionary_ to null before calling this. Replaced iterators are released through Destroy
// by IteratorDeleter.
void KeyGenerator::RefreshData(const TokenDictionaryInterface* token_dictionary,
                               const TokenExpanderManager* expanders) {
  if (token_dictionary != nullptr) token_dictionary_ = token_dictionary;
  if (expanders == nullptr) return;
  const auto iterator_of = [expanders](proto::TokenExpansionType type) {
    const proto::TokenExpansionType types[] = {type};
    return IteratorPtr(expanders->GetIterator(types));
  };
  reading_iterator_ = iterator_of(proto::RECONVERSION);
  variant_iterator_ = iterator_of(proto::REVERSE_INITIAL);
  initial_iterator_ = iterator_of(proto::INITIAL);
}

bool KeyGenerator::StripAndConvertToReversedTokens(std::string_view value, bool strip,
                                                   std::vector<TokenValue>* out) const {
  std::string text(value);
  if (strip) {
    // By whole characters: a negligible character may take several bytes.
    std::vector<std::string_view> negligible;
    string_utils::SplitToUTF8Chars(negligible_chars_, &negligible);
    for (std::string_view c : negligible) {
      // An empty piece would match at every offset with a length of 0, and the scan below would
      // never advance.
      if (c.empty()) continue;
      std::string kept;
      for (size_t at = 0; at < text.size();) {
        if (text.compare(at, c.size(), c) == 0) {
          at += c.size();
        } else {
          kept.push_back(text[at++]);
        }
      }
      text = std::move(kept);
    }
  }
  return token_coding_utils::GetReversedTokenValuesFromTargetString(token_dictionary_, text, out);
}

// Adds base_score to each alternative's score, which multiplies the probabilities, so a variant
// carries the likelihood of the reading it came from. Entries appended before a false return stay
// in `out`, so a caller that gets false must discard the list or accept them.
bool KeyGenerator::ExpandTokenValue(TokenExpanderInterface::Iterator* iterator,
                                    const TokenValue& token, float base_score, bool is_reading,
                                    ExpandedValueList* out, bool accept_identity) const {
  if (iterator == nullptr) return false;
  iterator->Reset(token);
  const size_t begin = out->size();
  for (; !iterator->Done(); iterator->Next()) {
    ExpandedValue alternative;
    alternative.token.language = TokenValue::kUnknownLanguage;
    alternative.token.flag = false;
    float score = 0;
    if (!iterator->Get(&alternative.token, &score)) break;
    if (token_dictionary_ != nullptr) token_dictionary_->UpdateEncodedString(&alternative.token);
    alternative.score = base_score + score;
    alternative.is_reading = is_reading;
    out->push_back(std::move(alternative));
  }
  // Counted per call: the caller may gather several tokens' alternatives in one list.
  const size_t added = out->size() - begin;
  if (added == 0) return false;
  if (accept_identity || added > 1) return true;
  // A single alternative equal to the token itself means the expander had nothing to offer.
  return !SameToken((*out)[begin].token, token);
}

bool KeyGenerator::ReadingsOf(const TokenValue& token, ExpandedValueList* out) const {
  if (!ExpandTokenValue(reading_iterator_.get(), token, 0, true, out, false)) return false;
  NormalizeExpandedIdList(out);
  return true;
}

// Subtracts the log of the summed probabilities from each score, then compacts the survivors in
// place, keeping their order. Probabilities 0.6, 0.35 and 0.05 become about -0.51, -1.05 and -3.0,
// and the last is dropped. The total is not recomputed after dropping, so the survivors may sum to
// less than 1.
void KeyGenerator::NormalizeExpandedIdList(ExpandedValueList* list) {
  if (list->empty()) return;
  float total = list->front().score;
  for (size_t i = 1; i < list->size(); ++i) total = LogSpaceAdd(total, (*list)[i].score);
  size_t kept = 0;
  for (size_t i = 0; i < list->size(); ++i) {
    (*list)[i].score -= total;
    if ((*list)[i].score < kMinNormalizedScore) continue;
    if (kept != i) (*list)[kept] = std::move((*list)[i]);
    ++kept;
  }
  list->resize(kept);
}

// Different readings can lead to the same variant; their probabilities are added, so two entries
// of 0.3 become one of 0.6. The output follows TokenValueComparator order and is marked as
// non-reading throughout, so this suits variant lists only.
void KeyGenerator::DeduplicateExpandedIdList(ExpandedValueList* list) {
  std::map<TokenValue, float, TokenValueComparator> merged;
  for (const ExpandedValue& alternative : *list) {
    auto [it, inserted] = merged.emplace(alternative.token, alternative.score);
    if (!inserted) it->second = LogSpaceAdd(it->second, alternative.score);
  }
  list->clear();
  for (const auto& [token, score] : merged) list->push_back({token, score, false});
}

void KeyGenerator::GenerateForNormalizedKey(const std::vector<ExpandedValueList>& lists,
                                            std::vector<ScoredKey>* out) const {
  std::vector<ExpandedValueList> variants;
  if (!disable_key_expansion_) {
    variants.resize(lists.size());
    bool complete = true;
    for (size_t i = 0; i < lists.size() && complete; ++i) {
      for (const ExpandedValue& alternative : lists[i]) {
        // Variants are all or nothing: one alternative without a real variant clears every variant
        // list, and the keys then come from the normalized lists alone.
        if (!ExpandTokenValue(variant_iterator_.get(), alternative.token, alternative.score,
                              false, &variants[i], false)) {
          complete = false;
          break;
        }
      }
    }
    if (complete) {
      for (ExpandedValueList& list : variants) DeduplicateExpandedIdList(&list);
    } else {
      variants.clear();
    }
  }
  // The generator keeps references to both lists; they outlive it because it is a temporary used
  // within this statement. As sequences are reversed, the prefixes count from the word's last
  // token.
  CombinationGenerator(lists, variants, 2, 1).Generate(out);
}

std::vector<ScoredKey> KeyGenerator::GenerateForValue(std::string_view value) {
  std::vector<ScoredKey> keys;
  std::vector<TokenValue> target;
  if (!StripAndConvertToReversedTokens(value, true, &target)) return keys;
  std::vector<ExpandedValueList> lists(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    // One token without a reading rules out the whole word, since a key needs an entry for every
    // position.
    if (!ReadingsOf(target[i], &lists[i])) return keys;
  }
  GenerateForNormalizedKey(lists, &keys);
  // Nothing was typed here, so type 1 cannot occur: keys made only of readings are 0 and the rest
  // 2.
  for (ScoredKey& key : keys) key.key_type = key.unexpanded ? 0 : 2;
  return keys;
}

// A null dictionary passes this check, so callers test for it separately.
bool KeyGenerator::IsValid(std::span<const std::string> source_tokens,
                           std::span<const int> language_ids) const {
  if (source_tokens.size() != language_ids.size()) {
    LX_LOG(ERROR) << "The size of language_ids and source tokens are not equal.("
                  << language_ids.size() << " vs " << source_tokens.size() << ")";
    return false;
  }
  if (token_dictionary_ != nullptr &&
      token_dictionary_->GetLanguage() == TokenValue::kUnknownLanguage &&
      std::find(language_ids.begin(), language_ids.end(), TokenValue::kUnknownLanguage) !=
          language_ids.end()) {
    LX_LOG(ERROR) << "Token dictionary manager contains multi dictionaries "
                  << "but the source token language id is: UNKNOWN_LANGUAGE.";
    return false;
  }
  return true;
}

std::vector<ScoredKey> KeyGenerator::GenerateWithoutExpansion(
    std::span<const std::string> source_tokens, std::span<const int> language_ids) {
  std::vector<ScoredKey> keys;
  std::vector<TokenValue> source;
  if (!IsValid(source_tokens, language_ids) || token_dictionary_ == nullptr ||
      !token_coding_utils::GetReversedTokenValuesFromSourceTokens(
          token_dictionary_, token_dictionary_->IsTokenStringReversed(), source_tokens,
          language_ids, &source)) {
    return keys;
  }
  // Taken before the emplace below, which moves `source` away while also needing its length for
  // the flags.
  const size_t n = source.size();
  keys.emplace_back(std::move(source), std::vector<bool>(n, true), 1.0f, true, 0);
  return keys;
}

std::vector<ScoredKey> KeyGenerator::GenerateForInitialKey(
    std::span<const std::string> source_tokens, std::span<const int> language_ids,
    std::string_view value, bool exact_source) {
  std::vector<ScoredKey> keys;
  std::vector<TokenValue> source;
  std::vector<TokenValue> target;
  if (!IsValid(source_tokens, language_ids) || token_dictionary_ == nullptr ||
      !token_coding_utils::GetReversedTokenValuesFromSourceTokens(
          token_dictionary_, token_dictionary_->IsTokenStringReversed(), source_tokens,
          language_ids, &source) ||
      !StripAndConvertToReversedTokens(value, true, &target)) {
    return keys;
  }
  const size_t s = source.size();
  const size_t t = target.size();
  // Besides rejecting a word shorter than the input, this keeps the index t - 1 - j below from
  // wrapping around.
  if (!exact_source && t < s) return keys;
  std::vector<ExpandedValueList> lists(t);
  bool aligned = !exact_source || t == s;
  // The typed tokens against the word's first tokens: source[s - 1 - j] with
  // target[t - 1 - j].
  for (size_t j = 0; aligned && j < s; ++j) {
    // Both sequences are reversed, so the first tokens sit at the back. With s = 2 and t = 3,
    // source[1] meets target[2] and source[0] meets target[1], leaving target[0] as the part not
    // typed yet.
    const TokenValue& typed = source[s - 1 - j];
    ExpandedValueList& list = lists[t - 1 - j];
    ExpandedValueList readings;
    if (!ExpandTokenValue(reading_iterator_.get(), target[t - 1 - j], 0, true, &readings,
                          false)) {
      aligned = false;
      break;
    }
    if (std::any_of(readings.begin(), readings.end(),
                    [&](const ExpandedValue& r) { return SameToken(r.token, typed); })) {
      // The user typed a genuine reading, so it replaces all other readings at this position with
      // probability 1 (log 0).
      list.push_back({typed, 0, true});
      continue;
    }
    for (const ExpandedValue& reading : readings) {
      ExpandedValueList variants;
      ExpandTokenValue(variant_iterator_.get(), reading.token, reading.score, false, &variants,
                       true);
      if (std::any_of(variants.begin(), variants.end(),
                      [&](const ExpandedValue& v) { return SameToken(v.token, typed); })) {
        // Keeps the reading that can produce the typed token, not the typed token itself; that one
        // can come back as a variant in GenerateForNormalizedKey. The variants gathered here serve
        // only for this test.
        list.push_back(reading);
      }
    }
    if (list.empty()) {
      aligned = false;
      break;
    }
    NormalizeExpandedIdList(&list);
  }
  // The word's last tokens, not typed yet.
  for (size_t i = 0; aligned && i + s < t; ++i) aligned = ReadingsOf(target[i], &lists[i]);
  if (aligned) {
    GenerateForNormalizedKey(lists, &keys);
  } else {
    // The partly filled lists are abandoned; the fallback starts again from the typed tokens.
    Fallback(source, exact_source, &keys);
  }
  MarkExpansionType(source, exact_source, &keys);
  return keys;
}

// Treats each typed token as a reading with probability 1. The lists still pass through variant
// expansion, unless that is disabled, so more than one key may result.
void KeyGenerator::Fallback(const std::vector<TokenValue>& source, bool exact_source,
                            std::vector<ScoredKey>* out) const {
  if (!exact_source || returns_empty_set_on_error.load()) return;
  std::vector<ExpandedValueList> lists;
  for (const TokenValue& token : source) lists.push_back({{token, 0, true}});
  GenerateForNormalizedKey(lists, out);
}

// Compares the back of each key, the word's first tokens, with the typed ones. Without
// exact_source, s = 2 and m = 4 check positions 3 and 2 against the source, then the flags at 0
// and 1: two readings there give type 1, any variant gives 2. Empty input also gives 2.
void KeyGenerator::MarkExpansionType(const std::vector<TokenValue>& source, bool exact_source,
                                     std::vector<ScoredKey>* keys) {
  const size_t s = source.size();
  for (ScoredKey& key : *keys) {
    const size_t m = key.tokens.size();
    bool match = m >= s;
    for (size_t j = 0; match && j < s; ++j) {
      match = SameToken(key.tokens[m - 1 - j], source[s - 1 - j]);
    }
    if (!match) {
      key.key_type = 2;
    } else if (exact_source) {
      key.key_type = 0;
    } else {
      key.key_type = s == 0 ? 2 : 1;
      // m - s cannot wrap here, because a match requires m >= s.
      for (size_t p = 0; p < m - s; ++p) {
        if (!key.reading_flags[p]) key.key_type = 2;
      }
    }
  }
}

}  // namespace z18a_vuvir::engine::hmm
