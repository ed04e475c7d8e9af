// Writes memory images (the model container of the analysis framework) for fixtures and
// model writers: the signature, the u32-prefixed header and trimmed index, then the blobs,
// each padded to the header's alignment from the image's first byte.
#ifndef LEXORA_TOOLS_MEMORY_IMAGE_WRITER_MEMORY_IMAGE_WRITER_H_
#define LEXORA_TOOLS_MEMORY_IMAGE_WRITER_MEMORY_IMAGE_WRITER_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

#include "nlp/pelk/components/common/mobile/data_store.pb.h"
#include "nlp/pelk/components/common/mobile/memory_image.pb.h"
#include "nlp/pelk/components/common/mobile/task_spec.pb.h"

namespace lexora::memory_image_writer {

// The image of exactly these parts: `header` as given (its blob sizes are not checked
// against `blobs`), `index` as the trimmed index bytes. A header alignment of 0 or less
// writes the blobs without padding. Padding bytes are 0xAA.
std::string WriteRawImage(const nlp_pelk::mobile::MemoryImageHeader& header,
                          const std::string& index, const std::vector<std::string>& blobs);

// A data store image: every entry becomes one blob, in name order, and the trimmed index
// maps each name to its blob.
std::string WriteDataStoreImage(const std::map<std::string, std::string>& entries,
                                int32_t alignment = 16);

// A model image: the files, plus the serialized task specification under the reserved
// entry name "TASK-SPEC-#@".
std::string WriteModelImage(const nlp_pelk::mobile::TaskSpec& spec,
                            const std::map<std::string, std::string>& files,
                            int32_t alignment = 16);

// A copy of image bytes at a 16-byte-aligned address, as a package segment or a mapped file
// provides them (blobs are aligned relative to the image's first byte).
class AlignedImage {
 public:
  explicit AlignedImage(std::string_view bytes)
      : words_(new uint64_t[bytes.size() / 8 + 2]), size_(bytes.size()) {
    char* start = data();
    std::copy(bytes.begin(), bytes.end(), start);
  }
  char* data() const {
    const auto address = reinterpret_cast<uintptr_t>(words_.get());
    return reinterpret_cast<char*>((address + 15) & ~uintptr_t{15});
  }
  size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(data(), size_); }

 private:
  std::unique_ptr<uint64_t[]> words_;
  size_t size_;
};

// A task specification input of one part.
void AddTaskInput(nlp_pelk::mobile::TaskSpec* spec, const std::string& name,
                  const std::string& file_name);
void AddTaskParameter(nlp_pelk::mobile::TaskSpec* spec, const std::string& name,
                      const std::string& value);

}  // namespace lexora::memory_image_writer

#endif  // LEXORA_TOOLS_MEMORY_IMAGE_WRITER_MEMORY_IMAGE_WRITER_H_
