// Seeds for the bridge line fuzzer: the calls the web layer makes, malformed ones, deep
// nesting near the bound and strings with escapes.
#include <string>

#include "base/testing/seed_corpus.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  for (const char* line : {
           R"({"id": 1, "plugin": "Echo", "method": "echo", "options": {"a": [1, 2.5, null]}})",
           R"({"id": "x", "plugin": "Echo", "method": "reject", "options": {"s": "\u00e9\ud83d\ude00"}})",
           R"({"id": 2, "plugin": "Host", "method": "info", "options": {}})",
           R"({"id": 3, "plugin": "Translate", "method": "translate", "options": {"source": "de", "target": "en", "text": "Haus"}})",
           R"({"id": 4, "plugin": "Echo", "method": "echo"})",
           R"({"plugin": 5, "method": [], "options": 1})",
           "not json at all",
           "   ",
       }) {
    corpus.Add(line);
  }
  corpus.Add(R"({"id": 9, "plugin": "Echo", "method": "echo", "options": {"d": )" +
             std::string(250, '[') + std::string(250, ']') + "}}");
  corpus.Add(std::string(300, '[') + std::string(300, ']'));
}
