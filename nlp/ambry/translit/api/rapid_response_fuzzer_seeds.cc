// Seeds for the rapid-response rules fuzzer: rule lists of Cyrillic, Devanagari and empty
// pieces, written as the packages' messages are.
#include <string>
#include <utility>
#include <vector>

#include "base/testing/seed_corpus.h"
#include "nlp/ambry/translit/api/rapid_response.pb.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  const std::vector<std::vector<std::pair<std::string, std::string>>> lists = {
      {{"Дом", "Dom!"}, {"", "(empty)"}, {"мир", "mir"}},
      {{"नमस्ते", "namaste"}},
      {{"a", "b"}, {"ab", "c"}, {"abc", ""}},
  };
  for (const auto& list : lists) {
    translit::api::TransliterateRapidResponseRules rules;
    for (const auto& [source, target] : list) {
      auto* rule = rules.add_rule();
      rule->set_source(source);
      rule->set_target(target);
    }
    // The fuzzer applies the rules to the first half of the same bytes.
    corpus.Add(rules.SerializeAsString());
  }
}
