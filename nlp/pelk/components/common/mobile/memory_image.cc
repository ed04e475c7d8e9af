/*
 * Parses a memory image front to back with one bounds-checked cursor, then serves its blobs by
 * name. The work is layered: the general reader checks the signature, header and blob ranges, the
 * templated reader parses the index, and the data store turns a name into a view.
 * ScopedInMemoryModel puts such a store into a mutex-guarded registry and keeps the key in its own
 * context; GetBytesForInput follows that key back to the bytes. A model must therefore exist
 * before its inputs are looked up and stay alive while their views are used.
 */
#include "nlp/pelk/components/common/mobile/memory_image.h"

#include <cstring>
#include <map>
#include <memory>

#include "absl/strings/numbers.h"
#include "absl/synchronization/mutex.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"

namespace nlp_pelk::mobile {
namespace {

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of p
// matters. Reading through unsigned char keeps bytes of 0x80 and above from sign-extending, and
// widening before the shift keeps the top byte out of int's sign bit. Bytes 2C 01 00 00 give
// 0x012C = 300.
uint32_t LoadLittleEndianU32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

// The in-memory model registry: model key to data store, never destroyed.
struct ModelRegistry {
  // Guards the map, not the stores it points to: a lookup copies the raw pointer out and reads
  // through it after unlocking.
  absl::Mutex mutex;
  std::map<std::string, std::unique_ptr<InMemoryModelData>> models;
};

// Created on first use and left allocated at exit, so a ScopedInMemoryModel destroyed during
// static destruction still finds a live mutex and map.
ModelRegistry& GetModelRegistry() {
  static ModelRegistry* const registry = new ModelRegistry;
  return *registry;
}

constexpr int kMaxModelKeySuffix = 99;

}  // namespace

bool LowLevelMemReader::Read(void* destination, uint64_t n) {
  // Comparing counts instead of advancing a pointer first means that a huge n cannot overflow.
  if (remaining_ < n) {
    PELKM_LOG(WARNING) << "Not enough bytes: available " << remaining_ << " < required " << n;
    return false;
  }
  // The cursor may be null for an empty range, and memcpy must not be given a null pointer even
  // for zero bytes.
  if (n != 0) std::memcpy(destination, current_, n);
  current_ += n;
  remaining_ -= n;
  // Blob alignment is computed from this count, so it has to move in step with current_.
  consumed_ += n;
  return true;
}

bool LowLevelMemReader::SkipBytes(uint64_t n) {
  if (remaining_ < n) return false;
  current_ += n;
  remaining_ -= n;
  consumed_ += n;
  return true;
}

// When the payload is too short, view is untouched but the four length bytes are already consumed,
// so the call cannot simply be repeated.
bool LowLevelMemReader::ReadString(DataBlobView* view) {
  char size_bytes[4];
  if (!Read(size_bytes, sizeof(size_bytes))) {
    PELKM_LOG(ERROR) << "Unable to read string size";
    return false;
  }
  const uint64_t length = LoadLittleEndianU32(size_bytes);
  if (remaining_ < length) {
    PELKM_LOG(WARNING) << "Not enough bytes: " << remaining_ << " available < " << length
                       << " required ";
    return false;
  }
  view->data = current_;
  view->size = length;
  // Cannot fail: length was compared with remaining_ above.
  SkipBytes(length);
  return true;
}

bool LowLevelMemReader::ReadString(std::string* out) {
  DataBlobView view;
  if (!ReadString(&view)) return false;
  out->assign(view.data, view.size);
  return true;
}

GeneralMemoryImageReader::GeneralMemoryImageReader(const void* data, uint64_t size)
    : data_(static_cast<const char*>(data)), size_(size) {
  success_ = Read();
}

bool GeneralMemoryImageReader::Read() {
  // A null pointer with size 0 passes here and is turned down by the signature length check,
  // before it is dereferenced.
  if (data_ == nullptr && size_ != 0) return false;
  LowLevelMemReader reader(data_, size_);
  constexpr int kSize = MemoryImageConstants::kSignatureSize;
  if (reader.GetNumAvailableBytes() < kSize) {
    PELKM_LOG(ERROR) << "Not enough bytes to check signature";
    return false;
  }
  const std::string_view actual(reader.GetCurrent(), kSize);
  if (!reader.SkipBytes(kSize)) {
    PELKM_LOG(ERROR) << "Failed to advance past signature";
    return false;
  }
  // The explicit length leaves out the literal's terminating NUL, which is not part of an image.
  const std::string_view expected(MemoryImageConstants::kSignature, kSize);
  if (actual != expected) {
    PELKM_LOG(ERROR) << "Different signature: actual \"" << actual << "\" != expected \""
                     << expected << "\"";
    return false;
  }
  DataBlobView header_bytes;
  if (!reader.ReadString(&header_bytes)) {
    PELKM_LOG(ERROR) << "Unable to read header_proto_str";
    return false;
  }
  // ParseFromArray takes an int, so a u32 length above INT32_MAX is refused before the cast.
  if (header_bytes.size > INT32_MAX ||
      !header_.ParseFromArray(header_bytes.data, static_cast<int>(header_bytes.size))) {
    PELKM_LOG(ERROR) << "Unable to parse MemoryImageHeader";
    return false;
  }
  // The protobuf wire format does not depend on the host's byte order, so the header can be parsed
  // before this flag is known.
  if (!header_.little_endian()) {
    PELKM_LOG(ERROR) << "Memory image is " << "big" << " endian. "
                     << "Local system is different and we don't currently support "
                     << "conversion between the two.";
    return false;
  }
  // A zero alignment would divide by zero below; no writer produces one.
  if (header_.alignment() <= 0) {
    PELKM_LOG(ERROR) << "Invalid memory image alignment " << header_.alignment();
    return false;
  }
  // Kept as raw bytes at this level; the templated subclass knows the message type and parses
  // them.
  if (!reader.ReadString(&trimmed_proto_)) {
    PELKM_LOG(ERROR) << "Unable to read trimmed proto binary serialization";
    return false;
  }
  const auto alignment = static_cast<uint64_t>(header_.alignment());
  for (int i = 0; i < header_.blob_info_size(); ++i) {
    // Offsets count from the image's first byte, not from a memory address. With 45 bytes read and
    // alignment 16 the misalignment is 13, so 3 bytes are skipped and the blob starts at 48.
    const uint64_t misalignment = reader.GetNumReadBytes() % alignment;
    if (misalignment != 0 && !reader.SkipBytes(alignment - misalignment)) {
      PELKM_LOG(ERROR) << "Unable to align for blob #i" << i;
      return false;
    }
    const uint64_t num_bytes = header_.blob_info(i).num_bytes();
    if (reader.GetNumAvailableBytes() < num_bytes) {
      PELKM_LOG(ERROR) << "Not enough bytes for blob #i" << i;
      return false;
    }
    // A blob of zero bytes still gets a non-null pointer, which tells it apart from the empty view
    // returned on errors.
    blobs_.push_back(DataBlobView{reader.GetCurrent(), num_bytes});
    reader.SkipBytes(num_bytes);
  }
  return true;
}

// GetData passes on indices read from the image itself, so the range check covers package data as
// well as caller mistakes.
DataBlobView GeneralMemoryImageReader::data_blob_view(int i) const {
  if (i < 0 || i >= num_blobs()) {
    PELKM_LOG(ERROR) << "Blob index " << i << " outside range [0, " << num_blobs()
                     << "); will return empty data chunk";
    return DataBlobView();
  }
  return blobs_[i];
}

template <class T>
MemoryImageReader<T>::MemoryImageReader(const void* data, uint64_t size)
    : GeneralMemoryImageReader(data, size) {
  if (!success_status()) return;
  const DataBlobView view = trimmed_proto_view();
  if (view.size > INT32_MAX ||
      !trimmed_proto_message_.ParseFromArray(view.data, static_cast<int>(view.size))) {
    PELKM_LOG(INFO) << "Unable to parse the trimmed proto";
    // The layout was valid, but names cannot be resolved without an index, so the reader as a
    // whole becomes invalid.
    set_success(false);
  }
}

// The constructor template is defined in this .cc, so another index type used elsewhere needs its
// own instantiation here to link.
template class MemoryImageReader<memory_image::DataStoreProto>;

namespace memory_image {

DataStore::DataStore(std::string_view image)
    : MemoryImageReader<DataStoreProto>(image.data(), image.size()) {
  if (!success_status()) PELKM_LOG(ERROR) << "Unable to successfully initialize DataStore.";
}

DataBlobView DataStore::GetData(const std::string& name) const {
  if (!success_status()) {
    PELKM_LOG(ERROR) << "DataStore::GetData(" << name << ")" << " called on invalid "
                     << "DataStore; will return empty data chunk";
    return DataBlobView();
  }
  const auto& entries = trimmed_proto().entries();
  auto it = entries.find(name);
  if (it == entries.end()) {
    PELKM_LOG(ERROR) << "Unknown key: " << name << "; will return empty data chunk";
    return DataBlobView();
  }
  // An entry can hold inline bytes instead of a blob index; it is refused, because views are made
  // from blobs.
  if (it->second.data_case() != DataStoreEntryBytes::kBlobIndex) {
    PELKM_LOG(ERROR) << "DataStoreEntryBytes with no blob_index; "
                     << "will return empty data chunk.";
    return DataBlobView();
  }
  return data_blob_view(it->second.blob_index());
}

}  // namespace memory_image

bool InMemoryModelData::GetTaskSpec(TaskSpec* spec) const {
  const DataBlobView view = GetData(kTaskSpecDataStoreEntryName);
  if (view.data == nullptr) {
    PELKM_LOG(ERROR) << "Can't find data blob for TaskSpec, i.e., entry "
                     << kTaskSpecDataStoreEntryName;
    return false;
  }
  if (view.size > INT32_MAX || !spec->ParseFromArray(view.data, static_cast<int>(view.size))) {
    PELKM_LOG(ERROR) << "Error parsing TaskSpec";
    return false;
  }
  return true;
}

bool FillTaskContextFromSpec(TaskContext* context, const TaskSpec& spec) {
  if (context == nullptr) return false;
  for (const TaskInput& input : spec.input()) {
    // An input without parts gets no path, which GetBytesForInput later reports as a missing file
    // name.
    if (input.part_size() == 0) continue;
    if (input.part_size() > 1) {
      PELKM_LOG(ERROR) << "Unsupported: TaskInput " << input.name() << " has "
                       << input.part_size() << " > 1 files";
      return false;
    }
    context->SetInputPath(input.name(), input.part(0).file_name());
  }
  for (const TaskSpec::Parameter& parameter : spec.parameter()) {
    context->SetParameter(parameter.name(), parameter.value());
  }
  return true;
}

// The image is parsed and its specification checked before the registry is touched, so a refused
// image takes no key and parsing does not hold the mutex.
ScopedInMemoryModel::ScopedInMemoryModel(const std::string& name, std::string_view image) {
  auto data = std::make_unique<InMemoryModelData>(image);
  TaskSpec spec;
  if (!data->GetTaskSpec(&spec)) {
    PELKM_LOG(ERROR) << "Unable to get TaskSpec";
    return;
  }
  // Filled into a scratch context, so that a refused specification leaves this one empty.
  TaskContext filled;
  if (!FillTaskContextFromSpec(&filled, spec)) {
    PELKM_LOG(ERROR) << "Unable to fill TaskContext from spec";
    return;
  }
  std::string key;
  {
    ModelRegistry& registry = GetModelRegistry();
    // Search and insertion share one lock; if it were released in between, two models could pick
    // the same free key. With "m" and "m_1" taken, the next "m" becomes "m_2".
    absl::MutexLock lock(&registry.mutex);
    for (int suffix = 0; suffix <= kMaxModelKeySuffix; ++suffix) {
      std::string candidate = suffix == 0 ? name : name + "_" + std::to_string(suffix);
      if (registry.models.find(candidate) == registry.models.end()) {
        registry.models.emplace(candidate, std::move(data));
        key = std::move(candidate);
        break;
      }
    }
  }
  if (key.empty()) {
    PELKM_LOG(ERROR) << "Unable to register " << name;
    return;
  }
  PELKM_LOG(INFO) << "Registered model under key " << key;
  // The assignment replaces what this context holds, so the key has to be set after it.
  static_cast<TaskContext&>(*this) = std::move(filled);
  SetParameter(kModelKeyParameterName, key);
}

ScopedInMemoryModel::~ScopedInMemoryModel() {
  const std::string key = model_key();
  if (key.empty()) return;
  // Declared before the lock and so destroyed after it: the store is freed once the mutex has been
  // released.
  std::unique_ptr<InMemoryModelData> data;
  ModelRegistry& registry = GetModelRegistry();
  absl::MutexLock lock(&registry.mutex);
  auto it = registry.models.find(key);
  if (it == registry.models.end()) return;
  data = std::move(it->second);
  registry.models.erase(it);
}

std::string_view GetBytesForInput(TaskContext* context, const std::string& input_name) {
  if (context == nullptr) return {};
  const std::string file_name = context->GetInputPath(input_name);
  if (file_name.empty()) {
    PELKM_LOG(ERROR) << "No file name for TaskInput " << input_name;
    return {};
  }
  const std::string key = context->Get(ScopedInMemoryModel::kModelKeyParameterName, "");
  if (key.empty()) {
    PELKM_LOG(ERROR) << "No model key among TaskContext parameters";
    return {};
  }
  ModelRegistry& registry = GetModelRegistry();
  // The map holds pointers, so the store's address stays the same when other models are added or
  // removed after unlocking.
  const InMemoryModelData* data = nullptr;
  {
    absl::MutexLock lock(&registry.mutex);
    auto it = registry.models.find(key);
    if (it != registry.models.end()) data = it->second.get();
  }
  if (data == nullptr) {
    PELKM_LOG(ERROR) << "No model registered under key " << key
                     << "; most likely, this is an internal error";
    return {};
  }
  // The data store stays registered while its ScopedInMemoryModel (the caller's context)
  // lives, and it is read-only.
  return data->GetBytesForInputFile(file_name).ToStringView();
}

// A final line feed closes the last line and does not start another: "x\n" yields "x", then false.
// An empty line in the middle is returned as an empty view with true.
bool StringInputBuffer::ReadLine(std::string_view* line) {
  if (rest_.empty()) return false;
  const size_t end = rest_.find('\n');
  if (end == std::string_view::npos) {
    *line = rest_;
    rest_ = {};
  } else {
    *line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
  }
  return true;
}

bool StringInputBuffer::ReadLine(std::string* line) {
  std::string_view view;
  if (!ReadLine(&view)) return false;
  line->assign(view.data(), view.size());
  return true;
}

bool ReadTermFrequencyMap(std::string_view text,
                          std::vector<std::pair<std::string, int64_t>>* terms) {
  StringInputBuffer buffer(text);
  std::string_view line;
  if (!buffer.ReadLine(&line)) {
    PELKM_LOG(ERROR) << "Unable to read line with num terms";
    return false;
  }
  int32_t num_terms = 0;
  // A number beyond int32 fails here. A carriage return left by ReadLine does not, since
  // SimpleAtoi accepts surrounding whitespace.
  if (!absl::SimpleAtoi(absl::string_view(line.data(), line.size()), &num_terms)) {
    PELKM_LOG(ERROR) << "Problem parsing num terms from line \"" << line << "\"";
    return false;
  }
  if (num_terms < 0) {
    PELKM_LOG(ERROR) << "Number of terms should be >= 0, not " << num_terms;
    return false;
  }
  int64_t previous = 0;
  for (int32_t i = 0; i < num_terms; ++i) {
    if (!buffer.ReadLine(&line)) {
      PELKM_LOG(ERROR) << "Unable to read line for term #" << i;
      return false;
    }
    // Splitting at the last blank lets a term contain blanks: in "new york 9" it is at position 8,
    // giving "new york" and 9. A line that ends in a blank leaves an empty count, which does not
    // parse.
    const size_t blank = line.rfind(' ');
    int64_t count = 0;
    if (blank == std::string_view::npos ||
        !absl::SimpleAtoi(absl::string_view(line.data() + blank + 1, line.size() - blank - 1),
                          &count) ||
        count <= 0) {
      PELKM_LOG(ERROR) << "Line #" << i << " does not have the form "
                       << "<something> <positive_integer>: " << "\"" << line << "\"";
      return false;
    }
    // Without the i > 0 test the initial 0 would reject the first line, as counts are positive.
    // Equal counts pass.
    if (i > 0 && previous < count) {
      PELKM_LOG(ERROR) << "Terms not listed in decreasing order of frequency: " << previous
                       << " < " << count;
      return false;
    }
    previous = count;
    terms->emplace_back(std::string(line.substr(0, blank)), count);
  }
  return true;
}

// Goes through a scratch vector because ReadTermFrequencyMap leaves partial results behind on
// failure.
bool ReadTermsFromTermFrequencyMap(std::string_view text, std::vector<std::string>* terms) {
  std::vector<std::pair<std::string, int64_t>> parsed;
  if (!ReadTermFrequencyMap(text, &parsed)) return false;
  for (auto& [term, count] : parsed) terms->push_back(std::move(term));
  return true;
}

}  // namespace nlp_pelk::mobile
