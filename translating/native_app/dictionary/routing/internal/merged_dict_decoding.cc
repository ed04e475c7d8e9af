#include "translating/native_app/dictionary/routing/internal/merged_dict_decoding.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"
#include "nlp/glossight/decoder/offline_decoder_base.h"
#include "text/normalize/normalize_utf8.h"
#include "translating/native_app/dictionary/format/merged_dict_encoding.h"
#include "translating/native_app/dictionary/routing/internal/titled_names.h"
#include "translating/native_app/dictionary/routing/internal/word_shapes.h"
#include "translating/offline/caskhold/glossight_lang.h"
#include "translating/offline/dictionary/dictionary.h"

namespace translating::native_app::mergeddict {
namespace {

constexpr uint32_t kIdentityTarget = 1;  // the source word passes through unchanged
constexpr char kDefaultNmtDictTimestamp[] = "20171219-0730";

// Whether a decoded word is one: not empty and not the text of a number that no segment
// holds.
bool IsWordText(std::string_view text) {
  return !text.empty() && text != kBogusNumberText && text != kBogusText;
}

// What the dictionary look-ups of one binding answered, kept by each thread for the
// sentences after: a text's sentences say the same few thousand words again and again.
struct WordMemo {
  // Past this many entries a table starts over, and a text longer than kMaxTextBytes (a
  // link, a run of code) is looked up afresh each time rather than kept, so that the memo
  // stays within a few megabytes whatever the texts hold.
  static constexpr size_t kMaxEntries = 1 << 14;
  static constexpr size_t kMaxTextBytes = 64;

  // The thread's memo of `state`'s binding, or null for a state BindSegments did not bind.
  static WordMemo* Of(const MergedDictState& state) {
    thread_local WordMemo memo;
    if (state.generation == 0) return nullptr;
    if (memo.generation != state.generation) {
      memo = WordMemo();
      memo.generation = state.generation;
    }
    return &memo;
  }

  template <typename Table>
  static void MakeRoom(Table* table) {
    if (table->size() >= kMaxEntries) table->clear();
  }

  uint64_t generation = 0;
  absl::flat_hash_map<uint32_t, std::string> target_texts;  // TargNumToUTF8
  // A source token's number and spelling, as ConvertSourceToInternal gives them.
  absl::flat_hash_map<std::string, std::pair<uint32_t, std::string>> source_words;
  absl::flat_hash_map<uint32_t, uint32_t> lower_case;  // LowerCaseSourceWord by number
  // A text's internal form and lower-cased one (UTF8ToInternal, LowerCaseSourceText).
  absl::flat_hash_map<std::string, std::pair<std::string, std::string>> source_forms;
};

// TargNumToUTF8(state, number); the reference lasts until the next call.
const std::string& TargetWordText(const MergedDictState& state, uint32_t number) {
  WordMemo* memo = WordMemo::Of(state);
  if (memo == nullptr) {
    thread_local std::string unbound;
    unbound = TargNumToUTF8(state, number);
    return unbound;
  }
  WordMemo::MakeRoom(&memo->target_texts);
  const auto [it, fresh] = memo->target_texts.try_emplace(number);
  if (fresh) it->second = TargNumToUTF8(state, number);
  return it->second;
}

// The number and spelling ConvertSourceToInternal gives `token`; the reference lasts until
// the next call.
const std::pair<uint32_t, std::string>& SourceWord(const MergedDictState& state,
                                                   const std::string& token) {
  const auto look_up = [&] {
    const uint32_t id = SourceNumber(state, token);
    return std::pair<uint32_t, std::string>(id, id != 0 ? SrcNumToUTF8(state, id) : token);
  };
  WordMemo* memo = WordMemo::Of(state);
  if (memo == nullptr || token.size() > WordMemo::kMaxTextBytes) {
    thread_local std::pair<uint32_t, std::string> unbound;
    unbound = look_up();
    return unbound;
  }
  WordMemo::MakeRoom(&memo->source_words);
  const auto [it, fresh] = memo->source_words.try_emplace(token);
  if (fresh) it->second = look_up();
  return it->second;
}

// ConvertSourceToInternal through the memo.
void ConvertSourceWords(const MergedDictState& state, std::span<const std::string> tokens,
                        std::vector<std::string>* internal_tokens,
                        std::vector<uint32_t>* internal_ids) {
  internal_tokens->clear();
  internal_ids->clear();
  internal_tokens->reserve(tokens.size());
  internal_ids->reserve(tokens.size());
  for (const std::string& token : tokens) {
    const auto& [id, spelling] = SourceWord(state, token);
    internal_tokens->push_back(spelling);
    internal_ids->push_back(id);
  }
}

// LowerCaseSourceWord(state, number, SrcNumToUTF8(state, number)); `spelling`, when given,
// is that text.
uint32_t LowerCaseWord(const MergedDictState& state, uint32_t number,
                       const std::string* spelling = nullptr) {
  const auto look_up = [&] {
    return spelling != nullptr ? LowerCaseSourceWord(state, number, *spelling)
                               : LowerCaseSourceWord(state, number, SrcNumToUTF8(state, number));
  };
  WordMemo* memo = WordMemo::Of(state);
  if (memo == nullptr) return look_up();
  WordMemo::MakeRoom(&memo->lower_case);
  const auto [it, fresh] = memo->lower_case.try_emplace(number);
  if (fresh) it->second = look_up();
  return it->second;
}

// UTF8ToInternal(state.src_encoding, text) and LowerCaseSourceText(state, text); the
// reference lasts until the next call.
const std::pair<std::string, std::string>& SourceForms(const MergedDictState& state,
                                                       std::string_view text) {
  const auto forms = [&] {
    return std::pair<std::string, std::string>(UTF8ToInternal(state.src_encoding, text),
                                               LowerCaseSourceText(state, text));
  };
  WordMemo* memo = WordMemo::Of(state);
  if (memo == nullptr || text.size() > WordMemo::kMaxTextBytes) {
    thread_local std::pair<std::string, std::string> unbound;
    unbound = forms();
    return unbound;
  }
  const auto known = memo->source_forms.find(lexora::AsAbsl(text));
  if (known != memo->source_forms.end()) return known->second;
  WordMemo::MakeRoom(&memo->source_forms);
  return memo->source_forms.emplace(std::string(text), forms()).first->second;
}

// Words of the answer that are the same word ignoring case as one the user wrote in
// capitals ("pc" for "PC") take the user's spelling back where a phrase of that word gives
// it: a phrase found through the dictionary's spelling, or the lower-case word's, gives
// that spelling's case. The entries carry no source positions once the decoder reorders,
// so the user's words are matched by text; a text the user wrote in two ways is left as
// the answer has it.
void KeepWrittenCase(const MergedDictState& state, std::span<const std::string> tokens,
                     std::span<const std::string> written, const DecoderPhraseMap& phrase_map,
                     std::vector<TranslationEntry>* translation) {
  struct Spelling {
    std::string_view written;  // empty: the answer's spelling stays
    std::string_view token;    // the dictionary's spelling, as the phrases have it
    bool phrased = false;      // whether a phrase of the word gives the same word
  };
  absl::flat_hash_map<std::string, Spelling> spelling;  // by the lower-cased word
  const bool nouns_capitalised = state.src_language == i18n::languages::GERMAN ||
                                 state.src_language == i18n::languages::LUXEMBOURGISH;
  bool opening = true;
  bool any = false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const auto& [internal_form, lower_form] = SourceForms(state, written[i]);
    if (lower_form.empty()) continue;
    const std::string lower = lower_form;
    const std::string internal = internal_form;
    bool cased = false;  // whether it has letters at all ("¿" and "2" have none)
    for (const char c : lower) cased = cased || ToUpper(state.src_encoding, c & 0xFF) != (c & 0xFF);
    if (!cased) continue;
    const bool sentence_start = opening;
    opening = false;
    // Capitals past the first letter ("PC", "iOS") are the user's wherever the answer's
    // word came from: the lower-case pass offers the lower-case word's phrases too. A
    // capital first letter alone marks a name ("Linux") only where the dictionary matched
    // it in another case, not where it opens the sentence, and not in a language that
    // writes every noun so ("Bank").
    const bool initial_only = internal.compare(1, std::string::npos, lower, 1) == 0;
    const bool users =
        lower != internal &&
        !(initial_only && (nouns_capitalised || sentence_start || written[i] == tokens[i]));
    // A word that is not, or is written in another way too, keeps the answer's spelling.
    const std::string_view as_written = users ? std::string_view(written[i]) : "";
    any = any || users;
    const auto [it, fresh] = spelling.try_emplace(lower, Spelling{as_written, tokens[i]});
    if (!fresh && it->second.written != as_written) it->second.written = {};
  }
  if (!any) return;
  for (const auto& [source, targets] : phrase_map) {
    for (const DecoderTargetAndCost& target : targets) {
      for (absl::string_view word : absl::StrSplit(target.target, ' ')) {
        const auto it =
            spelling.find(SourceForms(state, std::string_view(word.data(), word.size())).second);
        if (it == spelling.end() || it->second.written.empty() || it->second.phrased) continue;
        for (absl::string_view from : absl::StrSplit(source, ' ')) {
          it->second.phrased = it->second.phrased ||
                               std::string_view(from.data(), from.size()) == it->second.token;
        }
      }
    }
  }
  for (TranslationEntry& entry : *translation) {
    std::vector<std::string> words = absl::StrSplit(entry.text, ' ');
    bool changed = false;
    for (std::string& word : words) {
      const auto it = spelling.find(SourceForms(state, word).second);
      if (it == spelling.end() || !it->second.phrased || it->second.written == word) continue;
      word = std::string(it->second.written);
      changed = true;
    }
    if (changed) entry.text = absl::StrJoin(words, " ");
  }
}

bool WritesInvertedMarks(i18n::languages::Language language) {
  return language == i18n::languages::SPANISH || language == i18n::languages::GALICIAN;
}

bool HoldsInvertedMark(absl::string_view text) {
  return absl::StrContains(text, "¿") || absl::StrContains(text, "¡");
}

bool IsInvertedMark(std::string_view word) { return word == "¿" || word == "¡"; }

// The opening "¿" and "¡" of a Spanish question or exclamation, as words of their own, when
// the target language does not write them: the decoder would copy them into its answer,
// where they would also stand in the language model's way ("¿ you want" scored over
// "¿ do you want"). None of them when they are all there is, since an empty answer would
// be no answer.
size_t CountDroppedMarks(i18n::languages::Language target, std::span<const std::string> tokens) {
  if (WritesInvertedMarks(target)) return 0;
  const auto marks =
      static_cast<size_t>(std::count_if(tokens.begin(), tokens.end(), IsInvertedMark));
  return marks == tokens.size() ? 0 : marks;
}

// German's "lower" of a word's first letter, the umlauts' capitals included ("Übersetzen").
std::string LowerGermanInitial(const std::string& word) {
  std::string out = word;
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] + 32);
  if (out.size() >= 2) {
    const auto b = static_cast<unsigned char>(out[1]);
    if (IsLatin1Capital(static_cast<unsigned char>(out[0]), b)) {
      out[1] = static_cast<char>(b + 0x20);
    }
  }
  return out;
}

