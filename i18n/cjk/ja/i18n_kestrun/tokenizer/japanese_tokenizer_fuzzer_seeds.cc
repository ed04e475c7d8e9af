// Seeds for the Japanese tokenizer fuzzer: the synthetic data set of the project's data-set
// writer (words, connector, kanji-number tables).
#include "base/testing/seed_corpus.h"
#include "tools/ja_dictionary_writer/synthetic_dataset.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  auto image = lexora::tools::ja::SyntheticDataSetImage();
  if (image.ok()) corpus.Add(*image);
}
