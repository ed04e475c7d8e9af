/*
 * Wraps ICU transliterators behind a UTF-8 interface: text is converted to UTF-16, transformed in
 * place and converted back. A wrapper comes either from rule text, compiled by the public
 * constructor, or from an identifier chain, built by CreateICUInstance. Chains that name a custom
 * transform need a successful Init first, because that is what puts the rule files into ICU's
 * process-wide registry. ICU failures come back as InvalidArgument statuses.
 */
#include "i18n/translit/icu_transliteration.h"

#include <mutex>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "i18n/translit/icu_translit_rule_loader.h"
#include "unicode/translit.h"
#include "unicode/unistr.h"
#include "util/hash/fingerprint2011.h"

namespace i18n_translit {
namespace {

// The custom transforms, registered in this order.
constexpr const char* kCustomIds[] = {
    "Belarusian-Latin",      "PolyphoneHan-Latin",  "PreprocessHan",
    "PostprocessHan",        "Hanja-Hangul",        "VietnameseUnaccent",
    "Han-JyutpingBase",      "Italian-Katakana",    "Arabic_Latin_UNGEGN",
    "Russian-Latin_BGNplorvfix", "Khmer-Latin_brintel", "Lao-Latin",
    "Kyrgyz-Latin",          "Kazakh-Latin",        "Uzbek-Latin",
    "Mongolian-Latin",       "Tajik-Latin",         "Sinhalese-Latin",
    "Malayalam-Latin_additional", "Tibetan-Latin",  "Tifinagh-Latin",
    "PostprocessArabic",     "PreprocessArabic",    "PostprocessHindi",
    "PreprocessHindi",       "Persian-Latin",       "Uyghur-UyghurPhonemic",
};

icu::UnicodeString FromUtf8(std::string_view text) {
  // The explicit length means `text` need not end in a null byte, but its size must fit in an
  // int32_t. ICU replaces ill-formed UTF-8 with U+FFFD rather than failing.
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string IcuErrorText(UErrorCode error, const UParseError& parse_error) {
  return absl::StrFormat("%s at line %d, offset %d", u_errorName(error), parse_error.line,
                         parse_error.offset);
}

}  // namespace

ICUTransliteration::ICUTransliteration(std::unique_ptr<icu::Transliterator> delegate)
    : delegate_(std::move(delegate)) {}

ICUTransliteration::ICUTransliteration(std::string_view rules, absl::Status* status) {
  LX_CHECK(status != nullptr);
  // The same rule text gives the same identifier. The compiled transform is held by this object
  // and is not added to ICU's registry.
  const std::string id = absl::StrCat("i18n/translit/icu_transliteration.cc", "#",
                                      ::Fingerprint2011(rules.data(), rules.size()));
  UParseError parse_error{};
  UErrorCode error = U_ZERO_ERROR;
  delegate_.reset(icu::Transliterator::createFromRules(FromUtf8(id), FromUtf8(rules),
                                                       UTRANS_FORWARD, parse_error, error));
  if (U_FAILURE(error)) {
    // An empty delegate is what makes ok() return false.
    delegate_.reset();
    if (status->ok()) {
      *status = absl::InvalidArgumentError(
          absl::StrCat("Error parsing rule: ", IcuErrorText(error, parse_error)));
    }
  }
}

ICUTransliteration::~ICUTransliteration() = default;

std::string ICUTransliteration::Transliterate(std::string_view text) const {
  icu::UnicodeString buffer = FromUtf8(text);
  delegate_->transliterate(buffer);
  std::string out;
  // toUTF8String appends, so `out` has to start empty.
  buffer.toUTF8String(out);
  return out;
}

absl::Status ICUTransliteration::Init() {
  static std::mutex* mu = new std::mutex;
  static bool done = false;
  // Held while the files load, so concurrent first callers wait for the outcome instead of loading
  // twice.
  std::lock_guard<std::mutex> lock(*mu);
  if (done) return absl::OkStatus();
  for (const char* id : kCustomIds) {
    // Returning here leaves `done` false, so a later call walks the list from the start again.
    LX_RETURN_IF_ERROR(ICUTranslitRuleLoader::load(id));
  }
  done = true;
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<ICUTransliteration>> CreateICUInstance(std::string_view id) {
  UParseError parse_error{};
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> delegate(icu::Transliterator::createInstance(
      FromUtf8(id), UTRANS_FORWARD, parse_error, error));
  if (U_FAILURE(error) || delegate == nullptr) {
    return absl::InvalidArgumentError(absl::StrCat("Creating transliterator ",
                                                   lexora::AsAbsl(id), ": ",
                                                   IcuErrorText(error, parse_error)));
  }
  // std::make_unique could not reach the private constructor; this function can, as a friend.
  return std::unique_ptr<ICUTransliteration>(new ICUTransliteration(std::move(delegate)));
}

}  // namespace i18n_translit
