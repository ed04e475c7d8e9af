// Seeds for the model specifications fuzzer: both specifications as the package builder
// writes them, each behind the byte that picks it.
#include <string>

#include "base/testing/seed_corpus.h"
#include "tools/package_builder/neural_model.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  auto files =
      lexora::package_builder::NeuralModelFiles("de", "en", {{"Guten", "Good"}, {"Tag", "day"}});
  if (!files.ok()) return;
  for (const auto& file : *files) {
    if (file.path.ends_with("translation_model.pb")) {
      corpus.Add(std::string(1, '\0') + file.bytes);
    } else if (file.path.ends_with("processor_spec.pb")) {
      corpus.Add(std::string(1, '\1') + file.bytes);
    }
  }
}
