// The generation model over one dictionary set: the dictionaries named by a
// dictionary-data setting (decoding or prediction), each with its kind (system, user,
// optional) and data source, tuned by the generation-model setting (base counts of user
// dictionaries, the probability a user word is expected to need, the payload info of user
// entries). Lookups run through all dictionaries side by side and merge what they give for
// one word into one record; see generation_model_interface.h.
//
// User dictionaries are read under their shared mutex, one call at a time: a push,
// pop or reset of an iterator, a lookup by entry id, the quota refresh.
//
// Thread safety: none. A model and its iterators stay on the engine's thread.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_GENERATION_MODEL_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_GENERATION_MODEL_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/generation_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/quantizer.h"
#include "i18n/input/engine/hmm/internal/storage/setting_client.h"
#include "i18n/input/engine/hmm/internal/storage/user_dictionary_interface.h"
#include "i18n/input/engine/hmm/internal/storage/word_score_interpolator.h"

namespace z18a_vuvir::engine::hmm {

// The entry mask of a data source: system 2, user 8, contact 4, personal 16, any other 1.
uint32_t ConvertDataSourceTypeToMask(proto::DataSourceType type);

class GenerationModel : public GenerationModelInterface, public SettingDelegate {
 public:
  using DictionaryType = proto::DictionaryDataSetting::DictionaryType;
  using DictionarySetting = proto::GenerationModelSetting::DictionarySetting;

  // The low 8 bits of an entry id index the dictionary.
  static constexpr int kMaxDictionaries = 256;

  class EntryReaderBase;
  class ManagerIteratorBase;
  class DFSMergerIterator;
  class DFSManagerIterator;
  class ExactMatchValueIterator;
  class TokenIteratorImpl;
  class WordIteratorImpl;
  class BFSMergerIterator;
  class BFSIteratorImpl;

  // Fetches nothing: RefreshData loads. The managers are not owned and must outlive it.
  GenerationModel(DataManagerInterface* data_manager, SettingManagerInterface* setting_manager,
                  const std::string& engine_id, const std::string& user_id,
                  proto::SettingType dictionary_data_setting_type);
  GenerationModel(const GenerationModel&) = delete;
  GenerationModel& operator=(const GenerationModel&) = delete;
  ~GenerationModel() override;

  // Fetches changed settings, reloads obsolete dictionaries, recomputes the quota.
  void RefreshData();
  void ResetUserId(const std::string& user_id);
  // Recomputes the share of the score the user dictionaries may take.
  void UpdateInterpolationQuota();
  void OnSettingChanged(proto::SettingType type, const std::string& setting) override;

  TokenIterator* GetTokenIterator(DictionaryInterface::LookupType lookup) const override;
  WordIterator* GetWordIterator(DictionaryInterface::LookupType lookup) const override;
  BFSIterator* GetBFSTokenIterator(const BFSIteratorOptions& options) const override;
  BFSIterator* GetBFSWordIterator(const BFSIteratorOptions& options) const override;
  // The token-mode iterator under GetTokenIterator, owned by the caller.
  DFSManagerIterator* GetKeyIterator(DictionaryInterface::LookupType lookup) const;
  ExactMatchValueIterator* GetExactMatchValueIterator() const;
  DFSManagerIterator* GetPrefixValueIterator() const;

  bool GetWord(uint64_t entry_id, std::string* word) const override {
    return GetValue(entry_id, word);
  }
  bool GetWordFingerprint(uint64_t entry_id, uint16_t* fingerprint) const override {
    return GetValueFingerprint(entry_id, fingerprint);
  }
  bool GetKey(uint64_t entry_id, std::string* key) const;
  bool GetValue(uint64_t entry_id, std::string* value) const;
  bool GetValueFingerprint(uint64_t entry_id, uint16_t* fingerprint) const;
  int GetDictionaryNumber() const override { return static_cast<int>(dictionaries_.size()); }
  bool GetDictionaryDataId(int index, std::string* data_id) const override;
  int GetDictionaryIndex(const std::string& data_id) const override;
  int GetPrimarySourceIndex(uint64_t entry_id) const override {
    return static_cast<int>(entry_id & 0xff);
  }

  // The interpolator of the dictionary at `index` (REQUIRES: below GetDictionaryNumber()).
  const WordScoreInterpolator& GetInterpolator(int dictionary_index) const {
    return *interpolators_[dictionaries_[dictionary_index].interpolator_index];
  }

 private:
  struct Dictionary {
    DataModelHandle handle;
    const DictionaryInterface* dictionary = nullptr;  // the handle's model
    UserDictionaryInterface* user = nullptr;          // set for a user dictionary that is one
    DictionaryType type = proto::DictionaryDataSetting::UNKNOWN_DICTIONARY;
    proto::DataSourceType source = proto::UNKNOWN_SOURCE;
    std::string data_id;
    int interpolator_index = 0;
  };

