/*
 * Turns a data description into a loaded model and, on failure, a status that says why. Load picks
 * the byte source in a fixed order: a file path first, then the in-memory chunk when there is no
 * descriptor, then a mapped range of the descriptor. CreateModel does the shared work for mapped
 * and in-memory bytes: it resolves a class name or reads the name from the data, then hands over
 * the bytes. For files, a failed mapping is remembered while a load by path is tried, so that the
 * more telling cause can be returned.
 */
#include "i18n/input/engine/hmm/internal/storage/generic_data_model_creator.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "absl/strings/str_cat.h"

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

// Relies on Create, while GenericDataModelCreator does the reverse and has Create call Load. A
// subclass whose Create calls Load must therefore override Load too, or the two would call each
// other without end.
absl::StatusOr<std::unique_ptr<DataModelInterface>> DataModelCreatorInterface::Load(
    const std::string& data_id, const DataInfo* info) {
  std::unique_ptr<DataModelInterface> model(Create(data_id, info));
  if (model == nullptr) return absl::InternalError("The data model creator made no model.");
  return model;
}

GenericDataModelCreator::GenericDataModelCreator(Delegate* delegate) : delegate_(delegate) {
  TypeIdNameMap();
}

const absl::flat_hash_map<int, std::string>& GenericDataModelCreator::TypeIdNameMap() {
  // The map is allocated once under the language's guarantee for local statics and never deleted,
  // so references to it stay valid even during program exit.
  static const auto* map = [] {
    auto* names = new absl::flat_hash_map<int, std::string>;
    for (int type = 0; type < proto::DataType_ARRAYSIZE; ++type) {
      const ModelTypeName name = ModelTypeNameOfDataType(type);
      // Types without a fixed name stay out of the map, so a later lookup misses and ends in the
      // "No model class" error, unless another rule handles them.
      if (name.source == ModelTypeNameSource::kFixed) names->emplace(type, name.name);
    }
    return names;
  }();
  return *map;
}

DataModelInterface* GenericDataModelCreator::Create(const std::string& data_id,
                                                    const DataInfo* info) {
  // The arrow reaches the unique_ptr inside the StatusOr, so release passes ownership to the
  // caller. The failure's cause is lost here; callers that need it use Load.
  absl::StatusOr<std::unique_ptr<DataModelInterface>> model = Load(data_id, info);
  return model.ok() ? model->release() : nullptr;
}

