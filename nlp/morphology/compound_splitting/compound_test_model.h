// A small German-like compound model for tests: haus, tür, arbeit, zimmer, the joint
// morpheme "s", the end morpheme "en", the separable prefix "vor" and the exception
// "hausarbeit". Entries are computed here with the hash functions, independently of the
// vocabulary code.
#ifndef LEXORA_NLP_MORPHOLOGY_COMPOUND_SPLITTING_COMPOUND_TEST_MODEL_H_
#define LEXORA_NLP_MORPHOLOGY_COMPOUND_SPLITTING_COMPOUND_TEST_MODEL_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "i18n/languages/internal/languages.pb.h"
#include "nlp/morphology/compound_splitting/compound_vocabularies.pb.h"
#include "util/hash/hash.h"

namespace nlp::testing {

// `lowercased` must already be in lower case.
inline uint64_t HashedWord(const std::string& lowercased, uint64_t count) {
  const uint64_t hash = Lexorx_Hash64StringWithSeed(lowercased, 3141592653589793238ULL);
  return (hash & 0xFFFFFFFFFFULL) | (count << 40);
}

inline uint64_t ExceptionEntry(const std::string& lowercased, uint64_t high = 0) {
  return (FingerprintInterleavedImplementation(lowercased) & 0xFFFFFFFFULL) | (high << 32);
}

inline const std::vector<std::pair<std::string, uint64_t>>& GermanWords() {
  static const auto* const words = new std::vector<std::pair<std::string, uint64_t>>{
      {"haus", 100}, {"t\xC3\xBCr", 50}, {"arbeit", 80}, {"zimmer", 60}};
  return *words;
}

inline CompoundVocabulary GermanVocabulary() {
  CompoundVocabulary vocabulary;
  vocabulary.set_language(i18n::languages::GERMAN);
  for (const auto& [word, count] : GermanWords()) {
    vocabulary.add_hashed_words(HashedWord(word, count));
  }
  vocabulary.set_minimal_word_length(3);
  vocabulary.set_maximal_word_length(20);
  CompoundMorphemes* morphemes = vocabulary.mutable_morphemes();
  morphemes->add_joint_morphemes("s");
  morphemes->add_end_morphemes("en");
  morphemes->add_separable_prefixes("vor");
  vocabulary.add_exception_fingerprints(ExceptionEntry("hausarbeit"));
  return vocabulary;
}

inline CompoundVocabularies GermanModel() {
  CompoundVocabularies model;
  *model.add_vocabularies() = GermanVocabulary();
  return model;
}

}  // namespace nlp::testing

#endif  // LEXORA_NLP_MORPHOLOGY_COMPOUND_SPLITTING_COMPOUND_TEST_MODEL_H_
