// Steps for numbers, clock times, dates, markup, placeholders, long tokens and hyphens:
//
//   num                   splits a number off letters of scripts without word spacing
//                         conventions shared with Latin ("عام2020م" -> "عام" "2020" "م")
//   units                 splits a clock time from a following am/pm; freezes both
//   dates                 splits Chinese and Japanese year, month and day forms
//   tags                  isolates a markup tag and freezes it
//   placeholder           isolates a numbered placeholder such as "{1}" and freezes it
//   long                  freezes a token longer than max_len bytes (option "max_len")
//   upp1_hyphen_splitter  puts hyphens inside a word into tokens of their own
//   identity              changes nothing
#ifndef LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_NUMBERS_H_
#define LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_NUMBERS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nlp/preproc/upp2/universal_preproc_component.h"
#include "nlp/preproc/upp2/re2_util.h"

namespace nlp::universal_preprocessor {

class UniversalPreprocNumbers : public UniversalPreprocComponent {
 public:
  // A character-class fragment naming 22 scripts.
  static const char kNonWesternCharacters[];

  absl::Status Initialize(std::string_view options) override;
  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;

 private:
  re2_util::Pattern number_;
};

class UniversalPreprocUnits : public UniversalPreprocComponent {
 public:
  absl::Status Initialize(std::string_view options) override;
  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;

 private:
  re2_util::Pattern time_;
};

class UniversalPreprocDates : public UniversalPreprocComponent {
 public:
  absl::Status Initialize(std::string_view options) override;
  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;

 private:
  re2_util::Pattern year_then_han_;  // 2020年三月
  re2_util::Pattern year_;           // 在2020年
  re2_util::Pattern month_;          // 年3月
  re2_util::Pattern day_range_;      // 5-6日
};

class UniversalPreprocTags : public UniversalPreprocComponent {
 public:
  absl::Status Initialize(std::string_view options) override;
  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;

 private:
  re2_util::Pattern tag_;
};

class UniversalPreprocPlaceholder : public UniversalPreprocComponent {
 public:
  absl::Status Initialize(std::string_view options) override;
  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;

 private:
  re2_util::Pattern split_;
  re2_util::Pattern whole_;
};

class UniversalPreprocLongText : public UniversalPreprocComponent {
 public:
  static constexpr int32_t kDefaultMaxLen = 5000;

  // Reads "max_len=<int32>"; INVALID_ARGUMENT for another key or a value that does not
  // parse. A negative max_len freezes nothing.
  absl::Status Initialize(std::string_view options) override;
  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;

  int32_t max_len() const { return max_len_; }

 private:
  int32_t max_len_ = kDefaultMaxLen;
};

class UniversalPreprocUPP1HyphenSplitter : public UniversalPreprocComponent {
 public:
  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;
};

class UniversalPreprocIdentity : public UniversalPreprocComponent {
 public:
  void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                const std::list<Token>::const_iterator& current,
                std::vector<Token>* new_tokens) const override;
};

}  // namespace nlp::universal_preprocessor

#endif  // LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_NUMBERS_H_
