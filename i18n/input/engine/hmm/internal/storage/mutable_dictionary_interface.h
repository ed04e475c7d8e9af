// The editable key-value dictionaries: a many-to-many relation of keys and values, each
// pair with a fixed-size key-value payload and each value with a fixed-size value payload,
// changed in place through an editor and written back in the format they load from.
//
// Entry ids name a pair from one side: bits 0-31 the node of the key (bit 47 set) or of the
// value (bit 47 clear), bits 32-40 the pair's index among that node's pairs. Lookups by id
// take both kinds.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_INTERFACE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "i18n/input/engine/hmm/public/data_version_header.h"
#include "i18n/input/engine/hmm/public/dictionary_interface.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm {

// The codec of a user dictionary's 6-byte key-value payloads.
class PayloadEncoderInterface {
 public:
  virtual ~PayloadEncoderInterface() = default;
  virtual bool WriteToPayload(int count, bool modified, bool unexpanded, bool target_key,
                              uint16_t last_used_day, int key_type, MemoryChunk* payload) const = 0;
  // Null outputs are skipped.
  virtual bool FromPayload(const MemoryChunk& payload, int* count, bool* modified,
                           bool* unexpanded, bool* target_key, uint16_t* last_used_day,
                           int* key_type) const = 0;
};

class MutableDictionaryInterface : public DictionaryInterface {
 public:
  // Where the current pair stands among its node's pairs; dictionary iterators of the
  // editable dictionaries also derive from this, reached by a dynamic cast.
  class IteratorBase {
   public:
    virtual size_t GetCorrespondingIndex() const = 0;
    virtual size_t GetCorrespondingSize() const = 0;
    virtual ~IteratorBase() = default;
  };

  // The bytes of the chunk the dictionary occupies, 0 on failure.
  virtual size_t Load(const MemoryChunk& chunk, const DataVersionHeader& header) = 0;
  virtual int GetBytesPerKeyValuePayload() const = 0;
  // How many pairs the id's node takes part in.
  virtual size_t GetCorrespondingSize(uint64_t entry_id) const = 0;
  virtual bool GetKeyValuePayloadByString(std::string_view key, std::string_view value,
                                          MemoryChunk* payload) const = 0;
  virtual void SetPayloadEncoder(const PayloadEncoderInterface* /*encoder*/) {}
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_INTERFACE_H_
