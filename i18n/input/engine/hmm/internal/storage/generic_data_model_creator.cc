#include "i18n/input/engine/hmm/internal/storage/generic_data_model_creator.h"

#include <memory>

#include "i18n/input/engine/formats/scheme_tables.h"
#include "i18n/input/engine/hmm/internal/storage/model_creation.h"
#include "i18n/input/engine/hmm/internal/storage/registerer_model_factory.h"
#include "i18n/input/engine/lib/storage_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

bool IsSelfDescribingDataType(proto::DataType type) {
  return type == proto::TOKEN_DICTIONARY_DATA || type == proto::TOKEN_EXPANDER_DICTIONARY_DATA ||
         type == proto::AUTOMATIC_DATA_TYPE || type == proto::POLYPHONE_DICTIONARY_DATA;
}

}  // namespace

GenericDataModelCreator::GenericDataModelCreator(Delegate* delegate) : delegate_(delegate) {
  TypeIdNameMap();
}

const absl::flat_hash_map<int, std::string>& GenericDataModelCreator::TypeIdNameMap() {
  static const auto* map = [] {
    auto* names = new absl::flat_hash_map<int, std::string>;
    for (int type = 0; type < proto::DataType_ARRAYSIZE; ++type) {
      const ModelTypeName name = ModelTypeNameOfDataType(type);
      if (name.source == ModelTypeNameSource::kFixed) names->emplace(type, name.name);
    }
    return names;
  }();
  return *map;
}

DataModelInterface* GenericDataModelCreator::Create(const std::string& /*data_id*/,
                                                    const DataInfo* info) {
  if (info == nullptr) return nullptr;
  if (!info->data_path.empty()) {
    DataModelInterface* model = nullptr;
    const std::string& path = info->data_path;
    if (info->file_type == DataInfo::MMAP_FILE) {
      model = CreateModel(
          info->data_type, info->type_name,
          [&path] { return storage_utils::CreateMemoryChunkFromFileNameByMMap(path); },
          info->load_option);
    }
    if ((info->file_type != DataInfo::MMAP_FILE && info->file_type != DataInfo::NON_MMAP_FILE) ||
        model != nullptr) {
      return model;
    }
    std::optional<std::string> name;
    model = CreateModelFromChunkWithNameOrResolveType(
        info->data_type, info->type_name, [&path] { return CreateMemoryChunkFromFile(path); },
        info->load_option, &name);
    if (model == nullptr && name.has_value()) {
      model = storage_utils::CreateModelFromFileByName(*name, path, info->load_option);
    }
    return model;
  }
  if (info->fd == -1) {
    const MemoryChunk& chunk = info->memory_chunk;
    return CreateModel(info->data_type, info->type_name, [&chunk] { return chunk; },
                       info->load_option);
  }
  return CreateModel(
      info->data_type, info->type_name,
      [info] {
        return storage_utils::CreateMemoryChunkFromFileFdByMMap(info->fd, info->offset,
                                                                info->length);
      },
      info->load_option);
}

DataModelInterface* GenericDataModelCreator::CreateModel(proto::DataType data_type,
                                                         const std::string& type_name,
                                                         const ChunkProvider& provider,
                                                         const std::string& load_option) {
  std::optional<std::string> name;
  DataModelInterface* model = CreateModelFromChunkWithNameOrResolveType(
      data_type, type_name, provider, load_option, &name);
  if (model != nullptr || !name.has_value()) return model;
  // A name without a class maps nothing.
  if (!storage_utils::DataModelFactory::IsValidTypeName(*name)) return nullptr;
  return storage_utils::CreateModelFromMemoryChunkByName(provider(), *name, load_option,
                                                         nullptr);
}

DataModelInterface* GenericDataModelCreator::CreateModelFromChunkWithNameOrResolveType(
    proto::DataType data_type, const std::string& type_name, const ChunkProvider& provider,
    const std::string& load_option, std::optional<std::string>* resolved_name) {
  resolved_name->reset();
  if (IsSelfDescribingDataType(data_type)) {
    return storage_utils::CreateModelWithNameHeader(provider(), load_option, nullptr);
  }
  if (data_type == proto::SPECIFIED_TYPE_NAME) {
    *resolved_name = type_name;
    return nullptr;
  }
  const auto& names = TypeIdNameMap();
  auto it = names.find(data_type);
  if (it != names.end()) *resolved_name = it->second;
  return nullptr;
}

MemoryChunk GenericDataModelCreator::CreateMemoryChunkFromFile(const std::string& /*path*/) {
  return MemoryChunk();
}

LX_REGISTER_FACTORY(DataModelCreatorInterfaceRegisterer, "GenericDataModelCreator",
                    [](DataModelCreatorInterface::Delegate* delegate)
                        -> std::unique_ptr<DataModelCreatorInterface> {
                      return std::make_unique<GenericDataModelCreator>(delegate);
                    })

}  // namespace z18a_vuvir::engine::hmm
