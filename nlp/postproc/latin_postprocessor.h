// The default post-processor (English and every language without a script post-processor
// of its own) and its three variants: Danda (the danda as sentence mark), Kazakh
// (guillemets for straight double quotes) and Polynesian (the ʻokina for apostrophes).
//
// Thread safety: as BasePostProcessor; the word lists are built once under once-only
// guards and only read afterwards.
#ifndef LEXORA_NLP_POSTPROC_LATIN_POSTPROCESSOR_H_
#define LEXORA_NLP_POSTPROC_LATIN_POSTPROCESSOR_H_

#include <set>
#include <string>
#include <string_view>

#include "nlp/postproc/base_postprocessor.h"

namespace nlp::legacy_postproc {

// Marks the end of a byline inside a translation; written as kTrueBylineEndToken.
inline constexpr char kInternalBylineEndToken[] = "#--#";
inline constexpr char kTrueBylineEndToken[] = "--";

class LatinPostProcessor : public BasePostProcessor {
 public:
  explicit LatinPostProcessor(Language language) : BasePostProcessor(language) {}

  // Rebuilds the tokens from their texts: raw texts become the texts and the spacing
  // flags return to their defaults.
  void RemoveSuffixes(PreProcText* pptext) const override;
  // Capitalises the first word of every sentence unless the sentence is partial or the
  // source starts with a lower-case letter; writes byline markers as "--".
  void SelectiveTrueCase(std::string_view source, bool is_partial_sentence,
                         bool is_title_or_headline, PreProcText* pptext) const override;
  void SelectiveTitleCase(std::string_view, bool, bool, PreProcText*) const override {}
  // Romanian: cedilla letters to comma-below letters.
  void MapCharactersInToken(const Language& language, std::string* text) const override;
  void MergeCompoundParts(Language, PreProcText*) const override {}
  // English: attaches "n't" to the auxiliary before it.
  void MergeContractions(Language language, PreProcText* pptext) const override;
};

class DandaPostProcessor : public LatinPostProcessor {
 public:
  // Marathi keeps the full stop.
  explicit DandaPostProcessor(Language language);
};

class KazakhPostProcessor : public LatinPostProcessor {
 public:
  inline static constexpr char kASCIIQuotation[] = "\"";
  inline static constexpr char kUTF8LeftDoubleAngleQuotation[] = "«";
  inline static constexpr char kUTF8RightDoubleAngleQuotation[] = "»";

  explicit KazakhPostProcessor(Language language) : LatinPostProcessor(language) {}
  bool Finish(PreProcText* pptext) const override;
};

class PolynesianPostProcessor : public LatinPostProcessor {
 public:
  explicit PolynesianPostProcessor(Language language) : LatinPostProcessor(language) {}

  bool FinishPostProcessing(::Token* token) const override;
  // An apostrophe before an ASCII vowel becomes the ʻokina; a word-initial one only when
  // the word is on the language's list of ʻokina-initial words.
  std::string NormalizeApostrophesToOkinas(const std::string& word) const;
  // The list of the post-processor's language (Hawaiian or Samoan); for any other
  // language an error is logged and the list is empty.
  const std::set<std::string>* GetWhitelist() const;
};

}  // namespace nlp::legacy_postproc

#endif  // LEXORA_NLP_POSTPROC_LATIN_POSTPROCESSOR_H_
