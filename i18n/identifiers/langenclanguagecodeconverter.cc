#include "i18n/identifiers/langenclanguagecodeconverter.h"

#include <vector>

#include "base/logging.h"
#include "base/strings.h"
#include "i18n/identifiers/languagecodeconstants.h"

namespace i18n_identifiers {
namespace {

using i18n::languages::Language;

struct Row {
  int language;
  const char* text;
};

// Converted with the folding conversion; mapped both ways.
constexpr Row kBothDirections[] = {
    {0, "en"}, {1, "da"}, {2, "nl"}, {3, "fi"}, {4, "fr"}, {5, "de"}, {6, "iw"}, {7, "it"},
    {8, "ja"}, {9, "ko"}, {10, "no"}, {11, "pl"}, {13, "ru"}, {14, "es"}, {15, "sv"},
    {16, "zh"}, {17, "cs"}, {18, "el"}, {19, "is"}, {20, "lv"}, {21, "lt"}, {22, "ro"},
    {23, "hu"}, {24, "et"}, {25, "mul"}, {26, "und"}, {27, "bg"}, {28, "hr"}, {29, "sr"},
    {30, "ga"}, {31, "gl"}, {32, "fil"}, {33, "tr"}, {34, "uk"}, {35, "hi"}, {36, "mk"},
    {37, "bn"}, {38, "id"}, {39, "la"}, {40, "ms"}, {41, "ml"}, {42, "cy"}, {43, "ne"},
    {44, "te"}, {45, "sq"}, {46, "ta"}, {47, "be"}, {48, "jv"}, {49, "oc"}, {50, "ur"},
    {51, "bh"}, {52, "gu"}, {53, "th"}, {54, "ar"}, {55, "ca"}, {56, "eo"}, {57, "eu"},
    {58, "ia"}, {59, "kn"}, {60, "pa"}, {61, "gd"}, {62, "sw"}, {63, "sl"}, {64, "mr"},
    {65, "mt"}, {66, "vi"}, {67, "fy"}, {68, "sk"}, {69, "zh-Hant"}, {70, "fo"}, {71, "su"},
    {72, "uz"}, {73, "am"}, {74, "az"}, {75, "ka"}, {76, "ti"}, {77, "fa"}, {78, "bs"},
    {79, "si"}, {80, "nn"}, {81, "pt-PT"}, {82, "pt"}, {83, "xh"}, {84, "zu"}, {85, "gn"},
    {86, "st"}, {87, "tk"}, {88, "ky"}, {89, "br"}, {91, "yi"}, {92, "sh"}, {93, "so"},
    {94, "ug"}, {95, "ku"}, {96, "mn"}, {97, "hy"}, {98, "lo"}, {99, "sd"}, {100, "rm"},
    {101, "af"}, {102, "lb"}, {103, "my"}, {104, "km"}, {105, "bo"}, {106, "dv"}, {107, "chr"},
    {108, "syr"}, {109, "sit-NP"}, {110, "or"}, {111, "as"}, {112, "co"}, {113, "ie"},
    {114, "kk"}, {115, "ln"}, {117, "ps"}, {118, "qu"}, {119, "sn"}, {120, "tg"}, {121, "tt"},
    {122, "to"}, {123, "yo"}, {124, "cpe"}, {125, "cpf"}, {126, "cpp"}, {127, "crp"},
    {128, "mi"}, {129, "wo"}, {130, "ab"}, {131, "aa"}, {132, "ay"}, {133, "ba"}, {134, "bi"},
    {135, "dz"}, {136, "fj"}, {137, "kl"}, {138, "ha"}, {139, "ht"}, {140, "ik"}, {141, "iu"},
    {142, "ks"}, {143, "rw"}, {144, "mg"}, {145, "na"}, {146, "om"}, {147, "rn"}, {148, "sm"},
    {149, "sg"}, {150, "sa"}, {151, "ss"}, {152, "ts"}, {153, "tn"}, {154, "vo"}, {155, "za"},
    {156, "kha"}, {157, "sco"}, {158, "lg"}, {159, "gv"}, {160, "sr-ME"}, {161, "ak"},
    {162, "ig"}, {163, "mfe"}, {164, "haw"}, {165, "ceb"}, {166, "ee"}, {167, "gaa"},
    {168, "hmn"}, {169, "kri"}, {170, "loz"}, {171, "lua"}, {172, "luo"}, {173, "new"},
    {174, "ny"}, {175, "os"}, {176, "pam"}, {177, "nso"}, {178, "raj"}, {179, "crs"},
    {180, "tum"}, {181, "ve"}, {182, "war"},
};

// Converted keeping synonyms; code to value only.
constexpr Row kBackwardsOnly[] = {
    {95, "ckb"}, {95, "kmr"}, {6, "he"},     {38, "in"},    {48, "jw"},  {91, "ji"},   {32, "tl"},
    {82, "pt-BR"}, {10, "nb"}, {116, "mo"},  {90, "tw"},    {99, "sd-IN"}, {124, "pcm"},
};

// Converted keeping synonyms; value to code only.
constexpr Row kForwardsOnly[] = {
    {12, "pt-PT"},
    {116, "ro"},
    {90, "tw"},
};

constexpr size_t kBestMatchCacheCapacity = 212;

bool IsInTable(Language language) {
  return language >= 0 && language < i18n::languages::NUM_LANGUAGES;
}

bool HasNoOrLatinOrUnknownScript(const LanguageCode& code) {
  return !code.has_script() || code.script_code() == ScriptCode::kLatn ||
         code.script_code() == ScriptCode::kZzzz;
}

}  // namespace

const LanguageEnumLanguageCodeConverter* LanguageEnumLanguageCodeConverter::GetSingleton() {
  static const LanguageEnumLanguageCodeConverter* const converter =
      new LanguageEnumLanguageCodeConverter();
  return converter;
}

LanguageEnumLanguageCodeConverter::LanguageEnumLanguageCodeConverter()
    : converter_(LanguageCodeConverter::GetSingleton()),
      best_match_cache_(kBestMatchCacheCapacity) {
  for (LanguageCode& mapping : mappings_) mapping = LanguageCode::UNDEFINED();
  // The supported languages in the order they come, added to the matcher's list at once.
  supported_.push_back(LanguageCode::UNDEFINED());
  for (const Row& row : kBothDirections) {
    const auto language = static_cast<Language>(row.language);
    LanguageCode code = converter_->FromOther(row.text);
    SetToOther(code, language);
    SetFromOther(language, code);
    if (language != i18n::languages::UNKNOWN_LANGUAGE) supported_.push_back(std::move(code));
  }
  for (const Row& row : kBackwardsOnly) {
    LanguageCode code = converter_->FromOtherGeneral(row.text, DISTINGUISH_SYNONYMS);
    SetToOther(code, static_cast<Language>(row.language));
    supported_.push_back(std::move(code));
  }
  for (const Row& row : kForwardsOnly) {
    SetFromOther(static_cast<Language>(row.language),
                 converter_->FromOtherGeneral(row.text, DISTINGUISH_SYNONYMS));
  }
}

const LanguageMatcher& LanguageEnumLanguageCodeConverter::Matcher() const {
  absl::call_once(matcher_once_, [this] {
    LanguagePriorityList list;
    list.AddLangSet(supported_);
    matcher_ = std::make_unique<LanguageMatcher>(list);
  });
  return *matcher_;
}

void LanguageEnumLanguageCodeConverter::SetToOther(const LanguageCode& code, Language language) {
  const std::string s(code.ToString());
  LX_CHECK(!frozen_cache_.contains(s)) << code << " is already mapped to " << frozen_cache_[s]
                                       << ". Can't map it to " << language;
  frozen_cache_[s] = language;
}

void LanguageEnumLanguageCodeConverter::SetFromOther(Language language, const LanguageCode& code) {
  struct Mapping {
    LanguageCode& code;
    bool IsUnknown() const { return code == LanguageCode::UNDEFINED(); }
  } mapping{mappings_[language]};
  LX_CHECK(mapping.IsUnknown())
      << language << " is already mapped to " << mapping.code << ". Can't map it to " << code;
  mapping.code = code;
}

Language LanguageEnumLanguageCodeConverter::ToOther(const LanguageCode& code) const {
  auto it = frozen_cache_.find(lexora::AsAbsl(code.ToString()));
  return it == frozen_cache_.end() ? i18n::languages::UNKNOWN_LANGUAGE : it->second;
}

const LanguageCode& LanguageEnumLanguageCodeConverter::FromOther(Language language) const {
  if (!IsInTable(language)) return language_code::UNDEFINED();
  return mappings_[language];
}

CodeStatus LanguageEnumLanguageCodeConverter::GetStatusFromOther(Language language) const {
  if (!IsInTable(language)) return ILL_FORMED;
  return converter_->GetStatus(FromOther(language));
}

CodeStatus LanguageEnumLanguageCodeConverter::GetStatus(const LanguageCode& code) const {
  if (ToOther(code) == i18n::languages::UNKNOWN_LANGUAGE && code != LanguageCode::UNDEFINED()) {
    return UNKNOWN;
  }
  return converter_->GetStatus(code);
}

const LanguageCode& LanguageEnumLanguageCodeConverter::GetUnknown() const {
  return language_code::UNDEFINED();
}

Language LanguageEnumLanguageCodeConverter::ToOtherBestMatch(const LanguageCode& code) const {
  const std::string key(code.ToString());
  if (auto it = frozen_cache_.find(key); it != frozen_cache_.end()) return it->second;
  if (std::optional<Language> cached = best_match_cache_.Lookup(key)) return *cached;

  static const LanguageCode* const mo =
      new LanguageCode(converter_->FromOtherGeneral("mo", DISTINGUISH_SYNONYMS));
  static const LanguageCode* const sh =
      new LanguageCode(converter_->FromOtherGeneral("sh", DISTINGUISH_SYNONYMS));

  Language result = i18n::languages::UNKNOWN_LANGUAGE;
  const LanguageCode language = code.language_subtag();
  if (HasNoOrLatinOrUnknownScript(code)) {
    if (language == language_code::ROMANIAN()) {
      result = i18n::languages::ROMANIAN;
    } else if (language == *mo) {
      result = i18n::languages::MOLDAVIAN;
    } else if (language == *sh) {
      result = i18n::languages::SERBO_CROATIAN;
    }
  }
  if (result == i18n::languages::UNKNOWN_LANGUAGE) {
    const std::optional<LanguageCode> best = Matcher().GetBestMatchForLang(code);
    if (best.has_value()) result = ToOther(*best);
  }
  best_match_cache_.Insert(key, result);
  return result;
}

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
    if (written.ToString() == fallback.written) return fallback.language;
  }
  return i18n::languages::UNKNOWN_LANGUAGE;
}

}  // namespace i18n_identifiers
