// The input engine's registry of loadable data: every dictionary, language model, token
// dictionary and expander an engine reads is enrolled here under a data id, with a
// DataInfo saying what it is and where its bytes are (a file, a descriptor range, memory).
// Components ask for a data id's model; the manager creates it once through the registered
// creator the info names, caches it, and hands out counted holders on it. Re-enrolling or
// withdrawing an id tags its holder 1 (obsolete), so that its users reload.
//
// Data schemes come with language packages, so their paths are confined: the manager's
// owner registers the directories that hold packages (RegisterDataRoot), and a scheme
// entry whose normalised path does not lie inside one of them is refused. Blobs named by
// symbol are looked up among the running program's own symbols only; a scheme that names
// a library to open fails those entries instead.
//
// Thread safety: all operations may be called from any thread. One reader/writer mutex
// guards the maps; models are created while it is held exclusively, so a model creator
// reaches the manager again only through the Delegate's unlocked operations.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DATA_MANAGER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DATA_MANAGER_H_

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/node_hash_map.h"
#include "absl/status/statusor.h"
#include "base/registry.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_info.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/hmm/internal/storage/generic_data_model_creator.h"
#include "i18n/input/engine/hmm/internal/storage/install_data_params.pb.h"
#include "i18n/input/engine/lib/mmap.h"

namespace z18a_vuvir::engine::hmm {

// A map over memory that its owner keeps alive (data linked into the program, a caller's
// buffer); destruction frees nothing.
class PointerWrapperMMap : public MMap {
 public:
  PointerWrapperMMap(const void* base, uint64_t size, AccessAttribute access = kReadOnly)
      : access_(access), base_(static_cast<const uint8_t*>(base)), size_(size) {}

  AccessAttribute GetAccessAttribute() const override { return access_; }
  const uint8_t* GetBasePointer() const override { return base_; }
  uint64_t GetSize() const override { return size_; }

 private:
  AccessAttribute access_;
  const uint8_t* base_;
  uint64_t size_;
};

// Installs data into a storage named by the request. None is registered in this system.
class DataInstallerInterface {
 public:
  virtual ~DataInstallerInterface() = default;
  virtual bool Install(const proto::InstallDataParams& params) = 0;
};
using DataInstallerInterfaceRegisterer = lexora::Registry<DataInstallerInterface>;

class DataManagerInterface {
 public:
  virtual ~DataManagerInterface() = default;

  // Validates and stores the info; a descriptor is duplicated (the caller keeps its own).
  virtual bool EnrollData(const std::string& data_id, const DataInfo& info) = 0;
  // Enrols every entry of a serialised DataScheme; true when all were enrolled.
  virtual bool EnrollDataScheme(const std::string& serialized_scheme) = 0;
  virtual bool InstallDataInStorage(const std::string& serialized_params) = 0;
  // True when the id has an entry, valid or not.
  virtual bool IsDataEnrolled(const std::string& data_id) const = 0;
  virtual bool WithdrawData(const std::string& data_id) = 0;
  virtual bool WithdrawDataScheme(const std::string& serialized_scheme) = 0;
  // A copy of the id's entry when it is valid.
  virtual std::optional<DataInfo> GetDataInfo(const std::string& data_id) const = 0;
  // The id's shared model with one reference added for the caller (released by DecRef),
  // created on first request; null when the id is not enrolled or no model can be made.
  virtual DataModelHolder* RefAndGetDataModel(const std::string& data_id) = 0;
};

class DataManager : public DataManagerInterface, public DataModelCreatorInterface::Delegate {
 public:
  DataManager() = default;
  DataManager(const DataManager&) = delete;
  DataManager& operator=(const DataManager&) = delete;
  // Drops the manager's reference on every cached model and closes the descriptors it
  // duplicated; models still held elsewhere live on.
  ~DataManager() override;

  // Adds a directory (absolute) inside which the paths of enrolled schemes may lie. False
  // for a relative or empty path.
  bool RegisterDataRoot(const std::string& directory);

  bool EnrollData(const std::string& data_id, const DataInfo& info) override;
  bool EnrollDataScheme(const std::string& serialized_scheme) override;
  // Always fails in this system: no installer is registered.
  bool InstallDataInStorage(const std::string& serialized_params) override;
  bool IsDataEnrolled(const std::string& data_id) const override;
  bool WithdrawData(const std::string& data_id) override;
  bool WithdrawDataScheme(const std::string& serialized_scheme) override;
  std::optional<DataInfo> GetDataInfo(const std::string& data_id) const override;
  DataModelHolder* RefAndGetDataModel(const std::string& data_id) override;
  // The same, or why there is no model: NOT_FOUND when the id names no enrolled data,
  // else the creator's cause (the file and the reader's status).
  absl::StatusOr<DataModelHolder*> RefAndLoadDataModel(const std::string& data_id);

  // Delegate: the same without the lock (and, for enrolment, without validation), for a
  // model creator running under RefAndGetDataModel.
  DataModelHolder* RefAndGetDataModelUnlocked(const std::string& data_id) override;
  bool EnrollDataUnlocked(const std::string& data_id, const DataInfo& info) override;

 private:
  // The entry of a scheme item, or why it cannot be enrolled.
  absl::StatusOr<DataInfo> DataInfoOfSchemeEntry(const proto::DataScheme& scheme,
                                                 const proto::DataInfo& entry) const;
  // The normalised path when it lies inside a registered root.
  absl::StatusOr<std::string> ConfinedPath(const std::string& path) const;
  // REQUIRES: the lock is held exclusively.
  absl::StatusOr<DataModelHolder*> RefAndLoadDataModelUnlocked(const std::string& data_id);
  // REQUIRES: the lock is held (shared or exclusive).
  const DataInfo* GetValidDataInfo(const std::string& data_id) const;
  // Tags the id's cached model obsolete and drops the manager's reference on it.
  // REQUIRES: the lock is held exclusively.
  void UnrefCreatedData(const std::string& data_id);
  void CloseFileDescriptors();

  mutable std::shared_mutex mutex_;
  absl::node_hash_map<std::string, DataInfo> data_infos_;
  // Null once the model was made obsolete.
  absl::flat_hash_map<std::string, DataModelHolder*> created_models_;
  std::vector<std::string> data_roots_;  // normalised, without a trailing slash
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_DATA_MANAGER_H_