// Whether a word holds only lower-case ASCII letters and bytes past ASCII (read as
// letters): no capital, digit or sign, as German writes every word but a noun.
bool IsLowerCaseWord(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') || b >= 0x80;
  });
}

bool EndsGermanClause(const std::string& word) {
  return word == "," || word == ";" || word == ":" || word == "." || word == "?" ||
         word == "!" || word == "(" || word == ")" || word == "\"";
}

// Whether a German word of a clause's end is a verb that English puts right after the
// clause's finite verb: an infinitive ("speichern", "ändern") or a participle
// ("gespeichert", "erzeugt", "kontaktiert", "gefunden"). Nouns are capitalised and stay.
bool IsGermanNonFiniteVerb(std::string_view word) {
  if (word.size() < 4) return false;
  if (!IsLowerCaseWord(word)) return false;
  const auto ends = [&](std::string_view end) { return word.ends_with(end); };
  const auto starts = [&](std::string_view start) { return word.starts_with(start); };
  if (ends("en") || ends("ern") || ends("eln")) return true;
  if (!ends("t")) return false;
  return word.find("ge") != std::string_view::npos || ends("iert") || starts("be") ||
         starts("er") || starts("ver") || starts("ent") || starts("zer");
}

// Whether a German word is an adjective by its ending ("zulässig", "erforderlich",
// "verfügbar"): lower-case, as no noun is.
bool IsGermanAdjective(std::string_view word) {
  if (word.size() < 5 || word[0] < 'a' || word[0] > 'z') return false;
  for (const std::string_view end : {"ig", "lich", "bar", "isch", "los", "sam", "haft", "iv"}) {
    if (word.ends_with(end)) return true;
  }
  return false;
}

// Whether a German word of an answer is a participle ("vergessen", "gekauft", "verloren",
// "repariert") by its form: the ones "haben" or "sein" put last.
bool IsGermanParticiple(std::string_view word) {
  static const auto* const not_participles = new absl::flat_hash_set<std::string_view>{
      "gegen", "gestern", "genug", "gerne", "gern", "gerade", "genau", "gesund", "gelten",
      "geben", "gehen", "gewinnen", "vergangen", "bereit", "betrieb", "besten", "beiden",
      "ersten", "erst", "verkehrt"};
  if (word.size() < 5 || not_participles->contains(word)) return false;
  if (!IsLowerCaseWord(word)) return false;
  if (!word.ends_with("t") && !word.ends_with("en")) return false;
  if (word.starts_with("ge") || word.ends_with("iert") || word.starts_with("ver") ||
      word.starts_with("be") || word.starts_with("er") || word.starts_with("ent") ||
      word.starts_with("zer")) {
    return true;
  }
  // A separable verb's: "angekauft", "ausgeführt", "zurückgegeben".
  for (const std::string_view particle :
       {"ab", "an", "auf", "aus", "bei", "ein", "mit", "nach", "vor", "weg", "zu", "zurück",
        "los", "fest", "her", "hin", "um"}) {
    if (word.size() > particle.size() + 4 && word.starts_with(particle) &&
        word.substr(particle.size()).starts_with("ge")) {
      return true;
    }
  }
  return false;
}

bool IsGermanSubjectPronoun(std::string_view word) {
  return word == "ich" || word == "du" || word == "er" || word == "sie" || word == "es" ||
         word == "wir" || word == "ihr" || word == "man" || word == "Sie";
}

