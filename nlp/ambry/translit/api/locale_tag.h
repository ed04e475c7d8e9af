// Locale tags and transliteration tags.
//
// Every decision of transliteration is keyed by a transliteration tag: a language, the
// script its text is written in and the script wanted, each reduced to a minimal form, so
// that Hindi in its own script to Latin is "hi" however the caller spelled it:
//
//   "hi", no scripts               -> "hi"             (a romanization)
//   "hi", target "Arab"            -> "hi/arab"
//   "hi", source "Latn"            -> "hi_latn"        (target: the native script)
//   "sd_deva", source "Latn"       -> "sd_latn/deva"   (the tag's script names the target)
//
// A tag is a lower-case language of two or three letters with an optional region
// ("pt-BR", "zh_TW"), an optional script ("zh-Hant", "hi_latn") and an optional target
// after "/" ("hi/arab"); "_" and "-" both separate. Scripts come back with their first
// letter upper-cased. Other strings ("und_x_xsampa", "EN") are single opaque elements.
//
// Thread safety: the instance is built on first use; afterwards everything only reads.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_LOCALE_TAG_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_LOCALE_TAG_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/base/call_once.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"

namespace re2 {
class RE2;
}

namespace translit::api {

class LocaleTags;

// Group 1: language with its region; group 2: script; group 3: target script.
inline constexpr char kLocalePat[] =
    "([a-z]{2,3}(?:(?i)[_-][a-z]{2})?)(?:(?i)[_-]([a-z]{4}))?(?:(?i)/([a-z]{4}))?";
inline constexpr char kScriptLatn[] = "Latn";
inline constexpr char kScriptUndefined[] = "Zzzz";

namespace impl {

// The tag algebra over a table of default scripts.
class LocaleTagInfoImpl {
 public:
  // Reads the table compiled into the program; a table that does not parse is a check
  // failure (it is part of the program).
  LocaleTagInfoImpl();
  // Over the given table; of several tags with one code the first wins.
  explicit LocaleTagInfoImpl(const LocaleTags& tags);
  ~LocaleTagInfoImpl();

  LocaleTagInfoImpl(const LocaleTagInfoImpl&) = delete;
  LocaleTagInfoImpl& operator=(const LocaleTagInfoImpl&) = delete;

  // {language}, {language, script} or {language, script, target}: three elements when
  // the tag has a target, even with an empty script. A tag that is not a locale is one
  // element, unchanged.
  std::vector<std::string> TagSplit(std::string_view tag) const;
  bool IsLocale(std::string_view tag) const;
  // The tag's own script when it has one (empty for "hi/arab"); else the table's script
  // of the language, "Latn" for the special tags, or "Zzzz".
  std::string DefaultScript(std::string_view tag) const;
  std::string LanguageOnly(std::string_view tag) const;
  std::string NativeScript(std::string_view tag) const;
  bool LanguageUsesLatin(std::string_view tag) const;
  // Empty when the source script is the language's default.
  std::string MinSrcScript(std::string_view tag, std::string_view src_script) const;
  std::string StdSrcScript(std::string_view tag, std::string_view src_script) const;
  std::string SrcLangScript(std::string_view tag, std::string_view src_script) const;
  // A target given by the caller is returned as given, without any case change.
  std::string StdTgtScript(std::string_view tag, std::string_view src_script,
                           std::string_view tgt_script) const;
  std::string MinTgtScript(std::string_view tag, std::string_view src_script,
                           std::string_view tgt_script) const;
  std::string TranslitTag(std::string_view tag, std::string_view src_script,
                          std::string_view tgt_script) const;
  bool IsRomanize(std::string_view tag, std::string_view src_script,
                  std::string_view tgt_script) const;

 private:
  // TagSplit's elements without a vector: the first `count` of `part`, the rest empty.
  struct TagParts {
    std::string part[3];
    int count = 1;
  };
  TagParts SplitTag(std::string_view tag) const;
  // DefaultScript of a tag that is a single element (a language, or a tag that is not a
  // locale): the table's script, "Latn" for the special tags, or "Zzzz".
  std::string LanguageScript(std::string_view key) const;

  // kLocalePat, compiled on the first tag that is not ASCII: the table's tags and every
  // tag a package asks for are ASCII, and are read without it, so most processes never
  // need it (compiling it was half of this table's set-up).
  const re2::RE2& LocalePattern() const;

  // Fills the tables; of several tags with one code the first wins.
  void Init(const LocaleTags& tags);

  absl::flat_hash_map<std::string, std::string> default_scripts_;
  absl::flat_hash_set<std::string> special_tags_;
  mutable absl::once_flag locale_pattern_once_;
  mutable std::unique_ptr<const re2::RE2> locale_pattern_;
};

}  // namespace impl

// The tag algebra over the table compiled into the program.
class LocaleTagInfo {
 public:
  static const impl::LocaleTagInfoImpl& GetInstance();

  static std::vector<std::string> TagSplit(std::string_view tag) {
    return GetInstance().TagSplit(tag);
  }
  static bool IsLocale(std::string_view tag) { return GetInstance().IsLocale(tag); }
  static std::string DefaultScript(std::string_view tag) {
    return GetInstance().DefaultScript(tag);
  }
  static std::string LanguageOnly(std::string_view tag) {
    return GetInstance().LanguageOnly(tag);
  }
  static std::string NativeScript(std::string_view tag) {
    return GetInstance().NativeScript(tag);
  }
  static bool LanguageUsesLatin(std::string_view tag) {
    return GetInstance().LanguageUsesLatin(tag);
  }
  static std::string MinSrcScript(std::string_view tag, std::string_view src_script) {
    return GetInstance().MinSrcScript(tag, src_script);
  }
  static std::string StdSrcScript(std::string_view tag, std::string_view src_script) {
    return GetInstance().StdSrcScript(tag, src_script);
  }
  static std::string SrcLangScript(std::string_view tag, std::string_view src_script) {
    return GetInstance().SrcLangScript(tag, src_script);
  }
  static std::string MinTgtScript(std::string_view tag, std::string_view src_script,
                                  std::string_view tgt_script) {
    return GetInstance().MinTgtScript(tag, src_script, tgt_script);
  }
  static std::string StdTgtScript(std::string_view tag, std::string_view src_script,
                                  std::string_view tgt_script) {
    return GetInstance().StdTgtScript(tag, src_script, tgt_script);
  }
  static std::string TranslitTag(std::string_view tag, std::string_view src_script,
                                 std::string_view tgt_script) {
    return GetInstance().TranslitTag(tag, src_script, tgt_script);
  }
  static bool IsRomanize(std::string_view tag, std::string_view src_script,
                         std::string_view tgt_script) {
    return GetInstance().IsRomanize(tag, src_script, tgt_script);
  }
};

}  // namespace translit::api

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_LOCALE_TAG_H_
