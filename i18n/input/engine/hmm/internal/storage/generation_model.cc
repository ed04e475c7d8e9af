/*
 * Looks words up in several dictionaries at once and merges what they return into one entry per
 * word, with scores from system, user and optional dictionaries side by side. Settings decide
 * which dictionaries are loaded; a reload also rebuilds the interpolators that turn the merged
 * scores into a word score. Each lookup runs through a merger, which steps through the
 * dictionaries' own iterators, and a manager iterator, which groups equal words by fingerprint and
 * text and interpolates last. An entry id holds the dictionary's index in its low 8 bits and that
 * dictionary's own id above them. User dictionaries can change while they are read, so their
 * shared mutexes are held during lookups. Iterators keep plain pointers into the model and must be
 * gone before its dictionaries or settings are reloaded.
 */
#include "i18n/input/engine/hmm/internal/storage/generation_model.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "base/logging.h"
#include "i18n/input/engine/lib/coding_utils.h"
#include "util/hash/crc.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using EntryData = GenerationModelInterface::EntryData;
using Type = proto::DictionaryDataSetting;

// Holds the shared side of every user dictionary's mutex among the records, without
// allocating: this runs at every push.
template <typename Record>
class SharedLocks {
 public:
  // Records without a mutex belong to dictionaries that are not user dictionaries and are skipped.
  // The list is kept by reference and walked again on release, so it must not change or go away
  // while the locks are held.
  explicit SharedLocks(const std::vector<Record>& records) : records_(records) {
    for (const auto& record : records_) {
      if (record.user_mutex != nullptr) record.user_mutex->lock_shared();
    }
  }
  ~SharedLocks() {
    for (const auto& record : records_) {
      if (record.user_mutex != nullptr) record.user_mutex->unlock_shared();
    }
  }
  SharedLocks(const SharedLocks&) = delete;
  SharedLocks& operator=(const SharedLocks&) = delete;

 private:
  const std::vector<Record>& records_;
};

// Reduces a text to the low 16 bits of a CRC, for dictionaries that have no stored fingerprint.
// Stored ones have to be computed the same way, or equal words from two dictionaries would fall
// into different slots and not be merged. Different texts can share a value, so callers also
// compare the texts.
uint16_t TextFingerprint(const std::string& text) {
  const CRC* crc = CRC::Default(16, 0);
  uint64_t lo = 0;
  uint64_t hi = 0;
  crc->Empty(&lo, &hi);
  crc->Extend(&lo, &hi, text.data(), text.size());
  return static_cast<uint16_t>(lo);
}

}  // namespace

// The values are single bits so that the sources of a merged word can be joined with OR. A word
// from a system and a user dictionary gets 2 | 8 = 10. Other source types share bit 1.
uint32_t ConvertDataSourceTypeToMask(proto::DataSourceType type) {
  switch (type) {
    case proto::SYSTEM_DICTIONARY:
      return 2;
    case proto::USER_DICTIONARY:
      return 8;
    case proto::CONTACT_DICTIONARY:
      return 4;
    case proto::PERSONAL_DICTIONARY:
      return 16;
    default:
      return 1;
  }
}

// ---------------------------------------------------------------------------------------
// The model.

GenerationModel::GenerationModel(DataManagerInterface* data_manager,
                                 SettingManagerInterface* setting_manager,
                                 const std::string& engine_id, const std::string& user_id,
                                 proto::SettingType dictionary_data_setting_type)
    : data_manager_(data_manager),
      setting_manager_(setting_manager),
      engine_id_(engine_id),
      user_id_(user_id),
      dictionary_data_setting_type_(dictionary_data_setting_type) {
  // These are the two settings the model listens to. OnSettingChanged treats whatever is not the
  // generation model setting as the dictionary list, so a third type added here would be parsed as
  // such a list.
  const proto::SettingType types[] = {dictionary_data_setting_type,
                                      proto::GENERATION_MODEL_SETTING};
  setting_client_ =
      std::make_unique<SettingClient>(setting_manager_, engine_id_, user_id_, types, 2, this);
}

GenerationModel::~GenerationModel() = default;

// The order matters: changed settings may replace the dictionary list, then outdated data is
// reloaded, and the quotas are counted last, over the dictionaries that are really in use.
void GenerationModel::RefreshData() {
  setting_client_->RefreshSetting();
  RefreshDictionaryDataIfObsoleted();
  UpdateInterpolationQuota();
}

// The setting client switches user before the obsolete check, because a reload takes its
// dictionary list from that client. The quotas follow, since they depend on how much the user
// dictionaries hold.
void GenerationModel::ResetUserId(const std::string& user_id) {
  user_id_ = user_id;
  setting_client_->ResetUserId(user_id);
  RefreshDictionaryDataIfObsoleted();
  UpdateInterpolationQuota();
}

void GenerationModel::OnSettingChanged(proto::SettingType type, const std::string& setting) {
  if (type == proto::GENERATION_MODEL_SETTING) {
    ReloadGenerationModelSetting(setting);
  } else {
    ReloadDictionaryData(setting);
  }
}

// Drops the handles and the index map together, as the map's numbers are positions in the list.
// Iterators hold plain pointers to the dictionaries and their mutexes and no handle, so they must
// be destroyed before this runs.
void GenerationModel::ReleaseDictionaries() {
  dictionaries_.clear();
  data_id_to_index_.clear();
}

// Rebuilds the list from nothing. If the text cannot be parsed the model is left without
// dictionaries, and lookups then find nothing.
void GenerationModel::ReloadDictionaryData(const std::string& text) {
  ReleaseDictionaries();
  proto::DictionaryDataSetting setting;
  if (!setting.ParseFromString(text)) {
    LX_LOG(ERROR) << "Unable to parse dictionary setting string.";
    return;
  }
  for (const proto::DictionaryDataSetting::Item& item : setting.item()) {
    DataModelHandle handle(data_manager_->RefAndGetDataModel(item.data_id()));
    // Lists name optional dictionaries that may not exist yet; a dictionary the engine
    // needs is checked where the engine is made.
    if (!handle || handle->get() == nullptr) continue;
    const auto* dictionary = dynamic_cast<const DictionaryInterface*>(handle->get());
    if (dictionary == nullptr) {
      LX_LOG(ERROR) << "Data id is not a dictionary: " << item.data_id();
      continue;
    }
    // The low 8 bits of an entry id name the dictionary: a further one would alias.
    if (dictionaries_.size() >= kMaxDictionaries) {
      LX_LOG(ERROR) << "Too many dictionaries in one generation model, left out: "
                    << item.data_id();
      continue;
    }
    Dictionary entry;
    entry.dictionary = dictionary;
    // The user pointer is set for this type alone, and it decides whether lookups take a mutex. It
    // has to be read from the handle before the handle is moved into the entry below.
    if (item.dictionary_type() == Type::USER_DICTIONARY) {
      entry.user = dynamic_cast<UserDictionaryInterface*>(handle->get());
    }
    // The moved handle keeps the data model referenced for as long as the entry is in the list,
    // which is what keeps the plain dictionary pointers usable.
    entry.handle = std::move(handle);
    entry.type = item.dictionary_type();
    entry.source = item.data_source();
    entry.data_id = item.data_id();
    // The index is the size before the push and becomes the low 8 bits of entry ids. If a data id
    // is listed twice, both copies stay in the list and the map points to the later one.
    data_id_to_index_[item.data_id()] = static_cast<int>(dictionaries_.size());
    dictionaries_.push_back(std::move(entry));
  }
  UpdateBaseCount();
  interpolators_.clear();
  // Slot 0 is shared by all dictionaries that are not user dictionaries; each user dictionary gets
  // a slot of its own. For system, user, optional, user the indexes are 0, 1, 0, 2, with three
  // interpolators in all.
  interpolators_.push_back(std::make_unique<WordScoreInterpolator>());
  for (Dictionary& dictionary : dictionaries_) {
    dictionary.interpolator_index = 0;
    if (dictionary.type != Type::USER_DICTIONARY) continue;
    dictionary.interpolator_index = static_cast<int>(interpolators_.size());
    interpolators_.push_back(std::make_unique<WordScoreInterpolator>());
  }
  // The interpolators are new, so their settings have to be applied again. Their quotas are not
  // set here; RefreshData and ResetUserId do that once reloading is over.
  UpdateInterpolatorSetting();
}

