/*
 * Applies casing, contraction, quote and apostrophe rules to the tokens of a translation.
 * RemoveSuffixes and SelectiveTrueCase flatten the units to strings and hand the text back to
 * PreProcText::Set, whereas the later steps change single tokens in place. That order matters: a
 * rebuild after spacing or attachment flags were set would lose them. The word lists are built at
 * first use and never freed.
 */
#include "nlp/postproc/latin_postprocessor.h"

#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"
#include "i18n/languages/internal/languages.h"
#include "nlp/postproc/ascii_utf8_utils.h"
#include "nlp/postproc/case_utils.h"
#include "nlp/postproc/postproc_utilities.h"
#include "re2/re2.h"

namespace nlp::legacy_postproc {
namespace {

using lexora::AsAbsl;

// Hawaiian words that begin with an ʻokina: a short list of common words. The apostrophe
// that starts any other word is left alone.
constexpr char kHawaiianOkinaInitialWords[] =
    "\nʻo ʻa ʻi ʻe ʻoku ʻia ʻana ʻoe ʻoukou ʻaʻole ʻolelo\n"
    "ʻadara ʻabirama ʻabia\n";
// Entries are lower case and begin with the ʻokina itself, the form in which
// NormalizeApostrophesToOkinas looks them up.
constexpr char kSamoanOkinaInitialWords[] =
    "\nʻo ʻua ʻae ʻe ʻa ʻou ʻekalesia ʻau ʻuma ʻotautolú ʻeseʻese ʻaua\n";

// What remains in front of a split-off "n't": "ca", "wo", "sha" and "ai" come from "can't",
// "won't", "shan't" and "ain't". The entries are lower case, so a token must be lowered before the
// lookup.
const std::set<std::string>& FirstTokens() {
  static const std::set<std::string>* const words = new std::set<std::string>{
      "might", "are", "ca",     "could", "did",  "do",    "does", "had",   "has",  "have",
      "is",    "need", "ai",    "should", "was", "were",  "would", "must", "wo",   "sha"};
  return *words;
}

// The caller owns the returned set. Empty pieces are dropped, so the line breaks inside the lists
// add no entry.
std::set<std::string>* SplitWords(const char* text) {
  auto* words = new std::set<std::string>;
  for (absl::string_view word : absl::StrSplit(text, absl::ByAnyChar(" \n"), absl::SkipEmpty())) {
    words->insert(std::string(word));
  }
  return words;
}

// The units of the text as their non-empty token texts between single spaces.
std::vector<std::vector<std::string>> UnitWords(const PreProcText& pptext) {
  std::vector<std::vector<std::string>> units;
  for (int u = 0; u < pptext.NUnits(); ++u) {
    const std::string joined = pptext.GetUnit(u)->GetString(" ");
    std::vector<std::string> words = absl::StrSplit(joined, ' ', absl::SkipEmpty());
    units.push_back(std::move(words));
  }
  return units;
}

// Tabs part the units; the words inside a unit are already joined by single spaces.
void SetUnits(const std::vector<std::string>& units, PreProcText* pptext) {
  pptext->Set(absl::StrJoin(units, "\t"));
}

}  // namespace

void LatinPostProcessor::RemoveSuffixes(PreProcText* pptext) const {
  std::vector<std::string> units;
  for (int u = 0; u < pptext->NUnits(); ++u) {
    const TextUnit* unit = pptext->GetUnit(u);
    std::vector<std::string> texts;
    for (int i = 0; i < unit->NTokens(); ++i) texts.push_back(unit->GetConstToken(i)->text);
    units.push_back(absl::StrJoin(texts, " "));
  }
  SetUnits(units, pptext);
}

void LatinPostProcessor::SelectiveTrueCase(std::string_view source, bool is_partial_sentence,
                                           bool /*is_title_or_headline*/,
                                           PreProcText* pptext) const {
  const bool capitalize =
      !is_partial_sentence && !PostprocUtilities::StartsWithLowerCase(source);
  LX_VLOG(2) << "source_sentence: '" << source << "'";
  // The locale can change the letter: in Turkish, "i" is capitalised to "İ", not "I".
  const std::string locale = LanguageCode(language_);
  std::vector<std::string> units;
  for (std::vector<std::string>& words : UnitWords(*pptext)) {
    LX_VLOG(1) << "TrueCase input (" << capitalize << "): " << absl::StrJoin(words, " ");
    if (capitalize) {
      // Each unit starts a sentence. In "(", "hello", ".", "how" the bracket is punctuation and
      // leaves the flag set, "hello" becomes "Hello" and clears it, "." sets it again and "how"
      // becomes "How".
      bool sentence_start = true;
      for (std::string& word : words) {
        if (sentence_start && !CharClasses::IsPunctuation(word)) {
          LX_VLOG(5) << "Before Upper: " << word;
          word = q3icu::ToTitleFirst(locale, word);
          LX_VLOG(5) << "After Upper: " << word;
          sentence_start = false;
        }
        // Tested after the capitalisation, since a byline marker may itself have used up the
        // sentence start and must set it again. Only whole tokens match, so "Dr." starts no new
        // sentence.
        if (word == "!" || word == "." || word == "?" || word == kInternalBylineEndToken) {
          sentence_start = true;
        }
      }
    }
    // Markers are rewritten even when nothing is capitalised, and only after the loop above, which
    // recognises the internal form.
    for (std::string& word : words) {
      if (word == kInternalBylineEndToken) word = kTrueBylineEndToken;
    }
    LX_VLOG(1) << "TrueCase output (" << capitalize << "): " << absl::StrJoin(words, " ");
    units.push_back(absl::StrJoin(words, " "));
  }
  SetUnits(units, pptext);
  LX_VLOG(3) << "LatinPostProcessor::PostProcess() After SelectiveTrueCase(): "
             << pptext->GetRawString(" ", "\n");
}

void LatinPostProcessor::MapCharactersInToken(const Language& language, std::string* text) const {
  if (language != i18n::languages::ROMANIAN) return;
  *text = absl::StrReplaceAll(AsAbsl(*text), {{"ş", "ș"}, {"Ş", "Ș"}, {"ţ", "ț"}, {"Ţ", "Ț"}});
}

void LatinPostProcessor::MergeContractions(Language language, PreProcText* pptext) const {
  if (language != i18n::languages::ENGLISH) return;
  for (int u = 0; u < pptext->NUnits(); ++u) {
    TextUnit* unit = pptext->GetUnit(u);
    // Starts at 1 because "n't" needs a token before it. "Do" before "n't" is found as "do" and
    // attached; a word outside FirstTokens keeps its flag unchanged.
    for (int i = 1; i < unit->NTokens(); ++i) {
      if (absl::AsciiStrToLower(unit->GetToken(i)->text) != "n't") continue;
      ::Token* previous = unit->GetToken(i - 1);
      if (FirstTokens().contains(absl::AsciiStrToLower(previous->text))) {
        previous->attach_to_next = true;
      }
    }
  }
}

DandaPostProcessor::DandaPostProcessor(Language language) : LatinPostProcessor(language) {
  if (language != i18n::languages::MARATHI) {
    character_map_ = ASCIIUTF8Utils::DandaAsciiToUTF8Map();
  }
}

bool KazakhPostProcessor::Finish(PreProcText* pptext) const {
  for (int u = 0; u < pptext->NUnits(); ++u) {
    TextUnit* unit = pptext->GetUnit(u);
    int count = 0;
    for (int i = 0; i < unit->NTokens(); ++i) {
      ::Token* token = unit->GetToken(i);
      if (token->text == kASCIIQuotation) {
        const char* quote =
            count % 2 == 0 ? kUTF8LeftDoubleAngleQuotation : kUTF8RightDoubleAngleQuotation;
        token->text = quote;
        token->raw = quote;
        ++count;
      }
      // Called here for each token because this override does not go through the base Finish.
      FinishPostProcessing(token);
    }
  }
  return true;
}

bool PolynesianPostProcessor::FinishPostProcessing(::Token* token) const {
  // Starts from raw and overwrites both fields, so any difference between text and raw ends here.
  const std::string result = NormalizeApostrophesToOkinas(token->raw);
  token->text = result;
  token->raw = result;
  return true;
}

std::string PolynesianPostProcessor::NormalizeApostrophesToOkinas(const std::string& word) const {
  static const RE2* const kApostropheVowel = new RE2("'([aeiouAEIOU])");
  static constexpr std::string_view kOkina = "ʻ";
  std::string result = word;
  RE2::GlobalReplace(&result, *kApostropheVowel, "ʻ\\1");
  // Each apostrophe before a vowel is already replaced; only a leading one is reconsidered. In
  // Hawaiian, "'a'ole" became "ʻaʻole", which is listed and stays; "'ahi" became "ʻahi", which is
  // not listed, and gets its apostrophe back; "hawai'i" starts with a letter and keeps its ʻokina.
  if (!word.empty() && word[0] == '\'' && result.starts_with(kOkina)) {
    if (!GetWhitelist()->contains(absl::AsciiStrToLower(result))) {
      // The ʻokina takes two bytes in UTF-8, so its full size is replaced by the one-byte
      // apostrophe.
      result.replace(0, kOkina.size(), "'");
      LX_VLOG(3) << result << " is not on ʻokina-initial whitelist, so the initial"
                 << " apostrophe in " << word << " was not converted to an ʻokina";
    }
  }
  if (result != word) LX_VLOG(3) << "ʻOkina normalization changed " << word << " into " << result;
  return result;
}

const std::set<std::string>* PolynesianPostProcessor::GetWhitelist() const {
  static const std::set<std::string>* const hawaiian_whitelist =
      SplitWords(kHawaiianOkinaInitialWords);
  static const std::set<std::string>* const samoan_whitelist =
      SplitWords(kSamoanOkinaInitialWords);
  static const std::set<std::string>* const empty_whitelist = new std::set<std::string>;
  // Must follow the two lists it reads. Being static, it logs once per process, whichever language
  // asks first.
  static const bool logged = [] {
    LX_LOG(INFO) << "Loaded " << hawaiian_whitelist->size() << " Hawaiian words and "
                 << samoan_whitelist->size() << " Samoan words into okina-initial whitelists.";
    return true;
  }();
  (void)logged;
  if (language_ == i18n::languages::HAWAIIAN) return hawaiian_whitelist;
  if (language_ == i18n::languages::SAMOAN) return samoan_whitelist;
  LX_LOG(ERROR) << "PolynesianPostProcessor used for a language other than "
                << "Hawaiian or Samoan.";
  return empty_whitelist;
}

}  // namespace nlp::legacy_postproc
