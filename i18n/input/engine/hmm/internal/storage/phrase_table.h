// Tables of phrases: records addressed by byte offset. The mutable dictionary stores each
// value as a phrase, and the variable-value-length trie keeps its values in one.
//
// FixedPhraseTable holds records of one fixed size, appended only. Its image: u32 phrase
// count, u32 phrase size, count x size bytes of phrases, zero padding to 8. A loaded table
// reads its phrases in place and copies them on the first write or append.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_PHRASE_TABLE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_PHRASE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/registry.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine {

class PhraseTableInterface {
 public:
  virtual ~PhraseTableInterface() = default;
  virtual std::string GetClassName() const = 0;
  virtual bool Initialize() = 0;
  // The bytes used, 0 on failure.
  virtual size_t Load(const MemoryChunk& chunk) = 0;
  virtual bool Persist(StoragePersisterInterface* persister) const = 0;
  virtual size_t GetSerializedSizeInBytes() const = 0;
  virtual size_t Size() const = 0;
  virtual bool IsValid() const = 0;
  // `data` and `size` may be null.
  virtual bool GetPhrase(size_t offset, const void** data, size_t* size) const = 0;
  virtual bool GetMutablePhrase(size_t offset, void** data, size_t* size) = 0;
  virtual bool AddPhrase(const void* data, size_t size, size_t* offset) = 0;
};

class FixedPhraseTable : public PhraseTableInterface {
 public:
  struct MetaData {
    uint32_t count = 0;
    uint32_t phrase_size = 0;
  };

  FixedPhraseTable() = default;  // for loading
  explicit FixedPhraseTable(uint32_t phrase_size) { meta_.phrase_size = phrase_size; }

  std::string GetClassName() const override;
  // An empty valid table; false with phrase size 0.
  bool Initialize() override;
  // Refuses phrase size 0 and tables of 4 GiB of phrases or more.
  size_t Load(const MemoryChunk& chunk) override;
  bool Persist(StoragePersisterInterface* persister) const override;
  size_t GetSerializedSizeInBytes() const override;
  size_t Size() const override { return valid_ ? meta_.count : 0; }
  bool IsValid() const override { return valid_; }
  // True for an offset that is a multiple of the phrase size and names a whole phrase.
  bool GetPhrase(size_t offset, const void** data, size_t* size) const override;
  bool GetMutablePhrase(size_t offset, void** data, size_t* size) override;
  // Needs a phrase of exactly the phrase size; writes its byte offset.
  bool AddPhrase(const void* data, size_t size, size_t* offset) override;

 private:
  bool HoldsPhraseAt(size_t offset) const;

  bool valid_ = false;
  MetaData meta_;
  MemoryChunk data_;
  uint64_t used_ = 0;  // count x phrase size
};

using PhraseTableRegistry = lexora::Registry<PhraseTableInterface>;

class PhraseTableFactory {
 public:
  // A new, unloaded table for exactly "FixedPhraseTable"; null for any other name.
  static std::unique_ptr<PhraseTableInterface> CreateByTypeName(const std::string& type_name);
};

}  // namespace z18a_vuvir::engine

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_PHRASE_TABLE_H_
