// Two table-driven steps:
//
//   contractions        separates English contractions by a compiled-in list ("can't" ->
//                       "ca" "n't"), elided articles ("l'homme" -> "l'" "homme") and the
//                       possessive "'s"; every piece it makes of a listed word is fixed.
//                       With "skip_contraction_list=true" only the two patterns are used.
//   emoticons           splits a listed emoticon off the end of a token and freezes it.
#ifndef LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_CONTRACTIONS_H_
#define LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_CONTRACTIONS_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nlp/preproc/upp2/universal_preproc_component.h"
#include "nlp/preproc/upp2/re2_util.h"

namespace nlp::universal_preprocessor {

class UniversalPreprocContractions : public UniversalPreprocComponent {
 public:
  struct ContractionEntry {
    i18n::languages::Language language;
    std::string separated;  // the token with one space inserted
  };
  // ASCII case-insensitive order, so that lookups and duplicates ignore letter case.
  struct ContractionComparator {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  using ContractionMap = std::map<std::string, ContractionEntry, ContractionComparator>;

  // The compiled-in list: lines "LANGUAGE<TAB>token<TAB>separated token"; empty lines and
  // lines beginning with "#" are skipped.
  static const char kContractionList[];

  absl::Status Initialize(std::string_view options) override;
  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;

  // Replaces the map by the compiled-in list.
  absl::Status LoadContractionList();
  // Replaces the map by the rows of `list`; INVALID_ARGUMENT at the first bad row, the
  // map then holding the rows before it. Public so that tests can load a broken list.
  absl::Status LoadContractionList(std::string_view list);

  const ContractionMap& contractions() const { return contractions_; }

 private:
  re2_util::Pattern elision_;
  re2_util::Pattern possessive_;
  ContractionMap contractions_;
};

class UniversalPreprocEmoticons : public UniversalPreprocComponent {
 public:
  // Tried in this order against the end of a token.
  static const std::vector<std::string> kEmoticonStrings;

  absl::Status Initialize(std::string_view options) override;
  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;

 private:
  std::string emoticon_characters_;  // every byte of kEmoticonStrings, once
};

}  // namespace nlp::universal_preprocessor

#endif  // LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_CONTRACTIONS_H_
