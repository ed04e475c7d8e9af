// Seeds for the older neural decoder's graph fuzzer: tiny networks of a few seeds, with the
// end word's bias lowest in some, so that searches run to their length limit.
#include <cstdint>

#include "base/testing/seed_corpus.h"
#include "nlp/glossight/nmt_decoder/legacy_nmt_test_util.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  namespace t = ostrel_nmt::testing;
  for (const uint32_t seed : {1u, 7u, 42u}) {
    for (const bool low_eos : {false, true}) {
      corpus.Add(t::WriteGraphData(t::MakeTinyModel(seed, low_eos).blocks));
    }
  }
}
