// The per-language knowledge of the compound splitter: the word mapper that lower-cases
// words before lookup, the hashed vocabulary with word counts, the morphology built from
// the morpheme lists, and the scorer that prices candidate parts.
//
// Everything here is built once from the model and read-only afterwards, so any number of
// threads may score and look up at the same time.
#ifndef LEXORA_NLP_MORPHOLOGY_COMPOUND_SPLITTING_COMPOUND_SPLITTER_SCORER_H_
#define LEXORA_NLP_MORPHOLOGY_COMPOUND_SPLITTING_COMPOUND_SPLITTER_SCORER_H_

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/morphology/compound_splitting/compound_vocabularies.pb.h"

namespace nlp {

// Seed of the vocabulary's word hashes; model data depend on it.
inline constexpr uint64_t kCompoundVocabularyHashSeed = 0x2b992ddfa23249d6ULL;
// The cost of an unknown word, which stands for "no cost".
inline constexpr double kCompoundNoCost = std::numeric_limits<double>::max();

// Ill-formed bytes of `text` become spaces; well-formed text comes back unchanged.
std::string ReplaceInvalidUtf8(std::string_view text);
// Language-independent full Unicode case mappings of UTF-8 text.
std::string Utf8ToLower(std::string_view text);
std::string Utf8ToUpper(std::string_view text);
// The first character upper-cased, the rest unchanged.
std::string Utf8FirstToUpper(std::string_view text);
// The text cut into single UTF-8 characters (an ill-formed byte is one character).
std::vector<std::string> SplitUtf8Characters(std::string_view text);

class WordMapper {
 public:
  // The only specification is "ALL/lc=yes" (all languages, lower-case); any other stops
  // the program.
  explicit WordMapper(std::string_view spec);

  // The word lower-cased; ill-formed bytes are read as spaces. The language is not used.
  std::string MapWord(i18n::languages::Language language, std::string_view word) const;
};

inline constexpr char kWordMapperSpec[] = "ALL/lc=yes";

// A vocabulary entry: the low 40 bits of the word's hash and its count in bits 40 to 63.
using PackedHashAndValue = uint64_t;
// Orders entries by their low 40 bits.
bool PackedHashAndValueSortVocabulary(PackedHashAndValue a, PackedHashAndValue b);

class HashedVocabulary {
 public:
  // `word_mapper` may be null (words are then hashed as given); it must outlive this.
  HashedVocabulary(i18n::languages::Language language, const CompoundVocabulary& vocabulary,
                   const WordMapper* word_mapper);

  bool HasWord(std::string_view word) const;
  // `count` receives the word's count, 0 when the word is unknown; an empty vocabulary
  // leaves it untouched.
  bool HasWord(std::string_view word, uint32_t* count) const;

  size_t size() const { return entries_.size(); }
  int32_t GetMinimalWordLength() const { return minimal_word_length_; }
  int32_t GetMaximalWordLength() const { return maximal_word_length_; }
  // The entries as numbers, ascending (diagnostics).
  std::vector<uint64_t> Print() const;

 private:
  const WordMapper* word_mapper_;
  std::vector<PackedHashAndValue> entries_;
  i18n::languages::Language language_;
  int32_t minimal_word_length_;
  int32_t maximal_word_length_;
};

struct CSMorphology {
  // A repeated entry or key stops the program (CheckMorphemes reports it as a status).
  explicit CSMorphology(const CompoundMorphemes& morphemes);

  // OK, or INVALID_ARGUMENT naming the first repeated entry, key or pair.
  static absl::Status CheckMorphemes(const CompoundMorphemes& morphemes);

  std::set<std::string> joint_morphemes;
  std::set<std::string> end_morphemes;
  std::set<std::string> stemmer_suffixes;
  std::set<std::string> generation_suffixes;
  std::map<std::string, std::string> separable_suffixes;
  std::map<std::string, std::string> separable_prefixes;
  std::map<std::string, std::set<std::string>> substitutions;
};

// A candidate form of a part and the extra cost of reaching it.
using CSVariant = std::pair<std::string, double>;

class CompoundSplitterScorer {
 public:
  // `word_mapper` must not be null and must outlive the scorer.
  CompoundSplitterScorer(const CompoundVocabulary& vocabulary, const WordMapper* word_mapper,
                         int32_t max_joint_morpheme_length = 0);

  // The cost of `word` as one part; kCompoundNoCost when it cannot be one.
  double Costs(std::string_view word, bool joint_allowed, bool is_last_part) const;
  bool HasJointMorpheme(std::string_view word) const;
  bool HasEndMorpheme(std::string_view word) const;
  bool HasWord(std::string_view word) const { return vocabulary_->HasWord(word); }
  bool HasWord(std::string_view word, uint32_t* count) const {
    return vocabulary_->HasWord(word, count);
  }
  // The word itself first, then stem and substitution variants.
  void NormalizeWord(std::string_view word, std::vector<CSVariant>* variants) const;
  // The cheapest vocabulary stem of `word` with or without one end morpheme.
  bool HasWordUsingEndMorphemes(std::string_view word, std::string* stem, uint32_t* count) const;
  // (affix, replacement), both empty when no key matches; the longest key wins.
  std::pair<std::string, std::string> GetLongestSeparablePrefix(std::string_view word) const;
  std::pair<std::string, std::string> GetLongestSeparableSuffix(std::string_view word) const;

  i18n::languages::Language language() const { return language_; }
  int32_t minimal_word_length() const { return minimal_word_length_; }
  const HashedVocabulary& vocabulary() const { return *vocabulary_; }

 private:
  static std::pair<std::string, std::string> GetLongestSeaprableAffix(
      const std::map<std::string, std::string>& map, std::string_view word, bool is_suffix);
  // word_cost - ln(count) for a known word with a count, else kCompoundNoCost.
  double WordCost(uint32_t count) const;

  i18n::languages::Language language_;
  CSMorphology morphology_;
  std::unique_ptr<HashedVocabulary> vocabulary_;
  double word_cost_;
  double joint_morpheme_cost_;
  double end_morpheme_cost_;
  double substitution_cost_;
  int32_t max_joint_morpheme_length_;
  int32_t minimal_word_length_;
};

}  // namespace nlp

#endif  // LEXORA_NLP_MORPHOLOGY_COMPOUND_SPLITTING_COMPOUND_SPLITTER_SCORER_H_
