// Seeds for the SentencePiece model fuzzer: models of each type trained by the trainer
// module on the test corpus.
#include <string>

#include "base/testing/seed_corpus.h"
#include "nlp/spm/spm_testing.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  for (const char* type : {"unigram", "bpe", "word", "char"}) {
    std::string error;
    const std::string model =
        lexora::spm::testing::TrainModel(type, 40, lexora::spm::testing::TestCorpus(), &error);
    if (!model.empty()) corpus.Add(model);
  }
}
