// Seeds for the merged-dictionary fuzzer: de-en word-pair files of one and both directions,
// with accented words and phrases, written by the project's dictionary writer.
#include <vector>

#include "base/testing/seed_corpus.h"
#include "tools/merged_dict_writer/word_pairs.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  using lexora::dict_writer::WordPair;
  using lexora::dict_writer::WriteWordPairFile;
  const std::vector<WordPair> de_en = {
      {"Haus", "house"}, {"Katze", "cat", 8}, {"Straße", "street"}, {"grün", "green", 800},
      {"guten Morgen", "good morning"}};
  const std::vector<WordPair> en_de = {{"house", "Haus"}, {"dog", "Hund", 16}};
  corpus.Add(WriteWordPairFile("de", "en", {{"Haus", "house"}}));
  corpus.Add(WriteWordPairFile("de", "en", de_en));
  corpus.Add(WriteWordPairFile("de", "en", de_en, en_de));
}
