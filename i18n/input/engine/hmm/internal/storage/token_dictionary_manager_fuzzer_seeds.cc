// Seeds for the token dictionary manager fuzzer: the keys of "zhong guo" and "中国", a
// setting naming the dictionaries and an unknown id, and tokens to push.
#include <string>

#include "base/testing/seed_corpus.h"
#include "i18n/input/engine/formats/dictionary_setting.pb.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  corpus.Add(std::string("\0\x02\x04", 3));
  corpus.Add(std::string(1, '\0') + "中国");
  z18a_vuvir::engine::hmm::proto::TokenDictionaryDataSetting setting;
  for (const char* id : {"hanzi", "missing", "syllables"}) setting.add_token_dictionary_id(id);
  setting.add_iterator_options()->set_data_id("syllables");
  corpus.Add(std::string(1, '\1') + setting.SerializeAsString());
  corpus.Add(std::string(1, '\2') + "gnohz\n中\noug\n国\na");
}
