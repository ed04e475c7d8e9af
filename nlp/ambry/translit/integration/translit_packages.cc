/*
 * Builds small dictionary packages on disk and the requests to run against them. WritePackage
 * comes first, because the spec it returns carries the source language that AddShortTextRules uses
 * to name its rules file. AddShortTextRules then records that file's path in the same spec.
 */
#include "nlp/ambry/translit/integration/translit_packages.h"

#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_format.h"
#include "translating/offline/rapid_response/stt_rapid_response.pb.h"

namespace translit::testing {
namespace {

namespace dw = ::lexora::dict_writer;
namespace md = ::translating::native_app::mergeddict;

// Here source and target mean the file's languages A and B, in that order, which need not be the
// direction of translation.
std::string PackageFileBytes(const std::string& source, const std::string& target,
                             const std::string& source_word, const std::string& target_word) {
  dw::DictFileBuilder builder(source, target);
  builder.AddEncoding(dw::OneByteEncoding({}));
  builder.AddWords(md::kSegSharedWordsLangA, 2, {source_word});
  builder.AddWords(md::kSegSharedWordsLangB, 2, {target_word});
  builder.AddEnd();
  return builder.Finish();
}

}  // namespace

translating::offline::service::DictSpec WritePackage(const lexora::testing::TempDir& tmp,
                                                     const std::string& source,
                                                     const std::string& target,
                                                     const std::string& source_word,
                                                     const std::string& target_word) {
  const std::string dir = source + "_" + target;
  // The file name and its contents both follow the sorted pair, while the directory follows the
  // direction. For source "ko" and target "en", dir is "ko_en" and pair is "en_ko", giving
  // "ko_en/merged_dict_en_ko_25_from_ko.bin". Each word is swapped along with its language, so the
  // "en" word stays with language A. All three parts hold the same bytes.
  const bool sorted = source < target;
  const std::string pair = sorted ? dir : target + "_" + source;
  for (const std::string& part : {std::string("both"), "from_" + source, std::string("update")}) {
    tmp.WriteFile(dir + "/merged_dict_" + pair + "_25_" + part + ".bin",
                  sorted ? PackageFileBytes(source, target, source_word, target_word)
                         : PackageFileBytes(target, source, target_word, source_word));
  }
  translating::offline::service::DictSpec spec;
  spec.set_source_language(source);
  spec.set_target_language(target);
  spec.set_dictionary_dir(tmp.Path(dir));
  return spec;
}

void AddShortTextRules(const lexora::testing::TempDir& tmp,
                       const std::vector<std::pair<std::string, std::string>>& answers,
                       translating::offline::service::DictSpec* spec) {
  translating::offline::STTRapidResponseRules rules;
  for (const auto& [text, answer] : answers) {
    auto* rule = rules.add_rules();
    rule->set_source(text);
    rule->set_target(answer);
  }
  // The name depends on the source language alone, so packages sharing a source and a tmp also
  // share this path.
  spec->set_stt_rapid_response_rules_path(
      tmp.WriteFile(spec->source_language() + "_stt.pb", rules.SerializeAsString()));
}

// The request carries no languages; those are set on the DictSpec.
translating::offline::service::TranslateRequest TranslitRequest(const std::string& text) {
  translating::offline::service::TranslateRequest request;
  request.set_text(text);
  request.set_return_transliteration(true);
  return request;
}

// Counts lines, not occurrences: a line holding text twice adds 1. An empty text matches every
// line.
int CountContaining(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& line : lines) n += line.find(text) != std::string::npos;
  return n;
}

}  // namespace translit::testing
