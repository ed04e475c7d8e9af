// The keys under which a learned word goes into a user dictionary: token sequences that a
// later input could produce for the word, each with a weight (a probability), a flag per
// token telling whether it is a reading of the word itself or a variant of one, and a key
// type telling how the key relates to what the user typed (0 exact, 1 extended,
// 2 expanded).
//
// Readings of a target token come from the expanders of type RECONVERSION, variants of a
// source token from those of type REVERSE_INITIAL. Per position the alternatives are
// normalized to log probabilities and the unlikely ones (below -2.3) dropped; the best
// combinations are picked by the Viterbi search, at most 20 keys in all.
//
// Every token sequence here is held in reverse order: position 0 is the word's last token.
//
// Thread safety: none; the iterators are reused between calls, so a generator serves one
// thread at a time (its owner calls it under its own lock).
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_KEY_GENERATOR_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_KEY_GENERATOR_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"
#include "i18n/input/engine/hmm/internal/storage/token_expander.h"
#include "i18n/input/engine/hmm/internal/storage/token_expander_manager.h"
#include "i18n/input/engine/hmm/internal/storage/token_value.h"

namespace z18a_vuvir::engine::hmm {

// When set, typed input whose tokens cannot be aligned with the word gives no keys rather
// than the typed tokens alone. False unless changed.
extern std::atomic<bool> returns_empty_set_on_error;

class KeyGenerator {
 public:
  struct ExpandedValue {
    TokenValue token;
    float score = 0;  // natural-log probability
    bool is_reading = false;
  };
  using ExpandedValueList = std::vector<ExpandedValue>;

  struct ScoredKey {
    ScoredKey() = default;
    ScoredKey(std::vector<TokenValue> tokens, std::vector<bool> reading_flags, float weight,
              bool unexpanded, int key_type)
        : tokens(std::move(tokens)),
          reading_flags(std::move(reading_flags)),
          weight(weight),
          unexpanded(unexpanded),
          key_type(key_type) {}

    std::vector<TokenValue> tokens;  // reversed
    std::vector<bool> reading_flags;
    float weight = 0;
    bool unexpanded = false;  // every flag set
    int key_type = 0;
  };

  // Neither argument is owned; both may be null until RefreshData gives them.
  KeyGenerator(const TokenDictionaryInterface* token_dictionary,
               const TokenExpanderManager* expanders, const std::string& negligible_chars);
  ~KeyGenerator();
  KeyGenerator(const KeyGenerator&) = delete;
  KeyGenerator& operator=(const KeyGenerator&) = delete;

  // A non-null dictionary replaces the held one; expanders give new iterators (the
  // manager must outlive them).
  void RefreshData(const TokenDictionaryInterface* token_dictionary,
                   const TokenExpanderManager* expanders);
  void SetNegligibleTargetChars(std::string_view chars) { negligible_chars_ = chars; }
  void set_disable_key_expansion(bool disable) { disable_key_expansion_ = disable; }

  // Keys of a word known only by its value: the combinations of its tokens' readings.
  std::vector<ScoredKey> GenerateForValue(std::string_view value);
  // Keys of a word the user typed as the source tokens: aligned against the word's first
  // tokens; with `exact_source` the word must have as many tokens as were typed.
  std::vector<ScoredKey> GenerateForInitialKey(std::span<const std::string> source_tokens,
                                               std::span<const int> language_ids,
                                               std::string_view value, bool exact_source);
  // The typed tokens themselves as one key.
  std::vector<ScoredKey> GenerateWithoutExpansion(std::span<const std::string> source_tokens,
                                                  std::span<const int> language_ids);
  // The value's target tokens, reversed; with `strip` the negligible characters are
  // removed first.
  bool StripAndConvertToReversedTokens(std::string_view value, bool strip,
                                       std::vector<TokenValue>* out) const;

  // Exposed for tests of the scoring rules.
  static void NormalizeExpandedIdList(ExpandedValueList* list);
  static void DeduplicateExpandedIdList(ExpandedValueList* list);

 private:
  struct IteratorDeleter {
    void operator()(TokenExpanderInterface::Iterator* it) const { it->Destroy(); }
  };
  using IteratorPtr = std::unique_ptr<TokenExpanderInterface::Iterator, IteratorDeleter>;

  bool IsValid(std::span<const std::string> source_tokens,
               std::span<const int> language_ids) const;
  // Appends the token's alternatives; false when it has none but itself (unless
  // `accept_identity`).
  bool ExpandTokenValue(TokenExpanderInterface::Iterator* iterator, const TokenValue& token,
                        float base_score, bool is_reading, ExpandedValueList* out,
                        bool accept_identity) const;
  // The normalized readings of the token; false when it has no real reading.
  bool ReadingsOf(const TokenValue& token, ExpandedValueList* out) const;
  void GenerateForNormalizedKey(const std::vector<ExpandedValueList>& lists,
                                std::vector<ScoredKey>* out) const;
  // Keys of the typed tokens alone, or none (see returns_empty_set_on_error).
  void Fallback(const std::vector<TokenValue>& source, bool exact_source,
                std::vector<ScoredKey>* out) const;
  static void MarkExpansionType(const std::vector<TokenValue>& source, bool exact_source,
                                std::vector<ScoredKey>* keys);

  const TokenDictionaryInterface* token_dictionary_;
  IteratorPtr reading_iterator_;
  IteratorPtr variant_iterator_;
  IteratorPtr initial_iterator_;  // requested with the others; not used
  std::string negligible_chars_;
  bool disable_key_expansion_ = false;
};

// Orders keys by length, then by token id position by position.
struct ScoredKeyComparator {
  bool operator()(const KeyGenerator::ScoredKey& a, const KeyGenerator::ScoredKey& b) const;
};

// Combines per-position alternatives into at most 20 keys: the best paths through the
// normalized lists, through the variant lists, and through mixes of the two (variants
// below a prefix position, readings from it on, and the reverse).
class CombinationGenerator {
 public:
  using ExpandedValueList = KeyGenerator::ExpandedValueList;

  static constexpr size_t kMaxKeys = 20;

  // The lists must outlive the generator. `variant_lists` is empty or has one list per
  // position.
  CombinationGenerator(const std::vector<ExpandedValueList>& normalized_lists,
                       const std::vector<ExpandedValueList>& variant_lists,
                       int max_variant_prefix, int max_reading_prefix);
  ~CombinationGenerator();

  // Appends the keys in key order.
  void Generate(std::vector<KeyGenerator::ScoredKey>* out);

 private:
  class BestPathsGenerator;

  // The generator over variant lists below `prefix` and normalized lists from it on (or
  // the reverse when `variants_first` is false); null when it has no path.
  std::unique_ptr<BestPathsGenerator> MakeMixedGenerator(size_t prefix, bool variants_first) const;
  void AddNextPath(BestPathsGenerator* generator);

  const std::vector<ExpandedValueList>& normalized_lists_;
  const std::vector<ExpandedValueList>& variant_lists_;
  int max_variant_prefix_;
  int max_reading_prefix_;
  std::vector<std::unique_ptr<BestPathsGenerator>> heap_;
  std::set<KeyGenerator::ScoredKey, ScoredKeyComparator> result_set_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_KEY_GENERATOR_H_