void GenerationModel::ReloadGenerationModelSetting(const std::string& text) {
  // Breadth-first iterators keep pointers to these settings for each dictionary, so clearing the
  // map ends their use. A text that cannot be parsed leaves the map empty but keeps the former
  // user payload info.
  dictionary_settings_.clear();
  proto::GenerationModelSetting setting;
  if (!setting.ParseFromString(text)) {
    LX_LOG(ERROR) << "Unable to parse generation model setting string.";
    return;
  }
  for (const DictionarySetting& dictionary_setting : setting.dictionary_setting()) {
    if (!dictionary_setting.has_data_id()) {
      // An item without a data id is skipped, and for a repeated id the first one is kept, because
      // emplace does not overwrite.
      LX_LOG(ERROR) << "Missing data id in dictionary setting.";
    } else if (!dictionary_settings_.emplace(dictionary_setting.data_id(), dictionary_setting)
                    .second) {
      LX_LOG(ERROR) << "Duplicated dictionary setting for data id: "
                    << dictionary_setting.data_id();
    }
  }
  user_payload_info_ = setting.user_payload_info();
  UpdateBaseCount();
  UpdateInterpolatorSetting();
}

// Dictionaries without a matching setting, or whose setting has no base count, keep the count they
// have. It is called after either setting is reloaded, as the two may arrive in any order.
void GenerationModel::UpdateBaseCount() {
  for (Dictionary& dictionary : dictionaries_) {
    if (dictionary.type == Type::SYSTEM_DICTIONARY || dictionary.user == nullptr) continue;
    const auto it = dictionary_settings_.find(dictionary.data_id);
    if (it == dictionary_settings_.end() || !it->second.has_base_count()) continue;
    // This writes to the user dictionary, so it takes the mutex exclusively, while lookups share
    // it.
    std::unique_lock lock(dictionary.user->mutex());
    dictionary.user->set_base_count(it->second.base_count());
  }
}

// Either side may still be missing when one of the two settings arrives first; the call that
// follows the other one then does the work. Slot 0 is not touched, as the loop handles user
// dictionaries alone.
void GenerationModel::UpdateInterpolatorSetting() {
  if (interpolators_.empty() || dictionary_settings_.empty()) return;
  for (const Dictionary& dictionary : dictionaries_) {
    if (dictionary.type != Type::USER_DICTIONARY) continue;
    const auto it = dictionary_settings_.find(dictionary.data_id);
    if (it == dictionary_settings_.end()) continue;
    interpolators_[dictionary.interpolator_index]->set_expected_prob_to_beat(
        it->second.expected_prob_to_beat());
  }
}

void GenerationModel::RefreshDictionaryDataIfObsoleted() {
  // A handle whose tag is 1 marks its data as outdated. One such dictionary is enough to reload
  // the whole list, since indexes and interpolators belong to the list as a whole.
  const bool obsolete = std::any_of(dictionaries_.begin(), dictionaries_.end(),
                                    [](const Dictionary& d) { return d.handle->tag() == 1; });
  if (!obsolete) return;
  const std::string* text = setting_client_->GetSetting(dictionary_data_setting_type_);
  // Without a setting text there is nothing to reload from, so the present dictionaries stay in
  // use.
  if (text == nullptr) return;
  ReloadDictionaryData(*text);
}

// Tells each interpolator how many entries the user dictionaries hold together, and each user
// dictionary's own interpolator the logarithm of its part. With counts of 300 and 100 the total is
// 400 and the shares are log(0.75), about -0.29, and log(0.25), about -1.39.
void GenerationModel::UpdateInterpolationQuota() {
  std::vector<uint64_t> counts(dictionaries_.size(), 0);
  uint64_t total = 0;
  for (size_t i = 0; i < dictionaries_.size(); ++i) {
    const Dictionary& dictionary = dictionaries_[i];
    if (dictionary.type != Type::USER_DICTIONARY || dictionary.user == nullptr) continue;
    std::shared_lock lock(dictionary.user->mutex());
    counts[i] = dictionary.user->GetDictionaryCount();
    total += counts[i];
  }
  // With no user entries the shares would be a division by zero, so all interpolators are set back
  // to a quota and a share of 0.
  if (total == 0) {
    for (const auto& interpolator : interpolators_) {
      interpolator->UpdateQuota(0);
      interpolator->set_user_share(0.0f);
    }
    return;
  }
  for (size_t i = 0; i < dictionaries_.size(); ++i) {
    if (dictionaries_[i].type != Type::USER_DICTIONARY) continue;
    WordScoreInterpolator& interpolator = *interpolators_[dictionaries_[i].interpolator_index];
    interpolator.UpdateQuota(total);
    // An empty user dictionary gets a share of 0, because the logarithm of 0 would be minus
    // infinity.
    interpolator.set_user_share(
        counts[i] == 0 ? 0.0f : logf(static_cast<float>(counts[i]) / static_cast<float>(total)));
  }
  // A total above 0 means that a dictionary was loaded, so slot 0 exists. It gets the quota but no
  // share, as no single user dictionary stands behind it.
  interpolators_[0]->UpdateQuota(total);
}

// The pointer refers into the settings map and is good until the next reload of the generation
// model setting. A null result means that the dictionary has no setting of its own.
const GenerationModel::DictionarySetting* GenerationModel::SettingOf(
    const std::string& data_id) const {
  const auto it = dictionary_settings_.find(data_id);
  return it == dictionary_settings_.end() ? nullptr : &it->second;
}

// Picks the dictionary out of an entry id. For 0x0502 the index is 2, and callers pass 0x0502 >> 8
// = 5 on to that dictionary. Null is returned for an index outside the present list.
const GenerationModel::Dictionary* GenerationModel::Find(uint64_t entry_id) const {
  const size_t index = entry_id & 0xff;
  if (index >= dictionaries_.size() || dictionaries_[index].dictionary == nullptr) {
    return nullptr;
  }
  return &dictionaries_[index];
}

namespace {

// Runs the lookup under the user dictionary's shared mutex, if it has one.
template <typename F>
bool UnderSharedLock(UserDictionaryInterface* user, F&& lookup) {
  if (user == nullptr) return lookup();
  std::shared_lock lock(user->mutex());
  return lookup();
}

}  // namespace

// Find has to succeed before the lambda runs, because the lambda reads through the pointer it
// returned. The same holds for the two lookups below.
bool GenerationModel::GetKey(uint64_t entry_id, std::string* key) const {
  const Dictionary* d = Find(entry_id);
  return d != nullptr &&
         UnderSharedLock(d->user, [&] { return d->dictionary->GetKey(entry_id >> 8, key); });
}

bool GenerationModel::GetValue(uint64_t entry_id, std::string* value) const {
  const Dictionary* d = Find(entry_id);
  return d != nullptr &&
         UnderSharedLock(d->user, [&] { return d->dictionary->GetValue(entry_id >> 8, value); });
}

bool GenerationModel::GetValueFingerprint(uint64_t entry_id, uint16_t* fingerprint) const {
  const Dictionary* d = Find(entry_id);
  return d != nullptr && UnderSharedLock(d->user, [&] {
           return d->dictionary->GetValueFingerprint(entry_id >> 8, fingerprint);
         });
}

bool GenerationModel::GetDictionaryDataId(int index, std::string* data_id) const {
  if (index < 0 || index >= GetDictionaryNumber()) return false;
  *data_id = dictionaries_[index].data_id;
  return true;
}

int GenerationModel::GetDictionaryIndex(const std::string& data_id) const {
  const auto it = data_id_to_index_.find(data_id);
  return it == data_id_to_index_.end() ? -1 : it->second;
}

