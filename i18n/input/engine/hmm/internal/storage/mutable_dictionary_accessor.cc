/*
 * Keeps a user dictionary in step with typed tokens: token lists and values become encoded keys
 * through a KeyGenerator, and the writes, removals, exports and copies go to the UserDictionary
 * behind a handle. That dictionary is either fetched from the data manager by id or held
 * privately, and owns_dictionary_ decides which of the two a refresh maintains. Refreshing updates
 * token data and settings first, then the dictionary, then the generator built on them. Methods
 * that hold both locks take mutex_ before the dictionary's own mutex, because other holders of the
 * same model can use it at the same time.
 */
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_accessor.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/logging.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/hmm/internal/storage/token_coding_utils.h"
#include "i18n/input/engine/hmm/public/dictionary_interface.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {
namespace {

// Setup passes the length of this array as a literal 1, so a type added here also needs that count
// raised.
constexpr proto::SettingType kAccessorSettingTypes[] = {
    proto::MUTABLE_DICTIONARY_ACCESSOR_SETTING};
// Last resort of InternalNewEmptyDictionary, used when neither a current dictionary nor the
// setting supplies a class name. It has to match a name in the model registry.
constexpr char kDefaultDictionaryClass[] = "DoubleTrieUserDictionary";

// The pointer is borrowed from the handle and is valid only while some handle keeps the model
// alive. An empty handle and a model of another type both give null, so one null check covers
// both.
UserDictionary* AsUserDictionary(const DataModelHandle& handle) {
  return handle ? dynamic_cast<UserDictionary*>(handle->get()) : nullptr;
}

// A new model of a registered class, or an empty handle when the name is unknown.
DataModelHandle CreateModel(const std::string& class_name) {
  std::unique_ptr<DataModelInterface> model =
      DataModelInterfaceRegisterer::Global().Create(class_name);
  if (model == nullptr) return DataModelHandle();
  return DataModelHandle(DataModelHolder::Create(std::move(model)));
}

// Weights a count for an expanded key without letting a nonzero count vanish. With weight 0.25, a
// count of 10 gives 2.5, cut to 2, while a count of 2 gives 0.5, cut to 0 and raised to 1. Zero
// stays zero, so an entry can still be stored with no count.
int ScaledCount(const KeyGenerator::ScoredKey& key, int count) {
  if (count == 0) return 0;
  return std::max(1, static_cast<int>(key.weight * static_cast<float>(count)));
}

}  // namespace

// Opens the dictionary stored under an id. The version recorded in the dictionary selects the
// settings, provided that it is enrolled for this engine and user; otherwise the default version
// is used and written back into the dictionary, so the next accessor opened on it starts from the
// same version.
MutableDictionaryAccessor::MutableDictionaryAccessor(const std::string& engine_id,
                                                     const std::string& user_id,
                                                     const std::string& dictionary_data_id,
                                                     DataManager* data_manager,
                                                     SettingManagerInterface* setting_manager)
    : engine_id_(engine_id),
      dictionary_data_id_(dictionary_data_id),
      data_manager_(data_manager),
      setting_manager_(setting_manager) {
  std::string version;
  {
    // This handle lives only for the version lookup. Setup fetches the model again through
    // ReloadMutableDictionary and keeps that handle as a member.
    const DataModelHandle model(data_manager_->RefAndGetDataModel(dictionary_data_id_));
    if (const UserDictionary* dictionary = AsUserDictionary(model)) {
      version = dictionary->GetVersion();
    }
    if (!version.empty() &&
        !setting_manager_->IsSettingVersionEnrolled(engine_id_, user_id, version,
                                                    proto::VERSION_SETTING)) {
      version.clear();
    }
    if (version.empty()) {
      version = GetDefaultAccessorVersion(engine_id_, user_id, setting_manager_);
      if (UserDictionary* dictionary = AsUserDictionary(model)) {
        // The model comes from the data manager and may be in use elsewhere, so the version is
        // written under the dictionary's exclusive lock.
        std::unique_lock lock(dictionary->mutex());
        dictionary->SetVersion(version);
      }
    }
  }
  setting_version_ = version;
  Setup(user_id);
}

