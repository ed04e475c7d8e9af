/*
 * Parses and edits weighted language lists, and answers best-match queries by passing them to an
 * ICU locale matcher. List text is split into items, and a converted item goes through
 * AddLangAndWeight, which keeps a code from being listed twice. On the matching side a Builder
 * gathers settings, and the constructor turns them into an ICU matcher plus a copy of the
 * supported codes. Queries convert the wanted codes to ICU locales and get back an index into
 * those codes, which ResultFor turns into a code or the default. This works only while ICU's
 * supported locales and supported_ have the same order.
 */
#include "i18n/identifiers/languagematcher.h"

#include <algorithm>
#include <deque>
#include <regex>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"
#include "i18n/identifiers/languagecodeconverter.h"

namespace i18n_identifiers {
namespace {

// Used for log text, where "null" sets a missing result apart from the code "und".
std::string OptionalText(const std::optional<LanguageCode>& code) {
  return code.has_value() ? std::string(code->ToString()) : "null";
}

// Codes of a wanted list in matching order, converted to ICU locales one at a time as ICU
// asks for them. The locales are kept, since ICU may hold on to the ones it returned.
class LazyLocaleIterator : public icu::Locale::Iterator {
 public:
  // Stores just the two pointers, so the converter and the vector must outlive the iterator, and
  // the vector must not change while ICU walks it.
  LazyLocaleIterator(const IcuLocaleConverter* converter, const std::vector<LanguageCode>* codes)
      : converter_(converter), codes_(codes) {}

  UBool hasNext() const override { return next_ < codes_->size(); }
  // Has no bounds check of its own: call it only after hasNext() has returned true.
  const icu::Locale& next() override {
    locales_.push_back(converter_->ToOther((*codes_)[next_++]));
    return locales_.back();
  }

 private:
  const IcuLocaleConverter* converter_;
  const std::vector<LanguageCode>* codes_;
  size_t next_ = 0;
  // A deque, because push_back leaves references to its existing elements valid. A vector would
  // move its elements when it grows and break the references already returned.
  std::deque<icu::Locale> locales_;
};

// Codes ordered by weight, highest first; equal weights keep their list order.
std::vector<LanguageCode> CodesByWeight(const LanguagePriorityList& list) {
  // Works on a copy, so the caller's list keeps its own order and the codes can be moved out
  // below. For fr at 0.5, en at 1 and it at 0.5 the result is en, fr, it.
  LanguageWeightPairList pairs = list.GetList();
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.weight > b.weight; });
  std::vector<LanguageCode> codes;
  codes.reserve(pairs.size());
  for (LanguageWeightPair& pair : pairs) codes.push_back(std::move(pair.code));
  return codes;
}

// A matcher with no supported languages, enough for Match, which passes both locales itself. It is
// built once, on the first call, and never deleted, so it stays usable while other statics are
// destroyed at exit.
const icu::LocaleMatcher& EmptyLocaleMatcher() {
  static const icu::LocaleMatcher* const matcher = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto* built = new icu::LocaleMatcher(icu::LocaleMatcher::Builder().build(status));
    LX_CHECK(U_SUCCESS(status)) << u_errorName(status);
    return built;
  }();
  return *matcher;
}

}  // namespace

bool operator==(const LanguageWeightPair& a, const LanguageWeightPair& b) {
  return a.code == b.code && a.weight == b.weight;
}

void LanguagePriorityList::AddLangAndWeight(LanguageCode&& code, double weight) {
  auto it = std::find_if(list_.begin(), list_.end(),
                         [&code](const LanguageWeightPair& pair) { return pair.code == code; });
  // One erase is enough, since a code is in the list at most once. It comes before the weight
  // test, so that a rejected weight still removes the old entry.
  if (it != list_.end()) list_.erase(it);
  // A NaN weight fails both comparisons and so acts like 0 or 1.5: nothing is appended.
  if (weight > 0 && weight <= 1) list_.push_back({std::move(code), weight});
}

void LanguagePriorityList::AddLang(LanguageCode&& code) { AddLangAndWeight(std::move(code), 1); }

