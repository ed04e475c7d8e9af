// Seeds for the token dictionary fuzzer: small dictionaries of each class as the model
// writer makes them (the Korean token one with plain and reversed keys, the composing one
// in both input modes, the forward one in each encoding), behind the byte that picks their class.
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
  for (const int encoding : {0, 1, 2}) {
    z18a_vuvir::engine::hmm::ForwardTokenDictionary::MetaData meta;
    meta.set_token_category(1);
    meta.set_language(69);
    meta.set_has_token_scores(true);
    meta.set_match_type_prefix_scores(true);
    meta.set_encoding_type(
        static_cast<z18a_vuvir::engine::hmm::ForwardTokenDictionary::MetaData::EncodingType>(
            encoding));
    meta.set_escaped_byte(0x8A);
    meta.set_empty_token_key("%");
    meta.set_expansion_key("?");
    meta.add_expanded_keys("zh");
    const auto forward = writer::BuildForwardTokenDictionary(
        {{"a", 1, -1.0f}, {"zhong", 2, -2.0f}, {"zhou", 0xCA, -3.0f}, {"guo", 4, -4.0f},
         {"%", 5, -5.0f}},
        meta);
    corpus.Add(std::string(1, '\5') + writer::DictionaryImage(*forward));
  }
}
