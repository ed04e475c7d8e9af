// Makes input engines and user-dictionary accessors over one data manager and one setting
// manager, which every engine and accessor it makes shares through plain pointers: the
// factory must outlive all of them. Language packages enrol their data scheme into the
// data manager and their setting scheme into the setting manager before engines are
// created for them.
//
// Thread safety: the managers guard themselves; engines and accessors are each used by
// one thread at a time.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_HMM_ENGINE_FACTORY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_HMM_ENGINE_FACTORY_H_

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

#include "i18n/input/engine/hmm/internal/decoder/hmm_engine.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_accessor.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {

class HmmEngineFactory {
 public:
  HmmEngineFactory();
  HmmEngineFactory(const HmmEngineFactory&) = delete;
  HmmEngineFactory& operator=(const HmmEngineFactory&) = delete;
  virtual ~HmmEngineFactory();

  // A new engine for the engine id and user, initialised from the enrolled settings.
  // Without a usable decoder setting it stays uninitialised (logged). With one, every
  // model it cannot decode without (the token dictionaries and the word dictionaries
  // other than user and optional ones that its settings name) must load: otherwise the
  // engine is refused with the data id, the file and the reader's cause. A model it can
  // do without (a user or optional dictionary, a language or prediction model) that
  // fails to load is a warning, and the engine goes on without it.
  virtual absl::StatusOr<std::unique_ptr<HmmEngine>> CreateEngine(const std::string& engine_id,
                                                                  const std::string& user_id);
  // An accessor over the user dictionary enrolled under the data id.
  virtual std::unique_ptr<MutableDictionaryAccessor> CreateDictionaryAccessor(
      const std::string& engine_id, const std::string& user_id, const std::string& data_id);
  // A stand-alone accessor with the empty setting version.
  virtual std::unique_ptr<MutableDictionaryAccessor> CreateDictionaryAccessor(
      const std::string& engine_id, const std::string& user_id);
  virtual DataManager* GetDataManager();
  virtual SettingManager* GetSettingManager();

  // Whether the user dictionary of the data id was written under another version than
  // the engine's and user's version setting names; false when either version is unknown.
  virtual bool ShouldMigrateUserDictionary(const std::string& engine_id,
                                           const std::string& user_id,
                                           const std::string& data_id);
  // Copies every entry of the data id's user dictionary into a new dictionary of the
  // current version and persists that into the sink. False, with nothing written, when
  // the export or any insert fails.
  virtual bool MigrateUserDictionary(const std::string& engine_id, const std::string& user_id,
                                     const std::string& data_id, StoragePersisterInterface* sink);

 private:
  absl::Status CheckModels(const std::string& engine_id, const std::string& user_id);

  struct Impl {
    DataManager data_manager;
    SettingManager setting_manager;
  };

  std::unique_ptr<Impl> impl_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_HMM_ENGINE_FACTORY_H_