  void ReloadDictionaryData(const std::string& text);
  void ReloadGenerationModelSetting(const std::string& text);
  void ReleaseDictionaries();
  void UpdateBaseCount();
  void UpdateInterpolatorSetting();
  void RefreshDictionaryDataIfObsoleted();
  const Dictionary* Find(uint64_t entry_id) const;
  // Null for a data id without a dictionary setting.
  const DictionarySetting* SettingOf(const std::string& data_id) const;
  const WordScoreInterpolator& InterpolatorOf(const EntryData& entry) const;

  DataManagerInterface* data_manager_;
  SettingManagerInterface* setting_manager_;
  std::string engine_id_;
  std::string user_id_;
  proto::SettingType dictionary_data_setting_type_;
  std::unique_ptr<SettingClient> setting_client_;

  std::vector<Dictionary> dictionaries_;
  std::map<std::string, int> data_id_to_index_;
  std::map<std::string, DictionarySetting> dictionary_settings_;
  uint32_t user_payload_info_ = 0;
  // The first serves every dictionary that is not a user dictionary.
  std::vector<std::unique_ptr<WordScoreInterpolator>> interpolators_;
  Quantizer quantizer_;
};

// One iterator per dictionary that gives one, walked in step: a push reaches the iterators
// at the current depth whose token category matches; entries come dictionary by
// dictionary.
class GenerationModel::DFSMergerIterator {
 public:
  struct Record {
    int index;
    DictionaryType type;
    proto::DataSourceType source;
    int category;  // -1: every category
    scoped_destroyable_ptr<DictionaryInterface::Iterator> iterator;
    const DictionaryInterface* dictionary;
    std::shared_mutex* user_mutex;  // null for dictionaries without one
  };

  DFSMergerIterator(const GenerationModel& model, DictionaryInterface::LookupType lookup,
                    bool keys);

  bool Push(int token_category, std::string_view segment);
  bool Pop();
  void Reset();
  // The record under the position; null when every iterator at the depth is done.
  const Record* current() const {
    return position_ < records_.size() ? &records_[position_] : nullptr;
  }
  // Next entry of the current record, then of the records after it.
  void Advance();
  DictionaryInterface::LookupType lookup() const { return lookup_; }
  const std::vector<Record>& records() const { return records_; }

 private:
  void SeekFrom(size_t position);

  std::vector<Record> records_;
  DictionaryInterface::LookupType lookup_;
  int depth_ = 0;
  size_t position_ = 0;
};

// The payload parsing and value texts every merging iterator shares.
class GenerationModel::EntryReaderBase {
 public:
  EntryReaderBase(const GenerationModel& model, bool token_mode)
      : model_(model), quantizer_(model.quantizer_), token_mode_(token_mode) {}

 protected:
  struct Payload {
    float key_score = 0.0f;
    float value_score = 0.0f;
    uint32_t payload_info = 0;
    uint32_t payload_extra = 0;
    uint32_t flags = 0;
  };

  // The scores and fields of the entry under the record's iterator; the key payload only
  // when `with_key`.
  template <typename Record>
  Payload TryParsePayload(const Record& record, bool with_key);
  float LevelScore(uint8_t level) const;
  // The value text of the entry id, fetched at most once per preparation; the caller holds
  // the user dictionaries' locks.
  const std::string* CachedValue(uint64_t entry_id) const;
  // The value text of an entry handed to a caller: the cached one when the preparation
  // fetched it, else the model's, which is not kept (a preparation's records hold
  // distinct words, and each is read back once if at all, so keeping them only copied
  // every word a second time). The model is read by `read_id`, which names the same
  // value as `entry_id` (a breadth-first record keeps the id its dictionary resolved).
  bool ReadValue(uint64_t entry_id, uint64_t read_id, std::string* value) const;

  const GenerationModel& model_;
  const Quantizer& quantizer_;
  bool token_mode_;
  MemoryChunk key_value_payload_;
  MemoryChunk value_payload_;
  // Value texts by entry id. The texts stay put until Clear, so those handed out stay valid
  // through a preparation; their slots are reused after it, so that a preparation that
  // reads no more words than an earlier one allocates nothing. The index is an open-address
  // table whose slots count only in the current generation: clearing it is an increment,
  // and the table keeps the size it grew to, so that a preparation that reads no more words
  // than an earlier one neither grows it nor moves an entry (a hash map cleared past a
  // hundred entries gives its table back and grows it again).
  class ValueCache {
   public:
    const std::string* Find(uint64_t entry_id) const {
      if (live_ == 0) return nullptr;
      const size_t mask = active_ - 1;
      for (size_t i = Home(entry_id); ; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.generation != generation_) return nullptr;
        if (slot.entry_id == entry_id) return &texts_[slot.text];
      }
    }
    // REQUIRES: Find(entry_id) is null (every caller has just missed it, so the index is
    // not probed a second time).
    const std::string* Insert(uint64_t entry_id, std::string_view text) {
      if (used_ == texts_.size()) texts_.emplace_back();
      std::string& text_slot = texts_[used_];
      text_slot.assign(text.data(), text.size());
      if (2 * (live_ + 1) > active_) Grow();
      Place(entry_id, used_);
      ++live_;
      ++used_;
      return &text_slot;
    }
    void Clear() {
      used_ = 0;
      live_ = 0;
      if (++generation_ == 0) {
        // After a wrap a slot of a long-gone generation could pass for a live one.
        for (Slot& slot : slots_) slot.generation = 0;
        for (Slot& slot : spare_) slot.generation = 0;
        generation_ = 1;
      }
    }

