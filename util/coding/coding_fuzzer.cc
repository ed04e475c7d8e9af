// libFuzzer target: bytes from outside must never make the Elias-Fano decoder, the framed
// Elias-Fano array or the bit-packed array readers read outside them. Build with
// -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/logging.h"
#include "util/coding/elias_fano/coding.h"
#include "util/coding/elias_fano_array.h"
#include "util/coding/shrunk_array.h"

namespace {

// Calls the decoder on a block that passed Make, within its ranges and one step past them. Counts
// are capped at 300, so a large block does not slow the run.
void FuzzEliasFano(const uint8_t* data, size_t size) {
  // An exact-size copy, so that the sanitizer sees a read past the end.
  const std::vector<uint8_t> block(data, data + size);
  (void)elias_fano::EncodedSize(block);
  absl::StatusOr<elias_fano::Decoder> decoder = elias_fano::Decoder::Make(block);
  if (!decoder.ok()) return;
  const elias_fano::Options& opts = decoder->options();
  const uint32_t n = std::min<uint32_t>(opts.size(), 300);
  const uint32_t zeros = std::min<uint32_t>(opts.zeros(), 300);
  uint64_t sink = 0;
  for (uint32_t i = 0; i < n + 1; ++i) sink += decoder->Get(i) + decoder->Select(true, i, true).second;
  for (uint32_t r = 0; r < zeros + 1; ++r) sink += decoder->Select(false, r, true).second;
  // Shifting by the width makes x a high part, so the steps of 13 move from group to group.
  for (uint64_t x = 0; x < 2000; x += 13) sink += decoder->LowerBound(x << opts.width());
  sink += decoder->LowerBound(opts.max_value());
  (void)sink;
}

void FuzzFramedArray(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::optional<speech::EliasFanoArray> array = speech::EliasFanoArray::Read(in, false, "");
  if (!array) return;
  uint64_t sink = 0;
  // The + 1 asks for one index past the counted ones as well.
  for (uint32_t i = 0; i < std::min<uint32_t>(array->Size(), 300) + 1; ++i) sink += array->Get(i);
  (void)sink;
}

void FuzzShrunkArray(const uint8_t* data, size_t size) {
  if (size < 16) return;
  uint64_t header[2];
  std::memcpy(header, data, 16);
  // An input is a 16-byte header followed by whole words. Leftover bytes are dropped: 29 bytes
  // give one word and lose five.
  const size_t num_words = (size - 16) / 8;
  std::unique_ptr<uint64_t[]> words(new uint64_t[num_words]);
  std::memcpy(words.get(), data + 16, 8 * num_words);
  (void)ShrunkArray::CheckLayout(header, num_words);
  std::unique_ptr<ShrunkArray::Reader> reader = ShrunkArray::Reader::New();
  std::unique_ptr<ShrunkArray::UnalignedLittleEndianReader> unaligned =
      ShrunkArray::UnalignedLittleEndianReader::New();
  // Bound whatever CheckLayout answered, so the readers also meet headers it refuses.
  reader->Bind(words.get(), num_words, header);
  unaligned->Bind(words.get(), num_words, header);
  uint64_t sink = 0;
  // The two readers run in opposite directions, one from 0 up and one from 599 down, whatever
  // length the header states.
  for (size_t i = 0; i < 600; ++i) sink += reader->Get(i) + unaligned->SharedGet(599 - i);
  reader->Bind1(words.get(), num_words, header);
  for (size_t i = 0; i < 100; ++i) sink += reader->Get(i);
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs above 65536 bytes are skipped, which bounds the time of one run.
  if (size > (1 << 16)) return 0;
  // The static's initialiser runs once per process and turns the log off before the first input is
  // decoded.
  static const bool quiet = [] {
    lexora::SetLogToStderr(false);
    return true;
  }();
  (void)quiet;
  FuzzEliasFano(data, size);
  FuzzFramedArray(data, size);
  FuzzShrunkArray(data, size);
  return 0;
}