// Starts with a private dictionary that has no data id. Since owns_dictionary_ is set, the refresh
// in Setup creates an empty one instead of asking the data manager. An empty version argument
// selects the default version.
MutableDictionaryAccessor::MutableDictionaryAccessor(const std::string& engine_id,
                                                     const std::string& user_id,
                                                     DataManager* data_manager,
                                                     SettingManagerInterface* setting_manager,
                                                     std::string_view version)
    : owns_dictionary_(true),
      engine_id_(engine_id),
      setting_version_(version),
      data_manager_(data_manager),
      setting_manager_(setting_manager) {
  if (setting_version_.empty()) {
    setting_version_ = GetDefaultAccessorVersion(engine_id_, user_id, setting_manager_);
  }
  Setup(user_id);
}

MutableDictionaryAccessor::~MutableDictionaryAccessor() = default;

// Builds the helpers and runs the first refresh. The setting client and both managers must exist
// before InternalRefreshData, which dereferences them without a check, and setting_version_ must
// be final because it goes into the versioned engine id that the managers are built with.
void MutableDictionaryAccessor::Setup(const std::string& user_id) {
  const std::string versioned =
      SettingManagerInterface::GetVersionedEngineID(engine_id_, setting_version_);
  setting_client_ = std::make_unique<SettingClient>(setting_manager_, engine_id_, user_id,
                                                    setting_version_, kAccessorSettingTypes,
                                                    1, this);
  token_dictionaries_ = std::make_unique<TokenDictionaryManager>(
      data_manager_, setting_manager_, versioned, user_id, false);
  token_expanders_ =
      std::make_unique<TokenExpanderManager>(data_manager_, setting_manager_, versioned, user_id);
  std::unique_lock lock(mutex_);
  InternalRefreshData();
}

// Gives an empty string when the setting is absent, holds no data or does not parse; only the
// parse failure is logged. Callers go on with the empty version.
std::string MutableDictionaryAccessor::GetDefaultAccessorVersion(
    const std::string& engine_id, const std::string& user_id,
    SettingManagerInterface* setting_manager) {
  const refcount::reffed_ptr<SettingHolder> setting(
      setting_manager->RefAndGetSetting(engine_id, user_id, proto::VERSION_SETTING));
  if (!setting || setting->get() == nullptr) return "";
  proto::VersionSetting version;
  if (!version.ParseFromString(*setting->get())) {
    LX_LOG(ERROR) << "Failed to parse version setting for accessor: " << engine_id;
    return "";
  }
  return version.version();
}

// Brings all derived state up to date; the caller holds mutex_ exclusively and must not hold the
// dictionary's mutex, which the property refresh locks. Settings are refreshed before the
// dictionary step because creating an empty dictionary reads its class name and key order from
// them.
void MutableDictionaryAccessor::InternalRefreshData() {
  token_dictionaries_->RefreshData();
  token_expanders_->RefreshData();
  setting_client_->RefreshSetting();
  // A private dictionary is created once and then kept, since nothing could reload its contents. A
  // managed one is fetched again when absent or when its reference count is 1: this handle is then
  // the last holder, so the data manager has let the model go and the id may now lead to another.
  if (owns_dictionary_) {
    if (dictionary_ == nullptr) InternalNewEmptyDictionary();
  } else if (dictionary_ == nullptr || dictionary_handle_->ref_count() == 1) {
    ReloadMutableDictionary();
  }
  if (dictionary_ != nullptr) {
    has_dictionary_ = true;
    // The generator works on raw pointers to the two managers, so an existing one is handed them
    // again after their refresh. Without a dictionary it is dropped, and has_dictionary_ is what
    // the public methods test before using either.
    if (key_generator_ != nullptr) {
      key_generator_->RefreshData(token_dictionaries_.get(), token_expanders_.get());
    } else {
      key_generator_ = std::make_unique<KeyGenerator>(
          token_dictionaries_.get(), token_expanders_.get(), negligible_target_chars_);
    }
    key_generator_->SetNegligibleTargetChars(negligible_target_chars_);
    key_generator_->set_disable_key_expansion(disable_key_expansion_);
  } else {
    has_dictionary_ = false;
    key_generator_.reset();
  }
}

