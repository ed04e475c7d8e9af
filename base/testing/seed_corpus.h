// Seed corpora for the fuzz targets. A target's seed program defines WriteSeeds and links
// lexora_base_testing_seed_corpus, whose main() calls it with the corpus directory named
// on the command line. Seeds are made with the project's own writers, so that the fuzzer
// starts from well-formed files and mutates its way into the corners of the readers.
#ifndef LEXORA_BASE_TESTING_SEED_CORPUS_H_
#define LEXORA_BASE_TESTING_SEED_CORPUS_H_

#include <string>
#include <string_view>

namespace lexora::testing {

class SeedCorpus {
 public:
  explicit SeedCorpus(std::string directory) : directory_(std::move(directory)) {}

  // Writes one seed file; a failed write ends the program with an error.
  void Add(std::string_view bytes);
  // The corpus directory.
  const std::string& directory() const { return directory_; }
  int count() const { return count_; }

 private:
  std::string directory_;
  int count_ = 0;
};

}  // namespace lexora::testing

// Defined by each seed program.
void WriteSeeds(lexora::testing::SeedCorpus& corpus);

#endif  // LEXORA_BASE_TESTING_SEED_CORPUS_H_