absl::StatusOr<std::unique_ptr<DataModelInterface>> GenericDataModelCreator::Load(
    const std::string& /*data_id*/, const DataInfo* info) {
  if (info == nullptr) return absl::InvalidArgumentError("No data info.");
  if (!info->data_path.empty()) {
    const std::string& path = info->data_path;
    // This initial status survives only for a file type that is neither of the two handled below;
    // the mapping branch overwrites it on each failure.
    absl::Status mapped = absl::InvalidArgumentError(
        absl::StrCat("The file ", path, " has a file type that cannot be read."));
    if (info->file_type == DataInfo::MMAP_FILE) {
      const MemoryChunk chunk = storage_utils::CreateMemoryChunkFromFileNameByMMap(path);
      if (chunk.GetConstBasePointer() == nullptr) {
        // With an error_code argument the existence check does not throw; its result only chooses
        // between the data-loss and not-found statuses.
        std::error_code error;
        mapped = std::filesystem::exists(path, error)
                     ? absl::DataLossError(absl::StrCat("The file ", path,
                                                        " cannot be mapped (or is empty)."))
                     : absl::NotFoundError(absl::StrCat("The file ", path, " does not exist."));
      } else {
        absl::StatusOr<std::unique_ptr<DataModelInterface>> model = CreateModel(
            info->data_type, info->type_name, [&chunk] { return chunk; }, info->load_option);
        if (model.ok()) return model;
        mapped = absl::Status(model.status().code(),
                              absl::StrCat(path, ": ", model.status().message()));
      }
    }
    // A mappable file whose mapping or model failed goes on to the load by path; any other unknown
    // file type stops here.
    if (info->file_type != DataInfo::MMAP_FILE && info->file_type != DataInfo::NON_MMAP_FILE) {
      return mapped;
    }
    std::optional<std::string> name;
    absl::StatusOr<std::unique_ptr<DataModelInterface>> model =
        CreateModelFromChunkWithNameOrResolveType(
            info->data_type, info->type_name, [&path] { return CreateMemoryChunkFromFile(path); },
            info->load_option, &name);
    // No name means that the type describes itself or has no known class, so a load by name is
    // impossible. For a mapped file the earlier mapping error is returned, since this attempt saw
    // only an empty chunk.
    if (model.ok() || !name.has_value()) {
      return info->file_type == DataInfo::MMAP_FILE && !model.ok() ? mapped : std::move(model);
    }
    model = storage_utils::LoadModelFromFileByName(*name, path, info->load_option);
    if (model.ok()) return model;
    // Only these two codes count as "cannot read by path". Any other code, for example NotFound,
    // is returned below with the path in front, even if mapping failed first.
    if (absl::IsUnimplemented(model.status()) || absl::IsFailedPrecondition(model.status())) {
      storage_utils::LogFileLoadUnsupported(*name, path);
      // The model cannot read a file without mapping it: the mapping's cause is the one
      // that tells.
      if (info->file_type == DataInfo::MMAP_FILE) return mapped;
    }
    return absl::Status(model.status().code(), absl::StrCat(path, ": ", model.status().message()));
  }
  // A descriptor of -1 selects the in-memory chunk; any other value is mapped from offset for
  // length bytes.
  if (info->fd == -1) {
    const MemoryChunk& chunk = info->memory_chunk;
    absl::StatusOr<std::unique_ptr<DataModelInterface>> model = CreateModel(
        info->data_type, info->type_name, [&chunk] { return chunk; }, info->load_option);
    if (model.ok() || info->source_name.empty()) return model;
    return absl::Status(model.status().code(),
                        absl::StrCat(info->source_name, ": ", model.status().message()));
  }
  return CreateModel(
      info->data_type, info->type_name,
      [info] {
        return storage_utils::CreateMemoryChunkFromFileFdByMMap(info->fd, info->offset,
                                                                info->length);
      },
      info->load_option);
}

absl::StatusOr<std::unique_ptr<DataModelInterface>> GenericDataModelCreator::CreateModel(
    proto::DataType data_type, const std::string& type_name, const ChunkProvider& provider,
    const std::string& load_option) {
  std::optional<std::string> name;
  absl::StatusOr<std::unique_ptr<DataModelInterface>> model =
      CreateModelFromChunkWithNameOrResolveType(data_type, type_name, provider, load_option,
                                                &name);
  // A set name is the signal to go on, although the status is an error. The provider runs at most
  // once per call: either inside the self-describing branch, which leaves the name unset, or on
  // the next line.
  if (model.ok() || !name.has_value()) return model;
  return storage_utils::LoadModelFromMemoryChunkByName(provider(), *name, load_option, nullptr);
}

absl::StatusOr<std::unique_ptr<DataModelInterface>>
GenericDataModelCreator::CreateModelFromChunkWithNameOrResolveType(
    proto::DataType data_type, const std::string& type_name, const ChunkProvider& provider,
    const std::string& load_option, std::optional<std::string>* resolved_name) {
  resolved_name->reset();
  // Tested before the name lookup, so for these types type_name and any map entry are ignored.
  if (IsSelfDescribingDataType(data_type)) {
    return storage_utils::LoadModelWithNameHeader(provider(), load_option, nullptr);
  }
  if (data_type == proto::SPECIFIED_TYPE_NAME) {
    *resolved_name = type_name;
  } else if (auto it = TypeIdNameMap().find(data_type); it != TypeIdNameMap().end()) {
    *resolved_name = it->second;
  }
  // Also returned when a name was resolved, so callers must check resolved_name before they report
  // this error.
  return absl::InvalidArgumentError(
      absl::StrCat("No model class for data type ", static_cast<int>(data_type), "."));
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
