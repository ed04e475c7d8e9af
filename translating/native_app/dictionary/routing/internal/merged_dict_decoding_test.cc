/*
 * Exercises the decoder side of dictionary lookup end to end: phrase maps, whole-input answers,
 * decoding of token lists, the short-text route, script conversion of keys and the timestamp.
 * Tests on the fixture read one bound dictionary through state_ and take word numbers from src_.
 * Fakes for the decoder, the dictionary and the script converter record what they are handed, so a
 * test can check the input of a step as well as its answer. The short-text test swaps parts of
 * state_ from case to case and resets them first.
 */
#include "translating/native_app/dictionary/routing/internal/merged_dict_decoding.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "translating/native_app/dictionary/format/merged_dict_lookup_test_util.h"
#include "translating/native_app/dictionary/state/merged_dict_fakes_test_util.h"
#include "translating/offline/rapid_response/stt_rapid_response.h"
#include "translating/offline/rapid_response/stt_rapid_response.pb.h"

namespace translating::native_app::mergeddict {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

// Turns a phrase map into plain ordered pairs, so two maps compare with one EXPECT_EQ and a
// mismatch prints readably. Targets keep the order in which the phrase map yields them, so a
// different order fails as well as a different cost.
std::map<std::string, std::vector<std::pair<std::string, float>>> Flatten(
    const DecoderPhraseMap& phrases) {
  std::map<std::string, std::vector<std::pair<std::string, float>>> out;
  for (const auto& [source, targets] : phrases) {
    for (const DecoderTargetAndCost& t : targets) out[source].emplace_back(t.target, t.cost);
  }
  return out;
}

using testing::kResumeAccented;
using LookupTest = testing::LookupFixture<MergedDictState>;

TEST_F(LookupTest, PhraseMapHoldsTheSpansWithTheirDecoderCosts) {
  DecoderPhraseMap phrases;
  const std::vector<uint32_t> ids = {src_["haus"], src_["ist"], src_["resume"]};
  TextTranslatePiece(state_, ids, &phrases);
  ASSERT_TRUE(phrases.contains("haus"));
  ASSERT_TRUE(phrases.contains("haus ist"));
  // The contains() assertions come first because operator[] would insert a missing key, and
  // begin() on its empty target list could not be dereferenced.
  EXPECT_EQ(phrases["haus ist"].begin()->target, "is");
  // A lone identity translation is the decoder's own default, so it is not listed.
  EXPECT_FALSE(phrases.contains("resume"));
  DecoderPhraseMap none;
  TextTranslatePiece(state_, {}, &none);
  EXPECT_TRUE(none.empty());
}

// The longer input repeats both words and adds "paris" twice. Equality with the short input shows
// two things at once: repeats add no second copy of a target, and "paris" leaves no phrase when it
// is just a part of the input.
TEST_F(LookupTest, RepeatedWordsGiveThePhrasesTheyGiveOnce) {
  DecoderPhraseMap once;
  TextTranslatePiece(state_, std::vector<uint32_t>{src_["haus"], src_["ist"]}, &once);
  DecoderPhraseMap repeated;
  TextTranslatePiece(state_,
                     std::vector<uint32_t>{src_["haus"], src_["ist"], src_["haus"], src_["ist"],
                                           src_["paris"], src_["paris"]},
                     &repeated);
  EXPECT_EQ(Flatten(repeated), Flatten(once));
  // The whole-input entry of "paris" is the input's alone.
  DecoderPhraseMap alone;
  TextTranslatePiece(state_, std::vector<uint32_t>{src_["paris"]}, &alone);
  EXPECT_TRUE(alone.contains("paris"));
}

// The answer has to span the whole text. "haus paris" is found as a two-word entry, while "haus
// paris ist" contains the same two words and gets nothing, since the entry leaves "ist" uncovered.
TEST_F(LookupTest, SingleTermAnswersOnlyAWholeInputEntry) {
  struct Case {
    std::string text;
    bool found;
    std::string translation;
  };
  const Case cases[] = {
      {"paris", true, "paris"},
      {"  paris\t", true, "paris"},  // spaces and tabs only split
      {"paris ist", false, ""},      // the whole-input cost of a part of the text is dropped
      {"haus paris", true, "paris"},  // an n-gram's whole-input entry
      {"haus\tparis ", true, "paris"},
      {"Haus paris", true, "paris"},  // capitals find the entry too
      {"HAUS PARIS", true, "paris"},
      {"haus paris ist", false, ""},
      {"haus ist", false, ""},
      {"das haus paris", false, ""},
      {"das", false, ""},            // an ordinary cost is no single-term answer
      {"resume", false, ""},
      {"unbekannt", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string translation;
    EXPECT_EQ(GetSTT(state_, c.text, &translation), c.found) << c.text;
    // Misses expect "", so a failed lookup must not leave a partial candidate in the output
    // string.
    EXPECT_EQ(translation, c.translation) << c.text;
  }
}

TEST_F(LookupTest, EachBindingAnswersWithItsOwnWords) {
  // The same file read the other way round holds none of these German words; what one
  // binding answered must not serve the other, in either order.
  MergedDictState reverse;
  // Index 1 binds the file in the reverse direction; the rebinding of state_ further down uses 0.
  ASSERT_TRUE(testing::BindForTest({MemoryArea{testing::U8(file_), static_cast<uint32_t>(file_.size())}},
                                   1, &reverse));
  testing::RecordingGlossightDecoder decoder;
  const std::vector<std::string> tokens = {"haus", "ist"};
  // The second round asks the reverse binding again after state_ has answered, so each binding is
  // queried right after the other. An answer remembered by words alone would show up here.
  for (int round = 0; round < 2; ++round) {
    // The recording decoder marks a token that no phrase covers with "?", which makes a miss
    // visible in the joined text.
    EXPECT_EQ(DoTranslateStringVec(reverse, decoder, tokens), "?haus ?ist");
    EXPECT_EQ(DoTranslateStringVec(state_, decoder, tokens), "house is");
  }
  // A binding made again is another one.
  const uint64_t before = state_.generation;
  ASSERT_TRUE(testing::BindForTest({MemoryArea{testing::U8(file_), static_cast<uint32_t>(file_.size())}},
                                   0, &state_));
  // Same object, same file, same direction: neither the address nor the content tells the two
  // bindings apart, so the generation number has to change.
  EXPECT_NE(state_.generation, before);
  EXPECT_NE(state_.generation, reverse.generation);
  EXPECT_EQ(DoTranslateStringVec(state_, decoder, tokens), "house is");
}

TEST_F(LookupTest, DecoderGetsTheDictionarySpellingsAndTheirPhrases) {
  testing::RecordingGlossightDecoder decoder;
  const std::vector<std::string> tokens = {"Haus", "ist", "unbekannt"};
  EXPECT_EQ(DoTranslateStringVec(state_, decoder, tokens), "house is ?unbekannt");
  // The decoder sees (index, dictionary spelling) pairs and the phrases of their numbers.
  EXPECT_THAT(decoder.seen_words,
              ElementsAre(Pair(0, "haus"), Pair(1, "ist"), Pair(2, "unbekannt")));
  DecoderPhraseMap expected;
  // The 0 holds the place of "unbekannt", which the dictionary lacks, and keeps the ids aligned
  // with the three tokens.
  TextTranslatePiece(state_, std::vector<uint32_t>{src_["haus"], src_["ist"], 0}, &expected);
  ASSERT_TRUE(expected.contains("haus ist"));
  EXPECT_EQ(Flatten(decoder.seen_phrases), Flatten(expected));
  EXPECT_FALSE(decoder.seen_flag);

  const std::vector<TranslationEntry> entries =
      DoTranslateStringVecAndGetTranslationEntries(state_, decoder, tokens);
  ASSERT_EQ(entries.size(), 3u);
  // src_start is the token's index as handed to the decoder, so the third token gives 2.
  EXPECT_EQ(entries[2].src_start, 2);
  EXPECT_EQ(entries[2].text, "?unbekannt");
  EXPECT_EQ(DoTranslateStringVec(state_, decoder, {}), "");
  const std::vector<uint32_t> ids = {src_["haus"]};
  // The other arguments are valid, so the null output is what ends the process; the pattern checks
  // that it is this precondition that fired.
  EXPECT_DEATH(DoTranslate(state_, decoder, std::vector<std::string>{"haus"}, ids, nullptr, true),
               "translation != nullptr");
}

// Rules come before the dictionary, and the dictionary before the whole-input entries. A source
// that is present decides alone: with rules loaded, "Paris" finds no answer although the
// dictionary holds one, and the dictionary is not even asked.
TEST_F(LookupTest, ShortTextRouteTakesTheFirstSourceThePackageHas) {
  translating::offline::STTRapidResponseRules rules;
  auto* rule = rules.add_rules();
  rule->set_source("guten morgen");
  rule->set_target("good morning");
  using Entries = testing::RecordingDictionary::LookupResult;
  struct Case {
    const char* name;
    bool with_rules;
    const char* dictionary;  // its source language, null for none
    const char* sentence;
    bool found;
    const char* translation;
    const char* after;  // post-processed for the English target: a capitalised source
                        // capitalises the answer
    const char* key;    // what the dictionary was asked, "" when it was not
  };
  const Case cases[] = {
      {"rules, match-normalised", true, "de", "Guten Morgen", true, "good morning", "Good morning", ""},
      {"rules answer alone", true, "de", "Paris", false, "", "", ""},
      {"dictionary single term", false, "de", "Paris", true, "Paris!", "Paris!", "paris"},
      {"dictionary without one", false, "de", "Haus", false, "", "", "haus"},
      {"dictionary lookup fails", false, "de", "FAIL", false, "", "", "fail"},
      {"key in the dictionary's script", false, "zh-Hant", "Ab", true, "trad", "Trad", "AB"},
      {"whole-input entries", false, nullptr, "Paris", true, "paris", "Paris", ""},
      {"nothing", false, nullptr, "Haus", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without these resets the rules or dictionary of an earlier case would still answer in a
    // later one.
    state_.stt_rapid_response.reset();
    state_.offline_dictionary.reset();
    state_.c2c_converter = std::make_unique<testing::RecordingC2C>();
    if (c.with_rules) {
      state_.stt_rapid_response =
          *translating::offline::STTRapidResponse::Create(rules.SerializeAsString());
    }
    // Ownership moves into state_ below; this pointer stays usable until the next case resets the
    // dictionary.
    testing::RecordingDictionary* dictionary = nullptr;
    if (c.dictionary != nullptr) {
      auto d = std::make_unique<testing::RecordingDictionary>(c.dictionary);
      // "Paris!" must win over "x", the second translation under the same label, and over the
      // "noun" translation. The "haus" entry has the label with an empty list, which has to count
      // as no answer.
      d->entries["paris"] = Entries{{"human_quality", {"Paris!", "x"}}, {"noun", {"paris"}}};
      d->entries["haus"] = Entries{{"noun", {"house"}}, {"human_quality", {}}};
      d->entries["AB"] = Entries{{"human_quality", {"trad"}}};
      dictionary = d.get();
      state_.offline_dictionary = std::move(d);
    }
    lexora::testing::ScopedLogCapture logs;
    // Filled beforehand so that a found answer must replace old content, not append to it.
    std::string before = "stale", after = "stale";
    EXPECT_EQ(TranslateOneSentenceSTT(state_, c.sentence, &before, &after), c.found);
    if (c.found) {
      EXPECT_EQ(before, c.translation);
      EXPECT_EQ(after, c.after);
    }
    if (dictionary != nullptr && *c.key != '\0') {
      // Keys arrive in lower case, "Paris" as "paris". For zh-Hant the fake converter's capitals
      // survive, "Ab" arriving as "AB", so lower-casing cannot come after the script conversion.
      EXPECT_THAT(dictionary->keys, ElementsAre(c.key));
    } else if (dictionary != nullptr) {
      EXPECT_THAT(dictionary->keys, IsEmpty());
    }
    const bool failed = std::string_view(c.sentence) == "FAIL";
    // A plain miss is silent; just the failed lookup logs, and once.
    EXPECT_EQ(logs.messages().size(), failed ? 1u : 0u);
    if (failed) {
      EXPECT_THAT(logs.messages()[0], HasSubstr("Source encoding: 7 is not valid."));
    }
  }
  std::string out;
  // Each pattern names its own parameter, so the two checks cannot stand in for each other.
  EXPECT_DEATH(TranslateOneSentenceSTT(state_, "x", nullptr, &out),
               "translation_before_postprocess");
  EXPECT_DEATH(TranslateOneSentenceSTT(state_, "x", &out, nullptr),
               "translation_after_postprocess");
}

// The fake converter writes capitals for traditional and small letters for simplified. The
// mixed-case "Ab" therefore tells the three outcomes apart: "AB", "ab", or untouched.
TEST(PreprocessWithC2CTest, KeysFollowTheDictionaryScript) {
  MergedDictState state;
  auto converter = std::make_unique<testing::RecordingC2C>();
  // Kept to read the call count after the state takes ownership; it dangles once c2c_converter is
  // reset below.
  const testing::RecordingC2C* c2c = converter.get();
  state.c2c_converter = std::move(converter);
  EXPECT_EQ(PreprocessWithC2C("Ab", "zh-Hant", state), "AB");  // simplified to traditional
  EXPECT_EQ(PreprocessWithC2C("Ab", "zh-Hans", state), "ab");
  EXPECT_EQ(PreprocessWithC2C("Ab", "zh", state), "ab");
  EXPECT_EQ(c2c->calls, 3);
  EXPECT_EQ(PreprocessWithC2C("Ab", "de", state), "Ab");
  // The count staying at 3 shows that a German key never reaches the converter, which equal text
  // alone would not prove.
  EXPECT_EQ(c2c->calls, 3);
  // A Chinese package without its converter is damaged package data: the key stays as it
  // came and the fault is logged, the process goes on.
  state.c2c_converter.reset();
  lexora::testing::ScopedLogCapture logs;
  EXPECT_EQ(PreprocessWithC2C("Ab", "zh-Hant", state), "Ab");
  EXPECT_EQ(logs.messages().size(), 1u);
}

TEST(GetNmtDictTimestampTest, OptionsTimestampOrTheDefault) {
  MergedDictState state;
  EXPECT_EQ(GetNmtDictTimestamp(state), "20171219-0730_N");
  // The option holds the bare timestamp; the "_N" suffix is added on reading.
  state.nmt_decoder_options.set_reserved_14("20231015-1200");
  EXPECT_EQ(GetNmtDictTimestamp(state), "20231015-1200_N");
}

}  // namespace
}  // namespace translating::native_app::mergeddict