// Whether a word of a German answer reads as a finite verb by its form ("regnet",
// "bleiben", "sitze"): lower case, with a verb's ending, and none of the short words
// that end so.
bool LooksLikeGermanFiniteVerb(std::string_view word) {
  static const auto* const not_verbs = new absl::flat_hash_set<std::string_view>{
      "nicht", "noch", "auch", "schon", "sehr", "gern", "gerne", "heute", "morgen", "hier",
      "dort", "jetzt", "immer", "nie", "wieder", "bitte", "zu", "nur", "so", "ganz", "alle",
      "alles", "etwas", "nichts", "mehr", "viel", "lange", "bald", "gerade", "mal", "wirklich",
      "eine", "einen", "keine", "meine", "deine", "seine", "ihre", "unsere", "diese", "den",
      "denn", "dann", "wenn", "man", "kein", "ein", "mein", "dein", "sein", "in", "an", "von",
      "beim", "am", "im", "zum", "zur", "um", "mit", "nach", "seit", "bis", "gut", "fast",
      "selbst", "erst", "oft", "leider", "wieder", "gestern"};
  if (word.size() < 3 || not_verbs->contains(word) || IsGermanParticiple(word)) return false;
  if (!IsLowerCaseWord(word)) return false;
  return word.ends_with("e") || word.ends_with("t") || word.ends_with("n");
}

// Whether a word of a German answer is a regular verb's first person ("bezahle",
// "versuche"): lower case in "-e", and none of the other words that end so.
bool LooksLikeGermanFirstPerson(std::string_view word) {
  static const auto* const others = new absl::flat_hash_set<std::string_view>{
      "diese", "eine", "keine", "meine", "deine", "seine", "ihre", "unsere", "eure", "jede",
      "alle", "viele", "beide", "welche", "manche", "einige", "andere", "solche", "die",
      "bitte", "gerne", "heute", "lange", "gerade", "alleine", "ohne", "müde", "leise", "böse",
      "ganze", "nahe", "gleiche", "jene", "ebene", "weniger", "wenige", "mehrere", "sie"};
  if (word.size() < 4 || !word.ends_with("e") || others->contains(word)) return false;
  return IsLowerCaseWord(word);
}

// Where a clause that the comma at `end` ends goes on when a list of nouns follows
// ("Brot, Milch und Eier"): to the end of the list's part with "und" or "oder", whose
// nouns `verbs_after` lets infinitives and participles follow ("und Eier kaufen"); else
// it ends at `end`. `text` gives the sentence's words by index, `size` of them.
template <typename Text>
size_t PastNounList(size_t end, size_t size, const Text& text, bool verbs_after) {
  static const auto* const list_words = new absl::flat_hash_set<std::string_view>{
      "und", "oder", "sowie", "ein", "eine", "einen", "einem", "einer", "der", "die", "das",
      "den", "dem", "des", "etwas", "viel", "viele"};
  for (size_t at = end; at < size && text(at) == ",";) {
    size_t next = at + 1;
    bool nouns = next < size, joined = false, verbs = false;
    for (; next < size && !EndsGermanClause(text(next)); ++next) {
      const std::string& w = text(next);
      joined = joined || w == "und" || w == "oder";
      const bool noun =
          (w[0] >= 'A' && w[0] <= 'Z') || list_words->contains(w) || (w[0] >= '0' && w[0] <= '9');
      if (noun) {
        nouns = nouns && !verbs;
      } else if (verbs_after && joined && IsGermanNonFiniteVerb(w)) {
        verbs = true;
      } else {
        nouns = false;
      }
    }
    if (!nouns || next == at + 1) break;
    if (joined) return next;
    at = next;
  }
  return end;
}

// Whether the `i`-th of a sentence's `size` words (`text` gives them by index) opens a
// German subordinate clause, whose finite verb comes last ("..., weil ich müde bin"). The
// conjunctions that are also prepositions ("während", "bis") open one only before a
// pronoun.
template <typename Text>
bool OpensGermanSubordinateClause(const Text& text, size_t size, size_t i) {
  static const auto* const conjunctions = new absl::flat_hash_set<std::string>{
      "dass", "weil", "wenn", "ob", "obwohl", "bevor", "nachdem", "falls", "sobald"};
  static const auto* const before_pronoun = new absl::flat_hash_set<std::string>{
      "während", "bis", "als", "seit", "seitdem"};
  const std::string word = LowerGermanInitial(text(i));
  if (conjunctions->contains(word)) return true;
  return before_pronoun->contains(word) && i + 1 < size && IsGermanSubjectPronoun(text(i + 1));
}

// Where the subject that starts at `at` ends within [at, end), or `end` where none does: a
// pronoun, a name, or a noun with its article and adjectives ("der alte Bus").
template <typename Text>
size_t GermanSubjectEnd(const Text& text, size_t at, size_t end,
                        const absl::flat_hash_set<std::string_view>& finite) {
  static const auto* const determiners = new absl::flat_hash_set<std::string_view>{
      "der", "die", "das", "den", "dem", "ein", "eine", "einen", "einem", "mein", "meine",
      "dein", "deine", "sein", "seine", "ihr", "ihre", "unser", "unsere", "dieser", "diese",
      "dieses", "kein", "keine"};
  const auto capitalised = [&](size_t i) {
    const std::string& w = text(i);
    return !w.empty() && w[0] >= 'A' && w[0] <= 'Z';
  };
  if (at >= end) return end;
  if (determiners->contains(text(at))) {
    size_t noun = at + 1;
    while (noun < end && !capitalised(noun) && !finite.contains(text(noun))) ++noun;
    return noun < end && capitalised(noun) ? noun + 1 : end;
  }
  return IsGermanSubjectPronoun(text(at)) || capitalised(at) ? at + 1 : end;
}

// The forms of "haben", "sein", "werden" and the modals.
const absl::flat_hash_set<std::string_view>& GermanFiniteAuxiliaries() {
  static const auto* const finite = new absl::flat_hash_set<std::string_view>{
      "habe", "hast", "hat", "haben", "habt", "hatte", "hatten", "bin", "bist", "ist", "sind",
      "seid", "war", "waren", "wäre", "wären", "kann", "kannst", "können", "könnt", "konnte",
      "konntest", "konnten", "könnte", "könntest", "könnten", "könntet", "muss", "musst",
      "müssen", "müsst", "musste", "mussten", "müsste", "müssten", "soll", "sollst", "sollen",
      "sollt", "sollte", "solltest", "sollten", "solltet", "darf", "darfst", "dürfen", "dürft",
      "durfte", "durften", "dürfte", "dürften", "will", "willst", "wollen", "wollt", "wollte",
      "wolltest", "wollten", "möchte", "möchtest", "möchten", "möchtet", "werde", "wirst",
      "wird", "werden", "werdet", "wurde", "wurden", "würde", "würdest", "würden", "würdet"};
  return *finite;
}

