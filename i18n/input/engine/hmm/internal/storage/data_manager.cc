/*
 * Keeps two maps keyed by data id, one of enrolled entries and one of models built from them, and
 * keeps them in step: replacing or withdrawing an entry also retires its model. Schemes are
 * parsed, each item is turned into an entry, and the entries then take the same route as directly
 * enrolled ones. A model is built on the first request for its id and handed out from the cache
 * afterwards. Public methods take the mutex and pass to Unlocked variants, because the mutex is
 * not recursive and a creator calls back in while it is held.
 */
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr int kSupportedFormatVersion = 2;
constexpr char kGenericDataModelCreator[] = "GenericDataModelCreator";
constexpr char kUnparsableScheme[] = "Unable to parse data scheme.";

// Works on the text of the path alone: "/d/./x/../p/" becomes "/d/p/" and then "/d/p". The size
// test keeps "/" from being stripped to an empty string. Roots and candidate paths both go through
// here, so they can be compared as strings.
std::string NormalisedPath(const std::string& path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace

// Cached slots can be null after a model was retired, hence the check. The map owns one reference
// for each non-null slot, and that is the one given back here.
DataManager::~DataManager() {
  std::unique_lock lock(mutex_);
  for (auto& [id, holder] : created_models_) {
    if (holder != nullptr) holder->DecRef();
  }
  created_models_.clear();
  CloseFileDescriptors();
}

bool DataManager::RegisterDataRoot(const std::string& directory) {
  if (directory.empty() || directory.front() != '/') return false;
  std::unique_lock lock(mutex_);
  data_roots_.push_back(NormalisedPath(directory));
  return true;
}

bool DataManager::EnrollData(const std::string& data_id, const DataInfo& info) {
  LX_VLOG(1) << "Enroll data with data id: " << data_id << "\n" << info.DebugString();
  if (!info.IsValid()) return false;
  std::unique_lock lock(mutex_);
  return EnrollDataUnlocked(data_id, info);
}

// Expects the exclusive lock. All that can fail comes before the map is touched, so a failed dup
// leaves the earlier entry, its descriptor and its cached model as they were.
bool DataManager::EnrollDataUnlocked(const std::string& data_id, const DataInfo& info) {
  DataInfo stored = info;
  if (info.fd >= 0) {
    // Only the location changes: the kind, class, creator and load option stay those given.
    stored.fd = dup(info.fd);
    if (stored.fd < 0) {
      LX_LOG(ERROR) << "Dup fd failed.";
      return false;
    }
    stored.file_type = DataInfo::MMAP_FILE;
    stored.data_path.clear();
    stored.memory_chunk = MemoryChunk();
  }
  DataInfo& entry = data_infos_[data_id];
  // For a new id the map has just made a default entry, so this relies on a default DataInfo
  // having a negative fd. For a known id it is the manager's own earlier duplicate, which must be
  // saved before the assignment overwrites it.
  const int32_t old_fd = entry.fd;
  entry = std::move(stored);
  if (old_fd >= 0) close(old_fd);
  // Without this, later requests would still get the model built from the replaced entry.
  UnrefCreatedData(data_id);
  return true;
}

// Takes the shared lock itself, so it must not be called with the mutex held. The scheme code
// calls it before EnrollData takes the lock exclusively.
absl::StatusOr<std::string> DataManager::ConfinedPath(const std::string& path) const {
  const std::string normal = NormalisedPath(path);
  {
    std::shared_lock lock(mutex_);
    for (const std::string& root : data_roots_) {
      // The added slash makes the match end at a directory boundary: root "/d/p" gives "/d/p/",
      // which "/d/p/a.bin" starts with and "/d/p-sibling/a.bin" does not. Root "/" already ends in
      // a slash, and "//" would match no normalised path. The size test refuses the root directory
      // itself.
      const std::string prefix = root == "/" ? root : root + "/";
      if (normal.size() > prefix.size() && normal.compare(0, prefix.size(), prefix) == 0) {
        return normal;
      }
    }
  }
  return absl::PermissionDeniedError(
      absl::StrCat("Data path outside every registered data root: ", normal));
}

absl::StatusOr<DataInfo> DataManager::DataInfoOfSchemeEntry(const proto::DataScheme& scheme,
                                                            const proto::DataInfo& entry) const {
  const std::string& path = entry.data_path();
  DataInfo info;
  switch (entry.location_type()) {
    case proto::ABSOLUTE_PATH_LOCATION:
    case proto::RELATIVE_PATH_LOCATION: {
      // The scheme supplies its own data directory, so the joined path is checked as a whole, just
      // like an absolute one. Doubled slashes do no harm: "/d/p/" with "a.bin" joins to
      // "/d/p//a.bin" and normalises to "/d/p/a.bin".
      const std::string joined = entry.location_type() == proto::ABSOLUTE_PATH_LOCATION
                                     ? path
                                     : absl::StrCat(scheme.data_directory(), "/", path);
      absl::StatusOr<std::string> confined = ConfinedPath(joined);
      if (!confined.ok()) return confined.status();
      // Stores the normalised path that was checked, not the joined text.
      info = DataInfo(entry.data_type(), *confined);
      break;
    }
    case proto::SYMBOL_NAME_LOCATION: {
      const std::string& library = scheme.bundle_library_file();
      const std::string missing =
          absl::StrCat("Unable to load build-in data at: ", path, " with bundle library file: '",
                       library, "'.");
      // A scheme is package data: it never chooses code to load, so a named library is
      // not opened and its symbols are not found.
      if (!library.empty()) return absl::NotFoundError(missing);
      dlerror();
      const void* start = dlsym(RTLD_DEFAULT, absl::StrCat("_binary_", path, "_start").c_str());
      const void* end = dlsym(RTLD_DEFAULT, absl::StrCat("_binary_", path, "_end").c_str());
      // Both symbols are needed because the size is their distance. Equal addresses pass and give
      // a chunk of size 0; an end below the start would wrap to a huge unsigned size.
      if (start == nullptr || end == nullptr || end < start) return absl::NotFoundError(missing);
      const uint64_t size =
          static_cast<uint64_t>(static_cast<const uint8_t*>(end) - static_cast<const uint8_t*>(start));
      info = DataInfo(entry.data_type(), MemoryChunk(new PointerWrapperMMap(start, size)));
      break;
    }
    default:
      return absl::InvalidArgumentError(absl::StrCat(
          "Unsupported data location type: ", static_cast<int>(entry.location_type())));
  }
  // Set after the switch, because each case assigns a whole new DataInfo and would wipe fields
  // filled in earlier.
  info.type_name = entry.type_name();
  if (entry.has_load_option()) info.load_option = entry.load_option().SerializeAsString();
  if (entry.has_creator_type_name()) info.creator_type_name = entry.creator_type_name();
  return info;
}

// A parse or version failure enrols nothing, but a bad item is logged and skipped while the others
// are still enrolled. A false result can therefore leave part of the scheme in place. The lock is
// taken per entry, so other threads may see a scheme half enrolled.
bool DataManager::EnrollDataScheme(const std::string& serialized_scheme) {
  proto::DataScheme scheme;
  if (!scheme.ParseFromString(serialized_scheme)) {
    LX_LOG(ERROR) << kUnparsableScheme;
    return false;
  }
  // A scheme that states no version is accepted; only a stated version other than 2 is refused.
  if (scheme.has_format_version() && scheme.format_version() != kSupportedFormatVersion) {
    LX_LOG(ERROR) << "The format version of the model(" << scheme.format_version()
                  << ") is incompatible with the hmm engine(" << kSupportedFormatVersion << ").";
    return false;
  }
  bool all_enrolled = true;
  for (const proto::DataInfo& entry : scheme.data_info()) {
    absl::StatusOr<DataInfo> info = DataInfoOfSchemeEntry(scheme, entry);
    if (!info.ok()) {
      LX_LOG(ERROR) << info.status().message();
      all_enrolled = false;
      continue;
    }
    if (!EnrollData(entry.data_id(), *info)) all_enrolled = false;
  }
  return all_enrolled;
}

// Install runs with the mutex held exclusively, so an installer that called one of the manager's
// locking methods would deadlock.
bool DataManager::InstallDataInStorage(const std::string& serialized_params) {
  std::unique_lock lock(mutex_);
  proto::InstallDataParams params;
  if (!params.ParseFromString(serialized_params)) {
    LX_LOG(ERROR) << "Unable to parse data params to install.";
    return false;
  }
  if (!params.has_installer_type()) {
    LX_LOG(ERROR) << "Data installer type is required.";
    return false;
  }
  std::unique_ptr<DataInstallerInterface> installer =
      DataInstallerInterfaceRegisterer::Global().Create(params.installer_type());
  if (installer == nullptr) {
    LX_LOG(ERROR) << "The installer type name " << params.installer_type() << " is incorrect.";
    return false;
  }
  if (installer->Install(params)) return true;
  LX_LOG(ERROR) << "Unable to install the data.";
  return false;
}

bool DataManager::IsDataEnrolled(const std::string& data_id) const {
  std::shared_lock lock(mutex_);
  return data_infos_.contains(data_id);
}

bool DataManager::WithdrawData(const std::string& data_id) {
  std::unique_lock lock(mutex_);
  auto it = data_infos_.find(data_id);
  if (it == data_infos_.end()) {
    LX_LOG(ERROR) << "Failed to find the data id: " << data_id;
    return false;
  }
  UnrefCreatedData(data_id);
  if (it->second.fd >= 0) close(it->second.fd);
  data_infos_.erase(it);
  return true;
}

bool DataManager::WithdrawDataScheme(const std::string& serialized_scheme) {
  proto::DataScheme scheme;
  if (!scheme.ParseFromString(serialized_scheme)) {
    LX_LOG(ERROR) << kUnparsableScheme;
    return false;
  }
  bool all_withdrawn = true;
  for (const proto::DataInfo& entry : scheme.data_info()) {
    // WithdrawData stands on the left so that it runs for every entry; with the operands swapped,
    // the first failure would short-circuit the rest.
    all_withdrawn = WithdrawData(entry.data_id()) && all_withdrawn;
  }
  return all_withdrawn;
}

std::optional<DataInfo> DataManager::GetDataInfo(const std::string& data_id) const {
  std::shared_lock lock(mutex_);
  const DataInfo* info = GetValidDataInfo(data_id);
  if (info == nullptr) return std::nullopt;
  return *info;
}

DataModelHolder* DataManager::RefAndGetDataModel(const std::string& data_id) {
  std::unique_lock lock(mutex_);
  return RefAndGetDataModelUnlocked(data_id);
}

DataModelHolder* DataManager::RefAndGetDataModelUnlocked(const std::string& data_id) {
  absl::StatusOr<DataModelHolder*> holder = RefAndLoadDataModelUnlocked(data_id);
  return holder.ok() ? *holder : nullptr;
}

absl::StatusOr<DataModelHolder*> DataManager::RefAndLoadDataModel(const std::string& data_id) {
  std::unique_lock lock(mutex_);
  return RefAndLoadDataModelUnlocked(data_id);
}

// Serves the cached model if there is one, else builds it from the enrolled entry. Failures return
// before the cache is written, so the next request tries again.
absl::StatusOr<DataModelHolder*> DataManager::RefAndLoadDataModelUnlocked(
    const std::string& data_id) {
  auto cached = created_models_.find(data_id);
  if (cached != created_models_.end() && cached->second != nullptr) {
    cached->second->IncRef();
    return cached->second;
  }
  const DataInfo* info = GetValidDataInfo(data_id);
  if (info == nullptr || info->data_type == proto::UNKNOWN_DATA_TYPE) {
    return absl::NotFoundError(absl::StrCat("No data is enrolled under the id ", data_id, "."));
  }
  // The two arms have different types, so the result is a temporary string whose life this
  // reference extends. It is a copy, not a view into the map entry.
  const std::string& creator_name =
      info->creator_type_name.empty() ? kGenericDataModelCreator : info->creator_type_name;
  std::unique_ptr<DataModelCreatorInterface> creator =
      DataModelCreatorInterfaceRegisterer::Global().Create(
          creator_name, static_cast<DataModelCreatorInterface::Delegate*>(this));
  if (creator == nullptr) {
    return absl::NotFoundError(
        absl::StrCat("No data model creator named ", creator_name, " for ", data_id, "."));
  }
  // The creator may enrol through the delegate, which can rehash the map: work on a copy.
  const DataInfo entry = *info;
  absl::StatusOr<std::unique_ptr<DataModelInterface>> model = creator->Load(data_id, &entry);
  if (!model.ok()) {
    return absl::Status(model.status().code(), absl::StrCat("Unable to load the data ", data_id,
                                                            ": ", model.status().message()));
  }
  DataModelHolder* holder = DataModelHolder::Create(*std::move(model));
  // The reference that Create starts with belongs to the cache, and the IncRef below adds the
  // caller's. After a first request the count is 2.
  created_models_[data_id] = holder;
  holder->IncRef();
  return holder;
}

// Checks validity on lookup as well, since EnrollDataUnlocked stores entries without validating
// them. The pointer leads into the map, so use it only under the lock and before the entry can
// change.
const DataInfo* DataManager::GetValidDataInfo(const std::string& data_id) const {
  auto it = data_infos_.find(data_id);
  if (it == data_infos_.end() || !it->second.IsValid()) return nullptr;
  return &it->second;
}

void DataManager::UnrefCreatedData(const std::string& data_id) {
  auto it = created_models_.find(data_id);
  if (it == created_models_.end() || it->second == nullptr) return;
  // The tag is set before DecRef, which may drop the last reference and with it the holder.
  it->second->set_tag(1);
  it->second->DecRef();
  it->second = nullptr;
}

void DataManager::CloseFileDescriptors() {
  for (auto& [id, info] : data_infos_) {
    if (info.fd >= 0) close(info.fd);
    info.fd = -1;
  }
}

}  // namespace z18a_vuvir::engine::hmm
