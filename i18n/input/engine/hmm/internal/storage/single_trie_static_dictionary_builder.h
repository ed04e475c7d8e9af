// Builds a SingleTrieStaticDictionary from entries. Every value also becomes a key of the
// data trie through a self entry (V, V) with the value payload of the entry that brought
// V in; its node there is the value's node. The basic worker keeps each key's value range
// in the trie; the compact worker (option `compact`, marisa keys) keeps the ranges in an
// index bit vector and gives a key whose only value is itself no table row at all.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SINGLE_TRIE_STATIC_DICTIONARY_BUILDER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SINGLE_TRIE_STATIC_DICTIONARY_BUILDER_H_

#include <vector>

#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"

namespace z18a_vuvir::engine::hmm {

class SingleTrieStaticDictionaryBuilder : public DictionaryBuilderInterface {
 public:
  DictionaryInterface* Build(const Options& options, std::vector<Entry>* entries) override;

  class BuilderBase : public DictionaryBuilderInterface {
   public:
    DictionaryInterface* Build(const Options& options, std::vector<Entry>* entries) override;

   protected:
    explicit BuilderBase(bool compact) : compact_(compact) {}

   private:
    bool compact_;
  };
  class BasicBuilder : public BuilderBase {
   public:
    BasicBuilder() : BuilderBase(false) {}
  };
  class CompactBuilder : public BuilderBase {
   public:
    CompactBuilder() : BuilderBase(true) {}
  };
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SINGLE_TRIE_STATIC_DICTIONARY_BUILDER_H_
