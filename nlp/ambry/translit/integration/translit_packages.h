// Language-pair packages as the transliteration tests need them: the merged dictionary's
// three files of one word each, written into a temporary directory, plus a short-text rule
// that answers a text, so that a translation runs and carries its transliterations.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_INTEGRATION_TRANSLIT_PACKAGES_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_INTEGRATION_TRANSLIT_PACKAGES_H_

#include <string>
#include <utility>
#include <vector>

#include "base/testing/temp_dir.h"
#include "translating/offline/service/service.pb.h"

namespace translit::testing {

// The package's files under tmp/<source>_<target>/, named by the pair in sorted order; the
// spec loads them from that directory.
translating::offline::service::DictSpec WritePackage(const lexora::testing::TempDir& tmp,
                                                     const std::string& source,
                                                     const std::string& target,
                                                     const std::string& source_word,
                                                     const std::string& target_word);

// Makes the package answer each text with its answer.
void AddShortTextRules(const lexora::testing::TempDir& tmp,
                       const std::vector<std::pair<std::string, std::string>>& answers,
                       translating::offline::service::DictSpec* spec);

translating::offline::service::TranslateRequest TranslitRequest(const std::string& text);

int CountContaining(const std::vector<std::string>& lines, const std::string& text);

}  // namespace translit::testing

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_INTEGRATION_TRANSLIT_PACKAGES_H_
