// Seeds for the approximate-map fuzzer: string maps from the project's writer with padding
// 8 and 1 (the first byte tells the fuzzer which), one and four tables, each filter subtype.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/testing/seed_corpus.h"
#include "tools/approx_map_writer/approx_map_writer.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  namespace w = lexora::approx_writer;
  std::map<std::string, int64_t> entries;
  for (int i = 0; i < 40; ++i) entries["key" + std::to_string(i)] = i % 7 - 3;
  for (const int padding : {8, 1}) {
    for (const uint32_t tables : {1u, 4u}) {
      for (uint32_t subtype = 1; subtype <= 4; ++subtype) {
        w::StringMapOptions options;
        options.padding_factor = padding;
        options.num_tables = tables;
        options.table.subtype = subtype;
        options.table.array_type = subtype % 2 == 0 ? 2 : 1;
        const std::optional<std::string> image = w::WriteStringApproxMap(entries, options);
        if (!image) continue;
        corpus.Add(std::string(1, padding == 8 ? '\0' : '\1') + *image);
      }
    }
  }
}
