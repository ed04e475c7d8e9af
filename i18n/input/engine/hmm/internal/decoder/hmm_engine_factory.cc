#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_factory.h"

#include <vector>

#include "base/logging.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/user_dictionary.h"

namespace z18a_vuvir::engine::hmm {

HmmEngineFactory::HmmEngineFactory() : impl_(std::make_unique<Impl>()) {}

HmmEngineFactory::~HmmEngineFactory() = default;

std::unique_ptr<HmmEngine> HmmEngineFactory::CreateEngine(const std::string& engine_id,
                                                          const std::string& user_id) {
  auto engine = std::make_unique<HmmEngine>(engine_id, user_id, &impl_->data_manager,
                                            &impl_->setting_manager);
  engine->Initialize();
  return engine;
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

DataManager* HmmEngineFactory::GetDataManager() { return &impl_->data_manager; }

SettingManager* HmmEngineFactory::GetSettingManager() { return &impl_->setting_manager; }

bool HmmEngineFactory::ShouldMigrateUserDictionary(const std::string& engine_id,
                                                   const std::string& user_id,
                                                   const std::string& data_id) {
  {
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
  if (stored.empty()) return false;
  const std::string current = MutableDictionaryAccessor::GetDefaultAccessorVersion(
      engine_id, user_id, &impl_->setting_manager);
  return !current.empty() && current != stored;
}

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
  return destination.Persist(sink);
}

}  // namespace z18a_vuvir::engine::hmm
