// Splits compound words into their parts by a lowest-cost cover of the word with
// vocabulary words of its language, with joint morphemes between parts, an ending on the
// last part, stem and substitution variants of each part, separable prefixes and suffixes,
// words that are never split, and the word's capitalisation restored on the parts.
//
// Built once from the model and immutable afterwards: every operation is const and keeps
// its search state to itself, so one splitter serves any number of threads.
#ifndef LEXORA_NLP_MORPHOLOGY_COMPOUND_SPLITTING_COMPOUND_SPLITTER_H_
#define LEXORA_NLP_MORPHOLOGY_COMPOUND_SPLITTING_COMPOUND_SPLITTER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "nlp/morphology/compound_splitting/compound_splitter_scorer.h"
#include "nlp/morphology/compound_splitting/compound_vocabularies.pb.h"

namespace nlp {

struct CompoundSplitterOptions {
  // A joint morpheme between two parts is appended to the part before it instead of dropped.
  bool attach_joint_morphemes = false;
};

class CompoundSplitter {
 public:
  // Stops the program on a malformed model (a repeated language or morpheme entry); use
  // Create for model data from outside.
  explicit CompoundSplitter(const CompoundVocabularies& vocabularies);
  // Not supported here: stops the program.
  CompoundSplitter();

  // INVALID_ARGUMENT for a model that the constructor would stop on.
  static absl::StatusOr<std::unique_ptr<CompoundSplitter>> Create(
      const CompoundVocabularies& vocabularies);
  static absl::Status CheckModel(const CompoundVocabularies& vocabularies);

  bool IsSupportedLanguage(i18n::languages::Language language) const {
    return scorers_.contains(language);
  }
  bool IsSupportedLanguage(std::string_view code) const;
  // REQUIRES: the language is supported.
  const CompoundSplitterScorer& GetScorer(i18n::languages::Language language) const;

  // False with `parts` empty when the word is not split (unsupported language, exception,
  // too short, no cover); true with `parts` empty when the word is one vocabulary word.
  // `joints` may be null.
  bool Split(std::string_view word, i18n::languages::Language language,
             const CompoundSplitterOptions& options, std::vector<std::string>* parts,
             std::vector<std::string>* lemmas, std::vector<std::string>* joints) const;
  bool Split(std::string_view word, i18n::languages::Language language,
             std::vector<std::string>* parts) const;
  bool Split(std::string_view word, std::string_view code, std::vector<std::string>* parts) const;

  // Splits every word of each tab-separated field of `text` in place; true when at least
  // one word was replaced by parts.
  bool SplitAndReplace(i18n::languages::Language language, const CompoundSplitterOptions& options,
                       std::string* text) const;
  bool SplitAndReplace(i18n::languages::Language language, std::string* text) const;
  bool SplitAndReplace(std::string_view code, std::string* text) const;

 private:
  void CreateScorers(const CompoundVocabularies& vocabularies);

  absl::flat_hash_map<i18n::languages::Language, std::unique_ptr<CompoundSplitterScorer>>
      scorers_;
  absl::flat_hash_set<std::pair<i18n::languages::Language, uint32_t>> exceptions_;
  std::unique_ptr<WordMapper> word_mapper_;
};

// Not supported here: stops the program.
const CompoundSplitter& GetSingletonCompoundSplitter();

}  // namespace nlp

#endif  // LEXORA_NLP_MORPHOLOGY_COMPOUND_SPLITTING_COMPOUND_SPLITTER_H_
