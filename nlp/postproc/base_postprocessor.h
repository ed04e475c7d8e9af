// The post-processors of translated sentences: they turn the tokens of one sentence, held
// in a PreProcText, into display text by mapping punctuation to the target script,
// deciding for every token whether a space precedes it, and gluing hyphens, quotes and
// clitics. Spacing lives only in the token flags; the text is read with
// PreProcText::GetRawString(" ", "\n"). Post-processing never changes the number of tokens.
//
// BasePostProcessor runs a fixed pipeline of virtual steps; the script post-processors
// change casing, characters and spacing by overriding them.
//
// Thread safety: a post-processor is immutable after construction and every operation is
// const; all state of a call lives in the caller's PreProcText, so one post-processor
// serves any number of threads.
#ifndef LEXORA_NLP_POSTPROC_BASE_POSTPROCESSOR_H_
#define LEXORA_NLP_POSTPROC_BASE_POSTPROCESSOR_H_

#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/preproc/internal/preproc_text.h"

namespace nlp::legacy_postproc {

using Language = i18n::languages::Language;

// True when the text is not empty and every character is a digit of CharClasses::IsDigit.
bool IsDigits(std::string_view text);

class BasePostProcessor {
 public:
  using CharacterMap = absl::flat_hash_map<std::string, std::string>;

  explicit BasePostProcessor(Language language) : language_(language) {}
  BasePostProcessor(const BasePostProcessor&) = delete;
  BasePostProcessor& operator=(const BasePostProcessor&) = delete;
  virtual ~BasePostProcessor() = default;

  // The pipeline: RemoveSuffixes, SelectiveTrueCase, ApplyUnicodeMapping, MapCharacters,
  // MergeCompoundParts, SetSpace, Glue, KeepSpacelessRuns, MergeContractions, DeHyphenate,
  // Transliterate, SelectiveTitleCase, Finish. `language` is the request's language.
  virtual absl::Status PostProcess(const Language& language, std::string_view source,
                                   bool is_partial_sentence, bool is_title_or_headline,
                                   PreProcText* pptext) const;

  virtual bool SpacePrecedesDefault() const { return true; }
  virtual bool SpaceFollowsASCIIDefault() const { return true; }
  virtual bool SpacePrecedesQuote(int count) const { return count % 2 == 1; }
  virtual bool SpaceFollowsQuote(int count) const { return count % 2 == 0; }
  virtual void SetSpace(PreProcText* pptext) const;
  virtual void SetSpaceUnit(TextUnit* unit, int* single_quote_count, int* double_quote_count) const;
  virtual bool SetSpaceToken(bool odd_apostrophes, bool* space_before, bool* space_after,
                             int* single_quote_count, int* double_quote_count, bool* ascii_like,
                             bool* previous_ascii_like, std::string* text,
                             std::string* previous_text, ::Token* previous, ::Token* current,
                             ::Token* next) const;
  virtual bool TokenIsASCIILike(::Token* token, std::string* text) const;
  virtual void DeHyphenate(PreProcText* pptext) const;
  virtual void RemoveSuffixes(PreProcText* /*pptext*/) const {}
  virtual void SelectiveTrueCase(std::string_view /*source*/, bool /*is_partial_sentence*/,
                                 bool /*is_title_or_headline*/, PreProcText* /*pptext*/) const {}
  virtual void SelectiveTitleCase(std::string_view /*source*/, bool /*is_partial_sentence*/,
                                  bool /*is_title_or_headline*/, PreProcText* /*pptext*/) const {}
  virtual void Glue(PreProcText* /*pptext*/) const {}
  virtual void ApplyUnicodeMapping(PreProcText* pptext) const;
  virtual void MapCharactersInToken(const Language& /*language*/, std::string* /*text*/) const {}
  virtual void MergeSpecialCharacters(PreProcText* /*pptext*/) const {}
  virtual void Transliterate(PreProcText* /*pptext*/) const {}
  virtual void MergeCompoundParts(Language /*language*/, PreProcText* /*pptext*/) const {}
  virtual void MergeContractions(Language /*language*/, PreProcText* /*pptext*/) const {}
  // Two tokens of scripts written without spaces (Han, kana, Thai, Lao, Khmer, Myanmar)
  // that stand side by side in the source, as a run the package copied does, keep no
  // space between them.
  static void KeepSpacelessRuns(std::string_view source, PreProcText* pptext);
  virtual bool FinishPostProcessing(::Token* /*token*/) const { return true; }
  virtual bool Finish(PreProcText* pptext) const;

  // Replaces *pptext by one unit of target_text's pieces between blanks, then PostProcess.
  absl::Status PostProcessString(const Language& language, std::string_view target_text,
                                 std::string_view source, bool is_partial_sentence,
                                 bool is_title_or_headline, PreProcText* pptext) const;
  // MapCharactersInToken over the text and the raw text of every token.
  void MapCharacters(const Language& language, PreProcText* pptext) const;
  // Whether the unit holds an odd number of tokens that are exactly "'".
  static bool OddNumberApostrophes(TextUnit* unit);

  Language GetLanguage() const { return language_; }

 protected:
  // One of the maps of ASCIIUTF8Utils, or null.
  const CharacterMap* character_map_ = nullptr;
  const Language language_;
};

}  // namespace nlp::legacy_postproc

#endif  // LEXORA_NLP_POSTPROC_BASE_POSTPROCESSOR_H_