// German puts a clause's infinitive or participle last ("Möchten Sie die Änderungen
// speichern?", "X kann nicht in einer Schleife verwendet werden"), English right after the
// finite verb and its subject ("Do you want to save the changes?", "X cannot be used in a
// loop"); the decoder only jumps two words. In each clause (up to a comma or an end mark)
// whose first finite verb is a modal or a form of "werden", "haben" or "sein", the verbs
// (or after "sein" the adjective) that end it move to just after that verb, its pronoun and
// its "nicht" (with a "nicht" that stood before them); so do those after "um" ("um die
// Aktualisierung abzuschließen"). A clause that ends in a finite verb is a subordinate one
// and stays.
void MoveGermanVerbsForward(std::vector<std::string>* tokens) {
  static const auto* const finite = new absl::flat_hash_set<std::string>{
      "kann", "können", "konnte", "konnten", "könnte", "könnten", "muss", "müssen", "musste",
      "mussten", "müsste", "soll", "sollen", "sollte", "sollten", "darf", "dürfen", "durfte",
      "will", "wollen", "wollte", "wollten", "möchte", "möchten", "wird", "werden", "wurde",
      "wurden", "würde", "würden", "hat", "haben", "hatte", "hatten", "habe", "ist", "sind",
      "war", "waren", "wäre", "wären"};
  // After a form of "sein" a predicate adjective ends the clause, and English has it
  // there too ("ist im Standardformat nicht zulässig": "is not permitted in ...").
  static const auto* const copulas = new absl::flat_hash_set<std::string>{
      "ist", "sind", "war", "waren", "wäre", "wären"};
  static const auto* const pronouns = new absl::flat_hash_set<std::string>{
      "sie", "er", "es", "ich", "wir", "du", "man"};
  static const auto* const auxiliaries =
      new absl::flat_hash_set<std::string>{"werden", "worden", "sein", "haben"};
  static const auto* const conjunctions = new absl::flat_hash_set<std::string>{
      "und", "oder", "aber", "sondern", "denn"};
  static const auto* const asking = new absl::flat_hash_set<std::string>{
      "wo", "wohin", "woher", "wann", "warum", "wie", "was", "wer", "wen", "wem"};
  // Words of degree that go with the adjective they stand before ("zu salzig").
  static const auto* const degrees = new absl::flat_hash_set<std::string>{
      "zu", "sehr", "so", "ganz", "ziemlich", "etwas", "wirklich", "besonders", "echt",
      "total", "recht", "viel", "noch", "nicht", "gar", "ein", "bisschen", "schon"};
  const auto lower = LowerGermanInitial;
  std::vector<std::string>& t = *tokens;
  // A clause also ends at a conjunction that a finite verb follows within two words ("Ist
  // das Trinkgeld inklusive oder sollen wir etwas dalassen?"), not at one between nouns.
  const auto ends_clause = [&](size_t i) {
    if (EndsGermanClause(t[i])) return true;
    if (!conjunctions->contains(t[i])) return false;
    for (size_t k = i + 1; k < t.size() && k <= i + 2; ++k) {
      if (finite->contains(lower(t[k]))) return true;
    }
    return false;
  };
  const auto text = [&](size_t i) -> const std::string& { return t[i]; };
  size_t start = 0;
  while (start < t.size()) {
    size_t end = start;
    while (end < t.size() && !ends_clause(end)) ++end;
    end = PastNounList(end, t.size(), text, true);
    // The clause is [start, end). A subordinate one ends in its finite verb, which English
    // has after the subject ("wenn ich zu Hause bin": "if I am at home"); so does a
    // question's after a comma ("..., wohin wir in den Urlaub fahren").
    const bool asks = start > 0 && t[start - 1] == "," && asking->contains(lower(t[start]));
    if ((asks || OpensGermanSubordinateClause(text, t.size(), start)) && end - start >= 4 &&
        (GermanFiniteAuxiliaries().contains(t[end - 1]) ||
         LooksLikeGermanFiniteVerb(t[end - 1]))) {
      const size_t subject = GermanSubjectEnd(text, start + 1, end, GermanFiniteAuxiliaries());
      if (subject < end - 1) {
        std::rotate(t.begin() + static_cast<std::ptrdiff_t>(subject),
                    t.begin() + static_cast<std::ptrdiff_t>(end - 1),
                    t.begin() + static_cast<std::ptrdiff_t>(end));
      }
    }
    size_t verb = end;
    bool um = false;
    for (size_t i = start; i < end && verb == end; ++i) {
      const std::string word = lower(t[i]);
      if (finite->contains(word)) verb = i;
      if (word == "um") {
        verb = i;
        um = true;
      }
    }
    if (verb != end && end - start >= 3) {
      // The verbs that end the clause.
      size_t first = end;
      if (end - 1 > verb) {
        const std::string& last = t[end - 1];
        if (auxiliaries->contains(last) && end - 2 > verb && IsGermanNonFiniteVerb(t[end - 2])) {
          first = end - 2;
        } else if (auxiliaries->contains(last) ||
                   (!finite->contains(last) && IsGermanNonFiniteVerb(last))) {
          first = end - 1;  // "muss ... ein Verzeichnis sein" too
        } else if (copulas->contains(lower(t[verb])) && IsGermanAdjective(last)) {
          first = end - 1;
          while (first > verb + 1 && degrees->contains(t[first - 1])) --first;
        }
        if (first < end && um && first - 1 > verb && t[first - 1] == "zu") --first;
        if (um && first < end && !t[end - 1].ends_with("en")) first = end;
      }
      size_t to = verb + 1;
      if (!um && to < first && pronouns->contains(lower(t[to]))) ++to;
      if (!um && to < first && t[to] == "nicht") {
        ++to;
        if (to < first && t[to] == "mehr") ++to;  // "no longer"
      }
      // A "nicht" before the verbs goes with them ("could not find").
      if (!um && first < end && first > to + 1 && t[first - 1] == "nicht") --first;
      if (first < end && to < first) {
        std::rotate(t.begin() + static_cast<std::ptrdiff_t>(to),
                    t.begin() + static_cast<std::ptrdiff_t>(first),
                    t.begin() + static_cast<std::ptrdiff_t>(end));
      }
    }
    start = end + 1;
  }
}

// Whether a German word of an answer is a verb's infinitive by its form ("finden",
// "ändern", "sammeln"): lower case, and none of the other words that end so.
bool IsGermanInfinitive(std::string_view word) {
  static const auto* const others = new absl::flat_hash_set<std::string_view>{
      "einen", "meinen", "deinen", "seinen", "ihren", "unseren", "euren", "keinen", "diesen",
      "jeden", "jenen", "welchen", "allen", "vielen", "wenigen", "einigen", "anderen", "beiden",
      "manchen", "solchen", "den", "denen", "ihnen", "wen", "morgen", "übermorgen", "oben",
      "unten", "gegen", "neben", "zwischen", "wegen", "entgegen", "innen", "außen", "eben",
      "zusammen", "trotzdem", "besten", "ersten", "letzten", "nächsten", "selten", "vorgestern",
      "gestern", "wochen", "stunden", "minuten"};
  if (word == "sein" || word == "tun") return true;
  if (word.size() < 5 || others->contains(word)) return false;
  if (!IsLowerCaseWord(word)) return false;
  return word.ends_with("en") || word.ends_with("ern") || word.ends_with("eln");
}

// A word of a German answer and the entry it stands in.
struct AnswerWord {
  size_t entry;
  std::string text;
};

// Moves the `count` words at `from` to the end of the clause that ends before `end`, into
// the entry of its last word: the entries still cover the source as before.
void MoveToClauseEnd(std::vector<AnswerWord>* words, size_t from, size_t count, size_t end) {
  const size_t entry = (*words)[end - 1].entry;
  for (size_t k = from; k < from + count; ++k) (*words)[k].entry = entry;
  std::rotate(words->begin() + static_cast<std::ptrdiff_t>(from),
              words->begin() + static_cast<std::ptrdiff_t>(from + count),
              words->begin() + static_cast<std::ptrdiff_t>(end));
}

