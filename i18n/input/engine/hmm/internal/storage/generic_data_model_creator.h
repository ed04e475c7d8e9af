// Model creators: what the data manager asks to make the model of an enrolled data id.
//
// GenericDataModelCreator, the only creator, picks the class from the data type (through
// the process-wide type-id map), from an explicit type name, or from the type-name header
// at the start of the data, obtains the bytes (a read-only map of a file or of a
// descriptor range, or an in-memory chunk) only once a class name is known, and creates
// and loads the model through the data-model registry. It is registered as
// "GenericDataModelCreator".
//
// Thread safety: creation runs under the data manager's lock; the type-id map is built
// once, on first construction, and only read afterwards.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_GENERIC_DATA_MODEL_CREATOR_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_GENERIC_DATA_MODEL_CREATOR_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "base/registry.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_info.h"
#include "i18n/input/engine/hmm/internal/storage/data_model_interface.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm {

class DataModelCreatorInterface {
 public:
  // What a creator may ask of the data manager that is creating a model (its lock held).
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual DataModelHolder* RefAndGetDataModelUnlocked(const std::string& data_id) = 0;
    virtual bool EnrollDataUnlocked(const std::string& data_id, const DataInfo& info) = 0;
  };

  virtual ~DataModelCreatorInterface() = default;
  // A new model owned by the caller, or null.
  virtual DataModelInterface* Create(const std::string& data_id, const DataInfo* info) = 0;
  // The same, or why there is none. By default a null model is a failure without a cause.
  virtual absl::StatusOr<std::unique_ptr<DataModelInterface>> Load(const std::string& data_id,
                                                                   const DataInfo* info);
};

using DataModelCreatorInterfaceRegisterer =
    lexora::Registry<DataModelCreatorInterface, DataModelCreatorInterface::Delegate*>;

class GenericDataModelCreator : public DataModelCreatorInterface {
 public:
  // Produces the data's bytes when asked; an empty chunk when they cannot be had.
  using ChunkProvider = std::function<MemoryChunk()>;

  // The delegate is kept and not used. Builds the type-id map on first construction.
  explicit GenericDataModelCreator(Delegate* delegate);

  // The data id is not used.
  DataModelInterface* Create(const std::string& data_id, const DataInfo* info) override;
  // A failure names the file (when the bytes come from one) and the reader's cause.
  absl::StatusOr<std::unique_ptr<DataModelInterface>> Load(const std::string& data_id,
                                                           const DataInfo* info) override;

  // The model type name of each data type that has a fixed one (37 entries).
  static const absl::flat_hash_map<int, std::string>& TypeIdNameMap();

 private:
  static absl::StatusOr<std::unique_ptr<DataModelInterface>> CreateModel(
      proto::DataType data_type, const std::string& type_name, const ChunkProvider& provider,
      const std::string& load_option);
  // A model of a self-describing data type (read from its header), or none with the
  // resolved class name (the type name of SPECIFIED_TYPE_NAME, else the map's entry).
  static absl::StatusOr<std::unique_ptr<DataModelInterface>>
  CreateModelFromChunkWithNameOrResolveType(proto::DataType data_type,
                                            const std::string& type_name,
                                            const ChunkProvider& provider,
                                            const std::string& load_option,
                                            std::optional<std::string>* resolved_name);
  // This system has no direct file reading: always an empty chunk.
  static MemoryChunk CreateMemoryChunkFromFile(const std::string& path);

  [[maybe_unused]] Delegate* delegate_;  // not owned
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_GENERIC_DATA_MODEL_CREATOR_H_
