// Seeds for the whole-road scheme fuzzer: every file of the written Korean and Chinese
// schemes, each behind the byte that chooses it.
#include <string>

#include "base/testing/seed_corpus.h"
#include "tools/input_scheme_writer/input_scheme_fuzzing.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  namespace fuzzing = lexora::tools::input_scheme_writer::fuzzing;
  for (const bool chinese : {false, true}) {
    const fuzzing::Scheme& scheme = fuzzing::SmallScheme(chinese);
    for (size_t file = 0; file < scheme.files.size(); ++file) {
      const char selector = static_cast<char>((file << 1) | (chinese ? 1 : 0));
      corpus.Add(std::string(1, selector) + scheme.files[file].second);
    }
  }
}