// German clauses put their verbs where English does not, and the decoder, which jumps at
// most a few words, answers in the English order. In each clause of a German answer (up to
// a comma or an end mark; a list of nouns after a comma, "Brot, Milch und Eier", is still
// the clause's):
//   - "haben", "sein" or "werden" and a participle right after it with more words: the
//     participle goes last ("Ich habe meine Schlüssel zu Hause vergessen");
//   - a modal or "werden" and an infinitive after it (past its pronoun, "nicht" and an
//     adverb) with more words: the infinitive, with a "nicht" right before it, goes last
//     ("Ich kann meine Schlüssel nicht finden"), unless the clause ends in a verb already
//     or holds a "zu" or "um" after it;
//   - a subordinate clause ("dass", "weil", "wenn" ...) puts its finite verb after all of
//     that ("..., weil ich nicht gut geschlafen habe"), and gets the comma it opens with;
//   - a main clause after a subordinate one that opens the sentence starts with its
//     finite verb ("Wenn es regnet, bleiben wir zu Hause").
// Each moved word joins the entry of its clause's last word: the entries still cover the
// source as before.
void PutGermanVerbsInPlace(std::vector<TranslationEntry>* translation) {
  static const auto* const auxiliaries = new absl::flat_hash_set<std::string_view>{
      "habe", "hast", "hat", "haben", "habt", "hatte", "hatten", "bin", "bist", "ist",
      "sind", "seid", "war", "waren", "wird", "wurde", "wurden"};
  static const auto* const modals = new absl::flat_hash_set<std::string_view>{
      "kann", "kannst", "können", "könnt", "konnte", "konntest", "konnten", "könnte",
      "könntest", "könnten", "könntet", "muss", "musst", "müssen", "müsst", "musste",
      "mussten", "müsste", "müssten", "soll", "sollst", "sollen", "sollt", "sollte",
      "solltest", "sollten", "darf", "darfst", "dürfen", "dürft", "durfte", "durften",
      "dürfte", "dürften", "will", "willst", "wollen", "wollt", "wollte", "wollten", "möchte",
      "möchtest", "möchten", "möchtet", "werde", "wirst", "wird", "werden", "werdet",
      "würde", "würdest", "würden", "würdet"};
  const auto* const finite = &GermanFiniteAuxiliaries();
  // Words between a modal and its infinitive that stay where they are.
  static const auto* const adverbs = new absl::flat_hash_set<std::string_view>{
      "gern", "gerne", "lieber", "auch", "noch", "nur", "wirklich", "bitte", "schon", "immer",
      "nie", "mal", "doch", "jetzt", "bald", "heute", "morgen"};
  static const auto* const no_comma_after = new absl::flat_hash_set<std::string_view>{
      "und", "oder", "aber", "als", "auch", "nur", "selbst", "sogar", "außer", "so", "wie",
      "gerade", "erst"};
  std::vector<AnswerWord> words;
  for (size_t k = 0; k < translation->size(); ++k) {
    for (absl::string_view word : absl::StrSplit((*translation)[k].text, ' ', absl::SkipEmpty())) {
      words.push_back({k, std::string(word.data(), word.size())});
    }
  }
  const auto text = [&](size_t i) -> const std::string& { return words[i].text; };
  bool moved = false;
  // The comma a subordinate clause opens with.
  for (size_t i = 1; i < words.size(); ++i) {
    if (!OpensGermanSubordinateClause(text, words.size(), i) ||
        EndsGermanClause(words[i - 1].text) ||
        no_comma_after->contains(LowerGermanInitial(words[i - 1].text))) {
      continue;
    }
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(i), {words[i - 1].entry, ","});
    ++i;
    moved = true;
  }
  // Where the clause that starts at `start` ends: at a comma or an end mark, past the
  // nouns of a list.
  const auto clause_end = [&](size_t start) {
    size_t end = start;
    while (end < words.size() && !EndsGermanClause(words[end].text)) ++end;
    return PastNounList(end, words.size(), text, false);
  };
  bool sentence_start = true;
  bool after_opening_clause = false;  // the clause before is a subordinate one that opens
  for (size_t start = 0; start < words.size();) {
    const size_t end = clause_end(start);
    const bool subordinate =
        start < end && OpensGermanSubordinateClause(text, words.size(), start);
    // A participle last.
    for (size_t i = start; i + 2 < end; ++i) {
      if (!auxiliaries->contains(LowerGermanInitial(words[i].text))) continue;
      if (IsGermanParticiple(words[i + 1].text) && !IsGermanParticiple(words[end - 1].text)) {
        MoveToClauseEnd(&words, i + 1, 1, end);
        moved = true;
      }
      break;
    }
    // An infinitive last.
    for (size_t i = start; i < end; ++i) {
      if (!modals->contains(LowerGermanInitial(words[i].text))) continue;
      size_t verb = i + 1;
      if (verb < end && IsGermanSubjectPronoun(words[verb].text)) ++verb;
      const size_t nicht = verb < end && words[verb].text == "nicht" ? verb++ : end;
      while (verb < end && adverbs->contains(words[verb].text)) ++verb;
      // A form of the first person where the infinitive belongs ("Kann ich bezahle"): the
      // phrase of "I pay" was cheaper than that of "can I pay".
      if (verb < end && LooksLikeGermanFirstPerson(words[verb].text)) words[verb].text += 'n';
      if (verb + 1 >= end || !IsGermanInfinitive(words[verb].text) ||
          IsGermanInfinitive(words[end - 1].text) || IsGermanParticiple(words[end - 1].text)) {
        break;
      }
      bool later_verb = false;
      for (size_t k = verb + 1; k < end; ++k) {
        later_verb = later_verb || words[k].text == "zu" || words[k].text == "um" ||
                     finite->contains(words[k].text);
      }
      if (later_verb) break;
      if (nicht + 1 == verb) {
        MoveToClauseEnd(&words, nicht, 2, end);
      } else {
        MoveToClauseEnd(&words, verb, 1, end);
      }
      moved = true;
      break;
    }
    // A subordinate clause's finite verb last.
    if (subordinate) {
      // The finite verb: a form of "haben", "sein", "werden" or a modal anywhere after the
      // subject ("weil ich habe nicht gut geschlafen"), else the word right after it where
      // that reads as one ("wenn ich sitze lange").
      const size_t subject = GermanSubjectEnd(text, start + 1, end, *finite);
      size_t verb = subject;
      while (verb < end && !finite->contains(words[verb].text)) ++verb;
      if (verb == end && subject < end && LooksLikeGermanFiniteVerb(words[subject].text)) {
        verb = subject;
      }
      if (verb + 1 < end) {
        MoveToClauseEnd(&words, verb, 1, end);
        moved = true;
      }
    } else if (after_opening_clause && start + 2 < end &&
               IsGermanSubjectPronoun(LowerGermanInitial(words[start].text)) &&
               (finite->contains(words[start + 1].text) ||
                LooksLikeGermanFiniteVerb(words[start + 1].text))) {
      std::swap(words[start].text, words[start + 1].text);
      moved = true;
    }
    after_opening_clause = subordinate && sentence_start && end < words.size() &&
                           words[end].text == ",";
    sentence_start = end < words.size() && EndsSentence(words[end].text);
    start = end + 1;
  }
  if (!moved) return;
  for (TranslationEntry& entry : *translation) entry.text.clear();
  for (const AnswerWord& word : words) {
    std::string& text = (*translation)[word.entry].text;
    if (!text.empty()) text += ' ';
    text += word.text;
  }
}

// Whether a word opens an English question ("where", "can", "isn't").
bool AsksInEnglish(std::string_view word) {
  static const auto* const kWords = new absl::flat_hash_set<std::string>{
      "what", "where", "when", "why", "how", "who", "whom", "whose", "which", "can", "could",
      "do", "does", "did", "is", "are", "was", "were", "will", "would", "shall", "should",
      "may", "might", "must", "have", "has", "had", "isn't", "aren't", "don't", "doesn't",
      "didn't", "won't", "wouldn't", "can't", "couldn't", "shouldn't", "wasn't", "weren't"};
  std::string lower(word);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return kWords->contains(lower);
}

