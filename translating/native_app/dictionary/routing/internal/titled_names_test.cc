/*
 * Checks that names after a form of address are carried over as written, and that Spanish articles
 * contract across the phrases of an answer. The name tests build a phrase map, run a sentence
 * through KeepTitledNames and compare the whole map or single phrases of it, so both the added
 * phrase and the targets taken away are seen. The contraction test works on finished translation
 * entries and needs no phrase map.
 */
#include "translating/native_app/dictionary/routing/internal/titled_names.h"

#include <map>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace translating::native_app::mergeddict {
namespace {

using i18n::languages::ENGLISH;
using i18n::languages::GERMAN;
using i18n::languages::Language;
using i18n::languages::SPANISH;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Flattens the map into sorted pairs that matchers can compare. A phrase without targets would not
// show up here, as a key is made only when a target is added.
std::map<std::string, std::vector<std::pair<std::string, float>>> Listed(
    const DecoderPhraseMap& phrases) {
  std::map<std::string, std::vector<std::pair<std::string, float>>> out;
  for (const auto& [source, targets] : phrases) {
    for (const DecoderTargetAndCost& t : targets) out[source].emplace_back(t.target, t.cost);
  }
  return out;
}

// The phrases a sentence (words split at spaces, as written) gets, its tokens its words in
// lower case as the tables spell them.
DecoderPhraseMap Kept(Language source, Language target, const std::string& sentence,
                      DecoderPhraseMap phrases) {
  const std::vector<std::string> written = absl::StrSplit(sentence, ' ');
  std::vector<std::string> tokens;
  // Only ASCII letters are lowered, so "García" gives "garcía". Both lists keep the same length,
  // which KeepTitledNames needs: on a mismatch it falls back to the tokens, whose lower-case words
  // do not read as names.
  for (const std::string& w : written) tokens.push_back(absl::AsciiStrToLower(w));
  KeepTitledNames(source, target, tokens, written, &phrases);
  return phrases;
}

TEST(KeepTitledNamesTest, TheNameKeepsItsSpellingAndLosesItsOtherPhrases) {
  // "smith" loses both targets, as neither holds "Smith", and so vanishes; "smith is" keeps only
  // "Smith es". The best cost, -0.3, is taken before these losses, from the "Lucía es" that is
  // then removed.
  const DecoderPhraseMap phrases = {
      {"mr", {{"Sr", -1.0f}}},
      {"smith", {{"Lucía", -1.1f}, {"Pérez", -2.0f}}},
      {"smith is", {{"Lucía es", -0.3f}, {"Smith es", -0.9f}}},
      {"is", {{"es", -0.5f}}},
  };
  EXPECT_THAT(Listed(Kept(ENGLISH, SPANISH, "Mr Smith is here .", phrases)),
              ElementsAre(Pair("is", ElementsAre(Pair("es", -0.5f))),
                          Pair("mr", ElementsAre(Pair("Sr", -1.0f))),
                          // at the best cost any phrase has
                          Pair("mr smith", ElementsAre(Pair("El señor Smith", -0.3f))),
                          Pair("smith is", ElementsAre(Pair("Smith es", -0.9f)))));
  // Without a form of address, the tables decide.
  EXPECT_EQ(Listed(Kept(ENGLISH, SPANISH, "Smith is here .", phrases)), Listed(phrases));
}

TEST(KeepTitledNamesTest, EachLanguageSaysItsFormOfAddress) {
  struct Case {
    Language from, to;
    const char* sentence;
    const char* key;     // empty: no phrase added
    const char* answer;
  };
  // Punctuation stands apart by spaces because each word must be a token of its own. In "Mr . John
  // Smith left" the point after the abbreviation is skipped and "left" ends the name, being
  // lower-case; the phrase opens the sentence, hence the capital in "El". In "Se lo di al doctor
  // Ruiz" the key takes in "al", whose meaning becomes the "to" of the answer.
  const Case cases[] = {
      {ENGLISH, SPANISH, "I talked to Mrs García yesterday", "mrs garcía", "la señora García"},
      // Spoken to, Spanish says no article
      {ENGLISH, SPANISH, "Good morning , Mrs García .", "mrs garcía", "señora García"},
      {ENGLISH, SPANISH, "Dr. Smith is here", "dr. smith", "El doctor Smith"},
      {ENGLISH, SPANISH, "Mr . John Smith left", "mr . john smith", "El señor John Smith"},
      {ENGLISH, GERMAN, "Mr Smith is here", "mr smith", "Herr Smith"},
      {SPANISH, ENGLISH, "La Sra . García vive aquí .", "la sra . garcía", "Mrs García"},
      {SPANISH, ENGLISH, "Se lo di al doctor Ruiz", "al doctor ruiz", "to Dr Ruiz"},
      {SPANISH, ENGLISH, "Hablé con la doctora Ruiz", "la doctora ruiz", "Dr Ruiz"},
      {GERMAN, ENGLISH, "Herr Müller kommt morgen", "herr müller", "Mr Müller"},
      {GERMAN, ENGLISH, "Frau Dr. Schneider ist hier", "frau dr. schneider", "Dr Schneider"},
      // The noun, and a form of address with no name after it
      {GERMAN, ENGLISH, "Meine Frau Anna kommt", "", ""},
      {SPANISH, ENGLISH, "Sí , señor .", "", ""},
      {SPANISH, ENGLISH, "Gracias , Señora .", "", ""},
      // A pair of languages without forms of address known here
      {ENGLISH, i18n::languages::FRENCH, "Mr Smith is here", "", ""},
  };
  for (const Case& c : cases) {
    const DecoderPhraseMap kept = Kept(c.from, c.to, c.sentence, {});
    // Tested on the map itself, since Listed would hide a phrase left without targets.
    if (*c.key == '\0') {
      EXPECT_THAT(kept, IsEmpty()) << c.sentence;
    } else {
      // With no phrases to take a cost from, the added one gets the starting value 0.
      EXPECT_THAT(Listed(kept), ElementsAre(Pair(c.key, ElementsAre(Pair(c.answer, 0.0f)))))
          << c.sentence;
    }
  }
}

TEST(KeepTitledNamesTest, AWordThatIsAlsoTheNameElsewhereKeepsItsPhrases) {
  // The second "brown" lies outside the name, and the comparison is by token, so the word counts
  // as free and its phrase is left whole although "marrón" does not hold "Brown".
  const DecoderPhraseMap phrases = {{"brown", {{"marrón", -0.5f}}}};
  const auto kept = Listed(Kept(ENGLISH, SPANISH, "Mr Brown has a brown dog", phrases));
  EXPECT_THAT(kept.at("brown"), ElementsAre(Pair("marrón", -0.5f)));
  EXPECT_THAT(kept.at("mr brown"), ElementsAre(Pair("El señor Brown", -0.5f)));
}

TEST(ContractSpanishArticlesTest, AAndDeJoinTheArticleAcrossPhrases) {
  // The pairs to join lie across entries ("Hablé a" and "el señor Smith"), within one ("de el"),
  // and after a capital ("A" and "el").
  std::vector<TranslationEntry> entries = {
      {0, 2, "Hablé a"}, {2, 3, "el señor Smith"}, {5, 1, "de el"}, {6, 1, "libro"},
      {7, 1, "A"},       {8, 1, "el"},             {9, 1, "a él"}, {10, 2, "a El Salvador"}};
  ContractSpanishArticles(&entries);
  std::vector<std::string> texts;
  for (const TranslationEntry& e : entries) texts.push_back(e.text);
  // The entry that held only "el" stays with an empty text: entries are never removed, so their
  // count and order hold.
  EXPECT_THAT(texts, ElementsAre("Hablé al", "señor Smith", "del", "libro", "Al", "", "a él",
                                 "a El Salvador"));
  EXPECT_EQ(entries[1].src_start, 2);  // the entries still cover the source as before
  EXPECT_EQ(entries[1].src_length, 3);
}

}  // namespace
}  // namespace translating::native_app::mergeddict
