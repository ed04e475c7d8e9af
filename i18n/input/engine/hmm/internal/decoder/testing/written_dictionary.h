// Word dictionaries written by the project's builder for tests of the decoders, and their
// images enrolled as the system dictionaries of a generation model. The depth-first
// decoders push a word's tokens last first; the breadth-first search consumes them in
// input order, so a dictionary it reads keys its words that way.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_WRITTEN_DICTIONARY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_WRITTEN_DICTIONARY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/hmm/internal/storage/testing/static_dictionary_testing.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm::testing {

// The dictionary key of tokens of `category` as the decoder pushes them: the last token
// first.
inline std::string PushedKey(int category, const std::vector<uint32_t>& codes_last_first) {
  std::string key;
  for (uint32_t code : codes_last_first) {
    token_id::AppendVarint(token_id::CategoryBits(category) | code, &key);
  }
  return key;
}

// A value payload of only its score level.
inline std::string ValuePayload(uint8_t level) {
  std::string bytes(8, '\0');
  bytes[0] = static_cast<char>(level);
  return bytes;
}

// The image of a single-trie dictionary of the entries over tokens of `category`; empty
// when the builder refuses them. Entries view their keys.
inline MemoryChunk SingleTrieImage(int category, std::vector<DictionaryBuilderInterface::Entry>* entries) {
  DictionaryBuilderInterface::Options options = MarisaOptions();
  options.token_category = category;
  const std::unique_ptr<DictionaryInterface> words =
      dictionary_builder_utils::BuildDictionary("SingleTrieStaticDictionary", options, entries);
  return words == nullptr ? MemoryChunk() : engine::testing::ChunkOf(Image(*words));
}

// Enrolls each (data id, image) as a system dictionary of the engine and user, in that
// order, and an empty generation model setting; false when one is refused.
inline bool EnrollSystemDictionaries(
    const std::vector<std::pair<std::string, MemoryChunk>>& images, const std::string& engine,
    const std::string& user, DataManager* data, SettingManager* settings) {
  proto::DictionaryDataSetting dictionaries;
  for (const auto& [data_id, image] : images) {
    DataInfo info(proto::SPECIFIED_TYPE_NAME, image);
    info.type_name = "SingleTrieStaticDictionary";
    if (!data->EnrollData(data_id, info)) return false;
    proto::DictionaryDataSetting::Item* item = dictionaries.add_item();
    item->set_data_id(data_id);
    item->set_dictionary_type(proto::DictionaryDataSetting::SYSTEM_DICTIONARY);
    item->set_data_source(proto::SYSTEM_DICTIONARY);
  }
  return settings->EnrollSetting(engine, user, proto::DECODING_DICTIONARY_DATA_SETTING,
                                 dictionaries.SerializeAsString()) &&
         settings->EnrollSetting(engine, user, proto::GENERATION_MODEL_SETTING, "");
}

// The image as "words", the one system dictionary.
inline bool EnrollSystemDictionary(const MemoryChunk& image, const std::string& engine,
                                   const std::string& user, DataManager* data, SettingManager* settings) {
  return EnrollSystemDictionaries({{"words", image}}, engine, user, data, settings);
}

}  // namespace z18a_vuvir::engine::hmm::testing

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_WRITTEN_DICTIONARY_H_