// Entries that no user dictionary contributed to have an index outside the list and use the shared
// interpolator; the others use the one that belongs to their user dictionary.
const WordScoreInterpolator& GenerationModel::InterpolatorOf(const EntryData& entry) const {
  const int index = entry.user_dictionary_index;
  if (index < 0 || index >= GetDictionaryNumber()) return *interpolators_[0];
  return *interpolators_[dictionaries_[index].interpolator_index];
}

// ---------------------------------------------------------------------------------------
// Iterator wrappers.

class GenerationModel::TokenIteratorImpl : public GenerationModelInterface::TokenIterator {
 public:
  explicit TokenIteratorImpl(DFSManagerIterator* iterator) : iterator_(iterator) {}
  ~TokenIteratorImpl() override { iterator_->Destroy(); }
  bool PushTokenString(int token_category, std::string_view token_string) override {
    return iterator_->Push(token_category, token_string);
  }
  bool Pop() override { return iterator_->Pop(); }
  bool GetTokenIds(std::vector<uint64_t>* ids) const override {
    return iterator_->GetTokenIds(ids);
  }
  bool GetWord(std::string* word) const override { return iterator_->GetWord(word); }
  bool GetEntryData(EntryData* entry) const override { return iterator_->GetEntryData(entry); }
  bool Done() const override { return iterator_->Done(); }
  void Next() override { iterator_->Next(); }
  void Reset() override { iterator_->Reset(); }

 private:
  ManagerIteratorBase* iterator_;
};

class GenerationModel::WordIteratorImpl : public GenerationModelInterface::WordIterator {
 public:
  explicit WordIteratorImpl(ManagerIteratorBase* iterator) : iterator_(iterator) {}
  ~WordIteratorImpl() override { iterator_->Destroy(); }
  // Category -1 switches off the category filter in the merger, so a word is pushed to
  // dictionaries of all categories.
  bool PushWord(std::string_view word) override { return iterator_->Push(-1, word); }
  bool Pop() override { return iterator_->Pop(); }
  bool GetWord(std::string* word) const override { return iterator_->GetWord(word); }
  bool GetEntryData(EntryData* entry) const override { return iterator_->GetEntryData(entry); }
  bool Done() const override { return iterator_->Done(); }
  void Next() override { iterator_->Next(); }
  void Reset() override { iterator_->Reset(); }

 private:
  ManagerIteratorBase* iterator_;
};

GenerationModel::DFSManagerIterator* GenerationModel::GetKeyIterator(
    DictionaryInterface::LookupType lookup) const {
  // Keys are iterated here, and token mode matches that: the scores of user and optional
  // dictionaries then come from the key payload and not from the value payload.
  return new DFSManagerIterator(*this, std::make_unique<DFSMergerIterator>(*this, lookup, true),
                                /*token_mode=*/true);
}

GenerationModel::ExactMatchValueIterator* GenerationModel::GetExactMatchValueIterator() const {
  return new ExactMatchValueIterator(
      *this, std::make_unique<DFSMergerIterator>(*this, EXACT_MATCH, false));
}

GenerationModel::DFSManagerIterator* GenerationModel::GetPrefixValueIterator() const {
  return new DFSManagerIterator(*this,
                                std::make_unique<DFSMergerIterator>(*this, PREFIX_MATCH, false),
                                /*token_mode=*/false);
}

GenerationModelInterface::TokenIterator* GenerationModel::GetTokenIterator(
    DictionaryInterface::LookupType lookup) const {
  return new TokenIteratorImpl(GetKeyIterator(lookup));
}

GenerationModelInterface::WordIterator* GenerationModel::GetWordIterator(
    DictionaryInterface::LookupType lookup) const {
  // An exact lookup can have just one word as its result, so it uses the small iterator without a
  // fingerprint table. Any other lookup type is served as a prefix lookup.
  if (lookup == EXACT_MATCH) return new WordIteratorImpl(GetExactMatchValueIterator());
  return new WordIteratorImpl(GetPrefixValueIterator());
}

// ---------------------------------------------------------------------------------------
// The merger.

GenerationModel::DFSMergerIterator::DFSMergerIterator(const GenerationModel& model,
                                                      DictionaryInterface::LookupType lookup,
                                                      bool keys)
    : lookup_(lookup) {
  // Opens one iterator per dictionary, under its mutex if it has one; the lock ends with the turn.
  // Dictionaries that return no iterator for this lookup are left out, so a position among the
  // records can differ from the dictionary's index, and the record stores the index for that
  // reason.
  for (int i = 0; i < model.GetDictionaryNumber(); ++i) {
    const Dictionary& d = model.dictionaries_[i];
    std::shared_mutex* mutex = d.user != nullptr ? &d.user->mutex() : nullptr;
    std::shared_lock<std::shared_mutex> lock;
    if (mutex != nullptr) lock = std::shared_lock(*mutex);
    DictionaryInterface::Iterator* iterator =
        keys ? d.dictionary->GetKeyIterator(lookup) : d.dictionary->GetValueIterator(lookup);
    if (iterator == nullptr) continue;
    records_.push_back(Record{
        i, d.type, d.source, static_cast<int>(d.dictionary->GetSupportedTokenCategory()),
        scoped_destroyable_ptr<DictionaryInterface::Iterator>(iterator), d.dictionary, mutex});
  }
}

// Extends the query in the dictionaries that have followed it so far. One that rejects a segment
// stays at its shorter length and is skipped until Pop brings the query back to that length. If A
// takes two segments and B just the first, a third goes to A alone, and B takes part again after
// popping down to one.
bool GenerationModel::DFSMergerIterator::Push(int token_category, std::string_view segment) {
  bool pushed = false;
  for (Record& record : records_) {
    if (record.iterator->GetNumQuerySegments() != depth_) continue;
    // The filter applies when both sides name a category; -1 on either side lets the segment
    // through.
    if (token_category != -1 && record.category != -1 && record.category != token_category) {
      continue;
    }
    if (record.iterator->Push(segment)) pushed = true;
  }
  // The query grows when at least one dictionary took the segment. If none did, the depth stays
  // and the caller learns that the push failed.
  if (pushed) ++depth_;
  SeekFrom(0);
  return pushed;
}

bool GenerationModel::DFSMergerIterator::Pop() {
  if (depth_ == 0) return false;
  --depth_;
  for (Record& record : records_) {
    // Dictionaries that had already fallen behind are not longer than the new depth, so they must
    // not be popped as well, or they would lose a segment that is still part of the query.
    if (record.iterator->GetNumQuerySegments() > depth_) record.iterator->Pop();
  }
  return true;
}

void GenerationModel::DFSMergerIterator::Reset() {
  for (Record& record : records_) record.iterator->Reset();
  depth_ = 0;
  position_ = 0;
}

// Stops at the first record that has the full query and still has entries. Running past the end
// means that there is no current record.
void GenerationModel::DFSMergerIterator::SeekFrom(size_t position) {
  position_ = position;
  while (position_ < records_.size() &&
         (records_[position_].iterator->GetNumQuerySegments() != depth_ ||
          records_[position_].iterator->Done())) {
    ++position_;
  }
}

// Moves the current dictionary forward itself and goes on to the next record when it runs out.
// Entries therefore come dictionary by dictionary, in list order.
void GenerationModel::DFSMergerIterator::Advance() {
  if (position_ >= records_.size()) return;
  DictionaryInterface::Iterator& iterator = *records_[position_].iterator;
  iterator.Next();
  if (iterator.Done()) SeekFrom(position_ + 1);
}

// ---------------------------------------------------------------------------------------
// Payloads.

float GenerationModel::EntryReaderBase::LevelScore(uint8_t level) const {
  // The table holds costs, so the sign is turned to get a score where higher is better. A level
  // beyond the table counts as no cost.
  return level <= quantizer_.max_index() ? -quantizer_.table()[level] : -0.0f;
}

