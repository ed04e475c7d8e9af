/*
 * Assembles a fixed, tiny data set in memory through the same writers that serve the real one. The
 * word list feeds both the POS tables and the dictionary image, and the five POS strings fix the
 * size of the 5 by 5 cost matrix.
 */
#include "tools/ja_dictionary_writer/synthetic_dataset.h"

#include "i18n/cjk/ja/i18n_kestrun/tokenizer/reverse_codec.h"
#include "tools/ja_dictionary_writer/connector_writer.h"
#include "tools/ja_dictionary_writer/dictionary_builder.h"
#include "tools/ja_dictionary_writer/model_data_builder.h"

namespace lexora::tools::ja {

std::vector<i18n_kestrun::Token> SyntheticWords() {
  struct Row {
    const char* key;
    const char* value;
    uint16_t id;
    int cost;
  };
  // Among the nouns, 東京 + 都 costs 1000 + 300 + 1200 = 2500 and so beats the single word 東京都 at
  // 3500, while 東 + 京 + 都 costs 4800.
  const Row rows[] = {
      {"東京", "とうきょう", 1, 1000},
      {"東", "ひがし", 1, 1500},
      {"京", "きょう", 1, 1500},
      {"都", "と", 1, 1200},
      {"東京都", "とうきょうと", 1, 3500},
      {"の", "の", 4, 100},
      {"本", "ほん", 3, 500},
      {"日本", "にほん", 1, 800},
      {"今日", "きょう", 1, 600},
  };
  std::vector<i18n_kestrun::Token> tokens;
  for (const Row& r : rows) {
    i18n_kestrun::Token t;
    t.key = r.key;
    t.value = r.value;
    t.lid = t.rid = r.id;
    t.cost = r.cost;
    tokens.push_back(t);
  }
  return tokens;
}

DataSetContents SyntheticContents() {
  DataSetContents c;
  c.pos_strings = {"BOS/EOS,*,*,*,*,*,*", "名詞,一般,*,*,*,*,*", "名詞,数,*,*,*,*,*",
                   "名詞,接尾,助数詞,*,*,*,*", "助詞,格助詞,一般,*,*,*,*"};
  const std::vector<i18n_kestrun::Token> tokens = SyntheticWords();
  if (!AddPosTables(c.pos_strings, tokens, &c).ok()) return {};
  // These costs go to the connector unshifted, which works because none is negative.
  std::vector<std::vector<int>> costs(5, std::vector<int>(5, 100));
  costs[0][1] = 50;
  costs[1][1] = 300;
  c.connection_data = *WriteConnectorImage(costs);
  c.dictionary = *BuildDictionaryImage(tokens, i18n_kestrun::tokenizer::ReverseDictionaryCodec());
  AddKanjiNumberTables(&c);
  return c;
}

absl::StatusOr<std::string> SyntheticDataSetImage() {
  return WriteDataSetImage(SyntheticContents());
}

}  // namespace lexora::tools::ja
