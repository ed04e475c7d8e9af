// Steps that cut punctuation, brackets, quotes and symbols off words, and one that keeps
// abbreviations written with an ampersand whole.
//
//   left         an opening bracket or quote off the front
//   right        a closing bracket or quote off the end
//   finalpunct   one or two final punctuation marks off the end
//   punctseq     the first run of three or more ASCII punctuation characters
//   symbol*      every run of the characters of one symbol set (option "set")
//   ampersand    freezes tokens such as "AT&T"
//
// Each step first makes a byte test far cheaper than its patterns and returns at once
// when it fails: every token that is not fixed meets every step of a step list.
#ifndef LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_PUNCTUATION_H_
#define LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_PUNCTUATION_H_

#include <bitset>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nlp/preproc/upp2/universal_preproc_component.h"
#include "nlp/preproc/upp2/re2_util.h"

namespace nlp::universal_preprocessor {

class UniversalPreprocLeftOpenings : public UniversalPreprocComponent {
 public:
  // ( [ { " ' ` ¡ ¿
  static const char kOpeningSymbols[];
  // A run of one opening byte at least this long comes off in one piece, so that a long
  // run costs one pass of the step list instead of one per character.
  static constexpr size_t kMinRunLength = 50;

  absl::Status Initialize(std::string_view options) override;
  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;

 private:
  re2_util::Pattern opening_;
  re2_util::Pattern year_;  // '99 as in "the '99 season"
};

class UniversalPreprocRightClosings : public UniversalPreprocComponent {
 public:
  // ) ] } " '
  static const char kClosingSymbols[];
  static constexpr size_t kMinRunLength = 48;

  absl::Status Initialize(std::string_view options) override;
  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;

 private:
  re2_util::Pattern closing_;
};

class UniversalPreprocFinalPunct : public UniversalPreprocComponent {
 public:
  // ! , ; : . ?
  static const char kPuncts[];

  absl::Status Initialize(std::string_view options) override;
  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;

 private:
  re2_util::Pattern final_;
  re2_util::Pattern dotted_;  // "etc.," keeps its dot
};

class UniversalPreprocPunctSequence : public UniversalPreprocComponent {
 public:
  // A character-class fragment: 29 ASCII punctuation characters, each escaped.
  static const char kPuncts[];

  absl::Status Initialize(std::string_view options) override;
  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;

 private:
  // Whether `text` holds three members in a row, which is what the pattern needs to match.
  bool HasRun(std::string_view text) const;

  re2_util::Pattern run_;
  std::bitset<256> members_;  // the bytes of kPuncts
};

class UniversalPreprocSymbolSeparator : public UniversalPreprocComponent {
 public:
  static const char kDoubleQuotes[];
  static const char kBrackets[];
  static const char kSeparators[];
  static const char kConstrained[];
  // 99 characters, 267 bytes; U+266E is listed twice, which only repeats an alternative.
  static const char kMiscSymbols[];

  // One alternative "(c+)" per UTF-8 character c of `set`, all inside one more group, so
  // that group 1 is the run that matched.
  static std::string BuildRegexp(std::string_view set);
  // The distinct first bytes of the UTF-8 characters of `set`, in no meaningful order.
  static std::string GetStringOfFirstBytesOfUTF8(std::string_view set);

  // Reads "set=doublequotes|brackets|separators|misc|constrained"; INVALID_ARGUMENT for
  // another key or set name. A second call rebuilds the step.
  absl::Status Initialize(std::string_view options) override;
  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;

 private:
  absl::Status Add(std::string_view pattern, std::string_view replacement);

  std::vector<re2_util::Pattern> patterns_;
  std::vector<std::string> replacements_;  // replacements_[i] rewrites patterns_[i]
  std::string first_bytes_;
};

class UniversalPreprocAmpersand : public UniversalPreprocComponent {
 public:
  absl::Status Initialize(std::string_view options) override;
  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;

 private:
  re2_util::Pattern ampersand_;
};

}  // namespace nlp::universal_preprocessor

#endif  // LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_PUNCTUATION_H_