void LanguagePriorityList::AddLangSet(absl::Span<const LanguageCode> codes) {
  // As AddLang of each in turn, in one pass rather than a search of the list for each (the
  // supported languages are two hundred, set at start): a code listed before, or again
  // later in codes, keeps only the place of its last appearance, with weight 1.
  absl::flat_hash_map<std::string_view, size_t> last;
  // Later indexes overwrite earlier ones: en, it, fr, it leaves en at 0, it at 3 and fr at 2. The
  // keys are views, so the text they point to must stay alive until the last loop ends.
  for (size_t i = 0; i < codes.size(); ++i) last[codes[i].ToString()] = i;
  // Old entries go before new ones are appended; otherwise this pass would also remove the new
  // ones.
  list_.erase(std::remove_if(list_.begin(), list_.end(),
                             [&last](const LanguageWeightPair& pair) {
                               return last.contains(pair.code.ToString());
                             }),
              list_.end());
  for (size_t i = 0; i < codes.size(); ++i) {
    // Skips the earlier copies of a repeated code. In en, it, fr, it the item at index 1 is passed
    // over because the map holds 3, which gives en, fr, it.
    if (last[codes[i].ToString()] == i) list_.push_back({codes[i], 1});
  }
}

// Codes in both lists move to the end and take the weight from other. The argument must be a
// different list, since the loop walks its vector while AddLangAndWeight erases from and appends
// to this one.
void LanguagePriorityList::AddLangPriorityList(const LanguagePriorityList& other) {
  for (const LanguageWeightPair& pair : other.GetList()) {
    AddLangAndWeight(LanguageCode(pair.code), pair.weight);
  }
}

void LanguagePriorityList::AddLangListString(std::string_view text) {
  AddLangListStringGeneral(text, /*strict=*/true);
}

void LanguagePriorityList::AddLangListStringGeneral(std::string_view text, bool strict) {
  // The first group is the tag, without spaces or semicolons. The second takes any run of
  // non-space characters, leaving it to SimpleAtod to decide whether it is a number. The regex is
  // compiled once and kept for the life of the process.
  static const std::regex* const weighted =
      new std::regex(R"(\s*([^\s;]+)\s*;\s*q\s*=\s*(\S+)\s*)");
  const LanguageCodeConverter* converter = LanguageCodeConverter::GetSingleton();
  for (absl::string_view absl_item : absl::StrSplit(lexora::AsAbsl(text), ',', absl::SkipEmpty())) {
    const std::string item(absl_item);
    std::string language;
    double weight = 1;
    std::smatch match;
    // The whole item has to match, with spaces allowed around the parts: "  zh_hant ; q = 0.25 "
    // gives "zh_hant" and 0.25.
    if (std::regex_match(item, match, *weighted) &&
        absl::SimpleAtod(match[2].str(), &weight)) {
      language = match[1].str();
    } else {
      // SimpleAtod may have changed weight before failing, so it is set back to 1. The entire item
      // is then taken as the tag, so "en;q=abc" is looked up with its suffix and not read as "en".
      weight = 1;
      language = std::string(absl::StripAsciiWhitespace(absl_item));
    }
    // SkipEmpty drops only items of zero length; one made of spaces gets this far and is empty
    // after stripping.
    if (language.empty()) continue;
    // Lower-casing first lets "English" and "ITALIAN" meet the names below. The usual casing of a
    // tag comes back with the conversion, as in "zh-Hant".
    absl::AsciiStrToLower(&language);
    if (language == "french") {
      language = "fr";
    } else if (language == "english") {
      language = "en";
    } else if (language == "deutsch") {
      language = "de";
    } else if (language == "italian") {
      language = "it";
    }
    LanguageCode code = strict ? converter->FromOther(language) : converter->TryFromOther(language);
    // UNDEFINED stands both for a failed conversion and for the real tag "und", so the text
    // decides: "xx" is dropped while "und" is added.
    if (code != LanguageCode::UNDEFINED() || language == "und") {
      // The weight is not checked before this call, so "en, en;q=0" first adds en and then removes
      // it again.
      AddLangAndWeight(std::move(code), weight);
    }
  }
}

std::string LanguagePriorityList::ToString() const {
  return absl::StrJoin(list_, ", ", [](std::string* out, const LanguageWeightPair& pair) {
    out->append(pair.code.ToString());
    if (pair.weight != 1) {
      out->append(";q=");
      out->append(lexora::ShortestDoubleText(pair.weight));
    }
  });
}

std::ostream& operator<<(std::ostream& os, const LanguagePriorityList& list) {
  return os << list.ToString();
}

LanguageMatcher::Builder& LanguageMatcher::Builder::SetSupportedLanguages(
    std::vector<LanguageCode> supported) {
  supported_ = std::move(supported);
  return *this;
}