// Reads the first byte of the key payload as a level and the value payload as a little-endian
// number of up to 8 bytes. Byte 0 is the score level, bytes 1 to 3 the payload info, byte 4 the
// flags and bytes 5 to 7 the extra part. For 0D 01 02 00 08 the level is 13, the info 0x000201,
// the flags 8 and the extra part 0.
template <typename Record>
GenerationModel::EntryReaderBase::Payload GenerationModel::EntryReaderBase::TryParsePayload(
    const Record& record, bool with_key) {
  Payload payload;
  const auto& iterator = *record.iterator;
  if (with_key && iterator.GetKeyValuePayload(&key_value_payload_) &&
      key_value_payload_.GetSize() > 0) {
    payload.key_score = LevelScore(key_value_payload_.GetConstBasePointer()[0]);
  }
  const bool is_user = record.type == Type::USER_DICTIONARY;
  // In token mode user and optional dictionaries are scored by their key, so their value payload
  // is not read and the value score keeps its default.
  if (!token_mode_ || (!is_user && record.type != Type::OPTIONAL_DICTIONARY)) {
    uint64_t bits = 0;
    if (iterator.GetValuePayload(&value_payload_)) {
      // A shorter payload leaves the missing high bytes at zero; bytes after the eighth are
      // ignored.
      const size_t size = std::min<uint64_t>(value_payload_.GetSize(), 8);
      const uint8_t* bytes = value_payload_.GetConstBasePointer();
      for (size_t i = 0; i < size; ++i) bits |= uint64_t{bytes[i]} << (8 * i);
    }
    payload.value_score = LevelScore(static_cast<uint8_t>(bits));
    payload.payload_info = static_cast<uint32_t>(bits >> 8) & 0xffffff;
    payload.flags = static_cast<uint32_t>(bits >> 32) & 0xff;
    payload.payload_extra = static_cast<uint32_t>(bits >> 40);
  }
  // Entries of user dictionaries all get the payload info from the setting, whatever their own
  // payload said.
  if (is_user) payload.payload_info = model_.user_payload_info_;
  return payload;
}

// ---------------------------------------------------------------------------------------
// Depth-first iteration with merging by value.

GenerationModel::DFSManagerIterator::DFSManagerIterator(const GenerationModel& model,
                                                        std::unique_ptr<DFSMergerIterator> merger,
                                                        bool token_mode)
    : ManagerIteratorBase(model, token_mode),
      merger_(std::move(merger)),
      fingerprint_table_(std::make_unique<std::array<int32_t, 65536>>()) {
  // The table has a slot for each possible 16-bit fingerprint, and -1 marks an empty one. It is
  // filled completely just once; later ClearEntries empties the slots that were used.
  fingerprint_table_->fill(-1);
  entries_.reserve(1024);
  fingerprints_in_use_.reserve(1024);
}

// The locks are held from the push until all entries are collected, so no user dictionary changes
// between moving its iterator and reading from it. If no dictionary takes the segment, the
// collected entries stay as they were.
bool GenerationModel::DFSManagerIterator::Push(int token_category, std::string_view segment) {
  const SharedLocks locks(merger_->records());
  if (!merger_->Push(token_category, segment)) return false;
  PrepareEntries();
  return true;
}

bool GenerationModel::DFSManagerIterator::Pop() {
  // The collected entries belong to the longer query, so the cursor goes past them. Nothing is
  // prepared for the shorter query; results come back with the next Push that succeeds.
  cursor_ = entries_.size();
  const SharedLocks locks(merger_->records());
  return merger_->Pop();
}

void GenerationModel::DFSManagerIterator::Reset() {
  {
    // The inner block ends the locks early, as clearing the entries touches just this iterator's
    // own memory.
    const SharedLocks locks(merger_->records());
    merger_->Reset();
  }
  ClearEntries();
}

void GenerationModel::DFSManagerIterator::ClearEntries() {
  value_cache_.Clear();
  entries_.clear();
  cursor_ = 0;
  // Empties the used slots alone, which is far less work than filling 65536 of them at each push.
  // The slots must be cleared before the list that names them.
  for (const uint16_t fingerprint : fingerprints_in_use_) (*fingerprint_table_)[fingerprint] = -1;
  fingerprints_in_use_.clear();
}

bool GenerationModel::EntryReaderBase::ReadValue(uint64_t entry_id, uint64_t read_id,
                                                 std::string* value) const {
  // The cache is searched by entry_id, while read_id is what the model is asked for; the
  // breadth-first iterator passes a different one when it knows a more direct id. The model takes
  // the user dictionary's lock, so the caller must not hold it.
  if (const std::string* cached = value_cache_.Find(entry_id)) {
    *value = *cached;
    return true;
  }
  return model_.GetValue(read_id, value);
}

const std::string* GenerationModel::EntryReaderBase::CachedValue(uint64_t entry_id) const {
  if (const std::string* cached = value_cache_.Find(entry_id)) return cached;
  // The caller holds the user dictionaries' locks.
  const Dictionary* d = model_.Find(entry_id);
  // Reads the dictionary directly, because going through the model would lock the same mutex
  // twice. Callers compare two returned strings with each other, so the cache has to keep earlier
  // pointers good when a new value is inserted.
  std::string& value = value_scratch_;
  if (d == nullptr || !d->dictionary->GetValue(entry_id >> 8, &value)) return nullptr;
  return value_cache_.Insert(entry_id, value);
}

// Turns the merger's entries into one entry per word. Words with the same fingerprint form a chain
// through `next`, starting at the table's slot. If entries 0 and 1 share fingerprint 7 but differ
// in text, slot 7 holds 0 and entry 0 points to 1.
void GenerationModel::DFSManagerIterator::PrepareEntries() {
  ClearEntries();
  const bool exact = merger_->lookup() == EXACT_MATCH;
  for (const DFSMergerIterator::Record* record = merger_->current(); record != nullptr;
       merger_->Advance(), record = merger_->current()) {
    EntryData entry;
    uint64_t id = 0;
    if (record->iterator->GetEntryId(&id)) {
      entry.entry_id = (id << 8) | static_cast<uint64_t>(record->index);
    }
    entry.exact_match = exact;
    entry.full_word = record->dictionary->ValuesAreFullWords();
    entry.source_mask = ConvertDataSourceTypeToMask(record->source);

    uint16_t fingerprint = 0;
    const std::string* text = nullptr;
    if (!record->iterator->GetValueFingerprint(&fingerprint)) {
      text = CachedValue(entry.entry_id);
      // An entry whose text cannot be read cannot be matched with others, so it is left out.
      if (text == nullptr) continue;
      fingerprint = TextFingerprint(*text);
    }

    int32_t& slot = (*fingerprint_table_)[fingerprint];
    int target = -1;
    if (slot == -1) {
      slot = static_cast<int32_t>(entries_.size());
      fingerprints_in_use_.push_back(fingerprint);
    } else {
      // The text is fetched at this late point because most of the cost lies in reading values; an
      // entry that is alone in its slot needs none.
      if (text == nullptr) text = CachedValue(entry.entry_id);
      if (text == nullptr) continue;
      int last = slot;
      for (int i = slot; i != -1; last = i, i = entries_[i].next) {
        const EntryData& candidate = entries_[i].entry;
        // A full word and a partial word with the same text remain separate entries.
        if (candidate.full_word != entry.full_word) continue;
        const std::string* candidate_text = CachedValue(candidate.entry_id);
        if (candidate_text == nullptr || *candidate_text != *text) continue;
        target = i;
        break;
      }
      if (target != -1) {
        EntryData& merged = entries_[target].entry;
        // The low 8 bits of the kept id name the dictionary it came from. A different index here
        // means that a second dictionary has the word too.
        if ((merged.entry_id & 0xff) != static_cast<uint64_t>(record->index)) {
          merged.single_source = false;
        }
      } else {
        // Links to the position the new entry is about to take. It must then be pushed before
        // anything else is added, which the block below does.
        entries_[last].next = static_cast<int>(entries_.size());
      }
    }
    if (target == -1) {
      target = static_cast<int>(entries_.size());
      entries_.push_back(Merged{entry, -1});
    }
    const Payload payload = TryParsePayload(*record, /*with_key=*/true);
    EntryData& t = entries_[target].entry;
    // New and merged entries take the same way: the entry has just been created without scores or
    // found in the chain, and Update adds what this dictionary knows.
    Update(*record, entry, payload, &t);
    t.flags |= payload.flags;
  }
  // Interpolation waits until all dictionaries have added their scores, because the merged entry
  // can still change with each one.
  for (Merged& merged : entries_) {
    model_.InterpolatorOf(merged.entry).InterpolateWordScore(&merged.entry);
  }
}

