// Memory images: model files that arrive as one block of bytes in memory and are used in
// place. An image is a 25-byte signature, a length-prefixed MemoryImageHeader, a
// length-prefixed trimmed index (a DataStoreProto that maps entry names to blob indices)
// and the blobs, each starting at a multiple of the header's alignment from the image's
// first byte. Lengths are little-endian u32.
//
// On top of the reader: the named data store, the model-level lookups, and the process-wide
// in-memory model registry through which a model's components find their input files by
// name (ScopedInMemoryModel, GetBytesForInput).
//
// Images come from packages: every problem is logged and reported by value (an invalid
// reader, an empty view, false), never a check failure. Nothing is copied: views point into
// the caller's bytes, which must outlive every reader and view.
//
// Thread safety: readers and data stores are read-only after construction; the registry
// has one mutex.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_MEMORY_IMAGE_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_MEMORY_IMAGE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nlp/pelk/components/common/mobile/data_store.pb.h"
#include "nlp/pelk/components/common/mobile/memory_image.pb.h"
#include "nlp/pelk/components/common/mobile/task_context.h"
#include "nlp/pelk/components/common/mobile/task_spec.pb.h"

namespace nlp_pelk::mobile {

struct MemoryImageConstants {
  static constexpr char kSignature[] = "Memory image $5%1#o3-1x32";
  static constexpr int kSignatureSize = 25;
  static constexpr int kCurrentVersion = 1;
  static constexpr int kDefaultAlignment = 16;
};

// (pointer, size) of a piece of an image; empty: null pointer and size 0.
struct DataBlobView {
  const char* data = nullptr;
  uint64_t size = 0;

  std::string_view ToStringView() const {
    return data == nullptr ? std::string_view() : std::string_view(data, size);
  }
};

// A cursor over a byte range.
class LowLevelMemReader {
 public:
  LowLevelMemReader(const void* start, uint64_t size)
      : current_(static_cast<const char*>(start)), remaining_(size) {}

  // Copies n bytes and advances; false (with a warning) when fewer remain.
  bool Read(void* destination, uint64_t n);
  // A u32 length L, then a view of the next L bytes.
  bool ReadString(DataBlobView* view);
  bool ReadString(std::string* out);
  // Advances by n bytes; false (without moving) when fewer remain.
  bool SkipBytes(uint64_t n);

  const char* GetCurrent() const { return current_; }
  uint64_t GetNumAvailableBytes() const { return remaining_; }
  uint64_t GetNumReadBytes() const { return consumed_; }

 private:
  const char* current_;
  uint64_t remaining_;
  uint64_t consumed_ = 0;
};

class GeneralMemoryImageReader {
 public:
  // REQUIRES: the bytes outlive the reader.
  GeneralMemoryImageReader(const void* data, uint64_t size);
  virtual ~GeneralMemoryImageReader() = default;
  GeneralMemoryImageReader(const GeneralMemoryImageReader&) = delete;
  GeneralMemoryImageReader& operator=(const GeneralMemoryImageReader&) = delete;

  bool success_status() const { return success_; }
  // Blob i, or an empty view (with an error line) outside [0, num_blobs()).
  DataBlobView data_blob_view(int i) const;
  int num_blobs() const { return static_cast<int>(blobs_.size()); }
  const MemoryImageHeader& header() const { return header_; }
  DataBlobView trimmed_proto_view() const { return trimmed_proto_; }

 protected:
  void set_success(bool success) { success_ = success; }

 private:
  bool Read();

  const char* data_;
  uint64_t size_;
  MemoryImageHeader header_;
  DataBlobView trimmed_proto_;
  std::vector<DataBlobView> blobs_;
  bool success_ = false;
};

// The general reader plus the parsed trimmed index.
template <class T>
class MemoryImageReader : public GeneralMemoryImageReader {
 public:
  MemoryImageReader(const void* data, uint64_t size);
  const T& trimmed_proto() const { return trimmed_proto_message_; }

 private:
  T trimmed_proto_message_;
};

namespace memory_image {

class DataStore : public MemoryImageReader<DataStoreProto> {
 public:
  explicit DataStore(std::string_view image);
  // The entry's blob, or an empty view (with an error line).
  DataBlobView GetData(const std::string& name) const;
};

}  // namespace memory_image

class InMemoryModelData : public memory_image::DataStore {
 public:
  static constexpr char kTaskSpecDataStoreEntryName[] = "TASK-SPEC-#@";

  using memory_image::DataStore::DataStore;

  bool GetTaskSpec(TaskSpec* spec) const;
  DataBlobView GetBytesForInputFile(const std::string& file_name) const {
    return GetData(file_name);
  }
};

// Sets the context's inputs (one file each) and copies the parameters. False for a null
// context or an input with more than one part (inputs set so far stay; no parameter is
// copied).
bool FillTaskContextFromSpec(TaskContext* context, const TaskSpec& spec);

// A model's task context built from the task specification inside its image, with the
// image's data store registered in the in-memory model registry for the object's lifetime
// under a key derived from `name` (name, then name_1 ... name_99). The key is the context
// parameter "MODEL-KEY-1@%". When the image carries no usable specification, or all 100
// keys are taken, the context stays empty and no key is set.
class ScopedInMemoryModel : public TaskContext {
 public:
  static constexpr char kModelKeyParameterName[] = "MODEL-KEY-1@%";

  // REQUIRES: the image outlives the object.
  ScopedInMemoryModel(const std::string& name, std::string_view image);
  ~ScopedInMemoryModel();
  ScopedInMemoryModel(const ScopedInMemoryModel&) = delete;
  ScopedInMemoryModel& operator=(const ScopedInMemoryModel&) = delete;

  // The registry key, or "" when the model is not registered.
  std::string model_key() const { return Get(kModelKeyParameterName, ""); }
};

// The bytes of the named task input of a model registered through a ScopedInMemoryModel
// whose parameters `context` holds; empty (with an error line) when anything is missing.
std::string_view GetBytesForInput(TaskContext* context, const std::string& input_name);

// Term-frequency maps: a line with the number of terms N, then up to N lines
// "<term> <count>" (split at the last blank; counts positive and not increasing).
// Appends (term, count) in file order; on failure the pairs read so far stay appended.
bool ReadTermFrequencyMap(std::string_view text, std::vector<std::pair<std::string, int64_t>>* terms);
// Appends the terms in file order, only when the whole map parses.
bool ReadTermsFromTermFrequencyMap(std::string_view text, std::vector<std::string>* terms);

// A cursor over lines of a text: each line without its line feed (a carriage return before
// it stays part of the line); the last line may lack a line feed.
class StringInputBuffer {
 public:
  explicit StringInputBuffer(std::string_view text) : rest_(text) {}
  bool ReadLine(std::string_view* line);
  bool ReadLine(std::string* line);

 private:
  std::string_view rest_;
};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_MEMORY_IMAGE_H_