// Drops the old handle before the lookup, so a failed lookup leaves no dictionary rather than the
// previous one. A model that is not a UserDictionary counts as a failure too. The caller holds
// mutex_ but not the dictionary's mutex.
void MutableDictionaryAccessor::ReloadMutableDictionary() {
  dictionary_handle_.reset();
  dictionary_ = nullptr;
  DataModelHandle model(data_manager_->RefAndGetDataModel(dictionary_data_id_));
  if (AsUserDictionary(model) != nullptr) {
    dictionary_handle_ = std::move(model);
    dictionary_ = AsUserDictionary(dictionary_handle_);
  }
  RefreshDictionaryProperties();
}

// Falls back to a default message when the setting is absent or unparsable, so callers can test
// its has_ methods without a separate error path.
proto::MutableDictionaryAccessorSetting MutableDictionaryAccessor::CurrentSetting() const {
  proto::MutableDictionaryAccessorSetting setting;
  const std::string* text = setting_client_->GetSetting(proto::MUTABLE_DICTIONARY_ACCESSOR_SETTING);
  if (text == nullptr || !setting.ParseFromString(*text)) setting.Clear();
  return setting;
}

// Decides the token order used in key strings. The property stored in the dictionary wins over the
// setting, because the keys already in it were written in that order and would not be found under
// the other. The setting counts only when the dictionary has no readable property, and an unset
// field leaves the property's default.
void MutableDictionaryAccessor::RefreshDictionaryProperties() {
  if (dictionary_ != nullptr) {
    MemoryChunk payload;
    bool read = false;
    {
      // Taken here, so no caller may already hold this dictionary's mutex.
      std::shared_lock lock(dictionary_->mutex());
      read = dictionary_->GetPropertyPayload(&payload);
    }
    internal::proto::DictionaryPropertyProto property;
    if (read && payload.GetSize() > 0 &&
        dictionary_utils::ParseDictionaryPropertyFromMemoryChunk(payload, &property)) {
      property_ = property;
      return;
    }
  }
  property_.Clear();
  const std::string* text = setting_client_->GetSetting(proto::MUTABLE_DICTIONARY_ACCESSOR_SETTING);
  proto::MutableDictionaryAccessorSetting setting;
  if (text != nullptr && setting.ParseFromString(*text) && setting.has_reversed_token_keys()) {
    property_.set_keys_reversed(setting.reversed_token_keys());
  }
}

// Copies the setting into the fields used by later calls. A message that does not parse changes
// nothing, so the last good values stay in force. The generator may not exist yet;
// InternalRefreshData passes it the same two values once it does.
void MutableDictionaryAccessor::OnSettingChanged(proto::SettingType /*type*/,
                                                 const std::string& serialized) {
  proto::MutableDictionaryAccessorSetting setting;
  if (!setting.ParseFromString(serialized)) return;
  negligible_target_chars_ = setting.negligible_target_chars();
  disable_key_expansion_ = setting.no_variant_expansion();
  if (key_generator_ != nullptr) {
    key_generator_->SetNegligibleTargetChars(negligible_target_chars_);
    key_generator_->set_disable_key_expansion(disable_key_expansion_);
  }
  insert_target_key_ = setting.store_target_key();
  max_value_length_ = setting.max_entry_length();
  // The key order may come from this setting, so it is worked out again, though a property stored
  // in the dictionary still takes precedence.
  RefreshDictionaryProperties();
}

bool MutableDictionaryAccessor::RefreshData() {
  std::unique_lock lock(mutex_);
  InternalRefreshData();
  return has_dictionary_;
}

// Moves the accessor to another user and data id while setting_version_ stays as it was. Clearing
// owns_dictionary_ puts an accessor with a private dictionary back on the data manager, and that
// private dictionary is released if nobody else holds it.
bool MutableDictionaryAccessor::ResetUser(const std::string& user_id,
                                          const std::string& dictionary_data_id) {
  std::unique_lock lock(mutex_);
  setting_client_->ResetUserId(user_id);
  token_dictionaries_->ResetUserId(user_id);
  token_expanders_->ResetUserId(user_id);
  dictionary_data_id_ = dictionary_data_id;
  owns_dictionary_ = false;
  // Reloaded explicitly because InternalRefreshData alone would keep the old user's dictionary
  // while others still hold references to it.
  ReloadMutableDictionary();
  InternalRefreshData();
  return has_dictionary_;
}

