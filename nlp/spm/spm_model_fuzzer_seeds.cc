// Seeds for the SentencePiece model fuzzer: models of each type trained by the trainer
// module on the test corpus, and a small one without the default character map that
// carries a hand-built map instead, intact and with its root leading outside the trie (a
// model that crashed the library before maps were checked).
#include <string>

#include "base/testing/seed_corpus.h"
#include "nlp/spm/spm_testing.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  namespace testing = lexora::spm::testing;
  std::string error;
  for (const char* type : {"unigram", "bpe", "word", "char"}) {
    const std::string model = testing::TrainModel(type, 40, testing::TestCorpus(), &error);
    if (!model.empty()) corpus.Add(model);
  }
  const std::string small = testing::TrainModel("unigram", 40, testing::TestCorpus(), &error,
                                                "--normalization_rule_name=identity");
  if (small.empty()) return;
  corpus.Add(small);
  testing::CharsMap map = testing::ChainCharsMap(2);
  corpus.Add(testing::WithCharsMap(small, map.Bytes()));
  // Bit 9 shifts the offset by 8: the root's children lie 4 GB past the trie.
  map.units[0] = testing::CharsMapUnit(1, 0x3FFFFF, false) | 1u << 9;
  corpus.Add(testing::WithCharsMap(small, map.Bytes()));
}
