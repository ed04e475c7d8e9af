// Tiny SentencePiece models for tests, trained in test set-up through a test-only module.
#ifndef LEXORA_NLP_SPM_SPM_TESTING_H_
#define LEXORA_NLP_SPM_SPM_TESTING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexora::spm::testing {

// Twenty short English lines.
const std::vector<std::string>& TestCorpus();

// A serialized model of `model_type` ("unigram" or "bpe") trained on `corpus`, or "" with
// *error set. `extra_flags` go to the trainer after the others ("--name=value ...").
std::string TrainModel(std::string_view model_type, int vocab_size,
                       const std::vector<std::string>& corpus, std::string* error,
                       std::string_view extra_flags = "");

// A normalizer character map built by hand, as the library reads it: a little-endian u32
// trie size, the double-array units, the replacement texts.
struct CharsMap {
  std::vector<uint32_t> units;
  std::string texts;
  std::optional<uint32_t> trie_size;  // written in place of the units' size when set

  std::string Bytes() const;
};

// A unit leading to the children at `offset` from itself; `rule` when a rule ends there.
uint32_t CharsMapUnit(uint32_t label, uint32_t offset, bool rule);

// The keys "a", "aa", ... of `rules` letters, each a rule replacing its match by "b". The
// root (unit 0) leads to block 1 (units 256-511); block k holds the edge for "a" at
// k * 256 + 0x61, leading to block k + 1, whose first unit holds that rule's value. Every
// other unit carries a label that no walk through its block asks for.
CharsMap ChainCharsMap(int rules);

// `model` with `map` as its normalizer's (or denormalizer's) character map: a message field
// appended to the model is merged into the one it holds, and its map replaces the old one.
std::string WithCharsMap(std::string model, std::string_view map, bool denormalizer = false);

}  // namespace lexora::spm::testing

#endif  // LEXORA_NLP_SPM_SPM_TESTING_H_
