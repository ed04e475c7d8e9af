/*
 * Builds engines and dictionary accessors over one data manager and one setting manager held in
 * the factory's impl, and moves user dictionaries to a new version. Engine creation initialises
 * first and then checks the enrolled settings' models, because initialising returns no status; a
 * missing required model turns into an error instead of an engine. Everything handed out borrows
 * the two managers by pointer, so the factory has to live longer than its engines and accessors.
 * Migration is two separate calls: one tells whether the versions differ, the other copies the
 * entries and persists them.
 */
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_factory.h"

#include <optional>
#include <set>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/status.h"

#include "base/logging.h"
#include "i18n/input/engine/formats/decoder_setting.pb.h"
#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/setting_utils.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"
#include "i18n/input/engine/hmm/public/dictionary_interface.h"
#include "i18n/input/engine/hmm/internal/storage/user_dictionary.h"

namespace z18a_vuvir::engine::hmm {

HmmEngineFactory::HmmEngineFactory() : impl_(std::make_unique<Impl>()) {}

HmmEngineFactory::~HmmEngineFactory() = default;

namespace {

// The enrolled setting's text; empty when there is none.
std::string SettingText(SettingManager& manager, const std::string& engine_id,
                        const std::string& user_id, proto::SettingType type) {
  // The returned reference is held only for this call; the text is copied out before it is
  // dropped, so callers never keep a setting alive.
  const refcount::reffed_ptr<SettingHolder> holder(
      manager.RefAndGetSetting(engine_id, user_id, type));
  return holder && holder->get() != nullptr ? *holder->get() : std::string();
}

}  // namespace

absl::StatusOr<std::unique_ptr<HmmEngine>> HmmEngineFactory::CreateEngine(
    const std::string& engine_id, const std::string& user_id) {
  auto engine = std::make_unique<HmmEngine>(engine_id, user_id, &impl_->data_manager,
                                            &impl_->setting_manager);
  engine->Initialize();
  // On failure the engine just built is destroyed on return and the caller gets only the status.
  LX_RETURN_IF_ERROR(CheckModels(engine_id, user_id));
  return engine;
}

// An engine missing one of its dictionaries still answers, with copies of its input or
// raw tokens, which would pass for a romanisation: that is a failed load, not a result.
absl::Status HmmEngineFactory::CheckModels(const std::string& engine_id,
                                           const std::string& user_id) {
  SettingManager& settings = impl_->setting_manager;
  // Without a decoder setting the engine is still uninitialised, so there is nothing to check yet
  // and creation succeeds.
  if (!settings.IsSettingEnrolled(engine_id, user_id, proto::DECODER_SETTING)) {
    return absl::OkStatus();
  }
  // A failed load of a required id fails the creation; one of an optional id only logs a warning.
  std::vector<std::string> required;
  std::vector<std::string> optional;
  for (proto::SettingType type :
       {proto::TOKEN_DICTIONARY_DATA_SETTING, proto::FORWARD_TOKEN_DICTIONARY_DATA_SETTING}) {
    proto::TokenDictionaryDataSetting tokens;
    // Text that does not parse adds no ids here. A setting that is not enrolled reads as empty
    // text, which parses to an empty list and so requires nothing either.
    if (tokens.ParseFromString(SettingText(settings, engine_id, user_id, type))) {
      required.insert(required.end(), tokens.token_dictionary_id().begin(),
                      tokens.token_dictionary_id().end());
    }
  }
  proto::DictionaryDataSetting words;
  if (words.ParseFromString(
          SettingText(settings, engine_id, user_id, proto::DECODING_DICTIONARY_DATA_SETTING))) {
    for (const proto::DictionaryDataSetting::Item& item : words.item()) {
      const bool can_do_without =
          item.dictionary_type() == proto::DictionaryDataSetting::USER_DICTIONARY ||
          item.dictionary_type() == proto::DictionaryDataSetting::OPTIONAL_DICTIONARY;
      (can_do_without ? optional : required).push_back(item.data_id());
    }
  }
  // The decoder reads its language model only for a Viterbi order other than 0; with 0 the
  // model is neither loaded nor checked.
  proto::DecoderSetting decoder;
  // A decoder setting that does not parse counts as using the language model, so doubt leads to
  // the check and not past it.
  const bool uses_language_model =
      !decoder.ParseFromString(SettingText(settings, engine_id, user_id, proto::DECODER_SETTING)) ||
      decoder.viterbi_order() != 0;
  for (proto::SettingType type :
       {proto::LANGUAGE_MODEL_DATA_SETTING, proto::PREDICTION_LANGUAGE_MODEL_DATA_SETTING,
        proto::TOKEN_LANGUAGE_MODEL_DATA_SETTING}) {
    // Only the main language model depends on the Viterbi order; the prediction and token language
    // models are looked at whatever the order is.
    if (type == proto::LANGUAGE_MODEL_DATA_SETTING && !uses_language_model) continue;
    std::vector<std::string> ids;
    if (setting_utils::ParseDataIds(SettingText(settings, engine_id, user_id, type), &ids) &&
        !ids.empty()) {
      // Only the first id is taken, as the engine itself attaches only the first id of such a
      // list.
      optional.push_back(ids.front());
    }
  }
  DataManager& data = impl_->data_manager;
  // These handles keep the required models alive until the category check below is done. As any
  // failed load returns at once, loaded[i] is always the model of required[i], which the error
  // text further down relies on.
  std::vector<DataModelHandle> loaded;
  for (const std::string& id : required) {
    absl::StatusOr<DataModelHolder*> model = data.RefAndLoadDataModel(id);
    if (!model.ok()) {
      return absl::Status(model.status().code(),
                          absl::StrCat("The engine ", engine_id, " cannot decode without ", id,
                                       ": ", model.status().message()));
    }
    loaded.emplace_back(*model);
  }
  // A word dictionary is only ever reached through tokens of its category.
  std::set<int> token_categories;
  for (const DataModelHandle& model : loaded) {
    // The required list mixes token and word dictionaries, so the cast picks out the token ones;
    // other models are passed over.
    if (const auto* tokens = dynamic_cast<const TokenDictionaryInterface*>(model->get())) {
      token_categories.insert(tokens->GetCategory());
    }
  }
  for (size_t i = 0; i < loaded.size(); ++i) {
    const auto* words = dynamic_cast<const DictionaryInterface*>(loaded[i]->get());
    if (words == nullptr || token_categories.empty()) continue;
    const int category = static_cast<int>(words->GetSupportedTokenCategory());
    // Category -1 is accepted with any token dictionaries. With token categories {1, 2}, a word
    // dictionary of category 2 or -1 passes and one of category 3 fails the creation. If no token
    // dictionary was loaded, the comparison is skipped altogether.
    if (category != -1 && !token_categories.count(category)) {
      const std::optional<DataInfo> info = data.GetDataInfo(required[i]);
      // Names the data path if there is one, else the source name, and stays empty when the
      // manager has no info for the id.
      const std::string file =
          !info ? "" : !info->data_path.empty() ? info->data_path : info->source_name;
      return absl::DataLossError(absl::StrCat(
          "The engine ", engine_id, " cannot decode with ", required[i], " (", file,
          "): its token category ", category, " is none of its token dictionaries'."));
    }
  }
  for (const std::string& id : optional) {
    // A dictionary or model that does not exist (yet) is no fault.
    if (!data.IsDataEnrolled(id)) continue;
    // The load is made only to bring a failure to the log; on success its reference is given back
    // at once.
    absl::StatusOr<DataModelHolder*> model = data.RefAndLoadDataModel(id);
    if (!model.ok()) {
      LX_LOG(WARNING) << "The engine " << engine_id << " goes on without " << id << ": "
                      << model.status().message();
      continue;
    }
    (*model)->DecRef();
  }
  return absl::OkStatus();
}

std::unique_ptr<MutableDictionaryAccessor> HmmEngineFactory::CreateDictionaryAccessor(
    const std::string& engine_id, const std::string& user_id, const std::string& data_id) {
  return std::make_unique<MutableDictionaryAccessor>(engine_id, user_id, data_id,
                                                     &impl_->data_manager,
                                                     &impl_->setting_manager);
}

std::unique_ptr<MutableDictionaryAccessor> HmmEngineFactory::CreateDictionaryAccessor(
    const std::string& engine_id, const std::string& user_id) {
  return std::make_unique<MutableDictionaryAccessor>(engine_id, user_id, &impl_->data_manager,
                                                     &impl_->setting_manager, "");
}

// The factory keeps ownership; the pointer is good only while the factory lives.
DataManager* HmmEngineFactory::GetDataManager() { return &impl_->data_manager; }

SettingManager* HmmEngineFactory::GetSettingManager() { return &impl_->setting_manager; }

// True only when a version setting is enrolled and the stored and current versions are both known
// and differ. An unknown version on either side means no migration.
bool HmmEngineFactory::ShouldMigrateUserDictionary(const std::string& engine_id,
                                                   const std::string& user_id,
                                                   const std::string& data_id) {
  {
    // Only the presence of the setting matters here; its text is not read.
    const refcount::reffed_ptr<SettingHolder> setting(
        impl_->setting_manager.RefAndGetSetting(engine_id, user_id, proto::VERSION_SETTING));
    if (!setting) return false;
  }
  std::string stored;
  {
    const DataModelHandle model(impl_->data_manager.RefAndGetDataModel(data_id));
    const auto* dictionary = model ? dynamic_cast<const UserDictionary*>(model->get()) : nullptr;
    if (dictionary != nullptr) stored = dictionary->GetVersion();
  }
  // Empty covers three cases: no model under this id, a model that is not a user dictionary, and a
  // dictionary that reports no version.
  if (stored.empty()) return false;
  const std::string current = MutableDictionaryAccessor::GetDefaultAccessorVersion(
      engine_id, user_id, &impl_->setting_manager);
  return !current.empty() && current != stored;
}

// Does not ask whether migration is due; that is up to the caller. Entries go from the dictionary
// named by data_id into one opened under the current default version, keeping their counts and
// modification times.
bool HmmEngineFactory::MigrateUserDictionary(const std::string& engine_id,
                                             const std::string& user_id,
                                             const std::string& data_id,
                                             StoragePersisterInterface* sink) {
  MutableDictionaryAccessor source(engine_id, user_id, data_id, &impl_->data_manager,
                                   &impl_->setting_manager);
  MutableDictionaryAccessor destination(
      engine_id, user_id, &impl_->data_manager, &impl_->setting_manager,
      MutableDictionaryAccessor::GetDefaultAccessorVersion(engine_id, user_id,
                                                           &impl_->setting_manager));
  std::vector<MutableDictionaryEntry> entries;
  entries.reserve(source.GetDictionarySize());
  if (!source.Export(MutableDictionaryAccessorInterface::kOnlyUnexpanded, &entries)) {
    LX_LOG(ERROR) << "Failed to export entries from source dictionary.";
    return false;
  }
  // A partial copy persisted over the user's dictionary would lose the words it missed.
  for (const MutableDictionaryEntry& entry : entries) {
    if (!destination.InsertOrUpdate(entry.source_tokens, entry.language_ids, entry.value,
                                    entry.count, entry.modified, true)) {
      LX_LOG(ERROR) << "Failed to insert an entry of " << data_id
                    << " into the migrated dictionary; nothing is written.";
      return false;
    }
  }
  // The sink is touched only here, after every entry went in, so an earlier failure leaves it as
  // it was. The result is that of the persisting itself.
  return destination.Persist(sink);
}

}  // namespace z18a_vuvir::engine::hmm
