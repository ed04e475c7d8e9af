// Seeds for the model-profile fuzzer: tables as the package builder writes their entries,
// and entries with the other number forms the table may hold.
#include <string>

#include "base/testing/seed_corpus.h"
#include "tools/package_builder/package.h"

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  lexora::package_builder::PackageInfo info;
  info.model_name = "de_en";
  info.size = 123456;
  info.sha256 = std::string(64, 'a');
  corpus.Add("{\"PKG_HIGH\": {" + lexora::package_builder::ProfileEntry(info, 29) + "}}");
  info.model_name = "en_fr";
  corpus.Add("{\"PKG_HIGH\": {" + lexora::package_builder::ProfileEntry(info, 3) + "}}");
  corpus.Add(R"({"PKG_HIGH": {"de_en": {"RV": 2.5, "HASH": "ab", "SZ": 1e3}}})");
  corpus.Add(R"({"PKG_HIGH": {"de_en": {"RV": 18446744073709551615, "HASH": "", "SZ": -1}}})");
  corpus.Add(R"({"PKG_HIGH": {"de_en": {"HASH": 1}}, "PKG_LOW": []})");
}
