/*
 * Lower-cases token texts in place with ICU case maps, one for each language. Initialize works out
 * which languages are active and leaves their converters unopened; Tokenize opens a converter on
 * first use and then reuses it. The converter slots are the only state that changes after set-up,
 * and they are atomic so that several threads can share one instance. Initialize itself must not
 * overlap with Tokenize, because it deletes and replaces the slots.
 */
#include "nlp/preproc/internal/preproc_lowercaser.h"

#include <optional>
#include <random>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "i18n/languages/internal/languages.h"
#include "nlp/components/component_utilities.h"
#include "nlp/preproc/internal/preproc_simple_options.h"
#include "nlp/preproc/internal/preproc_utilities.h"
#include "unicode/ucasemap.h"

namespace nlp {

using i18n::languages::Language;

// A constructor cannot return a status, so a failed open leaves the map null and ToLower reports
// it.
PreprocLowercaser::LowerCaseConverter::LowerCaseConverter(Language language) {
  UErrorCode error = U_ZERO_ERROR;
  casemap_ = ucasemap_open(LanguageCode(language), 0, &error);
  if (U_FAILURE(error)) {
    if (casemap_ != nullptr) ucasemap_close(casemap_);
    casemap_ = nullptr;
  }
}

PreprocLowercaser::LowerCaseConverter::~LowerCaseConverter() {
  if (casemap_ != nullptr) ucasemap_close(casemap_);
}

absl::StatusOr<std::string> PreprocLowercaser::LowerCaseConverter::ToLower(
    std::string_view text) const {
  if (casemap_ == nullptr) return absl::InvalidArgumentError("casemap is nullptr");
  // The first try assumes that the length in bytes does not change, which holds for most text.
  std::string out(text.size(), '\0');
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = ucasemap_utf8ToLower(casemap_, out.data(), static_cast<int32_t>(out.size()),
                                        text.data(), static_cast<int32_t>(text.size()), &error);
  // ICU returns the needed length on overflow, so the second call fits. "İ" takes two bytes but
  // three when lower-cased outside Turkic rules, which gives a length of 3. The error must be
  // reset first, because ICU functions do nothing when they are entered with a failure code.
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(length);
    error = U_ZERO_ERROR;
    length = ucasemap_utf8ToLower(casemap_, out.data(), static_cast<int32_t>(out.size()),
                                  text.data(), static_cast<int32_t>(text.size()), &error);
  }
  if (U_FAILURE(error)) {
    return absl::InternalError(absl::StrCat("Lower-casing failed: ", u_errorName(error)));
  }
  // Cuts the buffer when the result is shorter, as with Turkish "İ", which becomes the single byte
  // "i".
  out.resize(length);
  return out;
}

PreprocLowercaser::PreprocLowercaser()
    : excluded_languages_{i18n::languages::TG_UNKNOWN_LANGUAGE,
                          i18n::languages::CREOLES_AND_PIDGINS_ENGLISH_BASED,
                          i18n::languages::CREOLES_AND_PIDGINS_FRENCH_BASED,
                          i18n::languages::CREOLES_AND_PIDGINS_PORTUGUESE_BASED,
                          i18n::languages::CREOLES_AND_PIDGINS_OTHER,
                          i18n::languages::INTERLINGUA,
                          i18n::languages::INTERLINGUE,
                          i18n::languages::VOLAPUK,
                          i18n::languages::MANX,
                          i18n::languages::MOLDAVIAN,
                          i18n::languages::MONTENEGRIN,
                          i18n::languages::PAMPANGA} {
  mode_ = PREPROC_TOKENIZE;
}

