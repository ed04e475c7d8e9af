// The input engine's learned dictionary: pairs of key (encoded tokens) and value (word),
// each with a 6-byte record of its use count, last-used day, modified flag and how the key
// was obtained (user_dictionary_payload.h), kept in an editable dictionary underneath.
// Its iterators hide removed pairs (count 0) and turn counts into scores.
//
// Blob (8-aligned sections): the 16-byte version header; the metadata (for major 3 a
// u32-length-prefixed UserDictionaryMetaData, for majors 0-2 the legacy record of two u64
// counters and, when major and minor are both non-zero, a u64-length-prefixed property
// payload); the underlying dictionary's own blob. Majors 0 and 1 code pairs with
// PayloadEncoderV10, 2 and 3 with PayloadEncoderV21. Persist always writes the body in the
// major-3 layout, so a held header of major 0-2 is written as 3.1.
//
// A load never fails: bytes that cannot be read leave the dictionary empty and serving,
// the cause logged; those bytes are held, and Persist refuses to write over them
// (persist_status() says why) so that nothing the user taught is lost by a bad file.
//
// Takes no lock itself; its users share mutex(). Iterators must not outlive it.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_USER_DICTIONARY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_USER_DICTIONARY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_interface.h"
#include "i18n/input/engine/hmm/internal/storage/quantizer.h"
#include "i18n/input/engine/hmm/internal/storage/user_dictionary_interface.h"
#include "i18n/input/engine/hmm/internal/storage/user_dictionary_metadata.pb.h"
#include "i18n/input/engine/hmm/internal/storage/user_dictionary_payload.h"
#include "i18n/input/engine/hmm/public/data_version_header.h"

namespace z18a_vuvir::engine::hmm {

class UserDictionary : public UserDictionaryInterface {
 public:
  using MetaData = proto::UserDictionaryMetaData;
  // Seconds since 1970-01-01 UTC.
  using Clock = std::function<int64_t()>;

  static constexpr uint32_t kLatestMajorVersion = 3;
  // Above this many removals Compact rebuilds instead of removing pair by pair.
  static constexpr size_t kRebuildRemovals = 40000;
  // Pairs used within this many days before today are recent.
  static constexpr int kRecentDays = 62;

  struct Entry {
    std::string key;
    std::string value;
    int count = 0;
    bool modified = false;
    bool unexpanded = false;
    bool target_key = false;
    uint16_t last_used_day = 0;
    int key_type = 0;
  };

  struct LegacyMetaData {
    uint64_t dictionary_count = 0;
    uint64_t last_sync_time = 0;
    std::string property_payload;
  };

  // Every pair, removed ones included.
  class TraverseIterator {
   public:
    TraverseIterator(const UserDictionary* dictionary, Iterator* keys);
    ~TraverseIterator();
    TraverseIterator(const TraverseIterator&) = delete;
    TraverseIterator& operator=(const TraverseIterator&) = delete;
    bool Done() const;
    void Next();
    bool GetData(std::string* key, std::string* value, int* count, bool* modified,
                 bool* unexpanded, bool* target_key, int* key_type) const;
    bool GetEntry(Entry* entry) const;

   private:
    const UserDictionary* dictionary_;
    Iterator* keys_;
    mutable MemoryChunk scratch_;
  };

  UserDictionary();
  ~UserDictionary() override;

  // Always a success: the bytes used, or after a failed load the size of the empty
  // dictionary that stands in (0 when even that cannot be made).
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& options) override;
  // The load proper; on failure nothing changes.
  absl::StatusOr<size_t> TryLoadFromMemoryChunk(const MemoryChunk& chunk);
  bool Initialize(const proto::LoadOption& option);

  bool Persist(StoragePersisterInterface* persister) const override;
  // Why Persist refuses, or OK.
  absl::Status persist_status() const;
  size_t GetSerializedSizeInBytes() const override;
  // Empty while no version is held, else "major.minor".
  std::string GetVersion() const;
  // Only while no version is held; "" sets 3.1.
  bool SetVersion(const std::string& version);

  uint32_t Size() const override;
  uint32_t GetSupportedTokenCategory() const override;
  Iterator* GetKeyIterator(LookupType type) const override;
  Iterator* GetValueIterator(LookupType type) const override;
  BFSIterator* GetBFSKeyIterator(const BFSIteratorOptions& options) const override;
  bool GetKey(uint64_t entry_id, std::string* key) const override;
  bool GetValue(uint64_t entry_id, std::string* value) const override;
  // The pair's count score, one byte.
  bool GetKeyValuePayload(uint64_t entry_id, MemoryChunk* payload) const override;
  // The value's summed count score, a little-endian int32.
  bool GetValuePayload(uint64_t entry_id, MemoryChunk* payload) const override;
  bool GetValueFingerprint(uint64_t entry_id, uint16_t* fingerprint) const override;
  Editor* Edit() const override { return nullptr; }
  bool GetPropertyPayload(MemoryChunk* payload) const override;
  keyboard::decoder::LexiconInterface* GetTraversableLexiconInterface(
      const std::string* name) const override;

