#include "translating/native_app/dictionary/routing/internal/titled_names.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/strings.h"
#include "translating/native_app/dictionary/routing/internal/word_shapes.h"

namespace translating::native_app::mergeddict {
namespace {

using i18n::languages::ENGLISH;
using i18n::languages::GERMAN;
using i18n::languages::Language;
using i18n::languages::SPANISH;

enum class Address { kMr, kMrs, kMiss, kDr };

struct SourceTitle {
  Address address;
  bool abbreviation;  // may be followed by a point of its own ("Sr . García")
  bool female;        // "doctora"
};

// The word in lower case, ASCII and the Latin-1 capitals of UTF-8 ("Ñ", "Ä").
std::string LowerLatin(std::string_view word) {
  std::string out(word);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b >= 'A' && b <= 'Z') {
      out[i] = static_cast<char>(b + 32);
    } else if (b == 0xC3 && i + 1 < out.size()) {
      const auto c = static_cast<unsigned char>(out[i + 1]);
      if (IsLatin1Capital(b, c)) out[i + 1] = static_cast<char>(c + 0x20);
      ++i;
    }
  }
  return out;
}

const SourceTitle* TitleOf(Language language, std::string_view word) {
  std::string lower = LowerLatin(word);
  const bool pointed = lower.size() > 1 && lower.back() == '.';
  if (pointed) lower.pop_back();
  static constexpr SourceTitle kMr{Address::kMr, false, false};
  static constexpr SourceTitle kMrShort{Address::kMr, true, false};
  static constexpr SourceTitle kMrs{Address::kMrs, false, false};
  static constexpr SourceTitle kMrsShort{Address::kMrs, true, false};
  static constexpr SourceTitle kMiss{Address::kMiss, false, false};
  static constexpr SourceTitle kMissShort{Address::kMiss, true, false};
  static constexpr SourceTitle kDr{Address::kDr, false, false};
  static constexpr SourceTitle kDrShort{Address::kDr, true, false};
  static constexpr SourceTitle kDra{Address::kDr, false, true};
  static constexpr SourceTitle kDraShort{Address::kDr, true, true};
  static constexpr std::pair<std::string_view, const SourceTitle*> kEnglish[] = {
      {"mr", &kMrShort}, {"mrs", &kMrsShort}, {"ms", &kMrsShort}, {"miss", &kMiss},
      {"dr", &kDrShort}};
  static constexpr std::pair<std::string_view, const SourceTitle*> kSpanish[] = {
      {"señor", &kMr},         {"sr", &kMrShort},    {"señora", &kMrs},
      {"sra", &kMrsShort},     {"señorita", &kMiss}, {"srta", &kMissShort},
      {"doctor", &kDr},        {"dr", &kDrShort},    {"doctora", &kDra},
      {"dra", &kDraShort}};
  static constexpr std::pair<std::string_view, const SourceTitle*> kGerman[] = {
      {"herr", &kMr}, {"herrn", &kMr}, {"frau", &kMrs}, {"fräulein", &kMiss}, {"dr", &kDrShort}};
  std::span<const std::pair<std::string_view, const SourceTitle*>> titles;
  switch (language) {
    case ENGLISH: titles = kEnglish; break;
    case SPANISH: titles = kSpanish; break;
    case GERMAN: titles = kGerman; break;
    default: return nullptr;
  }
  for (const auto& [text, title] : titles) {
    if (text == lower && (!pointed || title->abbreviation)) return title;
  }
  return nullptr;
}

// The target language's form of address, with the Spanish article; empty where the target
// language has none known here.
std::string TargetTitle(Language language, const SourceTitle& title) {
  switch (language) {
    case ENGLISH: {
      static constexpr const char* kForms[] = {"Mr", "Mrs", "Miss", "Dr"};
      return kForms[static_cast<int>(title.address)];
    }
    case GERMAN: {
      static constexpr const char* kForms[] = {"Herr", "Frau", "Frau", "Dr."};
      return kForms[static_cast<int>(title.address)];
    }
    case SPANISH: {
      static constexpr const char* kForms[] = {"el señor", "la señora", "la señorita",
                                               "el doctor"};
      return title.female ? "la doctora" : kForms[static_cast<int>(title.address)];
    }
    default: return "";
  }
}