void GenerationModel::DFSManagerIterator::Update(const DFSMergerIterator::Record& record,
                                                 const EntryData& entry, const Payload& payload,
                                                 EntryData* t) {
  const float k = payload.key_score;
  const float v = payload.value_score;
  switch (record.type) {
    case Type::SYSTEM_DICTIONARY:
      // Among several system entries the higher value score wins, and the higher key score on a
      // tie. The unset score must not compare greater than a real one, or the first system entry
      // would be turned away.
      if (t->system_score > v || (t->system_score == v && t->key_score > k)) return;
      // A system entry takes over the id and the payload even if a user or optional entry was
      // there first, so a word known to the system is named by its system entry.
      t->entry_id = entry.entry_id;
      t->payload_info = payload.payload_info;
      t->payload_extra = payload.payload_extra;
      t->full_word = entry.full_word;
      t->exact_match = entry.exact_match;
      t->key_score = k;
      t->system_score = v;
      // The user and optional scores are kept relative to the system key score.
      if (t->user_key_score != EntryData::kInvalidScore) t->user_score = t->user_key_score - k;
      if (t->optional_key_score != EntryData::kInvalidScore) {
        t->optional_score = t->optional_key_score - k;
      }
      return;
    case Type::USER_DICTIONARY:
      if (token_mode_) {
        t->user_key_score = k;
        // In token mode the user score is the difference between the user's and the system's key
        // score. With -2.0 and -1.5 it is -0.5. If the system entry comes later, its branch works
        // the difference out again from the stored user key score, so the order of the
        // dictionaries does not change the result.
        t->user_score = k - t->key_score;
      } else {
        t->user_score = v;
      }
      if (t->entry_id == EntryData::kInvalidEntryId) t->entry_id = entry.entry_id;
      // Zero stands for payload info not yet set, so a value from a system dictionary is kept.
      if (t->payload_info == 0) t->payload_info = payload.payload_info;
      t->full_word = entry.full_word;
      t->user_dictionary_index = record.index;
      return;
    case Type::OPTIONAL_DICTIONARY:
      if (token_mode_) {
        // Several optional dictionaries may have the word; the best of their key scores is kept,
        // and in word mode the best of their value scores.
        if (t->optional_key_score == EntryData::kInvalidScore || t->optional_key_score < k) {
          t->optional_key_score = k;
          t->optional_score = k - t->key_score;
        }
      } else if (t->optional_score == EntryData::kInvalidScore || t->optional_score < v) {
        t->optional_score = v;
      }
      if (t->entry_id == EntryData::kInvalidEntryId) t->entry_id = entry.entry_id;
      t->full_word = entry.full_word;
      return;
    default:
      return;
  }
}

bool GenerationModel::DFSManagerIterator::GetEntryData(EntryData* entry) const {
  if (Done()) return false;
  *entry = entries_[cursor_].entry;
  return true;
}

bool GenerationModel::DFSManagerIterator::GetWord(std::string* word) const {
  if (Done()) return false;
  const uint64_t entry_id = entries_[cursor_].entry.entry_id;
  return ReadValue(entry_id, entry_id, word);
}

// Reads the key of the dictionary that names the entry and decodes it into token ids. They are
// added to what the vector already holds, and those decoded before an error are added too although
// the result is then false.
bool GenerationModel::DFSManagerIterator::GetTokenIds(std::vector<uint64_t>* ids) const {
  std::string key;
  if (Done() || !model_.GetKey(entries_[cursor_].entry.entry_id, &key)) return false;
  std::vector<uint32_t> decoded;
  const bool ok = coding_utils::DecodeUint32sFromString(key, &decoded);
  ids->insert(ids->end(), decoded.begin(), decoded.end());
  return ok;
}

// ---------------------------------------------------------------------------------------
// Exact word lookup: at most one record for full words and one for the others.

GenerationModel::ExactMatchValueIterator::ExactMatchValueIterator(
    const GenerationModel& model, std::unique_ptr<DFSMergerIterator> merger)
    : ManagerIteratorBase(model, /*token_mode=*/false), merger_(std::move(merger)) {}

bool GenerationModel::ExactMatchValueIterator::Push(int token_category, std::string_view segment) {
  // The same order as in the other iterator: lock, push, collect. What is left after the locks end
  // is a copy that can be read without them.
  const SharedLocks locks(merger_->records());
  if (!merger_->Push(token_category, segment)) return false;
  PrepareEntries();
  return true;
}

bool GenerationModel::ExactMatchValueIterator::Pop() {
  present_[0] = present_[1] = false;
  const SharedLocks locks(merger_->records());
  return merger_->Pop();
}

void GenerationModel::ExactMatchValueIterator::Reset() {
  present_[0] = present_[1] = false;
  const SharedLocks locks(merger_->records());
  merger_->Reset();
}

// Gathers the scores for a single word into two records: index 0 for dictionaries whose values are
// full words and index 1 for the others. No fingerprints are needed, because all results of an
// exact lookup have the same text.
void GenerationModel::ExactMatchValueIterator::PrepareEntries() {
  present_[0] = present_[1] = false;
  const DFSMergerIterator::Record* record = merger_->current();
  if (record == nullptr) return;
  records_[0] = records_[1] = EntryData();
  word_.clear();
  // The word is read once, from the first dictionary that has it, and serves both records.
  record->iterator->GetValue(&word_);
  for (; record != nullptr; merger_->Advance(), record = merger_->current()) {
    const bool full_word = record->dictionary->ValuesAreFullWords();
    const int which = full_word ? 0 : 1;
    EntryData& t = records_[which];
    present_[which] = true;
    uint64_t id = 0;
    record->iterator->GetEntryId(&id);
    const uint64_t entry_id = (id << 8) | static_cast<uint64_t>(record->index);
    // Keys are not looked at in a word lookup, so the key part of the payload is left out and the
    // system key score is set to 0 below.
    const Payload payload = TryParsePayload(*record, /*with_key=*/false);
    const float v = payload.value_score;
    switch (record->type) {
      case Type::SYSTEM_DICTIONARY:
        if (t.system_score > v || (t.system_score == v && t.key_score > 0)) break;
        t.entry_id = entry_id;
        t.system_score = v;
        t.payload_info = payload.payload_info;
        t.payload_extra = payload.payload_extra;
        t.full_word = full_word;
        t.exact_match = true;
        t.key_score = 0;
        if (t.user_key_score != EntryData::kInvalidScore) t.user_score = t.user_key_score;
        if (t.optional_key_score != EntryData::kInvalidScore) {
          t.optional_score = t.optional_key_score;
        }
        break;
      case Type::USER_DICTIONARY:
        t.user_score = v;
        if (t.entry_id == EntryData::kInvalidEntryId) t.entry_id = entry_id;
        if (t.payload_info == 0) t.payload_info = payload.payload_info;
        t.full_word = full_word;
        t.user_dictionary_index = record->index;
        break;
      case Type::OPTIONAL_DICTIONARY:
        // Keeps the best score when more than one optional dictionary has the word.
        if (t.optional_score == EntryData::kInvalidScore || t.optional_score < v) {
          t.optional_score = v;
        }
        if (t.entry_id == EntryData::kInvalidEntryId) t.entry_id = entry_id;
        t.full_word = full_word;
        break;
      default:
        break;
    }
    t.flags |= payload.flags;
  }
  for (int i = 0; i < 2; ++i) {
    // A record that no dictionary wrote to has no scores to work with and is skipped.
    if (present_[i]) model_.InterpolatorOf(records_[i]).InterpolateWordScore(&records_[i]);
  }
}

