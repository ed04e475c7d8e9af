// Seeds for the coding fuzzer: Elias-Fano blocks, framed arrays and bit-packed arrays of a
// few value shapes (empty, dense, sparse, with and without select indexes).
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/seed_corpus.h"
#include "util/coding/elias_fano/coding.h"
#include "util/coding/elias_fano_array.h"
#include "util/coding/shrunk_array.h"

namespace {

// The lists never fall, which Encoder2::Append requires. Dense starts 0, 1, 2, 4, with gaps of 1
// or 2; sparse grows with the square, up to 79 * 79 * 977 = 6097457.
std::vector<std::vector<uint64_t>> Shapes() {
  std::vector<uint64_t> dense(200), sparse(80), repeats(100, 7);
  for (uint64_t i = 0; i < dense.size(); ++i) dense[i] = i + i / 3;
  for (uint64_t i = 0; i < sparse.size(); ++i) sparse[i] = i * i * 977;
  return {{}, {0}, {5, 5, 9}, dense, sparse, repeats};
}

}  // namespace

// Each shape gives seven seeds: two blocks, two framed arrays and three bit-packed ones, so six
// shapes make 42. They share one corpus because the fuzzer hands an input to all three of its
// checks.
void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  namespace ef = elias_fano;
  for (const std::vector<uint64_t>& values : Shapes()) {
    for (const auto index : {ef::Options::NONE, ef::Options::ALL}) {
      ef::Encoder2 encoder(index, ef::Options::VERSION3);
      encoder.Append(values);
      const std::span<const uint8_t> block = encoder.Finalize();
      corpus.Add(std::string(block.begin(), block.end()));
    }
    for (const bool zeros_index : {false, true}) {
      std::ostringstream out;
      speech::EliasFanoArray(values, zeros_index).Write(out);
      corpus.Add(out.str());
    }
    for (int complexity = 1; complexity <= 3; ++complexity) {
      uint64_t header[2];
      std::vector<uint64_t> words;
      ShrunkArray::Write(values.data(), values.size(), complexity, header, &words);
      // Header first, then the words: the order in which FuzzShrunkArray takes an input apart.
      std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
      bytes.append(reinterpret_cast<const char*>(words.data()), words.size() * 8);
      corpus.Add(bytes);
    }
  }
}
