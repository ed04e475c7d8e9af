// Seeds for the token dictionary fuzzer: small dictionaries of each class as the model
// writer makes them (the Korean token one with plain and reversed keys, the composing one
// in both input modes), behind the byte that picks their class.
#include <string>

#include "base/testing/seed_corpus.h"
#include "tools/input_model_writer/input_model_writer.h"
#include "tools/input_model_writer/korean_model_writer.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  namespace writer = lexora::tools::input_model_writer;
  const auto trie = writer::BuildTrieTokenDictionary(
      {{"a", 1}, {"zhong", 2}, {"guo", 3}, {"%", 4}}, 1, 16, false);
  const auto direct = writer::BuildDirectTokenDictionary({1, 16, 1, 1}, {{0x4E00, 0x5200}});
  const auto mapping = writer::BuildMappingTokenDictionary(
      {1, 16, 0, 1}, {{'a', 10 | (uint64_t{1} << 29)}, {'b', 11 | (uint64_t{1} << 29)}});
  corpus.Add(std::string(1, '\0') + writer::DictionaryImage(*trie));
  corpus.Add(std::string(1, '\1') + writer::DictionaryImage(*direct));
  corpus.Add(std::string(1, '\2') + writer::DictionaryImage(*mapping));
  for (const bool reversed : {false, true}) {
    const auto korean = writer::BuildKoreanTokenDictionary(
        {{"한", 1}, {"국", 2}, {"한국", 3}, {"과", 4}, {"ab", 5}}, 2, 9, reversed);
    corpus.Add(std::string(1, '\3') + writer::DictionaryImage(*korean));
  }
  for (const unsigned input_mode : {0u, 1u}) {
    corpus.Add(std::string(1, '\4') +
               writer::DictionaryImage(*writer::BuildKoreanSMTokenDictionary(3, 9, input_mode)));
  }
}