// Moving on takes away the mark of the record being read. Records that have been read are gone
// until the next Push collects them again.
void GenerationModel::ExactMatchValueIterator::Next() {
  const int reading = Reading();
  if (reading >= 0) present_[reading] = false;
}

bool GenerationModel::ExactMatchValueIterator::GetEntryData(EntryData* entry) const {
  const int reading = Reading();
  if (reading < 0) return false;
  *entry = records_[reading];
  return true;
}

bool GenerationModel::ExactMatchValueIterator::GetWord(std::string* word) const {
  // The word was copied while the locks were held, so this needs neither a dictionary nor a lock.
  if (Done()) return false;
  *word = word_;
  return true;
}

// ---------------------------------------------------------------------------------------
// Breadth-first iteration.

GenerationModelInterface::BFSIterator* GenerationModel::GetBFSTokenIterator(
    const BFSIteratorOptions& options) const {
  // The generation limit does two things here: it caps the records that Collect gathers, and from
  // 1 upward it makes the merger hand entries out best first.
  return new BFSIteratorImpl(*this, std::make_unique<BFSMergerIterator>(*this, options, true),
                             /*token_mode=*/true, options.generation_limit);
}

GenerationModelInterface::BFSIterator* GenerationModel::GetBFSWordIterator(
    const BFSIteratorOptions& options) const {
  // Word iterators stop at the limit too, but their merger does not sort, so entries come
  // dictionary by dictionary.
  return new BFSIteratorImpl(*this, std::make_unique<BFSMergerIterator>(*this, options, false),
                             /*token_mode=*/false, options.generation_limit);
}

GenerationModel::BFSMergerIterator::BFSMergerIterator(const GenerationModel& model,
                                                      const BFSIteratorOptions& options,
                                                      bool keys)
    : sorted_(keys && options.generation_limit >= 1) {
  const Quantizer& quantizer = model.quantizer_;
  for (int i = 0; i < model.GetDictionaryNumber(); ++i) {
    const Dictionary& d = model.dictionaries_[i];
    if (d.dictionary == nullptr) continue;
    // Each dictionary gets its own copy of the options, so settings for one do not leak into the
    // next.
    BFSIteratorOptions own = options;
    const DictionarySetting* setting = model.SettingOf(d.data_id);
    if (setting != nullptr) {
      // The setting can raise the minimum but not lower what the caller asked for: 2 from the
      // caller and 3 from the setting give 3, while 2 and 1 give 2.
      own.prefix_min_input_units = std::max(own.prefix_min_input_units, setting->field_3());
      own.restart_guard = setting->field_5() ? 1 : 0;
      own.multi_edge_entry_limit = static_cast<int32_t>(setting->field_7());
    }
    if (sorted_ && d.type == Type::SYSTEM_DICTIONARY) {
      // The payload score ranks a system entry among the other dictionaries' entries.
      own.score_callback = [&quantizer](const MemoryChunk& key_value, const MemoryChunk& value) {
        if (value.GetSize() == 0) return 0.0f;
        const auto level = [&quantizer](uint8_t l) {
          return l <= quantizer.max_index() ? -quantizer.table()[l] : 0.0f;
        };
        const uint8_t key_level =
            key_value.GetSize() == 0 ? 0 : key_value.GetConstBasePointer()[0];
        return level(key_level) + level(value.GetConstBasePointer()[0]);
      };
    }
    std::shared_mutex* mutex = d.user != nullptr ? &d.user->mutex() : nullptr;
    std::shared_lock<std::shared_mutex> lock;
    if (mutex != nullptr) lock = std::shared_lock(*mutex);
    DictionaryInterface::BFSIterator* iterator =
        keys ? d.dictionary->GetBFSKeyIterator(own) : d.dictionary->GetBFSValueIterator(own);
    if (iterator == nullptr) continue;
    // Both the position in this list and the dictionary's index are needed later: path ids use the
    // position, entry ids the index. They differ once a dictionary has given no iterator.
    items_.push_back(Item{i, d.type, static_cast<int>(d.dictionary->GetSupportedTokenCategory()),
                          d.source,
                          scoped_destroyable_ptr<DictionaryInterface::BFSIterator>(iterator),
                          d.dictionary, setting, mutex});
  }
  // Starts past the end, so there is no current entry before the first PrepareEntries.
  position_ = items_.size();
}

void GenerationModel::BFSMergerIterator::Forget() {
  position_ = items_.size();
  heap_.clear();
}

void GenerationModel::BFSMergerIterator::Add(int token_category, const BFSIteratorInput& input) {
  for (Item& item : items_) {
    if (token_category != -1 && item.category != -1 && item.category != token_category) continue;
    item.iterator->Add(input);
  }
  // A new edge changes the results at its end vertex and may change those after it. If vertex 5 is
  // prepared and an edge ending at 4 is added, the prepared entries are no longer good; an edge
  // ending at 6 leaves them alone.
  if (prepared_vertex_ >= input.to) Forget();
}

void GenerationModel::BFSMergerIterator::ResetFrom(int vertex) {
  for (Item& item : items_) item.iterator->ResetFrom(vertex);
  // The pruners keep their state by vertex as well, so they are reset together with the iterators
  // they serve.
  for (const auto& pruner : pruners_) {
    if (pruner != nullptr) pruner->ResetFrom(vertex);
  }
  if (prepared_vertex_ >= vertex) Forget();
}

// Gives each dictionary a pruner of its own. The merger owns it and the iterator gets a plain
// pointer, which is switched to the new pruner before the assignment destroys the old one. Without
// a factory the present pruners remain in place.
void GenerationModel::BFSMergerIterator::SetPrunerFactory(BFSPrunerFactoryInterface* factory) {
  pruners_.resize(items_.size());
  if (factory == nullptr) return;
  for (size_t i = 0; i < items_.size(); ++i) {
    std::unique_ptr<BFSPrunerInterface> pruner(factory->CreatePruner());
    if (pruner == nullptr) continue;
    items_[i].iterator->SetPruner(pruner.get());
    pruners_[i] = std::move(pruner);
  }
}

// Orders the heap so that the highest ranking score comes to the top. On equal scores a dictionary
// of full words goes ahead of one whose values are not.
bool GenerationModel::BFSMergerIterator::Less(size_t a, size_t b) const {
  const float score_a = items_[a].iterator->GetRankingScore();
  const float score_b = items_[b].iterator->GetRankingScore();
  if (score_a != score_b) return score_a < score_b;
  return !items_[a].dictionary->ValuesAreFullWords() && items_[b].dictionary->ValuesAreFullWords();
}

// Lets the item at this place sink until neither child ranks above it. The heap holds positions in
// the item list, not the items, so a swap is cheap and the iterators stay where they are.
void GenerationModel::BFSMergerIterator::SiftDown(size_t at) {
  const size_t n = heap_.size();
  for (;;) {
    const size_t left = 2 * at + 1;
    if (left >= n) return;
    size_t child = left;  // the left child on a tie
    if (left + 1 < n && Less(heap_[left], heap_[left + 1])) child = left + 1;
    if (!Less(heap_[at], heap_[child])) return;
    std::swap(heap_[at], heap_[child]);
    at = child;
  }
}

void GenerationModel::BFSMergerIterator::SeekFrom(size_t position) {
  position_ = position;
  while (position_ < items_.size() && items_[position_].iterator->Done()) ++position_;
}

void GenerationModel::BFSMergerIterator::PrepareEntries(int vertex) {
  heap_.clear();
  for (size_t i = 0; i < items_.size(); ++i) {
    items_[i].iterator->PrepareEntries(vertex);
    // An iterator without entries has no ranking score to compare, so it stays out of the heap.
    if (sorted_ && !items_[i].iterator->Done()) heap_.push_back(i);
  }
  prepared_vertex_ = vertex;
  if (!sorted_) {
    SeekFrom(0);
    return;
  }
  if (heap_.empty()) {
    position_ = items_.size();
    return;
  }
  // Builds the heap from the last parent up to the root. With 5 items it sinks positions 1 and
  // then 0; positions 2 to 4 have no children.
  for (size_t parent = heap_.size() / 2; parent-- > 0;) SiftDown(parent);
  position_ = heap_[0];
}

