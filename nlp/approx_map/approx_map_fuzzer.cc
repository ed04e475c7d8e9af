// Loads arbitrary bytes as a string-keyed approximate map (container start, value table,
// table set, seed) and queries it. Seed it with images from tools/approx_map_writer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "absl/flags/flag.h"
#include "nlp/approx_map/approx_container.h"
#include "nlp/approx_map/value_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  absl::SetFlag(&FLAGS_approx_map_mlock_varwidtharray, false);
  const int padding = data[0] % 2 == 0 ? 8 : 1;
  // In 8-byte-aligned memory, as a mapped package would be.
  std::vector<uint64_t> image((size - 1) / 8 + 1);
  std::memcpy(image.data(), data + 1, size - 1);
  nlp::approx_map::MemReader reader(image.data(), size - 1);
  nlp::ApproxParams params;
  if (!nlp::ApproxContainer::IsApproxContainerFile(&reader, padding) ||
      !nlp::ApproxContainer::LoadApproxParams(&reader, padding, &params) ||
      !nlp::ApproxContainer::ValidateApproxParams(params)) {
    return 0;
  }
  std::unique_ptr<nlp::ValueTable<int64_t>> values(
      nlp::ValueTable<int64_t>::LoadValueTable(&reader, padding));
  if (values == nullptr) return 0;
  uint32_t mask = 0;
  nlp::ApproxTable** tables = nlp::ApproxBuilderUtilLoader::LoadTables(&reader, padding, &mask);
  if (tables == nullptr) return 0;
  for (uint64_t key = 0; key < 64; ++key) {
    const uint64_t h = key * 0x9e3779b97f4a7c15ULL;
    uint64_t code = 0;
    int64_t value = 0;
    if (tables[h & mask]->Query(h, &code)) values->CodeToValue(code, &value);
  }
  nlp::ApproxBuilderUtilLoader::DeleteTables(tables, mask);
  return 0;
}
