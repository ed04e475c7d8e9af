// Seeds for the token expander fuzzer: the test fixtures as their Persist writes them,
// behind the byte that picks their class.
#include <string>

#include "base/testing/seed_corpus.h"
#include "i18n/input/engine/hmm/internal/storage/testing/token_expander_fixtures.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  namespace t = z18a_vuvir::engine::hmm::testing;
  corpus.Add(std::string(1, '\0') + t::ExpanderImage(t::FixtureDirectMappingExpander()));
  corpus.Add(std::string(1, '\1') + t::ExpanderImage(t::FixtureInMemoryExpander()));
}