// Expects the caller to have called Next on the current iterator, unlike the depth-first merger,
// which does this itself. It then restores the order, as the next entry of that dictionary may
// rank lower than another dictionary's.
void GenerationModel::BFSMergerIterator::Advance() {
  if (position_ >= items_.size()) return;
  const bool done = items_[position_].iterator->Done();
  if (!sorted_) {
    if (done) SeekFrom(position_ + 1);
    return;
  }
  if (done) {
    if (heap_.size() == 1) {
      Forget();
      return;
    }
    // An exhausted dictionary is replaced by the last one in the heap, which then sinks to its
    // place. Otherwise the top stays, and its changed score is what has to be sorted in.
    heap_[0] = heap_.back();
    heap_.pop_back();
  }
  SiftDown(0);
  position_ = heap_[0];
}

GenerationModel::BFSIteratorImpl::BFSIteratorImpl(const GenerationModel& model,
                                                  std::unique_ptr<BFSMergerIterator> merger,
                                                  bool token_mode, int32_t entry_limit)
    : EntryReaderBase(model, token_mode),
      merger_(std::move(merger)),
      fingerprint_table_(std::make_unique<std::array<int32_t, 65536>>()),
      entry_limit_(entry_limit) {
  fingerprint_table_->fill(-1);
  records_.reserve(1024);
  fingerprints_in_use_.reserve(1024);
}

// Forgets the collected records and empties the slots they used. The value cache is cleared in
// PrepareEntries, and setting the prepared vertex back is left to the callers.
void GenerationModel::BFSIteratorImpl::Invalidate() {
  records_.clear();
  cursor_ = 0;
  for (const uint16_t fingerprint : fingerprints_in_use_) (*fingerprint_table_)[fingerprint] = -1;
  fingerprints_in_use_.clear();
}

void GenerationModel::BFSIteratorImpl::Add(int token_category, const BFSIteratorInput& input) {
  const SharedLocks locks(merger_->items());
  merger_->Add(token_category, input);
  // Unset as well: preparing the vertex again must collect anew.
  if (prepared_vertex_ >= input.to) {
    Invalidate();
    prepared_vertex_ = -1;
  }
}

void GenerationModel::BFSIteratorImpl::ResetFrom(int vertex) {
  const SharedLocks locks(merger_->items());
  merger_->ResetFrom(vertex);
  // Records collected for this vertex or a later one rest on edges that have been dropped. Setting
  // the vertex to -1 makes the next preparation of it do the whole work.
  if (prepared_vertex_ >= vertex) {
    Invalidate();
    prepared_vertex_ = -1;
  }
}

void GenerationModel::BFSIteratorImpl::SetPrunerFactory(BFSPrunerFactoryInterface* factory) {
  merger_->SetPrunerFactory(factory);
}

void GenerationModel::BFSIteratorImpl::PrepareEntries(int vertex) {
  // Preparing the same vertex again just goes back to its first record. That needs neither locks
  // nor the dictionaries, and it works because Add and ResetFrom clear the vertex when its records
  // no longer hold.
  if (vertex == prepared_vertex_) {
    cursor_ = 0;
    return;
  }
  const SharedLocks locks(merger_->items());
  merger_->PrepareEntries(vertex);
  // The old records go before Collect starts, since their chains and slots would otherwise mix
  // with those of the new vertex.
  Invalidate();
  value_cache_.Clear();
  if (entry_limit_ >= 1) records_.reserve(static_cast<size_t>(entry_limit_));
  Collect();
  for (Record& record : records_) {
    model_.InterpolatorOf(record.entry).InterpolateWordScore(&record.entry);
  }
  cursor_ = 0;
  prepared_vertex_ = vertex;
}

// Finds the record for the same text, the same start vertex and the same kind of word, or adds
// one. Equal words that begin at different vertices stay apart, as they cover different input.
// Returns -1 when the text cannot be read. The caller must fill a new record at once, because the
// next search compares against its entry id.
int GenerationModel::BFSIteratorImpl::FindOrInsert(const BFSMergerIterator::Item& item,
                                                   uint64_t entry_id, int32_t start,
                                                   bool full_word) {
  uint16_t fingerprint = 0;
  const std::string* text = nullptr;
  if (!item.iterator->GetValueFingerprint(&fingerprint)) {
    text = CachedValue(entry_id);
    if (text == nullptr) return -1;
    fingerprint = TextFingerprint(*text);
  }
  const auto append = [&] {
    uint64_t value_id = 0;
    // Some dictionaries know a direct id for the value. It is used if it leaves the top 8 bits
    // free, since shifting it by 8 to add the dictionary index would lose them.
    const bool direct = item.iterator->GetValueEntryId(&value_id) && (value_id >> 56) == 0;
    // Built in place: a record is wide, and every entry of a preparation is nearly always
    // one.
    Record& record = records_.emplace_back();
    record.start = start;
    record.first_entry_id = entry_id;
    record.word_id = direct ? (value_id << 8) | static_cast<uint64_t>(item.index) : entry_id;
    return static_cast<int>(records_.size()) - 1;
  };
  int32_t& slot = (*fingerprint_table_)[fingerprint];
  if (slot == -1) {
    // The slot gets the position that append is about to fill, so nothing may be added in between.
    slot = static_cast<int32_t>(records_.size());
    fingerprints_in_use_.push_back(fingerprint);
    return append();
  }
  if (text == nullptr) text = CachedValue(entry_id);
  if (text == nullptr) return -1;
  int last = slot;
  for (int i = slot; i != -1; last = i, i = records_[i].next) {
    Record& candidate = records_[i];
    if (candidate.start != start || candidate.entry.full_word != full_word) continue;
    const std::string* candidate_text = CachedValue(candidate.entry.entry_id);
    if (candidate_text == nullptr || *candidate_text != *text) continue;
    if ((candidate.entry.entry_id & 0xff) != static_cast<uint64_t>(item.index)) {
      // The same word came from a second dictionary, which the interpolation can then take into
      // account.
      candidate.entry.single_source = false;
    }
    return i;
  }
  const int appended = append();
  // The link is set through the index and after the append, because adding a record may move the
  // whole vector and leave references into it dangling.
  records_[last].next = appended;
  return appended;
}

