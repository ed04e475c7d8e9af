/*
 * Builds a two-way table between script codes and their four-letter names in the constructor, then
 * answers status questions. A text is checked for shape first, and then its case-normalised form
 * is looked up among the names. A code needs no lookup: the codes run without gaps from 0, so a
 * bound check settles it. The order of the array carries the meaning, since a name's position is
 * its code.
 */
#include "i18n/identifiers/scriptcodeconverter.h"

#include "absl/strings/ascii.h"

namespace i18n_identifiers {
namespace {

// Indexed by ScriptCode. The inherited script is "Qaai" here, not its later code "Zinh".
constexpr const char* kScriptNames[kNumScriptCodes] = {
    "Zzzz", "Qaai", "Arab", "Armn", "Beng", "Bopo", "Cher", "Copt",
    "Cyrl", "Dsrt", "Deva", "Ethi", "Geor", "Goth", "Grek", "Gujr",
    "Guru", "Hani", "Hang", "Hebr", "Hira", "Knda", "Kana", "Khmr",
    "Laoo", "Latn", "Mlym", "Mong", "Mymr", "Ogam", "Ital", "Orya",
    "Runr", "Sinh", "Syrc", "Taml", "Telu", "Thaa", "Thai", "Tibt",
    "Cans", "Yiii", "Tglg", "Hano", "Buhd", "Tagb", "Brai", "Cprt",
    "Limb", "Linb", "Osma", "Shaw", "Tale", "Ugar", "Hrkt", "Bugi",
    "Glag", "Khar", "Sylo", "Talu", "Tfng", "Xpeo", "Bali", "Batk",
    "Blis", "Brah", "Cham", "Cirt", "Cyrs", "Egyd", "Egyh", "Egyp",
    "Geok", "Hans", "Hant", "Hmng", "Hung", "Inds", "Java", "Kali",
    "Latf", "Latg", "Lepc", "Lina", "Mand", "Maya", "Mero", "Nkoo",
    "Orkh", "Perm", "Phag", "Phnx", "Plrd", "Roro", "Sara", "Syre",
    "Syrj", "Syrn", "Teng", "Vaii", "Visp", "Xsux", "Zxxx", "Zyyy",
    "Cari", "Jpan", "Lana", "Lyci", "Lydi", "Olck", "Rjng", "Saur",
    "Sgnw", "Sund", "Moon", "Mtei", "Armi", "Avst", "Cakm", "Kore",
    "Kthi", "Mani", "Phli", "Phlp", "Phlv", "Prti", "Samr", "Tavt",
    "Zmth", "Zsym", "Bamu", "Lisu", "Nkgb", "Sarb", "Bass", "Dupl",
    "Elba", "Gran", "Kpel", "Loma", "Mend", "Merc", "Narb", "Nbat",
    "Palm", "Sind", "Wara", "Afak", "Jurc", "Mroo", "Nshu", "Shrd",
    "Sora", "Takr", "Tang", "Wole", "Hluw", "Khoj", "Tirh", "Aghb",
    "Mahj", "Ahom", "Hatr", "Modi", "Mult", "Pauc", "Sidd", "Adlm",
    "Bhks", "Marc", "Newa", "Osge", "Hanb", "Jamo", "Zsye", "Gonm",
    "Soyo", "Zanb", "Dogr", "Gong", "Maka", "Medf", "Rohg", "Sogd",
    "Sogo", "Elym", "Hmnp", "Nand", "Wcho", "Chrs", "Diak", "Kits",
    "Yezi", "Cpmn", "Ougr", "Tnsa", "Toto", "Vith", "Kawi", "Nagm",
    "Aran",
};

bool IsFourAsciiLetters(std::string_view text) {
  // The size counts bytes, so "L\xC3\xA4tn", four characters on screen, has five and fails here.
  if (text.size() != 4) return false;
  for (char c : text) {
    if (!absl::ascii_isalpha(c)) return false;
  }
  return true;
}

}  // namespace

const ScriptCodeConverter* ScriptCodeConverter::GetSingleton() {
  // A local static is initialised once even if several threads make the first call together. Since
  // the object is not deleted, it stays usable while other static objects are being destroyed.
  static const ScriptCodeConverter* const converter = new ScriptCodeConverter();
  return converter;
}

ScriptCodeConverter::ScriptCodeConverter() : CaseNormalizingStringConverter(kInitialUpper) {
  Reserve(kNumScriptCodes);
  // The index becomes the code, so "Hant" at position 74 is code 74. A list shorter than
  // kNumScriptCodes would still compile and leave null pointers at its end.
  for (int i = 0; i < kNumScriptCodes; ++i) Add(kScriptNames[i], static_cast<ScriptCode>(i));
}

CodeStatus ScriptCodeConverter::GetStatusFromOther(std::string_view text) const {
  if (!IsFourAsciiLetters(text)) return ILL_FORMED;
  // The names are stored with an initial capital, so "lAtN" must become "Latn" before the search.
  return ContainsOther(Normalize(text)) ? CANONICAL : UNKNOWN;
}

CodeStatus ScriptCodeConverter::GetStatus(ScriptCode code) const {
  return static_cast<int>(code) < kNumScriptCodes ? CANONICAL : ILL_FORMED;
}

ScriptCode ScriptCodeConverter::GetUnknown() const { return ScriptCode::kZzzz; }

}  // namespace i18n_identifiers
