/*
 * Checks how the lexicon of a one-word source and the romanised form of a text are built. A
 * fixture writes a small German-English dictionary in memory and binds it to a state, so lookups
 * run from a word through its translation value to an n-gram node or a phrase record. The
 * converter, offline dictionary and romaniser are fakes that mark what passes through them:
 * capitals for traditional script, angle brackets for a romanised token. Captured logs tell an
 * answer that is rightly empty from one left empty by a fault.
 */
#include "translating/native_app/dictionary/routing/internal/merged_dict_lexicon.h"

#include <string>
#include <utility>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/preproc/internal/extended_preprocessor.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_test_util.h"
#include "translating/native_app/dictionary/state/merged_dict_fakes_test_util.h"

namespace translating::native_app::mergeddict {
namespace {

namespace dw = ::lexora::dict_writer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// The pointer looks into the string's own buffer, so it holds only while the string lives
// unchanged.
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Source words (side A): bank (through an n-gram node), fluss (an OPT record), ja (a plain
// word, no lexicon).
class LexiconTest : public ::testing::Test {
 protected:
  // The order of the segments matters: phrases name words, the node names a phrase, and the
  // translations name all three. On side B each segment starts at the nextnum of the one before,
  // so no number stands for two things.
  void SetUp() override {
    dw::DictFileBuilder builder("de", "en");
    builder.AddEncoding(dw::OneByteEncoding({}));
    std::vector<uint32_t> a, b;
    // Numbering starts at 2, so ja is 2, bank 3 and fluss 4. AddTranslates below also starts at 2
    // and must list its values in this order.
    const auto words_a = builder.AddWords(kSegSharedWordsLangA, 2, {"ja", "bank", "fluss"}, {}, &a);
    const auto words_b = builder.AddWords(
        kSegSharedWordsLangB, 2,
        {"yes", "bank", "river", "shore", "_pos_noun_", "_pos_verb_", "_pos_unknown_pos_"}, {}, &b);
    // These indexes follow the word list above; a word inserted there shifts the ones after it.
    const uint32_t yes = b[0], bank = b[1], river = b[2], shore = b[3], noun = b[4], verb = b[5],
                   unknown = b[6];
    dw::Widths pw;
    pw.w[1] = 8;
    pw.w[3] = 8;
    pw.w[4] = 3;
    dw::PhraseRecord plain;  // [river bank, 0, noun, verb], then [shore, 0, noun]
    // In each option the 0 divides the translation's words from its labels, so the first gives
    // "river bank" under both noun and verb.
    plain.options = {dw::PhraseOption{0, {river, bank, 0, noun, verb}},
                     dw::PhraseOption{8, {shore, 0, noun}}};
    dw::PhraseRecord opt;  // two lists: [river, 0, unknown] and [bank, 0, verb]
    opt.opt = true;
    opt.slots = {3, 3};
    opt.options = {dw::PhraseOption{0, {river, 0, unknown}}, dw::PhraseOption{8, {bank, 0, verb}}};
    const auto phrases =
        builder.AddPhrases(kSegPhrasesLangB, words_b.nextnum, {plain, opt}, pw, {});
    dw::Widths nw;
    nw.w[0] = 8;
    nw.w[1] = 23;
    nw.w[2] = 9;
    std::vector<uint32_t> nodes;
    builder.AddNgrams(kSegNgramsLangB, phrases.nextnum,
                      {dw::NgramNode{dw::TranslationValue(phrases.firstnum, 0), {}}}, nw, {},
                      &nodes);
    // ja leads straight to a word, bank to the node and through it to the first phrase record,
    // fluss to the second record directly.
    builder.AddTranslates(kSegTranslatesLangA, 2,
                          {dw::TranslationValue(yes, 0), dw::TranslationValue(nodes[0], 0),
                           dw::TranslationValue(phrases.firstnum + 1, 0)},
                          23, 9, {words_a, words_b});
    builder.AddEnd();
    file_ = builder.Finish();
    // The area points at the bytes of file_, which is therefore a member and not a local; declared
    // before state_, it is also destroyed after it.
    ASSERT_TRUE(testing::BindForTest({MemoryArea{U8(file_), static_cast<uint32_t>(file_.size())}},
                                     0, &state_));
    ASSERT_EQ(a[1], 3u);  // bank
  }
  std::string file_;
  MergedDictState state_;
};

// The multimap sorts by label and keeps equal labels in the order of insertion, so "river bank"
// stands before "shore" under noun and comes again under verb.
TEST_F(LexiconTest, GroupsTranslationsByPartOfSpeech) {
  LexiconMultimap lexicon = {{"stale", "entry"}};
  GetLexicon(state_, "bank", "en", &lexicon);
  EXPECT_THAT(lexicon, ElementsAre(Pair("noun", "river bank"), Pair("noun", "shore"),
                                   Pair("verb", "river bank")));
  // The capital does not hinder the lookup of "fluss", and the label "_pos_unknown_pos_" comes out
  // as an empty one. The entries of bank must be gone.
  GetLexicon(state_, "Fluss", "en", &lexicon);
  EXPECT_THAT(lexicon, ElementsAre(Pair("", "river"), Pair("verb", "bank")));
}

TEST_F(LexiconTest, NoLexicon) {
  LexiconMultimap lexicon;
  GetLexicon(state_, "ja", "en", &lexicon);  // a plain word translation
  EXPECT_THAT(lexicon, IsEmpty());
  // This word is not in side A at all, unlike "ja", which is found but has no phrase record.
  GetLexicon(state_, "nein", "en", &lexicon);
  EXPECT_THAT(lexicon, IsEmpty());
  GetLexicon(state_, "\xE4\xB8\xAD", "en", &lexicon);  // no internal form
  EXPECT_THAT(lexicon, IsEmpty());
}

TEST_F(LexiconTest, TraditionalTargetConvertsPhrasesNotLabels) {
  // The fake converter writes traditional script as capitals, so a converted label would show as
  // "NOUN".
  state_.c2c_converter = std::make_unique<testing::RecordingC2C>();
  LexiconMultimap lexicon;
  GetLexicon(state_, "bank", "zh-Hant", &lexicon);
  EXPECT_THAT(lexicon, ElementsAre(Pair("noun", "RIVER BANK"), Pair("noun", "SHORE"),
                                   Pair("verb", "RIVER BANK")));
  GetLexicon(state_, "bank", "zh-Hans", &lexicon);
  EXPECT_THAT(lexicon, ElementsAre(Pair("noun", "river bank"), Pair("noun", "shore"),
                                   Pair("verb", "river bank")));
  // Without the converter the lexicon is still given, in simplified script, and the fault
  // logged.
  state_.c2c_converter.reset();
  // The capture starts only now, so the one message counted below belongs to this call; three
  // entries are kept, yet the fault is logged once.
  lexora::testing::ScopedLogCapture logs;
  GetLexicon(state_, "bank", "zh-Hant", &lexicon);
  EXPECT_EQ(lexicon.size(), 3u);
  EXPECT_EQ(logs.messages().size(), 1u);
}

TEST(OfflineDictionaryLexiconTest, EveryLabelButTheSingleTermOne) {
  MergedDictState state;
  LexiconMultimap lexicon = GetLexiconFromOfflineDictionary("bank", state);
  EXPECT_THAT(lexicon, IsEmpty());  // no offline dictionary
  auto dictionary = std::make_unique<testing::RecordingDictionary>("zh-Hant");
  // The key is in capitals because the dictionary is declared as "zh-Hant": "bank" must pass
  // through the fake converter before it can match.
  dictionary->entries["BANK"] = {{"human_quality", {"Bank!"}},
                                 {"verb", {"to bank"}},
                                 {"noun", {"shore", "bank"}}};
  // Ownership moves to the state on the next line; the raw pointer stays good while the state
  // holds the dictionary.
  const testing::RecordingDictionary* d = dictionary.get();
  state.offline_dictionary = std::move(dictionary);
  state.c2c_converter = std::make_unique<testing::RecordingC2C>();
  lexicon = GetLexiconFromOfflineDictionary("bank", state);
  EXPECT_THAT(lexicon, ElementsAre(Pair("noun", "shore"), Pair("noun", "bank"),
                                   Pair("verb", "to bank")));
  EXPECT_THAT(d->keys, ElementsAre("BANK"));  // in the dictionary's script
  lexora::testing::ScopedLogCapture logs;
  // A word the dictionary lacks is an ordinary empty answer and logs nothing; only the failed
  // lookup of "fail" below adds a message.
  EXPECT_THAT(GetLexiconFromOfflineDictionary("unbekannt", state), IsEmpty());
  EXPECT_THAT(logs.messages(), IsEmpty());
  EXPECT_THAT(GetLexiconFromOfflineDictionary("fail", state), IsEmpty());
  EXPECT_EQ(logs.messages().size(), 1u);
}

TEST(RomaniserTransliterationTest, TokenByTokenJoinedByOneSpace) {
  MergedDictState state;
  testing::RecordingRomaniser romaniser;
  lexora::testing::ScopedLogCapture logs;
  EXPECT_EQ(PreprocessAndTransliterateWithTranslitModel(state, "a b", i18n::languages::GERMAN,
                                                        "de", romaniser),
            "");  // no pre-processor
  EXPECT_EQ(logs.messages().size(), 1u);
  state.preprocessor = std::make_unique<nlp::ExtendedPreprocessor>("", "", "", "", false, false);
  EXPECT_EQ(PreprocessAndTransliterateWithTranslitModel(state, " a  b\t", i18n::languages::GERMAN,
                                                        "de", romaniser),
            "<a> <b>");
  // Just two tokens also shows that the call without a pre-processor never reached the romaniser.
  EXPECT_THAT(romaniser.tokens, ElementsAre("a", "b"));
  // Chinese text is romanised from simplified script.
  state.c2c_converter = std::make_unique<testing::RecordingC2C>();
  // "AB" arrives as "ab" because capitals stand for traditional script in the fake converter.
  EXPECT_EQ(PreprocessAndTransliterateWithTranslitModel(state, "AB c", i18n::languages::CHINESE_T,
                                                        "zh-Hant", romaniser),
            "<ab> <c>");
  EXPECT_EQ(PreprocessAndTransliterateWithTranslitModel(state, "", i18n::languages::GERMAN, "de",
                                                        romaniser),
            "");
}

}  // namespace
}  // namespace translating::native_app::mergeddict