   private:
    struct Slot {
      uint64_t entry_id = 0;
      uint32_t text = 0;
      uint32_t generation = 0;  // never the current one, which starts at 1
    };
    // Entry ids differ in scattered bits (the dictionary's id above the dictionary index):
    // every bit is mixed into the low ones the table reads.
    size_t Home(uint64_t entry_id) const {
      uint64_t x = entry_id;
      x = (x ^ (x >> 33)) * 0xff51afd7ed558ccdull;
      x = (x ^ (x >> 33)) * 0xc4ceb9fe1a85ec53ull;
      return static_cast<size_t>(x ^ (x >> 33)) & (active_ - 1);
    }
    void Place(uint64_t entry_id, uint32_t text) {
      const size_t mask = active_ - 1;
      size_t i = Home(entry_id);
      while (slots_[i].generation == generation_) i = (i + 1) & mask;
      slots_[i] = Slot{entry_id, text, generation_};
    }
    // Doubles the slots in use (at least 64), moving the live entries over; the two tables
    // trade places, so neither is allocated again once it has its size.
    void Grow() {
      const size_t old_active = active_;
      const size_t size = std::max<size_t>(64, 2 * active_);
      if (spare_.size() < size) spare_.resize(size);
      for (size_t i = 0; i < size; ++i) spare_[i].generation = 0;
      slots_.swap(spare_);
      active_ = size;
      for (size_t i = 0; i < old_active; ++i) {
        const Slot& slot = spare_[i];
        if (slot.generation == generation_) Place(slot.entry_id, slot.text);
      }
    }

    std::vector<Slot> slots_;  // the first active_ in use, at most half of them live
    std::vector<Slot> spare_;
    std::deque<std::string> texts_;
    size_t active_ = 0;  // a power of two, or 0 before the first text
    uint32_t live_ = 0;
    uint32_t used_ = 0;
    uint32_t generation_ = 1;
  };
  mutable ValueCache value_cache_;
  mutable std::string value_scratch_;
};

// What the token and word iterators forward to.
class GenerationModel::ManagerIteratorBase : public EntryReaderBase {
 public:
  using EntryReaderBase::EntryReaderBase;
  virtual ~ManagerIteratorBase() = default;

  virtual bool Push(int token_category, std::string_view segment) = 0;
  virtual bool Pop() = 0;
  virtual void Reset() = 0;
  virtual bool Done() const = 0;
  virtual void Next() = 0;
  virtual bool GetEntryData(EntryData* entry) const = 0;
  virtual bool GetWord(std::string* word) const = 0;
  virtual bool GetTokenIds(std::vector<uint64_t>* /*ids*/) const { return false; }
  virtual void Destroy() { delete this; }
};

class GenerationModel::DFSManagerIterator : public ManagerIteratorBase {
 public:
  DFSManagerIterator(const GenerationModel& model, std::unique_ptr<DFSMergerIterator> merger,
                     bool token_mode);

  bool Push(int token_category, std::string_view segment) override;
  bool Pop() override;
  void Reset() override;
  bool Done() const override { return cursor_ >= entries_.size(); }
  void Next() override {
    if (cursor_ < entries_.size()) ++cursor_;
  }
  bool GetEntryData(EntryData* entry) const override;
  bool GetWord(std::string* word) const override;
  // The varint token ids of the key under the cursor, appended.
  bool GetTokenIds(std::vector<uint64_t>* ids) const override;

 private:
  struct Merged {
    EntryData entry;
    int next = -1;  // next record with the same fingerprint
  };

  void PrepareEntries();
  void ClearEntries();
  // The rule of the record's dictionary kind, from the new entry into the target.
  void Update(const DFSMergerIterator::Record& record, const EntryData& entry,
              const Payload& payload, EntryData* target);

  std::unique_ptr<DFSMergerIterator> merger_;
  std::vector<Merged> entries_;
  std::unique_ptr<std::array<int32_t, 65536>> fingerprint_table_;
  std::vector<uint16_t> fingerprints_in_use_;
  size_t cursor_ = 0;
};