// Appends to the languages already set, whereas the two setters replace them. Duplicates are kept.
LanguageMatcher::Builder& LanguageMatcher::Builder::AddSupportedLanguage(LanguageCode code) {
  supported_.push_back(std::move(code));
  return *this;
}

LanguageMatcher::Builder& LanguageMatcher::Builder::SetSupportedLanguagesFromPriorityList(
    const LanguagePriorityList& list) {
  supported_ = CodesByWeight(list);
  return *this;
}

LanguageMatcher::Builder& LanguageMatcher::Builder::SetDefaultLanguage(LanguageCode code) {
  default_ = std::move(code);
  return *this;
}

// False wins over SetDefaultLanguage in whichever order the two are called, because the
// constructor then drops the default.
LanguageMatcher::Builder& LanguageMatcher::Builder::SetUseDefault(bool use_default) {
  use_default_ = use_default;
  return *this;
}

LanguageMatcher::Builder& LanguageMatcher::Builder::SetFavorScript(bool favor_script) {
  favor_script_ = favor_script;
  return *this;
}

LanguageMatcher::Builder& LanguageMatcher::Builder::SetDemotePerDesired(bool demote_per_desired) {
  demote_per_desired_ = demote_per_desired;
  return *this;
}

LanguageMatcher::Builder& LanguageMatcher::Builder::SetDirection(int32_t direction) {
  direction_ = direction;
  return *this;
}

LanguageMatcher::Builder& LanguageMatcher::Builder::SetMaxDistance(LanguageCode desired,
                                                                   LanguageCode supported) {
  max_distance_desired_ = std::move(desired);
  max_distance_supported_ = std::move(supported);
  return *this;
}

// Shows the supported codes, the default and direction 1 only, so builders with equal text can
// still differ in their other settings.
std::string LanguageMatcher::Builder::ToDebugString() const {
  std::string text = "LanguageMatcher::Builder(supported=[";
  text += absl::StrJoin(supported_, ", ", [](std::string* out, const LanguageCode& code) {
    out->append(code.ToString());
  });
  text += "]";
  if (default_.has_value()) {
    text += " default=";
    text += default_->ToString();
  }
  if (direction_ == 1) text += " only-two-way";
  text += ")";
  return text;
}

LanguageMatcher::LanguageMatcher(const Builder& builder)
    : locale_converter_(IcuLocaleConverter::GetSingleton()),
      supported_(builder.supported_),
      default_(builder.default_) {
  LX_VLOG(1) << "LanguageMatcher(" << builder.ToDebugString() << ")";
  icu::LocaleMatcher::Builder icu_builder;
  // Adding in the order of supported_ makes ICU's supported index usable as an index into that
  // vector.
  for (const LanguageCode& code : supported_) {
    icu_builder.addSupportedLocale(locale_converter_->ToOther(code));
  }
  // Settles what a failed match returns: nothing when defaults are off, else the explicit default,
  // else the first supported code. With no supported code and no explicit default, default_ stays
  // empty.
  if (!builder.use_default_) {
    icu_builder.setNoDefaultLocale();
    default_.reset();
  } else if (default_.has_value()) {
    // ICU's builder clones the locale, so this local may go away before build() runs.
    const icu::Locale locale = locale_converter_->ToOther(*default_);
    icu_builder.setDefaultLocale(&locale);
  } else if (!supported_.empty()) {
    default_ = supported_.front();
  }
  if (builder.favor_script_) icu_builder.setFavorSubtag(ULOCMATCH_FAVOR_SCRIPT);
  if (!builder.demote_per_desired_) icu_builder.setDemotionPerDesiredLocale(ULOCMATCH_DEMOTION_NONE);
  UErrorCode status = U_ZERO_ERROR;
  // copyErrorTo returns true when the builder already holds an error, so the direction is set only
  // on a builder without one.
  if (!icu_builder.copyErrorTo(status)) {
    icu_builder.setDirection(static_cast<ULocMatchDirection>(builder.direction_));
  }
  if (builder.max_distance_desired_.has_value() && builder.max_distance_supported_.has_value()) {
    icu_builder.setMaxDistance(locale_converter_->ToOther(*builder.max_distance_desired_),
                               locale_converter_->ToOther(*builder.max_distance_supported_));
  }
  // Cleared because copyErrorTo may have left a failure in status. The builder keeps its own
  // error, so build() reports it again.
  status = U_ZERO_ERROR;
  matcher_ = std::make_unique<icu::LocaleMatcher>(icu_builder.build(status));
  if (U_FAILURE(status)) LX_LOG(ERROR) << "LanguageMatcher: " << u_errorName(status);
}

