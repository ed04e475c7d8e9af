// libFuzzer target: memory images from packages must never crash the reader, the data
// store or the model registration, and every view must stay inside the image. Build with
// -DLEXORA_BUILD_FUZZERS=ON and clang. Seeds: images of tools/memory_image_writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nlp/pelk/components/common/mobile/memory_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  nlp_pelk::mobile::memory_image::DataStore store(image);
  for (int i = -1; i <= store.num_blobs(); ++i) {
    const nlp_pelk::mobile::DataBlobView view = store.data_blob_view(i);
    if (view.data != nullptr &&
        (view.data < image.data() || view.size > size ||
         static_cast<size_t>(view.data - image.data()) > size - view.size)) {
      std::abort();
    }
  }
  nlp_pelk::mobile::ScopedInMemoryModel model("fuzz", image);
  for (const auto& [input, file] : model.input_paths()) {
    (void)nlp_pelk::mobile::GetBytesForInput(&model, input);
  }
  return 0;
}
