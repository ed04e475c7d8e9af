// Seeds for the static dictionaries fuzzer: word dictionaries of each class as the model
// writer makes them (basic and compact, with fingerprints), behind the byte that picks
// their class.
#include <memory>
#include <string>
#include <vector>

#include "base/testing/seed_corpus.h"
#include "i18n/input/engine/formats/language.pb.h"
#include "tools/input_model_writer/input_model_writer.h"
#include "tools/input_model_writer/static_dictionary_writer.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  namespace writer = lexora::tools::input_model_writer;
  namespace hmm = z18a_vuvir::engine::hmm;
  const auto tokens =
      writer::BuildTrieTokenDictionary({{"a", 0x50}, {"b", 0x51}, {"c", 0x52}}, 1, 16, false);
  // The second value appears under two keys, and the key of "a" and "b" has two values, so the
  // seeds hold both shared values and ranges longer than one.
  const std::vector<writer::WordRow> rows = {{{"a"}, "\u0627", 3},
                                             {{"a", "b"}, "\u0627\u0628", 2},
                                             {{"a", "b"}, "\u0628", 1},
                                             {{"c"}, "\u0628", 4}};
  // The order has to match the switch in the fuzzer, as the index becomes the byte that picks the
  // class.
  const char* names[] = {"SingleTrieStaticDictionary", "StaticDictionary",
                         "EncodedSingleTrieStaticDictionary"};
  for (char kind = 0; kind < 3; ++kind) {
    for (const bool compact : {false, true}) {
      hmm::DictionaryBuilderInterface::Options options;
      options.key_set.trie_type = options.value_set.trie_type = hmm::kMarisaTrieTypeName;
      options.compact = compact ? 1 : 0;
      options.build_fingerprints = 1;
      std::unique_ptr<hmm::TokenEncodingInterface> encoding;
      // Only the encoded class gets an encoding; the others pass a null pointer. It is made anew
      // each round because the build call takes it over.
      if (kind == 2) {
        encoding = std::make_unique<hmm::UnicodeBlock256Encoding>();
        encoding->SetLanguage(z18a_vuvir::engine::hmm::proto::URDU);
      }
      const auto dictionary =
          writer::BuildWordDictionary(names[kind], *tokens, rows, options, std::move(encoding));
      if (dictionary != nullptr) {
        // The first byte is the number 0, 1 or 2 itself, not a digit character.
        corpus.Add(std::string(1, kind) + writer::StaticDictionaryImage(*dictionary));
      }
    }
  }
}
