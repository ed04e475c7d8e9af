// Seeds for the "dictionary.bin" fuzzer: de-en images with one and both directions, with
// and without tries, and one whose content names a phrase the target trie lacks.
#include "base/testing/seed_corpus.h"
#include "translating/offline/dictionary/dictionary_test_util.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  using translating::offline::dictionary::testing::DictionaryImage;
  using translating::offline::dictionary::testing::WriteDictionaryImage;
  DictionaryImage image;
  image.x_lang_code = "de";
  image.y_lang_code = "en";
  image.build_date = "2026-01-01";
  image.x_to_y = {{"Haus", {{"house", 1}, {"home", 1}}}, {"a", {{"one", 7}}}};
  image.y_to_x = {{"house", {{"Haus", 1}}}};
  corpus.Add(WriteDictionaryImage(image));
  image.with_y_to_x = false;
  corpus.Add(WriteDictionaryImage(image));
  image.with_y_trie = false;
  image.extra_x_to_y_content = {{99, 1}};
  corpus.Add(WriteDictionaryImage(image));
}