// Whether a word the user wrote reads as a name: a capital (ASCII or Latin-1's, "Ángel",
// "Özil") and then a lower-case letter or more, and no digit.
bool IsName(std::string_view word) {
  if (word.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(word[0]);
  const auto b1 = static_cast<unsigned char>(word[1]);
  size_t rest = 0;  // where the capital ends
  if (b0 >= 'A' && b0 <= 'Z') {
    rest = 1;
  } else if (IsLatin1Capital(b0, b1)) {
    rest = 2;
  } else {
    return false;
  }
  if (rest >= word.size()) return false;
  const auto next = static_cast<unsigned char>(word[rest]);
  if (!((next >= 'a' && next <= 'z') || next >= 0x80)) return false;
  return std::none_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A form of address that a determiner or possessive precedes is the noun ("meine Frau
// Anna", "mi señora"): it names no one.
bool IsDeterminedNoun(Language language, std::string_view previous) {
  static const auto* const kGerman = new absl::flat_hash_set<std::string_view>{
      "meine", "deine", "seine", "ihre", "unsere", "eure", "die", "der", "eine", "ein",
      "dem", "den", "des", "einer", "einem", "keine", "diese", "jene"};
  static const auto* const kSpanish = new absl::flat_hash_set<std::string_view>{
      "mi", "tu", "su", "nuestra", "nuestro", "vuestra", "vuestro", "una", "un", "esta",
      "este", "esa", "ese", "aquella", "aquel", "mis", "sus", "tus"};
  const std::string lower = LowerLatin(previous);
  if (language == GERMAN) return kGerman->contains(lower);
  if (language == SPANISH) return kSpanish->contains(lower);
  return false;
}

// Whether the English words before a form of address greet or address its person, as in
// "Good morning, Mr Smith": Spanish then says "señor Smith", without the article.
bool GreetsBefore(std::span<const std::string> written, size_t start) {
  if (start == 0) return true;
  static const auto* const kGreetings = new absl::flat_hash_set<std::string_view>{
      ",", "hello", "hi", "dear", "thanks", "morning", "afternoon", "evening", "night",
      "goodbye", "bye", "welcome", "sorry"};
  const std::string& previous = written[start - 1];
  return EndsSentence(previous) || kGreetings->contains(LowerLatin(previous));
}

std::string CapitaliseFirst(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

struct NameSpan {
  size_t start;  // the article or the form of address
  size_t names;  // the first name word
  size_t end;
};

}  // namespace

void KeepTitledNames(Language source, Language target, std::span<const std::string> tokens,
                     std::span<const std::string> written, DecoderPhraseMap* phrase_map) {
  if (written.size() != tokens.size()) written = tokens;
  const size_t n = tokens.size();
  std::vector<std::pair<NameSpan, std::string>> found;  // with the target text
  for (size_t i = 0; i < n; ++i) {
    if (TitleOf(source, written[i]) == nullptr) continue;
    if (i > 0 && IsDeterminedNoun(source, written[i - 1])) continue;
    // Of two forms of address the last speaks for both ("Frau Dr. Schneider" is "Dr
    // Schneider").
    size_t last = i;
    while (last + 1 < n && TitleOf(source, written[last + 1]) != nullptr) ++last;
    const SourceTitle* title = TitleOf(source, written[last]);
    const std::string form = TargetTitle(target, *title);
    if (form.empty()) return;  // nothing known of this pair of languages
    size_t names = last + 1;
    if (title->abbreviation && names < n && written[names] == ".") ++names;
    size_t end = names;
    while (end < n && end - names < 3 && IsName(written[end]) &&
           TitleOf(source, written[end]) == nullptr) {
      ++end;
    }
    if (end == names) continue;
    size_t start = i;
    std::string lead;
    if (source == SPANISH && i > 0) {
      const std::string before = LowerLatin(written[i - 1]);
      if (before == "el" || before == "la") {
        start = i - 1;
      } else if (target == ENGLISH && (before == "al" || before == "del")) {
        start = i - 1;
        lead = before == "al" ? "to " : "of ";
      }
    }
    std::string text = lead;
    if (target == SPANISH) {
      const bool vocative = GreetsBefore(written, start) &&
                            (end == n || written[end] == "," || EndsSentence(written[end]));
      text += vocative ? form.substr(form.find(' ') + 1) : form;
    } else {
      text += form;
    }
    for (size_t k = names; k < end; ++k) absl::StrAppend(&text, " ", written[k]);
    if (start == 0 || EndsSentence(written[start - 1])) text = CapitaliseFirst(std::move(text));
    found.push_back({{start, names, end}, std::move(text)});
    i = end - 1;
  }
  if (found.empty()) return;

  // The other phrases of a name word lose the targets that do not hold the name, unless
  // the word also stands elsewhere in the sentence as a word of its own.
  std::vector<bool> in_name(n, false);
  for (const auto& [span, text] : found) {
    std::fill(in_name.begin() + static_cast<std::ptrdiff_t>(span.names),
              in_name.begin() + static_cast<std::ptrdiff_t>(span.end), true);
  }
  absl::flat_hash_set<std::string_view> free_words;
  for (size_t k = 0; k < n; ++k) {
    if (!in_name[k]) free_words.insert(tokens[k]);
  }
  // By the phrase map's spelling of the word, the names as written.
  std::vector<std::pair<std::string_view, std::string_view>> name_words;
  for (size_t k = 0; k < n; ++k) {
    if (in_name[k] && !free_words.contains(tokens[k])) {
      name_words.emplace_back(tokens[k], written[k]);
    }
  }
  float best = 0;
  bool any = false;
  for (const auto& [phrase, targets] : *phrase_map) {
    for (const DecoderTargetAndCost& t : targets) {
      if (!any || t.cost > best) best = t.cost;
      any = true;
    }
  }
  for (auto it = phrase_map->begin(); it != phrase_map->end();) {
    std::vector<std::string_view> held;
    for (absl::string_view word : absl::StrSplit(it->first, ' ')) {
      for (const auto& [token, name] : name_words) {
        if (token == lexora::AsStd(word)) held.push_back(name);
      }
    }
    if (!held.empty()) {
      std::erase_if(it->second, [&](const DecoderTargetAndCost& t) {
        for (absl::string_view word : absl::StrSplit(t.target, ' ')) {
          for (std::string_view name : held) {
            if (lexora::AsStd(word) == name) return false;
          }
        }
        return true;
      });
    }
    it = it->second.empty() ? phrase_map->erase(it) : std::next(it);
  }
  for (const auto& [span, text] : found) {
    const std::string key = absl::StrJoin(tokens.subspan(span.start, span.end - span.start), " ");
    (*phrase_map)[key].insert(DecoderTargetAndCost{text, best});
  }
}

void ContractSpanishArticles(std::vector<TranslationEntry>* translation) {
  struct Word {
    size_t entry;
    std::string text;
    bool dropped = false;
  };
  std::vector<Word> words;
  for (size_t e = 0; e < translation->size(); ++e) {
    for (absl::string_view w : absl::StrSplit((*translation)[e].text, ' ', absl::SkipEmpty())) {
      words.push_back({e, std::string(w)});
    }
  }
  bool changed = false;
  for (size_t k = 0; k + 1 < words.size(); ++k) {
    std::string& first = words[k].text;
    if (words[k + 1].text != "el") continue;
    if (first == "a" || first == "A" || first == "de" || first == "De") {
      first += 'l';  // "al", "Del"
      words[k + 1].dropped = true;
      changed = true;
      ++k;
    }
  }
  if (!changed) return;
  std::vector<std::vector<std::string>> texts(translation->size());
  for (const Word& w : words) {
    if (!w.dropped) texts[w.entry].push_back(w.text);
  }
  for (size_t e = 0; e < translation->size(); ++e) {
    (*translation)[e].text = absl::StrJoin(texts[e], " ");
  }
}

}  // namespace translating::native_app::mergeddict
