// Seeds for the memory-image fuzzer: data stores of several alignments and a whole sort
// reordering model image, from the project's image writer.
#include <cstdint>
#include <map>
#include <string>

#include "base/testing/seed_corpus.h"
#include "tools/memory_image_writer/memory_image_writer.h"
#include "tools/memory_image_writer/sort_reordering_test_model.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  namespace w = lexora::memory_image_writer;
  const std::map<std::string, std::string> entries = {
      {"a", "first blob"}, {"tags", std::string(40, 't')}, {"", "unnamed"}};
  for (const int32_t alignment : {0, 1, 8, 16}) corpus.Add(w::WriteDataStoreImage(entries, alignment));
  corpus.Add(w::WriteSortReorderingTestModel(0.0f, 1.0f, -1.0f));
}
