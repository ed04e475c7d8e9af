// Weighted language lists ("de-CH, de;q=0.8, en;q=0.5") and a matcher that picks the best
// of a fixed set of supported languages for a wanted language or list, using ICU's locale
// matcher.
#ifndef LEXORA_I18N_IDENTIFIERS_LANGUAGEMATCHER_H_
#define LEXORA_I18N_IDENTIFIERS_LANGUAGEMATCHER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "absl/types/span.h"
#include "i18n/identifiers/iculocaleconverter.h"
#include "i18n/identifiers/languagecode.h"
#include "unicode/localematcher.h"

namespace i18n_identifiers {

struct LanguageWeightPair {
  LanguageCode code;
  double weight;
};
bool operator==(const LanguageWeightPair& a, const LanguageWeightPair& b);

using LanguageWeightPairList = std::vector<LanguageWeightPair>;

// An ordered list of codes, each at most once, with weights in (0, 1]. A plain value.
class LanguagePriorityList {
 public:
  // Removes `code` if present; then appends it when 0 < weight <= 1. So re-adding a code
  // moves it to the end, and a weight outside the interval removes it.
  void AddLangAndWeight(LanguageCode&& code, double weight);
  void AddLang(LanguageCode&& code);
  void AddLangSet(absl::Span<const LanguageCode> codes);
  void AddLangPriorityList(const LanguagePriorityList& other);
  // Parses a header-style list strictly (see AddLangListStringGeneral).
  void AddLangListString(std::string_view text);
  // Items separated by ","; each is a tag, optionally followed by ";q=" and a weight.
  // Items that do not convert (FromOther when `strict`, TryFromOther otherwise) are
  // dropped; "english", "french", "deutsch" and "italian" are read as their codes.
  void AddLangListStringGeneral(std::string_view text, bool strict);

  const LanguageWeightPairList& GetList() const { return list_; }
  // "de, en;q=0.5": weights of 1 are left out, others in shortest round-trip form.
  std::string ToString() const;

 private:
  LanguageWeightPairList list_;
};

std::ostream& operator<<(std::ostream& os, const LanguagePriorityList& list);

// Immutable after construction; queries may run concurrently. Movable, not copyable.
class LanguageMatcher {
 public:
  class Builder {
   public:
    Builder& SetSupportedLanguages(std::vector<LanguageCode> supported);
    Builder& AddSupportedLanguage(LanguageCode code);
    // Replaces the supported languages by the list's codes, highest weight first; codes of
    // equal weight keep their order.
    Builder& SetSupportedLanguagesFromPriorityList(const LanguagePriorityList& list);
    // The result when nothing matches; without one, the first supported language.
    Builder& SetDefaultLanguage(LanguageCode code);
    // When false, a failed match gives no result at all.
    Builder& SetUseDefault(bool use_default);
    Builder& SetFavorScript(bool favor_script);
    Builder& SetDemotePerDesired(bool demote_per_desired);
    // ICU's match direction; 1 accepts only two-way matches.
    Builder& SetDirection(int32_t direction);
    // The largest accepted distance is the one between these two.
    Builder& SetMaxDistance(LanguageCode desired, LanguageCode supported);

    std::string ToDebugString() const;

   private:
    friend class LanguageMatcher;

    std::vector<LanguageCode> supported_;
    std::optional<LanguageCode> default_;
    bool use_default_ = true;
    bool favor_script_ = false;
    bool demote_per_desired_ = true;
    int32_t direction_ = 0;
    std::optional<LanguageCode> max_distance_desired_;
    std::optional<LanguageCode> max_distance_supported_;
  };

  explicit LanguageMatcher(const Builder& builder);
  explicit LanguageMatcher(const LanguagePriorityList& supported);
  LanguageMatcher(LanguageMatcher&&) = default;
  LanguageMatcher& operator=(LanguageMatcher&&) = default;
  ~LanguageMatcher();

  // The supported code ICU picks, else the default (which may be empty).
  std::optional<LanguageCode> GetBestMatchForLang(const LanguageCode& wanted) const;
  std::optional<LanguageCode> GetBestMatchForLangPriorityList(
      const LanguagePriorityList& wanted) const;
  std::optional<LanguageCode> GetBestMatchForLangListString(std::string_view text) const;
  // The index of the supported code ICU picks, or -1.
  int GetBestSupportedIndexForLang(const LanguageCode& wanted) const;
  bool IsMatch(const LanguageCode& desired, const LanguageCode& supported) const;

  // ICU's match score of two codes (1 for identical, lower for more distant), under
  // default settings.
  static double Match(const LanguageCode& a, const LanguageCode& b);

 private:
  std::optional<LanguageCode> ResultFor(int supported_index) const;

  const IcuLocaleConverter* locale_converter_;
  std::unique_ptr<icu::LocaleMatcher> matcher_;
  std::vector<LanguageCode> supported_;
  std::optional<LanguageCode> default_;
};

}  // namespace i18n_identifiers

#endif  // LEXORA_I18N_IDENTIFIERS_LANGUAGEMATCHER_H_