// Other settings keep their defaults, so the code with the highest weight comes first and is also
// the result when nothing matches.
LanguageMatcher::LanguageMatcher(const LanguagePriorityList& supported)
    : LanguageMatcher(Builder().SetSupportedLanguagesFromPriorityList(supported)) {}

LanguageMatcher::~LanguageMatcher() = default;

// An index of -1 means no match and leads to the default, which may be empty. The sign is tested
// before the cast, as -1 would become a huge size_t.
std::optional<LanguageCode> LanguageMatcher::ResultFor(int supported_index) const {
  if (supported_index >= 0 && static_cast<size_t>(supported_index) < supported_.size()) {
    return supported_[supported_index];
  }
  return default_;
}

std::optional<LanguageCode> LanguageMatcher::GetBestMatchForLang(const LanguageCode& wanted) const {
  const std::optional<LanguageCode> result = ResultFor(GetBestSupportedIndexForLang(wanted));
  LX_VLOG(1) << "GetBestMatchForLang(" << wanted << ") = " << OptionalText(result);
  return result;
}

int LanguageMatcher::GetBestSupportedIndexForLang(const LanguageCode& wanted) const {
  UErrorCode status = U_ZERO_ERROR;
  // The result can point to the desired locale, here a temporary that is gone after this
  // statement, so only the index may be read from it.
  const icu::LocaleMatcher::Result result =
      matcher_->getBestMatchResult(locale_converter_->ToOther(wanted), status);
  // An ICU error and a plain failure to match both give -1, so callers cannot tell them apart.
  const int index = U_SUCCESS(status) ? result.getSupportedIndex() : -1;
  LX_VLOG(1) << "GetBestSupportedIndexForLang(" << wanted << ") = " << index;
  return index;
}

std::optional<LanguageCode> LanguageMatcher::GetBestMatchForLangPriorityList(
    const LanguagePriorityList& wanted) const {
  // The weights serve only to order the codes; ICU never sees the numbers. "ja, fr;q=0.4,
  // en;q=0.9" is offered as ja, en, fr. The vector must outlive the iterator below, which points
  // to it.
  const std::vector<LanguageCode> codes = CodesByWeight(wanted);
  LazyLocaleIterator locales(locale_converter_, &codes);
  UErrorCode status = U_ZERO_ERROR;
  const icu::LocaleMatcher::Result result = matcher_->getBestMatchResult(locales, status);
  const std::optional<LanguageCode> best =
      ResultFor(U_SUCCESS(status) ? result.getSupportedIndex() : -1);
  LX_VLOG(1) << "GetBestMatchForLangPriorityList(" << wanted << ") = " << OptionalText(best);
  return best;
}

// Text without a usable item leaves the list empty, so ICU gets no locale and the default is
// returned.
std::optional<LanguageCode> LanguageMatcher::GetBestMatchForLangListString(
    std::string_view text) const {
  LanguagePriorityList list;
  list.AddLangListString(text);
  return GetBestMatchForLangPriorityList(list);
}

// Judges the pair by this matcher's settings, such as direction and maximum distance; supported
// need not be one of its supported languages. An ICU error counts as no match.
bool LanguageMatcher::IsMatch(const LanguageCode& desired, const LanguageCode& supported) const {
  UErrorCode status = U_ZERO_ERROR;
  const bool match = matcher_->isMatch(locale_converter_->ToOther(desired),
                                       locale_converter_->ToOther(supported), status);
  return U_SUCCESS(status) && match;
}

// Needs no LanguageMatcher instance, so builder settings have no effect on the score. An ICU error
// gives 0.
double LanguageMatcher::Match(const LanguageCode& a, const LanguageCode& b) {
  const IcuLocaleConverter* converter = IcuLocaleConverter::GetSingleton();
  UErrorCode status = U_ZERO_ERROR;
  const double score =
      EmptyLocaleMatcher().internalMatch(converter->ToOther(a), converter->ToOther(b), status);
  LX_VLOG(1) << "Match(" << a << ", " << b << ") = " << score;
  return U_SUCCESS(status) ? score : 0;
}

}  // namespace i18n_identifiers
