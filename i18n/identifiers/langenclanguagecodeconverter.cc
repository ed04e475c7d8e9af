/*
 * Translates between Language numbers and LanguageCode, exactly through three constant tables or
 * approximately through a matcher. The constructor loads the tables into mappings_, indexed by
 * number, and frozen_cache_, keyed by a code's text, and gathers supported_ for the matcher, which
 * is built on first need. FromOther and ToOther then answer by plain lookup. ToOtherBestMatch
 * tries the exact text, its cache of earlier answers, special cases for three languages, and at
 * last the matcher. The free functions at the end wrap the singleton and replace some of its
 * answers.
 */
#include "i18n/identifiers/langenclanguagecodeconverter.h"

#include <vector>

#include "base/logging.h"
#include "base/strings.h"
#include "i18n/identifiers/languagecodeconstants.h"

namespace i18n_identifiers {
namespace {

using i18n::languages::Language;

// One past the last script number, so it can mark a missing script subtag without clashing with
// kZzzz, a value that a code can really carry.
constexpr ScriptCode kNoScriptSubtag = static_cast<ScriptCode>(kNumScriptCodes);

// Pairs that hold in both directions. The offsets describe the second string: in "pt-PT" the
// language and the parent "pt" both end at 2, and the region starts at 3 with length 2; the parent
// end is 0 for a language alone. In row 51 the 3 counts the letters of "bho", not "bh". Numbers
// 12, 90 and 116 are absent and get their codes from kForwardsOnly. A second string may occur once
// across this table and kBackwardsOnly, a number once across this table and kForwardsOnly.
constexpr langenc_internal::Row kBothDirections[] = {
    {0, "en", "en", 2, 0, kNoScriptSubtag, 0, 0},
    {1, "da", "da", 2, 0, kNoScriptSubtag, 0, 0},
    {2, "nl", "nl", 2, 0, kNoScriptSubtag, 0, 0},
    {3, "fi", "fi", 2, 0, kNoScriptSubtag, 0, 0},
    {4, "fr", "fr", 2, 0, kNoScriptSubtag, 0, 0},
    {5, "de", "de", 2, 0, kNoScriptSubtag, 0, 0},
    {6, "iw", "iw", 2, 0, kNoScriptSubtag, 0, 0},
    {7, "it", "it", 2, 0, kNoScriptSubtag, 0, 0},
    {8, "ja", "ja", 2, 0, kNoScriptSubtag, 0, 0},
    {9, "ko", "ko", 2, 0, kNoScriptSubtag, 0, 0},
    {10, "no", "no", 2, 0, kNoScriptSubtag, 0, 0},
    {11, "pl", "pl", 2, 0, kNoScriptSubtag, 0, 0},
    {13, "ru", "ru", 2, 0, kNoScriptSubtag, 0, 0},
    {14, "es", "es", 2, 0, kNoScriptSubtag, 0, 0},
    {15, "sv", "sv", 2, 0, kNoScriptSubtag, 0, 0},
    {16, "zh", "zh", 2, 0, kNoScriptSubtag, 0, 0},
    {17, "cs", "cs", 2, 0, kNoScriptSubtag, 0, 0},
    {18, "el", "el", 2, 0, kNoScriptSubtag, 0, 0},
    {19, "is", "is", 2, 0, kNoScriptSubtag, 0, 0},
    {20, "lv", "lv", 2, 0, kNoScriptSubtag, 0, 0},
    {21, "lt", "lt", 2, 0, kNoScriptSubtag, 0, 0},
    {22, "ro", "ro", 2, 0, kNoScriptSubtag, 0, 0},
    {23, "hu", "hu", 2, 0, kNoScriptSubtag, 0, 0},
    {24, "et", "et", 2, 0, kNoScriptSubtag, 0, 0},
    {25, "mul", "mul", 3, 0, kNoScriptSubtag, 0, 0},
    {26, "und", "und", 3, 0, kNoScriptSubtag, 0, 0},
    {27, "bg", "bg", 2, 0, kNoScriptSubtag, 0, 0},
    {28, "hr", "hr", 2, 0, kNoScriptSubtag, 0, 0},
    {29, "sr", "sr", 2, 0, kNoScriptSubtag, 0, 0},
    {30, "ga", "ga", 2, 0, kNoScriptSubtag, 0, 0},
    {31, "gl", "gl", 2, 0, kNoScriptSubtag, 0, 0},
    {32, "fil", "fil", 3, 0, kNoScriptSubtag, 0, 0},
    {33, "tr", "tr", 2, 0, kNoScriptSubtag, 0, 0},
    {34, "uk", "uk", 2, 0, kNoScriptSubtag, 0, 0},
    {35, "hi", "hi", 2, 0, kNoScriptSubtag, 0, 0},
    {36, "mk", "mk", 2, 0, kNoScriptSubtag, 0, 0},
    {37, "bn", "bn", 2, 0, kNoScriptSubtag, 0, 0},
    {38, "id", "id", 2, 0, kNoScriptSubtag, 0, 0},
    {39, "la", "la", 2, 0, kNoScriptSubtag, 0, 0},
    {40, "ms", "ms", 2, 0, kNoScriptSubtag, 0, 0},
    {41, "ml", "ml", 2, 0, kNoScriptSubtag, 0, 0},
    {42, "cy", "cy", 2, 0, kNoScriptSubtag, 0, 0},
    {43, "ne", "ne", 2, 0, kNoScriptSubtag, 0, 0},
    {44, "te", "te", 2, 0, kNoScriptSubtag, 0, 0},
    {45, "sq", "sq", 2, 0, kNoScriptSubtag, 0, 0},
    {46, "ta", "ta", 2, 0, kNoScriptSubtag, 0, 0},
    {47, "be", "be", 2, 0, kNoScriptSubtag, 0, 0},
    {48, "jv", "jv", 2, 0, kNoScriptSubtag, 0, 0},
    {49, "oc", "oc", 2, 0, kNoScriptSubtag, 0, 0},
    {50, "ur", "ur", 2, 0, kNoScriptSubtag, 0, 0},
    {51, "bh", "bho", 3, 0, kNoScriptSubtag, 0, 0},
    {52, "gu", "gu", 2, 0, kNoScriptSubtag, 0, 0},
    {53, "th", "th", 2, 0, kNoScriptSubtag, 0, 0},
    {54, "ar", "ar", 2, 0, kNoScriptSubtag, 0, 0},
    {55, "ca", "ca", 2, 0, kNoScriptSubtag, 0, 0},
    {56, "eo", "eo", 2, 0, kNoScriptSubtag, 0, 0},
    {57, "eu", "eu", 2, 0, kNoScriptSubtag, 0, 0},
    {58, "ia", "ia", 2, 0, kNoScriptSubtag, 0, 0},
    {59, "kn", "kn", 2, 0, kNoScriptSubtag, 0, 0},
    {60, "pa", "pa", 2, 0, kNoScriptSubtag, 0, 0},
    {61, "gd", "gd", 2, 0, kNoScriptSubtag, 0, 0},
    {62, "sw", "sw", 2, 0, kNoScriptSubtag, 0, 0},
    {63, "sl", "sl", 2, 0, kNoScriptSubtag, 0, 0},
    {64, "mr", "mr", 2, 0, kNoScriptSubtag, 0, 0},
    {65, "mt", "mt", 2, 0, kNoScriptSubtag, 0, 0},
    {66, "vi", "vi", 2, 0, kNoScriptSubtag, 0, 0},
    {67, "fy", "fy", 2, 0, kNoScriptSubtag, 0, 0},
    {68, "sk", "sk", 2, 0, kNoScriptSubtag, 0, 0},
    {69, "zh-Hant", "zh-Hant", 2, 2, ScriptCode::kHant, 0, 0},
    {70, "fo", "fo", 2, 0, kNoScriptSubtag, 0, 0},
    {71, "su", "su", 2, 0, kNoScriptSubtag, 0, 0},
    {72, "uz", "uz", 2, 0, kNoScriptSubtag, 0, 0},
    {73, "am", "am", 2, 0, kNoScriptSubtag, 0, 0},
    {74, "az", "az", 2, 0, kNoScriptSubtag, 0, 0},
    {75, "ka", "ka", 2, 0, kNoScriptSubtag, 0, 0},
    {76, "ti", "ti", 2, 0, kNoScriptSubtag, 0, 0},
    {77, "fa", "fa", 2, 0, kNoScriptSubtag, 0, 0},
    {78, "bs", "bs", 2, 0, kNoScriptSubtag, 0, 0},
    {79, "si", "si", 2, 0, kNoScriptSubtag, 0, 0},
    {80, "nn", "nn", 2, 0, kNoScriptSubtag, 0, 0},
    {81, "pt-PT", "pt-PT", 2, 2, kNoScriptSubtag, 3, 2},
    {82, "pt", "pt", 2, 0, kNoScriptSubtag, 0, 0},
    {83, "xh", "xh", 2, 0, kNoScriptSubtag, 0, 0},
    {84, "zu", "zu", 2, 0, kNoScriptSubtag, 0, 0},
    {85, "gn", "gn", 2, 0, kNoScriptSubtag, 0, 0},
    {86, "st", "st", 2, 0, kNoScriptSubtag, 0, 0},
    {87, "tk", "tk", 2, 0, kNoScriptSubtag, 0, 0},
    {88, "ky", "ky", 2, 0, kNoScriptSubtag, 0, 0},
    {89, "br", "br", 2, 0, kNoScriptSubtag, 0, 0},
    {91, "yi", "yi", 2, 0, kNoScriptSubtag, 0, 0},
    {92, "sh", "sr-Latn", 2, 2, ScriptCode::kLatn, 0, 0},
    {93, "so", "so", 2, 0, kNoScriptSubtag, 0, 0},
    {94, "ug", "ug", 2, 0, kNoScriptSubtag, 0, 0},
    {95, "ku", "ku", 2, 0, kNoScriptSubtag, 0, 0},
    {96, "mn", "mn", 2, 0, kNoScriptSubtag, 0, 0},
    {97, "hy", "hy", 2, 0, kNoScriptSubtag, 0, 0},
    {98, "lo", "lo", 2, 0, kNoScriptSubtag, 0, 0},
    {99, "sd", "sd", 2, 0, kNoScriptSubtag, 0, 0},
    {100, "rm", "rm", 2, 0, kNoScriptSubtag, 0, 0},
    {101, "af", "af", 2, 0, kNoScriptSubtag, 0, 0},
    {102, "lb", "lb", 2, 0, kNoScriptSubtag, 0, 0},
    {103, "my", "my", 2, 0, kNoScriptSubtag, 0, 0},
    {104, "km", "km", 2, 0, kNoScriptSubtag, 0, 0},
    {105, "bo", "bo", 2, 0, kNoScriptSubtag, 0, 0},
    {106, "dv", "dv", 2, 0, kNoScriptSubtag, 0, 0},
    {107, "chr", "chr", 3, 0, kNoScriptSubtag, 0, 0},
    {108, "syr", "syr", 3, 0, kNoScriptSubtag, 0, 0},
    {109, "sit-NP", "sit-NP", 3, 3, kNoScriptSubtag, 4, 2},
    {110, "or", "or", 2, 0, kNoScriptSubtag, 0, 0},
    {111, "as", "as", 2, 0, kNoScriptSubtag, 0, 0},
    {112, "co", "co", 2, 0, kNoScriptSubtag, 0, 0},
    {113, "ie", "ie", 2, 0, kNoScriptSubtag, 0, 0},
    {114, "kk", "kk", 2, 0, kNoScriptSubtag, 0, 0},
    {115, "ln", "ln", 2, 0, kNoScriptSubtag, 0, 0},
    {117, "ps", "ps", 2, 0, kNoScriptSubtag, 0, 0},
    {118, "qu", "qu", 2, 0, kNoScriptSubtag, 0, 0},
    {119, "sn", "sn", 2, 0, kNoScriptSubtag, 0, 0},
    {120, "tg", "tg", 2, 0, kNoScriptSubtag, 0, 0},
    {121, "tt", "tt", 2, 0, kNoScriptSubtag, 0, 0},
    {122, "to", "to", 2, 0, kNoScriptSubtag, 0, 0},
    {123, "yo", "yo", 2, 0, kNoScriptSubtag, 0, 0},
    {124, "cpe", "cpe", 3, 0, kNoScriptSubtag, 0, 0},
    {125, "cpf", "cpf", 3, 0, kNoScriptSubtag, 0, 0},
    {126, "cpp", "cpp", 3, 0, kNoScriptSubtag, 0, 0},
    {127, "crp", "crp", 3, 0, kNoScriptSubtag, 0, 0},
    {128, "mi", "mi", 2, 0, kNoScriptSubtag, 0, 0},
    {129, "wo", "wo", 2, 0, kNoScriptSubtag, 0, 0},
    {130, "ab", "ab", 2, 0, kNoScriptSubtag, 0, 0},
    {131, "aa", "aa", 2, 0, kNoScriptSubtag, 0, 0},
    {132, "ay", "ay", 2, 0, kNoScriptSubtag, 0, 0},
    {133, "ba", "ba", 2, 0, kNoScriptSubtag, 0, 0},
    {134, "bi", "bi", 2, 0, kNoScriptSubtag, 0, 0},
    {135, "dz", "dz", 2, 0, kNoScriptSubtag, 0, 0},
    {136, "fj", "fj", 2, 0, kNoScriptSubtag, 0, 0},
    {137, "kl", "kl", 2, 0, kNoScriptSubtag, 0, 0},
    {138, "ha", "ha", 2, 0, kNoScriptSubtag, 0, 0},
    {139, "ht", "ht", 2, 0, kNoScriptSubtag, 0, 0},
    {140, "ik", "ik", 2, 0, kNoScriptSubtag, 0, 0},
    {141, "iu", "iu", 2, 0, kNoScriptSubtag, 0, 0},
    {142, "ks", "ks", 2, 0, kNoScriptSubtag, 0, 0},
    {143, "rw", "rw", 2, 0, kNoScriptSubtag, 0, 0},
    {144, "mg", "mg", 2, 0, kNoScriptSubtag, 0, 0},
    {145, "na", "na", 2, 0, kNoScriptSubtag, 0, 0},
    {146, "om", "om", 2, 0, kNoScriptSubtag, 0, 0},
    {147, "rn", "rn", 2, 0, kNoScriptSubtag, 0, 0},
    {148, "sm", "sm", 2, 0, kNoScriptSubtag, 0, 0},
    {149, "sg", "sg", 2, 0, kNoScriptSubtag, 0, 0},
    {150, "sa", "sa", 2, 0, kNoScriptSubtag, 0, 0},
    {151, "ss", "ss", 2, 0, kNoScriptSubtag, 0, 0},
    {152, "ts", "ts", 2, 0, kNoScriptSubtag, 0, 0},
    {153, "tn", "tn", 2, 0, kNoScriptSubtag, 0, 0},
    {154, "vo", "vo", 2, 0, kNoScriptSubtag, 0, 0},
    {155, "za", "za", 2, 0, kNoScriptSubtag, 0, 0},
    {156, "kha", "kha", 3, 0, kNoScriptSubtag, 0, 0},
    {157, "sco", "sco", 3, 0, kNoScriptSubtag, 0, 0},
    {158, "lg", "lg", 2, 0, kNoScriptSubtag, 0, 0},
    {159, "gv", "gv", 2, 0, kNoScriptSubtag, 0, 0},
    {160, "sr-ME", "sr-ME", 2, 2, kNoScriptSubtag, 3, 2},
    {161, "ak", "ak", 2, 0, kNoScriptSubtag, 0, 0},
    {162, "ig", "ig", 2, 0, kNoScriptSubtag, 0, 0},
    {163, "mfe", "mfe", 3, 0, kNoScriptSubtag, 0, 0},
    {164, "haw", "haw", 3, 0, kNoScriptSubtag, 0, 0},
    {165, "ceb", "ceb", 3, 0, kNoScriptSubtag, 0, 0},
    {166, "ee", "ee", 2, 0, kNoScriptSubtag, 0, 0},
    {167, "gaa", "gaa", 3, 0, kNoScriptSubtag, 0, 0},
    {168, "hmn", "hmn", 3, 0, kNoScriptSubtag, 0, 0},
    {169, "kri", "kri", 3, 0, kNoScriptSubtag, 0, 0},
    {170, "loz", "loz", 3, 0, kNoScriptSubtag, 0, 0},
    {171, "lua", "lua", 3, 0, kNoScriptSubtag, 0, 0},
    {172, "luo", "luo", 3, 0, kNoScriptSubtag, 0, 0},
    {173, "new", "new", 3, 0, kNoScriptSubtag, 0, 0},
    {174, "ny", "ny", 2, 0, kNoScriptSubtag, 0, 0},
    {175, "os", "os", 2, 0, kNoScriptSubtag, 0, 0},
    {176, "pam", "pam", 3, 0, kNoScriptSubtag, 0, 0},
    {177, "nso", "nso", 3, 0, kNoScriptSubtag, 0, 0},
    {178, "raj", "raj", 3, 0, kNoScriptSubtag, 0, 0},
    {179, "crs", "crs", 3, 0, kNoScriptSubtag, 0, 0},
    {180, "tum", "tum", 3, 0, kNoScriptSubtag, 0, 0},
    {181, "ve", "ve", 2, 0, kNoScriptSubtag, 0, 0},
    {182, "war", "war", 3, 0, kNoScriptSubtag, 0, 0},
};

// Further codes that lead to a number. Thus "he" gives 6 although 6 gives "iw", and "ckb" and
// "kmr" join "ku" on 95. With "tw" the row in kForwardsOnly completes the pair, so 90 works both
// ways.
constexpr langenc_internal::Row kBackwardsOnly[] = {
    {95, "ckb", "ckb", 3, 0, kNoScriptSubtag, 0, 0},
    {95, "kmr", "kmr", 3, 0, kNoScriptSubtag, 0, 0},
    {6, "he", "he", 2, 0, kNoScriptSubtag, 0, 0},
    {38, "in", "in", 2, 0, kNoScriptSubtag, 0, 0},
    {48, "jw", "jw", 2, 0, kNoScriptSubtag, 0, 0},
    {91, "ji", "ji", 2, 0, kNoScriptSubtag, 0, 0},
    {32, "tl", "tl", 2, 0, kNoScriptSubtag, 0, 0},
    {82, "pt-BR", "pt-BR", 2, 2, kNoScriptSubtag, 3, 2},
    {10, "nb", "nb", 2, 0, kNoScriptSubtag, 0, 0},
    {116, "mo", "mo", 2, 0, kNoScriptSubtag, 0, 0},
    {90, "tw", "tw", 2, 0, kNoScriptSubtag, 0, 0},
    {99, "sd-IN", "sd-IN", 2, 2, kNoScriptSubtag, 3, 2},
    {124, "pcm", "pcm", 3, 0, kNoScriptSubtag, 0, 0},
};

// Number 12 gives "pt-PT", which leads back to 81, and 116 gives "ro", which leads back to 22.
// Either row in kBothDirections would register its text twice and fail the check in SetToOther.
constexpr langenc_internal::Row kForwardsOnly[] = {
    {12, "pt-PT", "pt-PT", 2, 2, kNoScriptSubtag, 3, 2},
    {116, "ro", "ro", 2, 0, kNoScriptSubtag, 0, 0},
    {90, "tw", "tw", 2, 0, kNoScriptSubtag, 0, 0},
};

// A bound is needed because callers can ask about any number of different codes, whereas
// frozen_cache_ grows no larger than the tables.
constexpr size_t kBestMatchCacheCapacity = 212;

// A Language can carry a number cast from elsewhere, so both ends are tested before it serves as
// an index into mappings_.
bool IsInTable(Language language) {
  return language >= 0 && language < i18n::languages::NUM_LANGUAGES;
}

// The offsets are passed on as written, so a new row needs ones that agree with its text: "sit-NP"
// has 3, 3, 4 and 2 because its dash stands at index 3.
LanguageCode CodeOf(const langenc_internal::Row& row) {
  return LanguageCode::CreateInline(row.canonical, row.language_end, row.parent_end, row.script,
                                    row.region_start, row.region_length);
}

// Picks the codes that may take the shortcuts in ToOtherBestMatch; one with another script, such
// as "ro-Cyrl", is left to the matcher.
bool HasNoOrLatinOrUnknownScript(const LanguageCode& code) {
  return !code.has_script() || code.script_code() == ScriptCode::kLatn ||
         code.script_code() == ScriptCode::kZzzz;
}

}  // namespace

namespace langenc_internal {

// The arrays have internal linkage, so these spans are the way to them from outside. They view
// static storage and stay valid for the whole run.
std::span<const Row> BothDirections() { return kBothDirections; }
std::span<const Row> BackwardsOnly() { return kBackwardsOnly; }
std::span<const Row> ForwardsOnly() { return kForwardsOnly; }

}  // namespace langenc_internal

// The first call runs the constructor, and with it the duplicate checks on the tables. The object
// is never deleted, so references into it that FromOther returns stay valid.
const LanguageEnumLanguageCodeConverter* LanguageEnumLanguageCodeConverter::GetSingleton() {
  static const LanguageEnumLanguageCodeConverter* const converter =
      new LanguageEnumLanguageCodeConverter();
  return converter;
}

LanguageEnumLanguageCodeConverter::LanguageEnumLanguageCodeConverter()
    : converter_(LanguageCodeConverter::GetSingleton()),
      best_match_cache_(kBestMatchCacheCapacity) {
  // Has to come before the tables are read: SetFromOther takes a slot equal to UNDEFINED as free,
  // and a later fill would wipe the mappings.
  for (LanguageCode& mapping : mappings_) mapping = LanguageCode::UNDEFINED();
  // The supported languages in the order they come, added to the matcher's list at once.
  supported_.push_back(LanguageCode::UNDEFINED());
  for (const langenc_internal::Row& row : kBothDirections) {
    const auto language = static_cast<Language>(row.language);
    LanguageCode code = CodeOf(row);
    SetToOther(code, language);
    SetFromOther(language, code);
    // The move comes last, after both setters have read the code. UNKNOWN_LANGUAGE is left out
    // because UNDEFINED already heads the list.
    if (language != i18n::languages::UNKNOWN_LANGUAGE) supported_.push_back(std::move(code));
  }
  // SetFromOther is not called here, since these numbers take their codes from the other two
  // tables; a second code for 6, say, would fail its check.
  for (const langenc_internal::Row& row : kBackwardsOnly) {
    LanguageCode code = CodeOf(row);
    SetToOther(code, static_cast<Language>(row.language));
    supported_.push_back(std::move(code));
  }
  // supported_ needs nothing from these rows: "pt-PT" and "ro" came in with the first loop and
  // "tw" with the second.
  for (const langenc_internal::Row& row : kForwardsOnly) {
    SetFromOther(static_cast<Language>(row.language), CodeOf(row));
  }
}

// Builds the matcher once, even when several threads arrive together, and gives later callers the
// same object. supported_ must be complete by then, as codes added afterwards would not reach the
// matcher.
const LanguageMatcher& LanguageEnumLanguageCodeConverter::Matcher() const {
  absl::call_once(matcher_once_, [this] {
    LanguagePriorityList list;
    list.AddLangSet(supported_);
    matcher_ = std::make_unique<LanguageMatcher>(list);
  });
  return *matcher_;
}

// The key is the code's own text, so the row for 92 registers "sr-Latn" and not "sh". A repeated
// text fails the check instead of quietly replacing the earlier number.
void LanguageEnumLanguageCodeConverter::SetToOther(const LanguageCode& code, Language language) {
  const std::string s(code.ToString());
  LX_CHECK(!frozen_cache_.contains(s)) << code << " is already mapped to " << frozen_cache_[s]
                                       << ". Can't map it to " << language;
  frozen_cache_[s] = language;
}

// Makes no range test, so the number in a table row must be a valid index. A slot that already has
// a code other than UNDEFINED cannot be set again.
void LanguageEnumLanguageCodeConverter::SetFromOther(Language language, const LanguageCode& code) {
  struct Mapping {
    // A reference, so that the assignment at the end writes through to the slot in mappings_.
    LanguageCode& code;
    bool IsUnknown() const { return code == LanguageCode::UNDEFINED(); }
  } mapping{mappings_[language]};
  LX_CHECK(mapping.IsUnknown())
      << language << " is already mapped to " << mapping.code << ". Can't map it to " << code;
  mapping.code = code;
}

// Exact lookup, with no retreat to a parent: "en-US" has no row and gives UNKNOWN_LANGUAGE,
// although "en" gives 0. ToOtherBestMatch is the tolerant form.
Language LanguageEnumLanguageCodeConverter::ToOther(const LanguageCode& code) const {
  auto it = frozen_cache_.find(lexora::AsAbsl(code.ToString()));
  return it == frozen_cache_.end() ? i18n::languages::UNKNOWN_LANGUAGE : it->second;
}

// A number in range but without a row gives UNDEFINED too, as the constructor filled every slot
// with it.
const LanguageCode& LanguageEnumLanguageCodeConverter::FromOther(Language language) const {
  if (!IsInTable(language)) return language_code::UNDEFINED();
  return mappings_[language];
}

// ILL_FORMED is kept for numbers out of range; one in range without a row gets the status
// converter_ gives UNDEFINED.
CodeStatus LanguageEnumLanguageCodeConverter::GetStatusFromOther(Language language) const {
  if (!IsInTable(language)) return ILL_FORMED;
  return converter_->GetStatus(FromOther(language));
}

CodeStatus LanguageEnumLanguageCodeConverter::GetStatus(const LanguageCode& code) const {
  // UNDEFINED is excepted by name because ToOther answers UNKNOWN_LANGUAGE for a code without a
  // row, and und must not be taken for one. "en-US" is thus UNKNOWN here, however well formed.
  if (ToOther(code) == i18n::languages::UNKNOWN_LANGUAGE && code != LanguageCode::UNDEFINED()) {
    return UNKNOWN;
  }
  return converter_->GetStatus(code);
}

const LanguageCode& LanguageEnumLanguageCodeConverter::GetUnknown() const {
  return language_code::UNDEFINED();
}

// The first step that answers wins. "ro" ends at the first lookup with 22; "ro-MD" misses both
// lookups on its first call and is settled by its language subtag; "ro-Cyrl" goes to the matcher.
Language LanguageEnumLanguageCodeConverter::ToOtherBestMatch(const LanguageCode& code) const {
  const std::string key(code.ToString());
  if (auto it = frozen_cache_.find(key); it != frozen_cache_.end()) return it->second;
  if (std::optional<Language> cached = best_match_cache_.Lookup(key)) return *cached;

  // DISTINGUISH_SYNONYMS keeps "mo" and "sh" as languages of their own, which the comparisons
  // below depend on. Both are made once, when a code first gets past the two lookups.
  static const LanguageCode* const mo =
      new LanguageCode(converter_->FromOtherGeneral("mo", DISTINGUISH_SYNONYMS));
  static const LanguageCode* const sh =
      new LanguageCode(converter_->FromOtherGeneral("sh", DISTINGUISH_SYNONYMS));

  Language result = i18n::languages::UNKNOWN_LANGUAGE;
  const LanguageCode language = code.language_subtag();
  if (HasNoOrLatinOrUnknownScript(code)) {
    // Plain "mo" has a row and never gets here, so its branch serves longer codes such as "mo-MD".
    // "sh" does get here, as its row is filed under "sr-Latn".
    if (language == language_code::ROMANIAN()) {
      result = i18n::languages::ROMANIAN;
    } else if (language == *mo) {
      result = i18n::languages::MOLDAVIAN;
    } else if (language == *sh) {
      result = i18n::languages::SERBO_CROATIAN;
    }
  }
  if (result == i18n::languages::UNKNOWN_LANGUAGE) {
    // The matcher is built from supported_, whose codes come from rows that also fill
    // frozen_cache_, so the exact lookup can turn its pick into a number. Without a match the
    // result stays UNKNOWN_LANGUAGE.
    const std::optional<LanguageCode> best = Matcher().GetBestMatchForLang(code);
    if (best.has_value()) result = ToOther(*best);
  }
  // Failures are stored as well, so a code that matches nothing does not run the matcher again
  // while its entry lasts.
  best_match_cache_.Insert(key, result);
  return result;
}

// Separates three Portuguese values by region: "pt" and "pt-Latn" give PORTUGUESE, "pt-BR" gives
// PORTUGUESE_B and "pt-PT" gives PORTUGUESE_P. The tables cannot do this, as they put "pt" and
// "pt-BR" both on 82. Another region, as in "pt-AO", goes to the best match like any other
// language.
Language ZwsEnumFromLanguageCode(const LanguageCode& code) {
  if (code.language_subtag() == language_code::PORTUGUESE()) {
    if (code == language_code::PORTUGUESE()) return i18n::languages::PORTUGUESE;
    const RegionCode region = code.region_subtag();
    if (region == RegionCode("BR")) return i18n::languages::PORTUGUESE_B;
    if (region == RegionCode("PT")) return i18n::languages::PORTUGUESE_P;
    if (!code.has_region()) return i18n::languages::PORTUGUESE;
  }
  return LanguageEnumLanguageCodeConverter::GetSingleton()->ToOtherBestMatch(code);
}

// Replaces the table's code for four values and leaves the rest to FromOther, so an out-of-range
// number still gives UNDEFINED. PORTUGUESE becomes plain "pt", which ZwsEnumFromLanguageCode turns
// back into PORTUGUESE.
const LanguageCode& ZwsLanguageCodeFromEnum(Language language) {
  switch (language) {
    case i18n::languages::PORTUGUESE:
      return language_code::PORTUGUESE();
    case i18n::languages::CHINESE:
      return language_code::CHINA_CHINESE();
    case i18n::languages::CHINESE_T:
      return language_code::TAIWAN_CHINESE();
    case i18n::languages::PORTUGUESE_B:
      return language_code::BRAZILIAN_PORTUGUESE();
    default:
      return LanguageEnumLanguageCodeConverter::GetSingleton()->FromOther(language);
  }
}

// The fixed list is a last resort, read only when the best match fails and the code has a script,
// as each entry has. "ru-Latn" gives RUSSIAN if the matcher finds nothing, while a bare language
// without a match stays UNKNOWN_LANGUAGE.
Language HackEnumFromLangIdLanguageCode(const LanguageCode& code) {
  const Language result = LanguageEnumLanguageCodeConverter::GetSingleton()->ToOtherBestMatch(code);
  if (result != i18n::languages::UNKNOWN_LANGUAGE || !code.has_script()) return result;
  static constexpr struct {
    const char* written;
    Language language;
  } kFallbacks[] = {
      {"bg-Latn", i18n::languages::BULGARIAN}, {"el-Latn", i18n::languages::GREEK},
      {"ks-Deva", i18n::languages::KASHMIRI},  {"ms-Arab", i18n::languages::MALAY},
      {"pa-Arab", i18n::languages::PUNJABI},   {"ru-Latn", i18n::languages::RUSSIAN},
  };
  const LanguageCode written = code.written_language();
  for (const auto& fallback : kFallbacks) {
    // The whole text has to agree, so an entry covers one language in one script; "ru-Latn" does
    // nothing for "uk-Latn".
    if (written.ToString() == fallback.written) return fallback.language;
  }
  return i18n::languages::UNKNOWN_LANGUAGE;
}

}  // namespace i18n_identifiers
