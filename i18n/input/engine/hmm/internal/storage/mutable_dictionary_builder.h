// Builders of the editable dictionaries: empty parts, then every entry (sorted by key and
// value) added through the new dictionary's own editor, so a built dictionary is exactly
// what the same edits make. Registered by the dictionary names they build.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_BUILDER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_BUILDER_H_

#include <vector>

#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"

namespace z18a_vuvir::engine::hmm {

// Builds a MutableDictionary ("MutableDictionaryBuilder", alias "MutableDictionary").
class MutableDictionaryBuilder : public DictionaryBuilderInterface {
 public:
  DictionaryInterface* Build(const Options& options, std::vector<Entry>* entries) override;
};

// Builds a SingleTrieMutableDictionary ("SingleTrieMutableDictionaryBuilder", alias
// "SingleTrieMutableDictionary"); every entry's value payload must be empty.
class SingleTrieMutableDictionaryBuilder : public DictionaryBuilderInterface {
 public:
  DictionaryInterface* Build(const Options& options, std::vector<Entry>* entries) override;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_BUILDER_H_