// The limit is in bytes, not characters, and is itself excluded: with a limit of 10, a value of 9
// bytes passes and one of 10 is too long. Zero or a negative limit turns the check off.
bool MutableDictionaryAccessor::TooLong(std::string_view value) const {
  return max_value_length_ > 0 && value.size() >= static_cast<size_t>(max_value_length_);
}

// Generated tokens are in reversed order, and keys_reversed() tells the encoder which order the
// dictionary stores. Reads, writes and removals all go through the same flag, so changing it for a
// filled dictionary would make its entries unreachable.
std::string MutableDictionaryAccessor::KeyString(const KeyGenerator::ScoredKey& key) const {
  std::string out;
  token_coding_utils::EncodeReversedTokenValuesToKeyString(key.tokens,
                                                           property_.keys_reversed(), &out);
  return out;
}

// Makes a key from the value's own characters rather than from typed tokens. It returns false,
// leaving *key untouched, when the value cannot be turned into tokens; callers then skip the
// target entry.
bool MutableDictionaryAccessor::TargetKey(std::string_view value, std::string* key) const {
  std::vector<TokenValue> tokens;
  if (!key_generator_->StripAndConvertToReversedTokens(value, false, &tokens)) return false;
  token_coding_utils::EncodeReversedTokenValuesToKeyString(tokens,
                                                           property_.keys_reversed(), key);
  return true;
}

// Writes the value under each generated key and reports whether at least one write succeeded. The
// compound assignment evaluates its right side even when the result is already true, so an early
// success does not skip later keys. The caller holds the dictionary's exclusive lock.
bool MutableDictionaryAccessor::InsertKeys(const std::vector<KeyGenerator::ScoredKey>& keys,
                                           std::string_view value, int count, bool modified) {
  bool any = false;
  for (const KeyGenerator::ScoredKey& key : keys) {
    any |= dictionary_->InsertOrUpdate(KeyString(key), value, ScaledCount(key, count), modified,
                                       key.unexpanded, false, key.key_type);
  }
  return any;
}

// Stores the value under the keys generated from the tokens and, if the setting asks for it, under
// its target key. With tokens, the result speaks only for the generated keys; with an empty list
// it speaks only for the target key.
bool MutableDictionaryAccessor::InsertOrUpdate(const std::vector<std::string>& tokens,
                                               const std::vector<int>& language_ids,
                                               std::string_view value, int count,
                                               bool modified, bool exact_source) {
  std::unique_lock lock(mutex_);
  if (!Ready(value)) return false;
  const std::vector<KeyGenerator::ScoredKey> keys =
      key_generator_->GenerateForInitialKey(tokens, language_ids, value, exact_source);
  // Keys are generated before this lock is taken, so other users of the dictionary are held up
  // only for the writes.
  std::unique_lock dictionary_lock(dictionary_->mutex());
  const bool inserted = InsertKeys(keys, value, count, modified);
  bool target_inserted = false;
  std::string target;
  if (insert_target_key_ && TargetKey(value, &target)) {
    // The target entry carries the full, unweighted count. Its key type is 2 beside typed tokens
    // but 0 when it is the only entry requested, so the kNoTargetKeyType filter of Export drops
    // the first kind and keeps the second.
    target_inserted = dictionary_->InsertOrUpdate(target, value, count, modified, false, true,
                                                  tokens.empty() ? 0 : 2);
  }
  return tokens.empty() ? target_inserted : inserted;
}

// Gives each token the default language id, keeping both lists the same length. It takes no lock
// itself, because the overload it calls locks mutex_, which must not be locked twice by one
// thread. The other overloads without language ids work the same way.
bool MutableDictionaryAccessor::InsertOrUpdate(const std::vector<std::string>& tokens,
                                               std::string_view value, int count,
                                               bool modified) {
  return InsertOrUpdate(tokens, std::vector<int>(tokens.size(), kDefaultLanguageId), value,
                        count, modified, true);
}