// Spanish and Galician open a question with "¿" and an exclamation with "¡", which an
// English source does not write: each sentence of the answer that ends in "?" or "!" and
// holds no opening mark gets one before its first word, within that word's entry so that
// the entries cover the source as before. Sentences end at a word of ".", "?", "!" and
// "…" alone (an abbreviation's point stays on its word); quotes and brackets that open
// the sentence stay before the mark. Where the source's sentence asks only after its last
// comma ("If it rains, can we stay?", "Excuse me, where is it?"), the mark opens that
// clause, after the answer's last comma. A source that carries an opening mark has put
// it where it wants it, and is left alone.
void AddInvertedMarks(i18n::languages::Language target, std::span<const std::string> source,
                      std::vector<TranslationEntry>* translation) {
  if (!WritesInvertedMarks(target)) return;
  if (std::any_of(source.begin(), source.end(),
                  [](const std::string& word) { return HoldsInvertedMark(word); })) {
    return;
  }
  const auto ends = [](absl::string_view word) { return EndsSentence(lexora::AsStd(word)); };
  // Per source sentence, whether its asking clause follows its last comma.
  std::vector<bool> asks_after_comma;
  for (size_t i = 0; i < source.size();) {
    size_t comma = source.size();
    size_t end = i;
    for (; end < source.size() && !EndsSentence(source[end]); ++end) {
      if (source[end] == ",") comma = end;
    }
    asks_after_comma.push_back(comma + 1 < end && AsksInEnglish(source[comma + 1]));
    while (end < source.size() && EndsSentence(source[end])) ++end;
    i = end;
  }
  const auto opens = [](absl::string_view word) {
    return word == "\"" || word == "'" || word == "(" || word == "[" || word == "«" ||
           word == "“" || word == "‘";
  };
  struct Word {
    size_t entry;
    absl::string_view text;
    size_t offset;  // within the entry's text
  };
  std::vector<Word> words;
  for (size_t k = 0; k < translation->size(); ++k) {
    const std::string& text = (*translation)[k].text;
    for (absl::string_view word : absl::StrSplit(text, ' ', absl::SkipEmpty())) {
      words.push_back({k, word, static_cast<size_t>(word.data() - text.data())});
    }
  }
  // Where the marks go, as (entry, offset, mark), found before any text moves.
  std::vector<std::tuple<size_t, size_t, const char*>> insertions;
  size_t start = 0;
  for (size_t sentence = 0; start < words.size(); ++sentence) {
    size_t end = start;
    while (end < words.size() && !ends(words[end].text)) ++end;
    const size_t body_end = end;
    while (end < words.size() && ends(words[end].text)) ++end;
    size_t first = start;
    if (sentence < asks_after_comma.size() && asks_after_comma[sentence]) {
      for (size_t i = start; i < body_end; ++i) {
        if (words[i].text == ",") first = i + 1;
      }
    }
    while (first < body_end && opens(words[first].text)) ++first;
    bool question = false, exclamation = false;
    for (size_t i = body_end; i < end; ++i) {
      question = question || absl::StrContains(words[i].text, "?");
      exclamation = exclamation || absl::StrContains(words[i].text, "!");
    }
    bool marked = false;
    for (size_t i = start; i < body_end; ++i) marked = marked || HoldsInvertedMark(words[i].text);
    if (first < body_end && !marked && (question || exclamation)) {
      insertions.emplace_back(words[first].entry, words[first].offset, question ? "¿" : "¡");
    }
    start = end;
  }
  // From the back, so that the offsets found stay good.
  for (auto it = insertions.rbegin(); it != insertions.rend(); ++it) {
    const auto& [entry, offset, mark] = *it;
    (*translation)[entry].text.insert(offset, absl::StrCat(mark, " "));
  }
}

// Turns the record vectors of one sentence's look-ups into phrases. The look-ups of a
// sentence read the same words again (a verse says "de" and "la" many times; the lower-case
// pass repeats every span without a lowered word), so each word of the input and each target
// word is decoded once for all of them, and a span whose records were added already is
// skipped: its records are those of the words looked up in it (and of whether it is the
// whole input), and its phrases go under the text of the words as written.
class PhraseGatherer {
 public:
  // `spellings` (index-aligned with ids, or empty) are SrcNumToUTF8 of the ids that name
  // words, which the caller has at hand.
  PhraseGatherer(const MergedDictState& state, std::span<const uint32_t> ids,
                 DecoderPhraseMap* phrase_map, std::span<const std::string> spellings = {})
      : state_(state),
        ids_(ids),
        phrase_map_(phrase_map),
        cost_map_(state.phrase_cost_map != nullptr ? ReadCostMap(state.phrase_cost_map)
                                                   : CostMap()) {
    written_.reserve(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) {
      written_.push_back(spellings.size() == ids.size() && ids[k] > kIdentityTarget
                             ? spellings[k]
                             : SrcNumToUTF8(state, ids[k]));
    }
  }

  // Adds the records that a look-up of `looked_up` (ids itself, or words standing for them
  // index by index) found.
  void Add(std::span<const uint32_t> looked_up, std::span<const uint32_t> records);

  // LowerCaseSourceWord of the input's k-th word.
  uint32_t LowerCase(size_t k) const { return LowerCaseWord(state_, ids_[k], &written_[k]); }
  // The dictionary's spelling of the input's k-th word.
  const std::string& Spelling(size_t k) const { return written_[k]; }

 private:
  // Whether the span [start, start + length) of `looked_up` is met for the first time.
  bool FirstSeen(std::span<const uint32_t> looked_up, uint32_t start, uint32_t length);

  const MergedDictState& state_;
  const std::span<const uint32_t> ids_;
  DecoderPhraseMap* const phrase_map_;
  const CostMap cost_map_;
  std::vector<std::string> written_;
  absl::flat_hash_set<std::string> spans_seen_;
  std::string span_key_;
};

bool PhraseGatherer::FirstSeen(std::span<const uint32_t> looked_up, uint32_t start,
                               uint32_t length) {
  // Whether the span is the whole input follows from its length.
  span_key_.clear();
  const auto put = [&](uint32_t value) {
    span_key_.append(reinterpret_cast<const char*>(&value), sizeof(value));
  };
  for (uint32_t i = start; i < start + length; ++i) {
    put(ids_[i]);
    span_key_.push_back(looked_up[i] == ids_[i] ? '=' : '~');
    if (looked_up[i] != ids_[i]) put(looked_up[i]);
  }
  return spans_seen_.insert(span_key_).second;
}

