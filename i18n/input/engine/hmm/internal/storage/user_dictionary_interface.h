// What the generation model needs of a user dictionary beyond the dictionary interface:
// its entry count (which weighs it against the system dictionaries), the base count it is
// given from the generation-model setting, and the reader-writer mutex its users share.
// The dictionary never takes the mutex itself: readers hold it shared, editors
// exclusively.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_USER_DICTIONARY_INTERFACE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_USER_DICTIONARY_INTERFACE_H_

#include <cstdint>
#include <shared_mutex>

#include "i18n/input/engine/hmm/public/dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

class UserDictionaryInterface : public DictionaryInterface {
 public:
  // The number of entries; 0 while not loaded.
  virtual uint32_t GetDictionaryCount() const = 0;
  // Added to the entry count when a usage count becomes a probability; 0 until set.
  virtual void set_base_count(int32_t base_count) = 0;
  virtual int32_t base_count() const = 0;

  std::shared_mutex& mutex() const { return mutex_; }

 private:
  mutable std::shared_mutex mutex_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_USER_DICTIONARY_INTERFACE_H_