  uint32_t GetDictionaryCount() const override {
    return static_cast<uint32_t>(meta_data_.dictionary_count());
  }
  void set_base_count(int32_t base_count) override { base_count_ = base_count; }
  int32_t base_count() const override { return base_count_; }
  int64_t GetLastSyncTime() const { return meta_data_.last_sync_time(); }
  void SetLastSyncTime(int64_t time);
  void SetPropertyPayload(const MemoryChunk& chunk);
  const MetaData& meta_data() const { return meta_data_; }

  bool GetUserDictionaryData(std::string_view key, std::string_view value, int* count,
                             bool* modified, bool* unexpanded, bool* target_key,
                             uint16_t* last_used_day, int* key_type) const;
  // Null while not loaded.
  std::unique_ptr<TraverseIterator> Traverse() const;
  // The pairs of a value lookup without removed ones; it reads no payloads.
  Iterator* GetTraverseByEntryValueIterator(LookupType type) const;

  bool InsertOrUpdate(std::string_view key, std::string_view value, int count, bool modified,
                      bool unexpanded, bool target_key, int key_type);
  bool AddCount(std::string_view key, std::string_view value, int count, bool unexpanded,
                bool target_key, int key_type);
  bool DecreaseCount(std::string_view key, std::string_view value, int count, bool unexpanded,
                     bool target_key, int key_type);
  // Soft by default: the pair stays with count 0 until marked unmodified or compacted.
  bool Remove(std::string_view key, std::string_view value) { return Remove(key, value, true); }
  bool Remove(std::string_view key, std::string_view value, bool soft);
  bool MarkAsUnmodified(std::string_view key, std::string_view value);
  bool MarkAsUnmodified(std::string_view key, std::string_view value, int expected_count);
  bool Clear();
  bool Compact(size_t max_size);

  // Days since 1970-01-01 come from this clock (the system clock unless set).
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  static void FillDefaultOptions(DictionaryBuilderInterface::Options* options);
  // The order Compact keeps pairs in: best first.
  static bool CompareEntry(const Entry& a, const Entry& b);
  void ConvertLegacyMetaData(const LegacyMetaData& legacy, MetaData* meta_data) const;

  // A new, empty underlying dictionary owned by the caller.
  virtual MutableDictionaryInterface* CreateUnderlyingMutableDictionary() const = 0;
  virtual std::string GetUnderlyingMutableDictionaryName() const = 0;
  virtual std::string GetClassName() const = 0;

 protected:
  bool CompactInternal(size_t max_size, int first_kept_day);

 private:
  class KeyIterator;
  class BFSKeyIterator;
  class ValueIterator;
  class TraverseByEntryValueIterator;
  struct EditorDeleter {
    void operator()(Editor* editor) const {
      if (editor != nullptr) editor->Destroy();
    }
  };

  // Moves past pairs that cannot be read or hold no count; the count found, or 0 at the end.
  template <typename PairIterator>
  int SkipRemovedPairs(PairIterator* pairs, MemoryChunk* scratch) const;
  bool CountScore(int64_t count, MemoryChunk* payload) const;
  bool UpdateCount(std::string_view key, std::string_view value, int delta, bool relative,
                   bool target_key, int key_type);
  uint16_t Today() const;
  void AddToDictionaryCount(int64_t delta);
  bool ReadPair(std::string_view key, std::string_view value, int* count, bool* modified,
                bool* unexpanded, bool* target_key, uint16_t* day, int* key_type) const;

  bool loaded_ = false;
  MetaData meta_data_;
  DataVersionHeader header_ = {0, 1, 0};
  std::unique_ptr<MutableDictionaryInterface> dictionary_;
  std::unique_ptr<Editor, EditorDeleter> editor_;
  Quantizer quantizer_;
  mutable MemoryChunk scratch_;
  std::unique_ptr<PayloadEncoderInterface> encoder_;
  int32_t base_count_ = 0;
  Clock clock_;
  // The bytes of a failed load and its cause; Persist refuses while they are held.
  MemoryChunk unreadable_blob_;
  absl::Status load_failure_;
};

// Over a SingleTrieMutableDictionary.
class SingleTrieUserDictionary : public UserDictionary {
 public:
  MutableDictionaryInterface* CreateUnderlyingMutableDictionary() const override;
  std::string GetUnderlyingMutableDictionaryName() const override {
    return "SingleTrieMutableDictionary";
  }
  std::string GetClassName() const override { return "SingleTrieUserDictionary"; }
};

// Over a MutableDictionary.
class DoubleTrieUserDictionary : public UserDictionary {
 public:
  MutableDictionaryInterface* CreateUnderlyingMutableDictionary() const override;
  std::string GetUnderlyingMutableDictionaryName() const override {
    return "MutableDictionary";
  }
  std::string GetClassName() const override { return "DoubleTrieUserDictionary"; }
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_USER_DICTIONARY_H_