class GenerationModel::ExactMatchValueIterator : public ManagerIteratorBase {
 public:
  ExactMatchValueIterator(const GenerationModel& model, std::unique_ptr<DFSMergerIterator> merger);

  bool Push(int token_category, std::string_view segment) override;
  bool Pop() override;
  void Reset() override;
  bool Done() const override { return !present_[0] && !present_[1]; }
  void Next() override;
  bool GetEntryData(EntryData* entry) const override;
  bool GetWord(std::string* word) const override;

 private:
  void PrepareEntries();
  int Reading() const { return present_[0] ? 0 : (present_[1] ? 1 : -1); }

  std::unique_ptr<DFSMergerIterator> merger_;
  EntryData records_[2];  // values that are full words, the others
  bool present_[2] = {false, false};
  std::string word_;
};

// One BFS iterator per dictionary that gives one, fed the same lattice input. Unsorted,
// entries come dictionary by dictionary; sorted (token iterators with an entry limit), the
// next entry always comes from the iterator whose entry ranks highest, a dictionary of
// full words winning a tie.
class GenerationModel::BFSMergerIterator {
 public:
  struct Item {
    int index;
    DictionaryType type;
    int category;  // -1: every category
    proto::DataSourceType source;
    scoped_destroyable_ptr<DictionaryInterface::BFSIterator> iterator;
    const DictionaryInterface* dictionary;
    const DictionarySetting* setting;  // null for a dictionary without one
    std::shared_mutex* user_mutex;     // null for dictionaries without one
  };

  BFSMergerIterator(const GenerationModel& model, const BFSIteratorOptions& options, bool keys);

  void Add(int token_category, const BFSIteratorInput& input);
  void ResetFrom(int vertex);
  void PrepareEntries(int vertex);
  // The item under the position; null when no iterator has an entry left.
  Item* current() { return position_ < items_.size() ? &items_[position_] : nullptr; }
  // After Next() on the current item's iterator.
  void Advance();
  void SetPrunerFactory(BFSPrunerFactoryInterface* factory);
  const std::vector<Item>& items() const { return items_; }
  size_t position() const { return position_; }

 private:
  void Forget();
  bool Less(size_t a, size_t b) const;
  void SiftDown(size_t at);
  void SeekFrom(size_t position);

  // Declared before the items: the iterators hold these pruners until they are gone.
  std::vector<std::unique_ptr<BFSPrunerInterface>> pruners_;
  std::vector<Item> items_;
  bool sorted_;
  int prepared_vertex_ = 0;
  size_t position_ = 0;
  std::vector<size_t> heap_;  // item positions, sorted mode only
};

class GenerationModel::BFSIteratorImpl : public GenerationModelInterface::BFSIterator,
                                         private EntryReaderBase {
 public:
  BFSIteratorImpl(const GenerationModel& model, std::unique_ptr<BFSMergerIterator> merger,
                  bool token_mode, int32_t entry_limit);

  void Add(int token_category, const BFSIteratorInput& input) override;
  void PrepareEntries(int vertex) override;
  void ResetFrom(int vertex) override;
  bool GetReversedLatticeEdgePath(uint64_t path_id,
                                  std::vector<lib::lattice::EdgeStub>* edges) const override;
  bool GetPathWeight(uint64_t path_id, float* weight) const override;
  bool GetWord(std::string* word) const override;
  bool GetEntryData(EntryData* entry) const override;
  bool Done() const override { return cursor_ >= records_.size(); }
  void Next() override {
    if (cursor_ < records_.size()) ++cursor_;
  }
  void SetPrunerFactory(BFSPrunerFactoryInterface* factory) override;

 private:
  struct Record {
    EntryData entry;
    int32_t start;  // the start vertex of the record's path
    int next = -1;  // next record with the same fingerprint
    // The entry id of the record's first entry and the id its word is read by: the
    // entry's value id when its iterator gives one, which spares the dictionary finding
    // the value from the key again. Read by while the record keeps that entry id.
    uint64_t first_entry_id = 0;
    uint64_t word_id = 0;
  };

  void Invalidate();
  void Collect();
  // The record of the word on a path from `start`, appended when there is none yet; -1
  // when a value text it needs cannot be had.
  int FindOrInsert(const BFSMergerIterator::Item& item, uint64_t entry_id, int32_t start,
                   bool full_word);
  const BFSMergerIterator::Item* ItemOf(uint64_t path_id) const;

  std::unique_ptr<BFSMergerIterator> merger_;
  std::vector<Record> records_;
  std::unique_ptr<std::array<int32_t, 65536>> fingerprint_table_;
  std::vector<uint16_t> fingerprints_in_use_;
  size_t cursor_ = 0;
  int prepared_vertex_ = -1;
  int32_t entry_limit_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_GENERATION_MODEL_H_