// A repeated option overrides the earlier one. The languages are set up after the loop, so the
// order of options does not matter.
absl::Status PreprocLowercaser::Initialize(std::string_view options) {
  ComponentUtilities::OptionList parsed;
  LX_RETURN_IF_ERROR(ComponentUtilities::ParseOptionsString(options, &parsed));
  std::string activate_languages;
  for (const auto& [key, value] : parsed) {
    if (key == "activate_languages") {
      activate_languages = value;
    } else if (key == "proportion_train") {
      const std::optional<float> f = preproc_options::ParseFloat(value);
      if (!f) return absl::InvalidArgumentError(absl::StrCat("Could not parse float value '", value, "'"));
      proportion_train_ = *f;
    } else if (key == "skip_in_inference") {
      const std::optional<bool> b = preproc_options::ParseBool(value);
      if (!b) return absl::InvalidArgumentError(absl::StrCat("Could not parse boolean value '", value, "'"));
      skip_in_inference_ = *b;
    } else {
      return absl::InvalidArgumentError(absl::StrCat("Unknown option \"", key, "\""));
    }
  }
  return InitializeCaseConverters(activate_languages);
}

// An empty list activates every language that is not excluded. Naming an excluded language is no
// error but has no effect.
absl::Status PreprocLowercaser::InitializeCaseConverters(std::string_view activate_languages) {
  std::set<Language> languages;
  LX_RETURN_IF_ERROR(PreprocUtilities::GetLanguagesFromString(activate_languages, &languages));
  // Must come before active_ is reassigned, since the deletion takes the number of slots from its
  // size.
  DeleteConverters();
  active_.assign(i18n::languages::NUM_LANGUAGES, false);
  converters_ = std::make_unique<std::atomic<LowerCaseConverter*>[]>(i18n::languages::NUM_LANGUAGES);
  for (int value = 0; value < i18n::languages::NUM_LANGUAGES; ++value) {
    const Language language = static_cast<Language>(value);
    if (excluded_languages_.contains(language)) continue;
    if (!languages.empty() && !languages.contains(language)) continue;
    active_[value] = true;
  }
  return absl::OkStatus();
}

PreprocLowercaser::~PreprocLowercaser() { DeleteConverters(); }

void PreprocLowercaser::DeleteConverters() {
  if (converters_ == nullptr) return;
  for (size_t value = 0; value < active_.size(); ++value) {
    delete converters_[value].load(std::memory_order_relaxed);
  }
  converters_.reset();
}

// Opens the converter without a lock. The acquire load pairs with the releasing exchange, so a
// thread that sees the pointer also sees the finished object.
const PreprocLowercaser::LowerCaseConverter& PreprocLowercaser::ConverterOf(int value) const {
  std::atomic<LowerCaseConverter*>& slot = converters_[value];
  if (LowerCaseConverter* opened = slot.load(std::memory_order_acquire)) return *opened;
  // Threads that meet the language at once each open one; the first kept serves them all.
  auto fresh = std::make_unique<LowerCaseConverter>(static_cast<Language>(value));
  LowerCaseConverter* expected = nullptr;
  // On success the slot takes over ownership. On failure the exchange writes the winner's pointer
  // into expected, and fresh deletes the spare converter.
  if (slot.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    return *fresh.release();
  }
  return *expected;
}

absl::Status PreprocLowercaser::Tokenize(const ExtendedPreprocOptions& options,
                                         const std::vector<TokenizableSegment*>& segments) const {
  const bool inference = preproc_options::IsInferenceMode(options);
  if (inference && skip_in_inference_) return absl::OkStatus();
  const int value = static_cast<int>(options.language);
  // Before Initialize the vector is empty, so any language ends here and the tokens stay as they
  // are.
  if (value < 0 || value >= static_cast<int>(active_.size()) || !active_[value]) {
    return absl::OkStatus();
  }
  const LowerCaseConverter& converter = ConverterOf(value);
  std::mt19937 random{std::random_device{}()};
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  for (TokenizableSegment* segment : segments) {
    if (segment == nullptr) continue;
    for (int i = 0; i < segment->tokens_size(); ++i) {
      // In inference mode no number is drawn and each token is chosen. Otherwise a share of 0.25
      // picks about one token in four.
      const bool chosen = inference || uniform(random) < proportion_train_;
      if (!chosen || PreprocUtilities::IsMetaToken(segment->tokens(i))) continue;
      // An error returns at once, and tokens already handled keep their lower-cased text.
      LX_ASSIGN_OR_RETURN(std::string lower, converter.ToLower(segment->surface(i)));
      segment->SetTokenText(i, lower);
    }
  }
  return absl::OkStatus();
}

REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocLowercaser);

}  // namespace nlp