// Derives the keys from the value alone, for callers that have no typed tokens. The target entry
// is written as an extra and its outcome does not affect the result.
bool MutableDictionaryAccessor::InsertOrUpdate(std::string_view value, int count,
                                               bool modified) {
  std::unique_lock lock(mutex_);
  if (count < 0 || !Ready(value)) return false;
  const std::vector<KeyGenerator::ScoredKey> keys = key_generator_->GenerateForValue(value);
  std::unique_lock dictionary_lock(dictionary_->mutex());
  const bool inserted = InsertKeys(keys, value, count, modified);
  std::string target;
  if (insert_target_key_ && TargetKey(value, &target)) {
    dictionary_->InsertOrUpdate(target, value, count, modified, false, true, 2);
  }
  return inserted;
}

// Raises the count under the generated keys and the target key. A zero count succeeds without
// touching the dictionary. The loop ends at the first key that fails, and counts already raised
// for earlier keys stay raised.
bool MutableDictionaryAccessor::AddCount(const std::vector<std::string>& tokens,
                                         const std::vector<int>& language_ids,
                                         std::string_view value, int count,
                                         bool exact_source) {
  std::unique_lock lock(mutex_);
  if (count < 0 || !Ready(value)) return false;
  if (count == 0) return true;
  const std::vector<KeyGenerator::ScoredKey> keys =
      key_generator_->GenerateForInitialKey(tokens, language_ids, value, exact_source);
  std::unique_lock dictionary_lock(dictionary_->mutex());
  bool result = false;
  for (const KeyGenerator::ScoredKey& key : keys) {
    result = dictionary_->AddCount(KeyString(key), value, ScaledCount(key, count),
                                   key.unexpanded, false, key.key_type);
    if (!result) break;
  }
  std::string target;
  // The target key is attempted even if the loop above stopped early. Its result is returned only
  // for an empty token list; with tokens, the loop's result stands.
  if (insert_target_key_ && TargetKey(value, &target)) {
    const bool target_result =
        dictionary_->AddCount(target, value, count, false, true, tokens.empty() ? 0 : 2);
    if (tokens.empty()) return target_result;
  }
  return tokens.empty() ? false : result;
}

bool MutableDictionaryAccessor::AddCount(const std::vector<std::string>& tokens,
                                         std::string_view value, int count) {
  return AddCount(tokens, std::vector<int>(tokens.size(), kDefaultLanguageId), value, count,
                  true);
}

// Mirrors AddCount with the same scaling, so a count added and then taken away with the same
// arguments moves each key by equal amounts. For example, a weight of 0.5 and a count of 5 mean 2
// in both directions.
bool MutableDictionaryAccessor::DecreaseCount(const std::vector<std::string>& tokens,
                                              const std::vector<int>& language_ids,
                                              std::string_view value, int count) {
  std::unique_lock lock(mutex_);
  if (count < 0 || !Ready(value)) return false;
  if (count == 0) return true;
  const std::vector<KeyGenerator::ScoredKey> keys =
      key_generator_->GenerateForInitialKey(tokens, language_ids, value, true);
  std::unique_lock dictionary_lock(dictionary_->mutex());
  // Having no keys counts as failure; otherwise success holds until one key fails.
  bool result = !keys.empty();
  for (const KeyGenerator::ScoredKey& key : keys) {
    if (!dictionary_->DecreaseCount(KeyString(key), value, ScaledCount(key, count),
                                    key.unexpanded, false, key.key_type)) {
      result = false;
      break;
    }
  }
  std::string target;
  if (insert_target_key_ && TargetKey(value, &target)) {
    const bool target_result =
        dictionary_->DecreaseCount(target, value, count, false, true, tokens.empty() ? 0 : 2);
    if (tokens.empty()) return target_result;
  }
  return tokens.empty() ? false : result;
}

bool MutableDictionaryAccessor::DecreaseCount(const std::vector<std::string>& tokens,
                                              std::string_view value, int count) {
  return DecreaseCount(tokens, std::vector<int>(tokens.size(), kDefaultLanguageId), value,
                       count);
}