namespace {

// Carries what one dictionary entry adds to a record: its scores, its payload and the path that
// led to it.
struct BFSUpdate {
  GenerationModel::DictionaryType type;
  bool token_mode;
  uint64_t entry_id;
  float key_score;
  float value_score;
  uint32_t payload_info;
  uint32_t payload_extra;
  uint64_t path_id;
  float path_weight;
  bool exact;
  uint32_t flags;
  bool full_word;
  bool setting_mark;
  uint32_t source_mask;
};

// The three values describe one path and change together, so the weight and the exact flag belong
// to the path that the id names.
void TakePath(const BFSUpdate& u, EntryData* t) {
  t->path_id = u.path_id;
  t->path_weight = u.path_weight;
  t->exact_match = u.exact;
}

// The path of a word no system dictionary gave, from user and optional dictionaries.
void UpdatePathWithoutSystem(const BFSUpdate& u, float system_score, EntryData* t) {
  // Once a system dictionary has given the word, its path stands. Before that, an exact match
  // replaces a prefix match, and between two of the same kind the greater weight wins.
  if (system_score != EntryData::kInvalidScore) return;
  if (t->path_id == 0 || (u.exact && !t->exact_match) ||
      (u.exact == t->exact_match && t->path_weight < u.path_weight)) {
    TakePath(u, t);
  }
}

void UpdateBFSEntryData(const BFSUpdate& u, EntryData* t) {
  // The score from before this update is kept, because system_score may be overwritten just below
  // while the path test still has to know whether a system entry was there already.
  const float s = t->system_score;
  const float k = u.key_score;
  switch (u.type) {
    case Type::SYSTEM_DICTIONARY:
      if (u.value_score > s) {
        t->entry_id = u.entry_id;
        t->system_score = u.value_score;
        t->payload_info = u.payload_info;
        t->payload_extra = u.payload_extra;
        t->full_word = u.full_word;
      }
      // The path may come from an entry whose value scores lower.
      if (s == EntryData::kInvalidScore || (u.exact && !t->exact_match) ||
          (u.exact == t->exact_match && k + u.path_weight > t->path_weight + t->key_score)) {
        // The path is chosen apart from the value: an exact match first, then the greater sum of
        // key score and path weight. A key score of -1.0 with weight -0.5 gives -1.5 and replaces
        // one of -0.2 with -2.0, which gives -2.2. The user and optional scores are relative to
        // the key score and have to follow it.
        t->key_score = k;
        if (t->user_key_score != EntryData::kInvalidScore) t->user_score = t->user_key_score - k;
        if (t->optional_key_score != EntryData::kInvalidScore) {
          t->optional_score = t->optional_key_score - k;
        }
        TakePath(u, t);
      }
      break;
    case Type::USER_DICTIONARY:
      if (u.token_mode) {
        t->user_key_score = k;
        t->user_score = k - t->key_score;
      } else {
        t->user_score = u.value_score;
      }
      // A user entry names the word just as long as nothing else does; a system entry that comes
      // later replaces the id.
      if (t->entry_id == EntryData::kInvalidEntryId) t->entry_id = u.entry_id;
      if (t->payload_info == 0) t->payload_info = u.payload_info;
      t->full_word = u.full_word;
      t->user_dictionary_index = static_cast<int32_t>(u.entry_id & 0xff);
      UpdatePathWithoutSystem(u, s, t);
      break;
    case Type::OPTIONAL_DICTIONARY:
      if (u.token_mode) {
        if (t->optional_key_score == EntryData::kInvalidScore || t->optional_key_score < k) {
          t->optional_key_score = k;
          t->optional_score = k - t->key_score;
        }
      } else if (t->optional_score == EntryData::kInvalidScore ||
                 t->optional_score < u.value_score) {
        t->optional_score = u.value_score;
      }
      if (t->entry_id == EntryData::kInvalidEntryId) t->entry_id = u.entry_id;
      t->full_word = u.full_word;
      UpdatePathWithoutSystem(u, s, t);
      break;
    default:
      break;
  }
  // These three gather from all dictionaries that have the word, whether or not their scores were
  // taken over.
  t->flags |= u.flags;
  t->setting_mark |= u.setting_mark;
  t->source_mask |= u.source_mask;
}

}  // namespace

void GenerationModel::BFSIteratorImpl::Collect() {
  uint64_t previous_path = 0;
  // A separate flag is needed because 0 is a possible path id, from status 0 of the first
  // iterator, and could not serve as a mark for "none yet".
  bool has_previous = false;
  int32_t start = 0;
  float weight = 0.0f;
  for (BFSMergerIterator::Item* item = merger_->current();
       item != nullptr &&
       (entry_limit_ < 1 || records_.size() < static_cast<size_t>(entry_limit_));
       item = merger_->current()) {
    DictionaryInterface::BFSIterator& iterator = *item->iterator;
    uint64_t id = 0;
    uint32_t status = 0;
    // Without an id or a status the entry names no word or no path: left out. The packed
    // ids keep a dictionary's entry id in 56 bits and the iterator's position in 8; an
    // entry that does not fit would alias another word or path.
    const bool named = iterator.GetEntryId(&id) && iterator.GetStatusId(&status);
    if (named && ((id >> 56) != 0 || merger_->position() > 0xff || item->index > 0xff)) {
      LX_LOG(ERROR) << "BFS entry dropped: entry id " << id << " of dictionary " << item->index
                    << " does not fit the generation model's ids";
    } else if (named) {
      const uint64_t entry_id = (id << 8) | static_cast<uint64_t>(item->index);
      // Status 3 of the iterator at position 2 gives 0x302. The position is needed because
      // statuses are numbered by each iterator for itself; GetPathWeight and
      // GetReversedLatticeEdgePath take the id apart again.
      const uint64_t path_id = uint64_t{status} << 8 | merger_->position();
      // Consecutive entries of one path: its start and weight asked once.
      if (!has_previous || path_id != previous_path) {
        lib::lattice::Range range;
        start = iterator.GetPathRange(status, &range) ? range.begin : 0;
        // Set back to 0 for each new path, so that a failed call does not leave the weight of the
        // path before.
        weight = 0.0f;
        iterator.GetPathWeight(status, &weight);
        previous_path = path_id;
        has_previous = true;
      }
      const Payload payload = TryParsePayload(*item, /*with_key=*/true);
      // A word counts as full if its dictionary holds full words or if its own payload has flag
      // 0x08.
      const bool full = item->dictionary->ValuesAreFullWords() || (payload.flags & 0x08) != 0;
      // The limit in the loop counts records and not entries: one that joins an existing record
      // uses up no place. Once the limit is reached the loop ends, and entries still waiting are
      // no longer merged.
      const int target = FindOrInsert(*item, entry_id, start, full);
      if (target >= 0) {
        UpdateBFSEntryData(
            BFSUpdate{item->type, token_mode_, entry_id, payload.key_score, payload.value_score,
                      payload.payload_info, payload.payload_extra, path_id, weight,
                      iterator.IsKeyExactMatch(), payload.flags, full,
                      item->setting == nullptr || item->setting->field_6(),
                      ConvertDataSourceTypeToMask(item->source)},
            &records_[target].entry);
      }
    }
    // Entries that were left out have to be passed as well, or the loop would meet them again
    // without end. Next comes before Advance, which looks at the iterator's new state.
    iterator.Next();
    merger_->Advance();
  }
}

const GenerationModel::BFSMergerIterator::Item* GenerationModel::BFSIteratorImpl::ItemOf(
    uint64_t path_id) const {
  // The low 8 bits of a path id are the position in the merger's list, unlike those of an entry
  // id, which are the dictionary's index.
  const size_t position = path_id & 0xff;
  return position < merger_->items().size() ? &merger_->items()[position] : nullptr;
}

bool GenerationModel::BFSIteratorImpl::GetReversedLatticeEdgePath(
    uint64_t path_id, std::vector<lib::lattice::EdgeStub>* edges) const {
  const BFSMergerIterator::Item* item = ItemOf(path_id);
  if (item == nullptr) return false;
  // Called outside a preparation, when no locks are held, so the one dictionary that is asked gets
  // locked here, if it is a user dictionary.
  std::shared_lock<std::shared_mutex> lock;
  if (item->user_mutex != nullptr) lock = std::shared_lock(*item->user_mutex);
  return item->iterator->GetReversedLatticeEdgePath(static_cast<uint32_t>(path_id >> 8), edges);
}

bool GenerationModel::BFSIteratorImpl::GetPathWeight(uint64_t path_id, float* weight) const {
  const BFSMergerIterator::Item* item = ItemOf(path_id);
  if (item == nullptr) return false;
  std::shared_lock<std::shared_mutex> lock;
  if (item->user_mutex != nullptr) lock = std::shared_lock(*item->user_mutex);
  // The upper part of the id is the status as the dictionary's own iterator gave it out. It means
  // something to that iterator alone.
  return item->iterator->GetPathWeight(static_cast<uint32_t>(path_id >> 8), weight);
}

bool GenerationModel::BFSIteratorImpl::GetWord(std::string* word) const {
  // With a null pointer nothing is read, and the result is true even when no entry is left.
  if (word == nullptr) return true;
  if (Done()) return false;
  const Record& record = records_[cursor_];
  const uint64_t entry_id = record.entry.entry_id;
  // The direct word id belongs to the entry that created the record. If a system entry has since
  // taken over the id, the shortcut no longer matches and the word is read by the new id.
  return ReadValue(entry_id, entry_id == record.first_entry_id ? record.word_id : entry_id, word);
}

bool GenerationModel::BFSIteratorImpl::GetEntryData(EntryData* entry) const {
  if (Done()) return false;
  *entry = records_[cursor_].entry;
  return true;
}

}  // namespace z18a_vuvir::engine::hmm
