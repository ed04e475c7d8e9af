// libFuzzer target: feature specifications from model data must never crash the parser or
// the printer. Build with -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nlp/pelk/components/common/mobile/feature_descriptors.h"
#include "nlp/pelk/components/common/mobile/fel_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 14)) return 0;
  nlp_pelk::mobile::FeatureExtractorDescriptor descriptor;
  nlp_pelk::mobile::FELParser parser;
  const auto status = parser.Parse(
      std::string_view(reinterpret_cast<const char*>(data), size), &descriptor);
  (void)status;
  (void)descriptor.DebugString();
  return 0;
}