// Clears the mark on a single entry, so the tokens must lead to exactly one key without expansion;
// zero keys or several give false. An empty token list addresses the target key, which requires
// that the setting stores such keys.
bool MutableDictionaryAccessor::MarkAsUnmodified(const std::vector<std::string>& tokens,
                                                 const std::vector<int>& language_ids,
                                                 std::string_view value) {
  std::unique_lock lock(mutex_);
  if (!Ready(value)) return false;
  std::string key;
  if (!tokens.empty()) {
    const std::vector<KeyGenerator::ScoredKey> keys =
        key_generator_->GenerateWithoutExpansion(tokens, language_ids);
    if (keys.size() != 1) return false;
    key = KeyString(keys[0]);
  } else if (!insert_target_key_ || !TargetKey(value, &key)) {
    return false;
  }
  std::unique_lock dictionary_lock(dictionary_->mutex());
  return dictionary_->MarkAsUnmodified(key, value);
}

bool MutableDictionaryAccessor::MarkAsUnmodified(const std::vector<std::string>& tokens,
                                                 std::string_view value) {
  return MarkAsUnmodified(tokens, std::vector<int>(tokens.size(), kDefaultLanguageId), value);
}

// Removes the value under the typed keys and under their expansions. An empty token list removes
// it under all the keys the dictionary lists for it.
bool MutableDictionaryAccessor::Remove(const std::vector<std::string>& tokens,
                                       const std::vector<int>& language_ids,
                                       std::string_view value) {
  std::unique_lock lock(mutex_);
  if (!Ready(value)) return false;
  // Must come before the dictionary's mutex is taken, since RemoveValue locks that mutex itself.
  if (tokens.empty()) return RemoveValue(value);
  const std::vector<KeyGenerator::ScoredKey> typed =
      key_generator_->GenerateWithoutExpansion(tokens, language_ids);
  const std::vector<KeyGenerator::ScoredKey> expanded =
      key_generator_->GenerateForInitialKey(tokens, language_ids, value, true);
  std::unique_lock dictionary_lock(dictionary_->mutex());
  // Only the typed keys decide the result. They go first, so an expansion that yields the same key
  // cannot remove it beforehand and change what is reported. Results for expanded keys are
  // ignored, as some of them may never have been stored.
  bool result = !typed.empty();
  for (const KeyGenerator::ScoredKey& key : typed) {
    result &= dictionary_->Remove(KeyString(key), value);
  }
  for (const KeyGenerator::ScoredKey& key : expanded) dictionary_->Remove(KeyString(key), value);
  return result;
}

bool MutableDictionaryAccessor::Remove(const std::vector<std::string>& tokens,
                                       std::string_view value) {
  return Remove(tokens, std::vector<int>(tokens.size(), kDefaultLanguageId), value);
}

bool MutableDictionaryAccessor::Remove(std::string_view value) {
  std::unique_lock lock(mutex_);
  if (!Ready(value)) return false;
  return RemoveValue(value);
}

// Finds the value's keys by exact match, then removes the pairs. The caller holds mutex_ but not
// the dictionary's mutex. It returns false when no key was found and true otherwise, whatever the
// single removals report.
bool MutableDictionaryAccessor::RemoveValue(std::string_view value) {
  std::vector<std::string> keys;
  {
    // The keys are copied out and the iterator is destroyed before anything is removed, so no
    // iterator stands on the dictionary while it changes. Reading needs only the shared lock,
    // which has to be released before the exclusive one is requested below.
    std::shared_lock dictionary_lock(dictionary_->mutex());
    DictionaryInterface::Iterator* it =
        dictionary_->GetTraverseByEntryValueIterator(EXACT_MATCH);
    if (it != nullptr) {
      if (it->Push(value)) {
        for (; !it->Done(); it->Next()) {
          std::string key;
          if (it->GetKey(&key)) keys.push_back(std::move(key));
        }
      }
      // Iterators are released through Destroy, which is needed here even if Push found nothing.
      it->Destroy();
    }
  }
  if (keys.empty()) return false;
  std::unique_lock dictionary_lock(dictionary_->mutex());
  for (const std::string& key : keys) dictionary_->Remove(key, value);
  return true;
}