void PhraseGatherer::Add(std::span<const uint32_t> looked_up, std::span<const uint32_t> records) {
  // The records of one span come together: its source text is made once, and its entry in
  // the map found once, when it first gets a phrase. (No record of key 0, a span of no
  // words, is read.)
  uint32_t current_span = 0;
  bool skip_span = false;
  std::string source_text;
  DecoderPhraseMap::mapped_type* targets = nullptr;
  size_t at = 0;
  while (at + 3 <= records.size()) {
    const uint32_t key = records[at];
    const uint32_t start = records[at] >> 16;
    const uint32_t length = records[at] & 0xFFFF;
    const uint32_t cost = records[at + 1];
    const uint32_t count = records[at + 2];
    at += 3;
    if (count > records.size() - at) break;  // a truncated record vector: keep what is whole
    const std::span<const uint32_t> words = records.subspan(at, count);
    at += count;
    if (length == 0 || start + length > ids_.size()) continue;
    // A word held without a translation, or not held at all, comes as one target 0: it
    // offers no phrase, and is no damage.
    if (words.size() == 1 && words[0] == 0) continue;
    if (key != current_span) {
      current_span = key;
      skip_span = !FirstSeen(looked_up, start, length);
      targets = nullptr;
      if (!skip_span) {
        source_text.clear();
        for (uint32_t i = start; i < start + length; ++i) {
          if (i > start) source_text += ' ';
          source_text += written_[i];
        }
      }
    }
    if (skip_span) continue;
    std::string target_text;
    bool later_identity = false;
    bool damaged = words.empty();
    for (size_t k = 0; k < words.size(); ++k) {
      const std::string* word = &written_[start];
      if (words[k] == kIdentityTarget) {
        if (k > 0) later_identity = true;
      } else {
        word = &TargetWordText(state_, words[k]);
      }
      if (k > 0) target_text += ' ';
      target_text += *word;
      damaged = damaged || !IsWordText(*word);
    }
    if (damaged) {
      // Every phrase translates into words of the target segments; a record that names none
      // (or a number no segment holds) is damage, and an empty translation is no answer.
      LX_LOG(ERROR) << "Phrase record of \"" << source_text << "\" at " << start << "," << length
                    << " names " << words.size()
                    << " target words, not all of them words of the target segments; skipped";
      continue;
    }
    if (words[0] == kIdentityTarget && !later_identity) continue;
    const float cost_float = CostFloat(cost_map_, cost);
    LX_VLOG(2) << "phrases[" << start << "," << length << "] " << source_text << " => c"
               << cost_float << " " << target_text;
    if (targets == nullptr) targets = &(*phrase_map_)[source_text];
    targets->insert(DecoderTargetAndCost{std::move(target_text), cost_float});
  }
}

// Whether a word is written in capitals, two letters or more ("US", "MP3"; not "A", "3D").
bool WrittenInCapitals(const MergedDictState& state, std::string_view utf8) {
  const auto& [internal, lower] = SourceForms(state, utf8);
  if (lower.size() != internal.size()) return false;
  size_t capitals = 0;
  for (size_t i = 0; i < internal.size(); ++i) {
    const int c = internal[i] & 0xFF;
    if (ToUpper(state.src_encoding, c) != c) return false;  // a lower-case letter
    if ((lower[i] & 0xFF) != c) ++capitals;
  }
  return capitals >= 2;
}

// Keeps, in their order, the records of the span [0, length) of a record vector (key,
// cost, count and the count target words each); a truncated record ends it.
void KeepSpanFromStart(uint32_t length, std::vector<uint32_t>* records) {
  // A record's key holds its start in the high half and its length in the low one, so a
  // longer span has no record.
  const uint32_t key = length;
  size_t kept = 0;
  if (length > 0xFFFF) {
    records->clear();
    return;
  }
  for (size_t at = 0; at + 3 <= records->size();) {
    const size_t size = 3 + static_cast<size_t>((*records)[at + 2]);
    if (size > records->size() - at) break;
    if ((*records)[at] == key) {
      std::copy(records->begin() + static_cast<std::ptrdiff_t>(at),
                records->begin() + static_cast<std::ptrdiff_t>(at + size),
                records->begin() + static_cast<std::ptrdiff_t>(kept));
      kept += size;
    }
    at += size;
  }
  records->resize(kept);
}

// The phrases of the spans of `ids`, or with `whole_input_only` of the span of all its words
// alone (a whole-input entry is looked up from the first word, and the other spans from
// there would only be decoded to be dropped); `written` as for TextTranslatePiece.
void AppendPhrases(const MergedDictState& state, std::span<const uint32_t> ids,
                   bool whole_input_only, DecoderPhraseMap* phrase_map,
                   std::span<const std::string> written = {},
                   std::span<const std::string> spellings = {}) {
  if (ids.empty()) return;
  PhraseGatherer gatherer(state, ids, phrase_map, spellings);
  // The records of the spans that start at the first `starts` words.
  std::vector<uint32_t> records;
  const auto lookup = [&](std::span<const uint32_t> words, size_t starts) {
    records.clear();
    for (size_t k = 0; k < starts; ++k) {
      AppendAllTrans(state, words, static_cast<uint32_t>(k), &records);
    }
    if (whole_input_only) KeepSpanFromStart(static_cast<uint32_t>(ids.size()), &records);
    gatherer.Add(words, records);
  };
  lookup(ids, whole_input_only ? 1 : ids.size());
  // The lookup keeps a word's exact case, but a capitalised word's own entry may have no
  // translation this way round, or an odd one: the lower-case word's phrases are offered
  // too, under the words as written, and the decoder weighs both. The phrases of a start
  // are read from its words onwards, so the starts after the last lowered word would only
  // repeat the phrases found already.
  std::vector<uint32_t> lowered(ids.begin(), ids.end());
  size_t starts = 0;
  for (size_t k = 0; k < lowered.size(); ++k) {
    // An acronym the dictionary holds as written ("US") is that word, not the lower-case
    // word ("us") whose commoner phrases would outbid it.
    const bool acronym = k < written.size() && written[k] == gatherer.Spelling(k) &&
                         WrittenInCapitals(state, written[k]);
    lowered[k] = acronym ? ids[k] : gatherer.LowerCase(k);
    if (lowered[k] != ids[k]) starts = k + 1;
  }
  if (starts == 0) return;
  lookup(lowered, whole_input_only ? 1 : starts);
}

}  // namespace

void AppendTargetVecToPhrases(const MergedDictState& state, std::span<const uint32_t> ids,
                              std::span<const uint32_t> records, DecoderPhraseMap* phrase_map) {
  PhraseGatherer(state, ids, phrase_map).Add(ids, records);
}

void TextTranslatePiece(const MergedDictState& state, std::span<const uint32_t> ids,
                        DecoderPhraseMap* phrase_map, std::span<const std::string> written) {
  AppendPhrases(state, ids, false, phrase_map, written);
}

bool GetSTT(const MergedDictState& state, std::string_view text, std::string* translation) {
  const std::vector<std::string> pieces =
      absl::StrSplit(lexora::AsAbsl(text), absl::ByAnyChar(" \t"), absl::SkipEmpty());
  if (pieces.empty()) return false;
  // Every sentence asks here first, and a whole-input entry is a path through the first
  // word's n-gram tree as long as the text (as written, or with the words lowered that
  // AppendPhrases lowers): where neither path is, the words past the end of both are
  // never looked up.
  std::vector<uint32_t> numbers;
  const auto number = [&](uint32_t k) {
    while (numbers.size() <= k) numbers.push_back(SourceWord(state, pieces[numbers.size()]).first);
    return numbers[k];
  };
  const auto lowered = [&](uint32_t k) { return LowerCaseWord(state, number(k)); };
  const auto words = static_cast<uint32_t>(std::min<size_t>(pieces.size(), UINT32_MAX));
  if (ReachFromStart(state, number(0), words, number) < pieces.size() &&
      ReachFromStart(state, lowered(0), words, lowered) < pieces.size()) {
    return false;
  }
  std::vector<std::string> tokens;
  std::vector<uint32_t> ids;
  ConvertSourceWords(state, pieces, &tokens, &ids);
  // A whole-input entry is a phrase of the span from the first word to the last: no other
  // span is gathered.
  DecoderPhraseMap phrase_map;
  AppendPhrases(state, ids, true, &phrase_map);
  const auto entry = phrase_map.find(absl::StrJoin(tokens, " "));
  if (entry == phrase_map.end()) return false;
  for (const DecoderTargetAndCost& option : entry->second) {
    if (option.cost == kWholeInputCostFloat) {
      *translation = option.target;
      return true;
    }
  }
  return false;
}

