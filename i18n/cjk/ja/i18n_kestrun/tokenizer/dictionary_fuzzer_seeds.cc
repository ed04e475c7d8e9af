// Seeds for the Japanese dictionary fuzzer: bare dictionary images and data sets holding
// one, from the project's dictionary and data-set writers.
#include <cstdint>
#include <string>
#include <vector>

#include "base/testing/seed_corpus.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/reverse_codec.h"
#include "tools/ja_dictionary_writer/dataset_writer.h"
#include "tools/ja_dictionary_writer/dictionary_builder.h"

namespace {

i18n_kestrun::Token MakeToken(std::string key, std::string value, int cost, uint16_t lid,
                              uint16_t rid) {
  i18n_kestrun::Token t;
  t.key = std::move(key);
  t.value = std::move(value);
  t.cost = cost;
  t.lid = lid;
  t.rid = rid;
  return t;
}

}  // namespace

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  namespace ja = lexora::tools::ja;
  const i18n_kestrun::tokenizer::ReverseDictionaryCodec codec;
  // The first list gives 東 two readings and stacks keys that are prefixes of one another (東, 東京,
  // 東京湾), so its trie has both shared paths and several tokens on one key. The second adds a kana
  // key whose value equals the key.
  const std::vector<std::vector<i18n_kestrun::Token>> lists = {
      {MakeToken("東", "ひがし", 6245, 10, 10), MakeToken("東", "あずま", 9781, 10, 10),
       MakeToken("東京", "とうきょう", 3003, 20, 20), MakeToken("京", "きょう", 10243, 30, 31),
       MakeToken("東京湾", "とうきょうわん", 7146, 20, 20)},
      {MakeToken("あ", "あ", 100, 1, 1), MakeToken("三百", "さんびゃく", 4000, 2, 3)},
  };
  for (const auto& tokens : lists) {
    auto image = ja::BuildDictionaryImage(tokens, codec);
    // A list the builder refuses gives no seed at all, while a data set that fails to build
    // further down still leaves its bare image in the corpus.
    if (!image.ok()) continue;
    corpus.Add(*image);
    ja::DataSetContents contents;
    contents.dictionary = *image;
    contents.pos_strings = {"名詞", "助詞"};
    contents.rule_ids = {1, 2};
    // One table with two ranges: {1, 5} spans several ids, {9, 9} holds a single one.
    contents.range_tables = {{{1, 5}, {9, 9}}};
    contents.kanji_number_digits = {{"三", 3}, {"百", 100}};
    auto data_set = ja::WriteDataSetImage(contents);
    if (data_set.ok()) corpus.Add(*data_set);
  }
}