// Appends the decoded entries that pass the filter to *out without clearing it first. Filter bits
// combine, and each one set can only leave out more entries.
bool MutableDictionaryAccessor::Export(uint32_t filter,
                                       std::vector<MutableDictionaryEntry>* out) const {
  std::shared_lock lock(mutex_);
  if (out == nullptr || !has_dictionary_) return false;
  std::shared_lock dictionary_lock(dictionary_->mutex());
  size_t visited = 0;
  size_t failed = 0;
  for (std::unique_ptr<UserDictionary::TraverseIterator> it = dictionary_->Traverse();
       !it->Done(); it->Next()) {
    ++visited;
    std::string key;
    MutableDictionaryEntry entry;
    bool target_key = false;
    // GetData has to run first because it fills target_key, which decides whether the key is
    // decoded. Target keys are not decoded, so their entries come out with empty source_tokens and
    // language_ids.
    if (!it->GetData(&key, &entry.value, &entry.count, &entry.modified, &entry.unexpanded,
                     &target_key, &entry.key_type) ||
        (!target_key &&
         !token_coding_utils::DecodeTokensFromKeyString(
             token_dictionaries_.get(), key, property_.keys_reversed(),
             &entry.source_tokens, &entry.language_ids))) {
      ++failed;
      continue;
    }
    if ((filter & kOnlyModified) && !entry.modified) continue;
    if ((filter & kOnlyUnexpanded) && !entry.unexpanded) continue;
    if ((filter & kNoTargetKeyType) && entry.key_type == 2) continue;
    out->push_back(std::move(entry));
  }
  // Fails only when there were entries and none could be read. With 3 visited, 2 failures still
  // give true and 3 give false. Entries dropped by the filter are not failures, so true can come
  // with nothing appended.
  return visited == 0 || failed < visited;
}

// The shared locks keep writers out while the dictionary is serialized, yet let other readers
// continue.
bool MutableDictionaryAccessor::Persist(StoragePersisterInterface* persister) const {
  std::shared_lock lock(mutex_);
  if (persister == nullptr || !has_dictionary_) return false;
  std::shared_lock dictionary_lock(dictionary_->mutex());
  return dictionary_->Persist(persister);
}

absl::Status MutableDictionaryAccessor::persist_status() const {
  std::shared_lock lock(mutex_);
  if (!has_dictionary_) return absl::FailedPreconditionError("no user dictionary");
  std::shared_lock dictionary_lock(dictionary_->mutex());
  return dictionary_->persist_status();
}

bool MutableDictionaryAccessor::Compact(size_t max_size) {
  std::unique_lock lock(mutex_);
  if (!has_dictionary_) return false;
  std::unique_lock dictionary_lock(dictionary_->mutex());
  return dictionary_->Compact(max_size);
}

// A result of 0 can mean an empty dictionary or none at all. The two getters below use 0 for a
// missing dictionary in the same way.
uint32_t MutableDictionaryAccessor::GetDictionarySize() const {
  std::shared_lock lock(mutex_);
  if (!has_dictionary_) return 0;
  std::shared_lock dictionary_lock(dictionary_->mutex());
  return dictionary_->Size();
}

uint32_t MutableDictionaryAccessor::GetDictionaryCount() const {
  std::shared_lock lock(mutex_);
  if (!has_dictionary_) return 0;
  std::shared_lock dictionary_lock(dictionary_->mutex());
  return dictionary_->GetDictionaryCount();
}

int64_t MutableDictionaryAccessor::GetLastSyncTime() const {
  std::shared_lock lock(mutex_);
  if (!has_dictionary_) return 0;
  std::shared_lock dictionary_lock(dictionary_->mutex());
  return dictionary_->GetLastSyncTime();
}

void MutableDictionaryAccessor::SetLastSyncTime(int64_t time) {
  std::unique_lock lock(mutex_);
  if (!has_dictionary_) return;
  std::unique_lock dictionary_lock(dictionary_->mutex());
  dictionary_->SetLastSyncTime(time);
}

bool MutableDictionaryAccessor::Clear() {
  std::unique_lock lock(mutex_);
  if (!has_dictionary_) return false;
  std::unique_lock dictionary_lock(dictionary_->mutex());
  if (!dictionary_->Clear()) return false;
  // Written again after clearing because the constructor that opens a dictionary by id reads the
  // version from it to choose the settings.
  dictionary_->SetVersion(setting_version_);
  return true;
}