namespace {

// DoTranslate; with `spelled` the tokens of the ids that name words are their dictionary
// spellings, as ConvertSourceToInternal gives them.
void Decode(const MergedDictState& state, const GlossightDecoder& decoder,
            std::span<const std::string> tokens, std::span<const uint32_t> ids,
            std::vector<TranslationEntry>* translation, bool flag,
            std::span<const std::string> written, bool spelled) {
  LX_CHECK(translation != nullptr);
  DecoderPhraseMap phrase_map;
  AppendPhrases(state, ids, false, &phrase_map,
                written.size() == ids.size() ? written : std::span<const std::string>(),
                spelled ? tokens : std::span<const std::string>());
  KeepTitledNames(state.src_language, state.trg_language, tokens,
                  written.size() == tokens.size() ? written : tokens, &phrase_map);
  absl::flat_hash_set<std::string_view> covered;
  if (written.size() == tokens.size()) {
    for (const auto& [source, targets] : phrase_map) {
      for (absl::string_view word : absl::StrSplit(source, ' ')) {
        covered.insert(std::string_view(word.data(), word.size()));
      }
    }
  }
  std::vector<std::pair<int, std::string_view>> inputs;
  inputs.reserve(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    const bool as_written = written.size() == tokens.size() && covered.count(tokens[i]) == 0;
    inputs.emplace_back(static_cast<int>(i), as_written ? written[i] : tokens[i]);
  }
  if (LX_VLOG_IS_ON(2)) {
    LX_VLOG(2) << "before: input sentence";
    for (const auto& [i, token] : inputs) {
      LX_VLOG(2) << absl::StrFormat("[%u] input <%d, %s>\n", static_cast<unsigned>(i), i,
                                    lexora::AsAbsl(token));
    }
    LX_VLOG(2) << "  Decode2()";
  }
  *translation = decoder.Decode2(inputs, phrase_map, flag);
  if (written.size() == tokens.size()) {
    KeepWrittenCase(state, tokens, written, phrase_map, translation);
  }
  AddInvertedMarks(state.trg_language, written.size() == tokens.size() ? written : tokens,
                   translation);
  if (state.trg_language == i18n::languages::SPANISH) ContractSpanishArticles(translation);
  if (LX_VLOG_IS_ON(2)) {
    for (size_t k = 0; k < translation->size(); ++k) {
      const TranslationEntry& e = (*translation)[k];
      LX_VLOG(2) << absl::StrFormat("[%u] result src[%d,%d] => %s", static_cast<unsigned>(k),
                                    e.src_start, e.src_start + e.src_length, e.text);
    }
  }
}

}  // namespace

void DoTranslate(const MergedDictState& state, const GlossightDecoder& decoder,
                 std::span<const std::string> tokens, std::span<const uint32_t> ids,
                 std::vector<TranslationEntry>* translation, bool flag,
                 std::span<const std::string> written) {
  Decode(state, decoder, tokens, ids, translation, flag, written, false);
}

std::vector<TranslationEntry> DoTranslateStringVecAndGetTranslationEntries(
    const MergedDictState& state, const GlossightDecoder& decoder,
    std::span<const std::string> tokens) {
  // The sentence goes to the decoder without the marks it must not answer with; an empty
  // entry at the end covers them, so that the entries still cover every source word.
  const size_t dropped = CountDroppedMarks(state.trg_language, tokens);
  std::vector<std::string> kept;
  if (dropped != 0) {
    std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(kept),
                 [](const std::string& word) { return !IsInvertedMark(word); });
    tokens = kept;
  }
  std::vector<std::string> reordered;
  if (state.src_language == i18n::languages::GERMAN) {
    reordered.assign(tokens.begin(), tokens.end());
    MoveGermanVerbsForward(&reordered);
    tokens = reordered;
  }
  std::vector<std::string> internal_tokens;
  std::vector<uint32_t> internal_ids;
  ConvertSourceWords(state, tokens, &internal_tokens, &internal_ids);
  std::vector<TranslationEntry> entries;
  Decode(state, decoder, internal_tokens, internal_ids, &entries, false, tokens, true);
  if (state.trg_language == i18n::languages::GERMAN) PutGermanVerbsInPlace(&entries);
  if (dropped != 0) {
    const int start = entries.empty() ? 0 : entries.back().src_start + entries.back().src_length;
    entries.emplace_back(static_cast<int16_t>(start), static_cast<int16_t>(dropped), "");
  }
  return entries;
}

std::string DoTranslateStringVec(const MergedDictState& state, const GlossightDecoder& decoder,
                                 std::span<const std::string> tokens) {
  const std::vector<TranslationEntry> entries =
      DoTranslateStringVecAndGetTranslationEntries(state, decoder, tokens);
  std::string out;
  for (const TranslationEntry& e : entries) {
    if (e.text.empty()) continue;
    if (!out.empty()) out += ' ';
    out += e.text;
  }
  return out;
}

std::string PreprocessWithC2C(std::string_view text, std::string_view language,
                              const MergedDictState& state) {
  std::string key(text);
  if (!glossight::IsChinese(language)) return key;
  // The converter comes with every Chinese package; one without it is damaged, which is
  // no reason to stop the process: the key stays in the script it came in.
  if (state.c2c_converter == nullptr) {
    LX_LOG(ERROR) << "No Chinese script converter for " << language
                  << "; the text is looked up unconverted.";
    return key;
  }
  state.c2c_converter->ConvertString(&key, glossight::IsChineseTraditional(language)
                                               ? kSimplifiedToTraditional
                                               : kTraditionalToSimplified);
  return key;
}

bool TranslateOneSentenceSTT(const MergedDictState& state, std::string_view sentence,
                             std::string* translation_before_postprocess,
                             std::string* translation_after_postprocess) {
  LX_CHECK(translation_before_postprocess != nullptr) << "translation_before_postprocess";
  LX_CHECK(translation_after_postprocess != nullptr) << "translation_after_postprocess";
  std::string& before = *translation_before_postprocess;
  const std::string query = NormalizeUTF8::NormalizeForMatch(sentence);
  if (state.stt_rapid_response != nullptr) {
    // A package with short-text rules answers short texts by its rules alone: when none
    // matches, neither the offline dictionary nor the whole-input entries are tried.
    const std::string key = PreprocessWithC2C(query, state.src_lang, state);
    if (!state.stt_rapid_response->ApplyRules(key, &before)) return false;
    LX_VLOG(1) << "STT rapid response before postprocess: " << sentence << " -> " << before;
  } else if (state.offline_dictionary != nullptr) {
    const translating::offline::dictionary::Dictionary& dictionary = *state.offline_dictionary;
    const std::string key = PreprocessWithC2C(query, dictionary.GetSourceLanguage(), state);
    const auto result = dictionary.Lookup(key);
    if (!result.ok()) {
      LX_LOG(ERROR) << result.status();
      return false;
    }
    const auto entry = result->find(translating::offline::dictionary::kHumanQualityLabel);
    if (entry == result->end() || entry->second.empty()) return false;
    before = entry->second.front();
    LX_VLOG(1) << "STT (from Dictionary) before postprocess: " << sentence << " -> " << before;
  } else {
    if (!GetSTT(state, query, &before)) return false;
    LX_VLOG(1) << "STT before postprocess: " << sentence << " -> " << before;
  }
  *translation_after_postprocess =
      OfflineDecoderBase::Postprocess(state.trg_language, before, sentence);
  return true;
}

std::string GetNmtDictTimestamp(const MergedDictState& state) {
  const std::string& timestamp = state.nmt_decoder_options.reserved_14();
  return absl::StrCat(timestamp.empty() ? kDefaultNmtDictTimestamp : timestamp, "_N");
}

}  // namespace translating::native_app::mergeddict
