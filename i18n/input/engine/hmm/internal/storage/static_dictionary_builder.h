// Builds a two-trie StaticDictionary from entries: keys into the key trie, values with
// their value payloads (all cut or zero-padded to the longest meaningful payload) into
// the value trie, and one table row per entry. The fingerprint table needs a marisa value
// trie; with any other value trie the build fails. The compact worker (option `compact`
// without `build_value_only`) keeps the key ranges in exception lists instead of the key
// trie.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_STATIC_DICTIONARY_BUILDER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_STATIC_DICTIONARY_BUILDER_H_

#include <vector>

#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"

namespace z18a_vuvir::engine::hmm {

class StaticDictionaryBuilder : public DictionaryBuilderInterface {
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

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_STATIC_DICTIONARY_BUILDER_H_
