// The access point to one user's learned dictionary: turns typed tokens and a chosen word
// into user-dictionary keys through the key generator and applies edits, export,
// persistence and compaction under one reader-writer mutex, taken before the
// dictionary's own mutex and in the same mode.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_ACCESSOR_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_ACCESSOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/dictionary_property.pb.h"
#include "i18n/input/engine/hmm/internal/storage/key_generator.h"
#include "i18n/input/engine/hmm/internal/storage/setting_client.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_manager.h"
#include "i18n/input/engine/hmm/internal/storage/token_expander_manager.h"
#include "i18n/input/engine/hmm/internal/storage/user_dictionary.h"

namespace z18a_vuvir::engine::hmm {

// One exported pair.
struct MutableDictionaryEntry {
  // The tokens as typed; empty, like language_ids, for a target-key pair. With target keys stored,
  // teaching {"zhong", "guo"} with "中国" exports one entry holding those two tokens and another
  // holding none.
  std::vector<std::string> source_tokens;
  std::vector<int> language_ids;
  std::string value;
  // The running total, not the last edit: inserting a pair with 4 and then adding 2 exports 6, and
  // the total survives persisting and loading.
  int count = 0;
  bool modified = false;
  // Set for the pair stored under the tokens the user typed, and false for a target-key pair, so
  // it separates what was taught from what was derived from it.
  bool unexpanded = false;
  // A target-key pair has 2 here. Its empty source_tokens gives the same answer without relying on
  // the number.
  int key_type = 0;
};

// What callers program against. The edits come as overload families: the longest form takes tokens
// with their language ids, the shorter ones leave out the ids or the tokens as well. A false
// result does not say why an edit failed: a value at the length limit and an accessor with no
// dictionary both give it.
class MutableDictionaryAccessorInterface {
 public:
  // Export filter bits: each drops the entries that lack the property.
  static constexpr uint32_t kOnlyModified = 1;
  // The bits are combined with OR and each one narrows the result further: 1 | 2 = 3 keeps only
  // entries that are both modified and unexpanded.
  static constexpr uint32_t kOnlyUnexpanded = 2;
  // Adds nothing to kOnlyUnexpanded, since a target-key pair is never unexpanded. It matters when
  // expanded pairs are wanted without the target-key ones.
  static constexpr uint32_t kNoTargetKeyType = 4;

