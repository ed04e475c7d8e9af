// Small helpers over setting messages.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SETTING_UTILS_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SETTING_UTILS_H_

#include <string>
#include <vector>

#include "i18n/input/engine/formats/dictionary_setting.pb.h"

namespace z18a_vuvir::engine::hmm::setting_utils {

// Clears `data_ids`, parses a serialised DataIdList and copies its ids in order. False
// (and `data_ids` left empty) when the bytes are not a message; empty bytes are an empty
// list.
bool ParseDataIds(const std::string& serialized, std::vector<std::string>* data_ids);

// Appends an item (type, data id) unless one with the same type and data id is present;
// returns whether it appended.
bool InsertDictionaryDataSettingItem(proto::DictionaryDataSetting_DictionaryType type,
                                     const std::string& data_id,
                                     proto::DictionaryDataSetting* setting);

}  // namespace z18a_vuvir::engine::hmm::setting_utils

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SETTING_UTILS_H_
