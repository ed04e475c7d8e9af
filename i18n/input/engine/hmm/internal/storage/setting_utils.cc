/*
 * Parses a serialized id list into a vector and appends (type, id) items to a setting message,
 * with a bool that tells a caller about a failed parse or a duplicate.
 */
#include "i18n/input/engine/hmm/internal/storage/setting_utils.h"

#include "i18n/input/engine/formats/setting_scheme.pb.h"

namespace z18a_vuvir::engine::hmm::setting_utils {

bool ParseDataIds(const std::string& serialized, std::vector<std::string>* data_ids) {
  data_ids->clear();
  proto::DataIdList list;
  if (!list.ParseFromString(serialized)) return false;
  data_ids->assign(list.data_id().begin(), list.data_id().end());
  return true;
}

bool InsertDictionaryDataSettingItem(proto::DictionaryDataSetting_DictionaryType type,
                                     const std::string& data_id,
                                     proto::DictionaryDataSetting* setting) {
  // Both fields must match, so the same id may still be present under another type.
  for (const auto& item : setting->item()) {
    if (item.dictionary_type() == type && item.data_id() == data_id) return false;
  }
  auto* item = setting->add_item();
  item->set_dictionary_type(type);
  item->set_data_id(data_id);
  return true;
}

}  // namespace z18a_vuvir::engine::hmm::setting_utils
