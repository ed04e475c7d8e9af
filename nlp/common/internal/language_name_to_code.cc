/*
 * Turns loosely written language names into codes and codes back into display names. A fixed table
 * of lower-case display names is consulted first; its result, or the untouched input when there is
 * no match, then goes through the shared name and code parser and the converter to canonical form.
 * The reverse lookup inverts the same table on first use and compares codes as the table spells
 * them, without normalising. The backwards compatible variant skips the table and replaces two
 * codes after parsing. Both maps are built once and not changed afterwards, which is what lets
 * threads share them without a lock.
 */
#include "nlp/common/internal/language_name_to_code.h"

#include <iterator>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "base/logging.h"
#include "base/strings.h"
#include "i18n/identifiers/languagecodeconverter.h"
#include "nlp/nmt/data/public/language_util.h"

namespace nlp {
namespace {

using NameToCode = absl::flat_hash_map<std::string, std::string>;

// Display names in lower case to codes as the tag library writes them.
const NameToCode& LanguageNameToCode() {
  // Initialisation of a function-local static runs once even when several threads arrive together.
  // The map is never deleted, so references to it stay valid until the process ends, also in
  // destructors of other static objects.
  static const NameToCode* const kLanguageNameToCode = [] {
    // Names must be in lower case, because the lookup lowers its input but not these keys.
    // Lowering touches ASCII letters alone, so an accented letter such as the one in "baoulé" has
    // to match byte for byte. Several names may share a code, as "sorani" and "central kurdish"
    // do, but a name should occur once.
    static constexpr struct {
      const char* name;
      const char* code;
    } kNames[] = {
      {"abkhaz", "ab"},
      {"acehnese", "ace"},
      {"acoli", "ach"},
      {"adyghe", "ady"},
      {"afar", "aa"},
      {"akan", "ak"},
      {"alur", "alz"},
      {"assamese", "as"},
      {"assyrian", "aii"},
      {"avar", "av"},
      {"awadhi", "awa"},
      {"aymara", "ay"},
      {"balinese", "ban"},
      {"balochi, baluchi", "bal"},
      {"bambara", "bm"},
      {"bambara (n'ko script)", "bm-Nkoo"},
      {"banjar", "bjn"},
      {"baoulé", "bci"},
      {"bashkir", "ba"},
      {"batak karo", "btx"},
      {"batak simalungun", "bts"},
      {"batak toba", "bbc"},
      {"bemba (zambia)", "bem"},
      {"betawi", "bew"},
      {"bhojpuri", "bho"},
      {"bicolano", "bik"},
      {"bodo (india)", "brx"},
      {"breton", "br"},
      {"buginese", "bug"},
      {"buryat", "bua"},
      {"cantonese", "yue"},
      {"central khmer", "km"},
      {"central kurdish", "ckb"},
      {"chamorro", "ch"},
      {"chechen", "ce"},
      {"cherokee", "chr"},
      {"chhattisgarhi", "hne"},
      {"chichewa", "ny"},
      {"chiga", "cgg"},
      {"chinese (china)", "zh-CN"},
      {"chinese (hong kong)", "zh-HK"},
      {"chinese (taiwan)", "zh-TW"},
      {"chittagonian", "ctg"},
      {"chuukese", "chk"},
      {"chuvash", "cv"},
      {"cree (latin script)", "cr-Latn"},
      {"crimean tatar", "crh"},
      {"dari", "fa-AF"},
      {"darija", "ar-MA"},
      {"dinka", "din"},
      {"divehi", "dv"},
      {"dogri", "doi"},
      {"dombe", "dov"},
      {"dyula", "dyu"},
      {"dzongkha", "dz"},
      {"eastern huasteca nahuatl", "nhe"},
      {"efik", "efi"},
      {"egyptian arabic", "arz"},
      {"english (british)", "en-GB"},
      {"ewe", "ee"},
      {"faroese", "fo"},
      {"farsi", "fa"},
      {"fijian", "fj"},
      {"filipino", "fil"},
      {"fon", "fon"},
      {"french (canadian)", "fr-CA"},
      {"friulian", "fur"},
      {"fulah", "ff"},
      {"fyro macedonian", "mk"},
      {"ga (ghana)", "gaa"},
      {"ganda", "lg"},
      {"goan konkani", "gom"},
      {"guarani", "gn"},
      {"haitian", "ht"},
      {"hakha chin", "cnh"},
      {"hiligaynon", "hil"},
      {"hunsrik", "hrx"},
      {"iban", "iba"},
      {"ilocano", "ilo"},
      {"inuktitut", "iu"},
      {"isoko", "iso"},
      {"jamaican patois", "jam"},
      {"javanese", "jw"},
      {"k'iche'", "quc"},
      {"kabardian", "kbd"},
      {"kachin", "kac"},
      {"kalaallisut", "kl"},
      {"kanuri", "kr"},
      {"kapampangan", "pam"},
      {"kara-kalpak", "kaa"},
      {"kashmiri", "ks"},
      {"kashmiri (latin)", "ks-Deva"},
      {"kedah malay", "meo"},
      {"kekchí", "kek"},
      {"khasi", "kha"},
      {"kikuyu", "ki"},
      {"kituba (democratic republic of congo)", "ktu"},
      {"kok borok", "trp"},
      {"komi", "kv"},
      {"kongo", "kg"},
      {"krio", "kri"},
      {"lahnda punjabi (pakistan)", "pa-Arab"},
      {"lao", "lo"},
      {"latgalian", "ltg"},
      {"libyan arabic", "ayl"},
      {"ligurian", "lij"},
      {"limburgan", "li"},
      {"lingala", "ln"},
      {"lombard", "lmo"},
      {"lozi", "loz"},
      {"luba-katanga", "lu"},
      {"luba-lulua", "lua"},
      {"luo", "luo"},
      {"madurese", "mad"},
      {"maithili", "mai"},
      {"makasar", "mak"},
      {"malay (jawi script)", "ms-Arab"},
      {"mam", "mam"},
      {"manipuri", "mni"},
      {"manx", "gv"},
      {"mapudungun", "arn"},
      {"marshallese", "mh"},
      {"marwadi", "mwr"},
      {"mauritian creole", "mfe"},
      {"meadow mari", "chm"},
      {"minangkabau", "min"},
      {"mizo", "lus"},
      {"montenegrin", "sr-ME"},
      {"mooré", "mos"},
      {"navajo", "nv"},
      {"ndau", "ndc-ZW"},
      {"newari", "new"},
      {"nigerian pidgin", "pcm"},
      {"nko", "nqo"},
      {"north ndebele", "nd"},
      {"northern sami", "se"},
      {"nuer", "nus"},
      {"nyankole", "nyn"},
      {"nynorsk", "nn"},
      {"occitan", "oc"},
      {"oromo", "om"},
      {"ossetian", "os"},
      {"pangasinan", "pag"},
      {"papiamento", "pap"},
      {"pedi", "nso"},
      {"portuguese (brazilian)", "pt-BR"},
      {"portuguese (european)", "pt-PT"},
      {"quechua", "qu"},
      {"rohingya", "rhg-Latn"},
      {"romani", "rom"},
      {"romanian (moldova)", "ro-MD"},
      {"romansh", "rm"},
      {"rundi", "rn"},
      {"sango", "sg"},
      {"sanskrit", "sa"},
      {"santali", "sat"},
      {"santali (latin)", "sat-Latn"},
      {"saraiki", "skr"},
      {"seselwa creole french", "crs"},
      {"shan", "shn"},
      {"sicilian", "scn"},
      {"silesian", "szl"},
      {"sinhala", "si"},
      {"sorani", "ckb"},
      {"sotho", "st"},
      {"south ndebele", "nr"},
      {"spanish (american)", "es-419"},
      {"sudanese arabic", "apd-SD"},
      {"susu", "sus"},
      {"swati", "ss"},
      {"tahitian", "ty"},
      {"taiwanese mandarin", "zh-Hant"},
      {"tamazight (latin script)", "ber-Latn"},
      {"tamazight (tifinagh script)", "ber"},
      {"tetum", "tet"},
      {"tibetan", "bo"},
      {"tigrinya", "ti"},
      {"tiv", "tiv"},
      {"tok pisin", "tpi"},
      {"tonga (tonga islands)", "to"},
      {"tsonga", "ts"},
      {"tswana", "tn"},
      {"tulu", "tcy"},
      {"tumbuka", "tum"},
      {"tunisian arabic", "aeb"},
      {"tuvinian", "tyv"},
      {"udmurt", "udm"},
      {"venda", "ve"},
      {"venetian", "vec"},
      {"waray", "war"},
      {"wolof", "wo"},
      {"yakut", "sah"},
      {"yucateco", "yua"},
      {"zapotec", "zap"},
      {"zazaki", "zza"},
    };
    // Has to be changed together with the rows; a row lost or added by accident stops the build.
    static_assert(std::size(kNames) == 195);
    auto* map = new NameToCode();
    // emplace keeps the first entry for a name, so a later row with the same name would be dropped
    // silently, and the assertion above would not notice since it counts rows.
    for (const auto& entry : kNames) map->emplace(entry.name, entry.code);
    return map;
  }();
  return *kLanguageNameToCode;
}

}  // namespace

// Works in up to three steps. "CHINESE (TAIWAN)" is lowered and found as "zh-TW", which the parser
// and the converter then bring to "zh-Hant". The codes in the table are therefore intermediate
// values and not always what the caller receives.
i18n_identifiers::LanguageCode GetLanguageCode(std::string_view name_or_code) {
  const NameToCode& names = LanguageNameToCode();
  auto it = names.find(absl::AsciiStrToLower(lexora::AsAbsl(name_or_code)));
  // Without a match the text goes on in its original case, because case carries meaning for the
  // parser: "German" is an enumeration name and gives "de", while "german" is read as a code and
  // ends as "und".
  const std::string text = it != names.end() ? it->second : std::string(name_or_code);
  const std::string code = nmt::data::LanguageCodeFromNameOrCode(text);
  // Text that nobody recognises is not an error here; "nonsense" comes out as the undefined code
  // "und".
  i18n_identifiers::LanguageCode result =
      i18n_identifiers::LanguageCodeConverter::GetSingleton()->FromOther(code);
  LX_VLOG(1) << "Normalized code for '" << name_or_code << "': " << result.ToString();
  return result;
}

// Names come back sorted and in lower case, as the table holds them. A language without a row,
// such as "en", gives an empty set, so callers need a fallback for display.
std::set<std::string> GetDisplayLanguageNames(std::string_view code) {
  using CodeToNames = absl::flat_hash_map<std::string, std::set<std::string>>;
  // Built on the first call by inverting the name table and kept for the life of the process, like
  // that table.
  static const CodeToNames* const codeToNames = [] {
    auto* map = new CodeToNames();
    // The code bound here is the row's and hides the function's parameter. This matters because
    // the map is built once for all calls and must not depend on the argument of the first one.
    for (const auto& [name, code] : LanguageNameToCode()) {
      (*map)[absl::AsciiStrToLower(code)].insert(name);
    }
    return map;
  }();
  // The argument is lowered but not normalised, so it must be spelled as in the table: "jw" finds
  // "javanese" and "jv" finds nothing. Likewise "zh-TW" and "zh-Hant" lead to different names.
  auto it = codeToNames->find(absl::AsciiStrToLower(lexora::AsAbsl(code)));
  // The set is returned by value, so callers may change their copy without affecting the shared
  // map.
  return it == codeToNames->end() ? std::set<std::string>() : it->second;
}

// Display names are not looked up in the table here; the input goes straight to the parser.
std::string GetBackwardsCompatibleLanguageCode(std::string_view name_or_code) {
  static const absl::flat_hash_map<std::string, std::string>* const kCompatibilityMap =
      new absl::flat_hash_map<std::string, std::string>{{"fil", "tl"}, {"jv", "jw"}};
  // Parsing comes first so that every spelling the parser turns into "fil" or "jv" is replaced,
  // not just those two strings.
  const std::string code = nmt::data::LanguageCodeFromNameOrCode(name_or_code);
  auto it = kCompatibilityMap->find(code);
  // Codes outside the two pairs pass through as parsed, for example "de".
  return it == kCompatibilityMap->end() ? code : it->second;
}

}  // namespace nlp