// Makes the given model the accessor's private dictionary. Setting owns_dictionary_ stops later
// refreshes from replacing it with the data manager's model, until ResetUser clears the flag. The
// caller holds mutex_ and has checked that the handle contains a UserDictionary.
void MutableDictionaryAccessor::SwitchTo(DataModelHandle handle) {
  dictionary_handle_ = std::move(handle);
  dictionary_ = AsUserDictionary(dictionary_handle_);
  owns_dictionary_ = true;
  RefreshDictionaryProperties();
}

// Detaches the accessor from a shared dictionary by serializing it and loading the bytes into a
// new model of the same class. Later edits then go to the copy. The current dictionary stays in
// place unless every step succeeds.
bool MutableDictionaryAccessor::DuplicateDictionary() {
  std::unique_lock lock(mutex_);
  if (!has_dictionary_) return false;
  MemoryChunk bytes;
  std::string class_name;
  {
    // The scope ends this lock before SwitchTo, which may drop the last reference to the old
    // dictionary and with it the mutex being held. The class name is copied out for use after that
    // point.
    std::shared_lock dictionary_lock(dictionary_->mutex());
    MemoryChunkStoragePersister persister(&bytes);
    if (!dictionary_->Persist(&persister)) return false;
    class_name = dictionary_->GetClassName();
  }
  DataModelHandle copy = CreateModel(class_name);
  if (AsUserDictionary(copy) == nullptr) return false;
  const absl::StatusOr<size_t> loaded = copy->get()->LoadFromMemoryChunk(bytes, "");
  if (!loaded.ok() || !AsUserDictionary(copy)->persist_status().ok()) return false;
  SwitchTo(std::move(copy));
  return true;
}

bool MutableDictionaryAccessor::NewEmptyDictionary() {
  setting_client_->RefreshSetting();
  std::unique_lock lock(mutex_);
  if (!InternalNewEmptyDictionary()) return false;
  // Sets has_dictionary_ and creates the key generator, which matters when the accessor had no
  // dictionary before. The new dictionary is kept, since SwitchTo has marked it as owned.
  InternalRefreshData();
  return true;
}

// Prefers the class of the current dictionary, then the class named in the setting, then the
// built-in default. The new model is prepared without its lock because no one else has a handle to
// it yet, and it replaces the current one only at the end, so a failure changes nothing.
bool MutableDictionaryAccessor::InternalNewEmptyDictionary() {
  DataModelHandle model;
  if (dictionary_ != nullptr) model = CreateModel(dictionary_->GetClassName());
  const proto::MutableDictionaryAccessorSetting setting = CurrentSetting();
  if (AsUserDictionary(model) == nullptr) {
    // The default arm is a temporary string, so the whole expression yields a temporary, and
    // binding it to this const reference keeps it alive to the end of the block.
    const std::string& name = setting.has_user_dictionary_class_name()
                                  ? setting.user_dictionary_class_name()
                                  : std::string(kDefaultDictionaryClass);
    model = CreateModel(name);
    if (AsUserDictionary(model) == nullptr) {
      LX_LOG(ERROR) << "No user dictionary class named " << name;
      return false;
    }
  }
  UserDictionary* dictionary = AsUserDictionary(model);
  proto::LoadOption option;
  option.set_token_category(token_dictionaries_->GetCategory());
  option.set_use_payload_encoder(true);
  if (!dictionary->Initialize(option)) return false;
  internal::proto::DictionaryPropertyProto property;
  // The key order is stored in the dictionary itself, so a later change of the setting does not
  // alter how its existing keys are read.
  if (setting.has_reversed_token_keys()) {
    property.set_keys_reversed(setting.reversed_token_keys());
  }
  MemoryChunk chunk;
  if (!dictionary_utils::SerializeDictionaryPropertyToMemoryChunk(property, &chunk)) {
    LX_LOG(ERROR) << "Failed to set property chunk for new dictionary.";
    return false;
  }
  dictionary->SetPropertyPayload(chunk);
  dictionary->SetVersion(setting_version_);
  // Comes after the property is stored, because SwitchTo reads it back to set the key order for
  // this accessor.
  SwitchTo(std::move(model));
  return true;
}

}  // namespace z18a_vuvir::engine::hmm