  // Virtual so that deleting an accessor through a pointer to this interface runs the derived
  // destructor.
  virtual ~MutableDictionaryAccessorInterface() = default;
  virtual bool RefreshData() = 0;
  virtual bool ResetUser(const std::string& user_id, const std::string& dictionary_data_id) = 0;
  // A filter of 0 keeps everything, including pairs that were removed. A null `out` gives false.
  virtual bool Export(uint32_t filter, std::vector<MutableDictionaryEntry>* out) const = 0;
  virtual bool Persist(StoragePersisterInterface* persister) const = 0;
  virtual bool Compact(size_t max_size) = 0;
  // Gives 0 when there is no dictionary, so 0 alone does not prove that an empty one exists.
  virtual uint32_t GetDictionarySize() const = 0;
  virtual uint32_t GetDictionaryCount() const = 0;
  virtual int64_t GetLastSyncTime() const = 0;
  virtual void SetLastSyncTime(int64_t time) = 0;
  virtual bool InsertOrUpdate(const std::vector<std::string>& tokens,
                              const std::vector<int>& language_ids, std::string_view value,
                              int count, bool modified, bool exact_source) = 0;
  virtual bool InsertOrUpdate(const std::vector<std::string>& tokens, std::string_view value,
                              int count, bool modified) = 0;
  virtual bool InsertOrUpdate(std::string_view value, int count, bool modified) = 0;
  // The pair need not have been inserted before. A count of 0 is accepted and a negative one
  // refused; lowering a count goes through DecreaseCount.
  virtual bool AddCount(const std::vector<std::string>& tokens,
                        const std::vector<int>& language_ids, std::string_view value, int count,
                        bool exact_source) = 0;
  virtual bool AddCount(const std::vector<std::string>& tokens, std::string_view value,
                        int count) = 0;
  virtual bool DecreaseCount(const std::vector<std::string>& tokens,
                             const std::vector<int>& language_ids, std::string_view value,
                             int count) = 0;
  virtual bool DecreaseCount(const std::vector<std::string>& tokens, std::string_view value,
                             int count) = 0;
  virtual bool MarkAsUnmodified(const std::vector<std::string>& tokens,
                                const std::vector<int>& language_ids,
                                std::string_view value) = 0;
  virtual bool MarkAsUnmodified(const std::vector<std::string>& tokens,
                                std::string_view value) = 0;
  // Removal does not erase the pair from an export: a pair taught and then removed still comes out
  // of Export(0), so readers must not take its presence there as proof that it is live.
  virtual bool Remove(const std::vector<std::string>& tokens,
                      const std::vector<int>& language_ids, std::string_view value) = 0;
  virtual bool Remove(const std::vector<std::string>& tokens, std::string_view value) = 0;
  // Works from the value alone, whatever was typed for it. False when no live pair is left, for
  // example right after the token form removed the only one.
  virtual bool Remove(std::string_view value) = 0;
  virtual bool Clear() = 0;
  // Afterwards edits reach only the copy. Another accessor opened on the same data id keeps seeing
  // the pairs that are removed here.
  virtual bool DuplicateDictionary() = 0;
  virtual bool NewEmptyDictionary() = 0;
  // The reference points into the accessor, so a caller that needs the text for longer than the
  // accessor lives must copy it.
  virtual const std::string& GetSettingVersion() const = 0;
};

// Holds one dictionary at a time through a handle, plus the token dictionaries, expanders and key
// generator that turn an edit into keys. It is also a setting delegate, so a changed setting
// reaches the same object that serves the edits. Duplicating or starting an empty dictionary swaps
// the handle inside this object, and callers keep using the same accessor.
class MutableDictionaryAccessor : public MutableDictionaryAccessorInterface,
                                  public SettingDelegate {
 public:
  static constexpr int kDefaultLanguageId = 26;  // UNKNOWN_LANGUAGE

  // Over the user dictionary the data registry holds under `dictionary_data_id`.
  MutableDictionaryAccessor(const std::string& engine_id, const std::string& user_id,
                            const std::string& dictionary_data_id, DataManager* data_manager,
                            SettingManagerInterface* setting_manager);
  // Stand-alone, with an empty dictionary of its own.
  MutableDictionaryAccessor(const std::string& engine_id, const std::string& user_id,
                            DataManager* data_manager, SettingManagerInterface* setting_manager,
                            std::string_view version);
  ~MutableDictionaryAccessor() override;
  // Copying could not work member by member: the mutex cannot be copied, and dictionary_ is a raw
  // pointer into the model held by this object's own handle.
  MutableDictionaryAccessor(const MutableDictionaryAccessor&) = delete;
  MutableDictionaryAccessor& operator=(const MutableDictionaryAccessor&) = delete;

  // The version setting's version for the engine and user; empty when absent or unreadable.
  static std::string GetDefaultAccessorVersion(const std::string& engine_id,
                                               const std::string& user_id,
                                               SettingManagerInterface* setting_manager);

  bool RefreshData() override;
  bool ResetUser(const std::string& user_id, const std::string& dictionary_data_id) override;
  bool Export(uint32_t filter, std::vector<MutableDictionaryEntry>* out) const override;
  // False with a null persister or no dictionary; persist_status() says why a dictionary
  // refused (its stored bytes could not be read and are kept as they were).
  bool Persist(StoragePersisterInterface* persister) const override;
  // Returned by value, so the caller keeps a status that later calls cannot change. Ask right
  // after Persist gave false, or after construction to learn whether the stored bytes were
  // readable.
  absl::Status persist_status() const;
  bool Compact(size_t max_size) override;
  uint32_t GetDictionarySize() const override;
  uint32_t GetDictionaryCount() const override;
  int64_t GetLastSyncTime() const override;
  void SetLastSyncTime(int64_t time) override;
  bool InsertOrUpdate(const std::vector<std::string>& tokens,
                      const std::vector<int>& language_ids, std::string_view value, int count,
                      bool modified, bool exact_source) override;
  bool InsertOrUpdate(const std::vector<std::string>& tokens, std::string_view value, int count,
                      bool modified) override;
  bool InsertOrUpdate(std::string_view value, int count, bool modified) override;
  bool AddCount(const std::vector<std::string>& tokens, const std::vector<int>& language_ids,
                std::string_view value, int count, bool exact_source) override;
  bool AddCount(const std::vector<std::string>& tokens, std::string_view value,
                int count) override;
  bool DecreaseCount(const std::vector<std::string>& tokens,
                     const std::vector<int>& language_ids, std::string_view value,
                     int count) override;
  bool DecreaseCount(const std::vector<std::string>& tokens, std::string_view value,
                     int count) override;
  bool MarkAsUnmodified(const std::vector<std::string>& tokens,
                        const std::vector<int>& language_ids, std::string_view value) override;
  bool MarkAsUnmodified(const std::vector<std::string>& tokens,
                        std::string_view value) override;
  bool Remove(const std::vector<std::string>& tokens, const std::vector<int>& language_ids,
              std::string_view value) override;
  bool Remove(const std::vector<std::string>& tokens, std::string_view value) override;
  bool Remove(std::string_view value) override;
  bool Clear() override;
  // Switches to a private copy; a copy that cannot be made leaves the current dictionary.
  bool DuplicateDictionary() override;
  bool NewEmptyDictionary() override;
  const std::string& GetSettingVersion() const override { return setting_version_; }

  void OnSettingChanged(proto::SettingType type, const std::string& setting) override;

  // For tests and the engine's own readers: the dictionary, or null.
  UserDictionary* dictionary() const { return dictionary_; }

 private:
  void Setup(const std::string& user_id);
  void InternalRefreshData();
  void ReloadMutableDictionary();
  void RefreshDictionaryProperties();
  bool InternalNewEmptyDictionary();
  void SwitchTo(DataModelHandle handle);
  // The limit itself is already too long: with a maximum of 10, a ten-letter value is refused and
  // a nine-letter one passes.
  bool TooLong(std::string_view value) const;
  // The common gate for edits. Both halves are needed: has_dictionary_ keeps an edit from reaching
  // a null dictionary_, and the length check stops the value before any key is made for it.
  bool Ready(std::string_view value) const { return has_dictionary_ && !TooLong(value); }
  std::string KeyString(const KeyGenerator::ScoredKey& key) const;
  // The result comes in two parts, so `key` may be used only after a true return.
  bool TargetKey(std::string_view value, std::string* key) const;
  proto::MutableDictionaryAccessorSetting CurrentSetting() const;
  // Takes all the keys of one edit together; they share the same value, count and modified flag.
  bool InsertKeys(const std::vector<KeyGenerator::ScoredKey>& keys, std::string_view value,
                  int count, bool modified);
  bool RemoveValue(std::string_view value);

  bool has_dictionary_ = false;
  bool owns_dictionary_ = false;
  bool insert_target_key_ = false;
  // Mutable so that const methods such as Export and Persist can lock it too.
  mutable std::shared_mutex mutex_;
  std::string engine_id_;
  std::string dictionary_data_id_;
  std::string setting_version_;
  // Borrowed, as is setting_manager_: both are passed in as plain pointers and must outlive the
  // accessor.
  DataManager* data_manager_;
  SettingManagerInterface* setting_manager_;
  std::unique_ptr<SettingClient> setting_client_;
  internal::proto::DictionaryPropertyProto property_;
  std::unique_ptr<TokenDictionaryManager> token_dictionaries_;
  // Must be replaced together with dictionary_. Changing the handle alone could leave dictionary_
  // pointing at a model that is no longer held.
  DataModelHandle dictionary_handle_;
  UserDictionary* dictionary_ = nullptr;  // the handle's model
  std::unique_ptr<TokenExpanderManager> token_expanders_;
  // Declared after the token dictionaries, the dictionary handle and the expanders, so it is
  // destroyed before them. Keep that order when adding members.
  std::unique_ptr<KeyGenerator> key_generator_;
  // Two characters by default, a space and an apostrophe.
  std::string negligible_target_chars_ = " '";
  bool disable_key_expansion_ = false;
  int32_t max_value_length_ = 0;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MUTABLE_DICTIONARY_ACCESSOR_H_
