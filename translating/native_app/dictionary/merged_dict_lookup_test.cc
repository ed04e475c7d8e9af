/*
 * Checks the query side of the merged dictionary against small packages built in memory. The
 * fixture writes a de-en package whose entries each take a different path through the code (plain
 * word, optional and ordinary phrase record, n-gram node, identity, no translation) and binds it
 * as a loaded state. The tests then go from spelling lookup over candidate records and phrase maps
 * up to decoding and the short-text route, where recording fakes show what the engines were
 * handed. Expected numbers come from the builder by way of the fixture's maps, so they follow the
 * package when its words change.
 */
#include "translating/native_app/dictionary/merged_dict_lookup.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/merged_dict_encoding.h"
#include "translating/native_app/dictionary/merged_dict_fakes_test_util.h"
#include "translating/native_app/dictionary/merged_dict_test_util.h"
#include "translating/offline/rapid_response/stt_rapid_response.h"
#include "translating/offline/rapid_response/stt_rapid_response.pb.h"

namespace translating::native_app::mergeddict {
namespace {

namespace dw = ::lexora::dict_writer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

// The pointer is into the string's own buffer, so it holds only while the string lives unchanged.
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// One-byte words sort by their hash classes, then byte-wise.
std::vector<std::string> SortedByHash(const dw::EncodingTables& enc, std::vector<std::string> w) {
  // Negative classes count as 0, the same clamping the near comparison applies. Equal keys fall
  // back to the bytes: "resume" and its accented form share their classes, and 'e' (0x65) sorts
  // before 0x81, so the plain word comes first. The near-lookup test relies on that order.
  auto key = [&](const std::string& s) {
    std::string k;
    for (unsigned char c : s) k.push_back(static_cast<char>(std::max<int8_t>(enc.ha[c], 0)));
    return k;
  };
  std::sort(w.begin(), w.end(), [&](const std::string& a, const std::string& b) {
    return key(a) != key(b) ? key(a) < key(b) : a < b;
  });
  return w;
}

// Turns the phrase map into plain strings and floats that can be compared and printed. The targets
// keep their order; a source without targets drops out.
std::map<std::string, std::vector<std::pair<std::string, float>>> Flatten(
    const DecoderPhraseMap& phrases) {
  std::map<std::string, std::vector<std::pair<std::string, float>>> out;
  for (const auto& [source, targets] : phrases) {
    for (const DecoderTargetAndCost& t : targets) out[source].emplace_back(t.target, t.cost);
  }
  return out;
}

const std::string kResumeAccented = "r\x81sum\x81";  // résumé in the toy encoding

// A de-en package read with source de (side A).
class LookupTest : public ::testing::Test {
 protected:
  // The order of the steps matters: words get their numbers first, because phrases, nodes,
  // translations and the transliteration mapping refer to them. The side B segments share one
  // number range, so each starts at the nextnum of the one before.
  void SetUp() override {
    enc_ = testing::ToyLatinEncoding();
    // Set before the encoding is written and before the words are sorted, so that the package and
    // the word order agree on the classes.
    enc_.ha['k'] = enc_.ha['c'];  // k and c share a near-match class
    dw::DictFileBuilder builder("de", "en");
    builder.AddEncoding(enc_);

    source_words_ = SortedByHash(enc_, {"a", "das", "ist", "haus", "paris", "resume",
                                        kResumeAccented, "cat"});
    std::vector<uint32_t> numbers;
    const auto words_a = builder.AddWords(kSegSharedWordsLangA, 2, source_words_, {}, &numbers);
    for (size_t i = 0; i < numbers.size(); ++i) src_[source_words_[i]] = numbers[i];

    const std::vector<std::string> target_words =
        SortedByHash(enc_, {"the", "is", "house", "paris", "resume", "cv", "x"});
    const auto words_b = builder.AddWords(kSegSharedWordsLangB, 2, target_words, {}, &numbers);
    for (size_t i = 0; i < numbers.size(); ++i) trg_[target_words[i]] = numbers[i];

    // Phrases (side B): OPT [the, 0, is] (the 0 ends the option); Non-opt [cv] then
    // [resume, x] with delta 200.
    dw::Widths pw;
    // Bit widths of the record fields: 12 for a word number, 8 for a delta (200 fits below 256)
    // and 3 for a list length of up to 7.
    pw.w[1] = 12;
    pw.w[3] = 8;
    pw.w[4] = 3;
    dw::PhraseRecord opt;
    opt.opt = true;
    // The slot counts three numbers, the 0 and what follows it included, although the expansion
    // later yields just "the".
    opt.slots = {3};
    opt.options = {dw::PhraseOption{0, {trg_["the"], 0, trg_["is"]}}};
    dw::PhraseRecord plain;
    plain.options = {dw::PhraseOption{0, {trg_["cv"]}},
                     dw::PhraseOption{200, {trg_["resume"], trg_["x"]}}};
    const auto phrases =
        builder.AddPhrases(kSegPhrasesLangB, words_b.nextnum, {opt, plain}, pw, {}, {words_b, {}});
    phrase_opt_ = phrases.firstnum;
    phrase_plain_ = phrases.firstnum + 1;

    // N-gram node (side B): "haus" alone gives house (cost 16); "haus ist" gives is (cost 8).
    dw::Widths nw;
    // The 8-bit keys are source word numbers, here that of "ist"; 23 and 9 are the same split that
    // AddTranslates gets below.
    nw.w[0] = 8;
    nw.w[1] = 23;
    nw.w[2] = 9;
    std::vector<uint32_t> nodes;
    builder.AddNgrams(kSegNgramsLangB, phrases.nextnum,
                      {dw::NgramNode{dw::TranslationValue(trg_["house"], 16),
                                     {{src_["ist"], dw::TranslationValue(trg_["is"], 8)}}}},
                      nw, {phrases, {}}, &nodes);
    ngram_ = nodes[0];

    // One value per source word at index number - 2, as numbering starts at 2. Words not set
    // below, "a" and "cat", keep 0 and so have no translation.
    std::vector<uint32_t> values(source_words_.size(), 0);
    auto set = [&](const std::string& w, uint32_t v) { values[src_[w] - 2] = v; };
    set("das", dw::TranslationValue(phrase_opt_, 0));
    set("ist", dw::TranslationValue(trg_["is"], 0));
    set("haus", dw::TranslationValue(ngram_, 0));
    set("paris", dw::TranslationValue(trg_["paris"], 4088));
    set(kResumeAccented, dw::TranslationValue(phrase_plain_, 24));
    set("resume", 1);  // identity
    builder.AddTranslates(kSegTranslatesLangA, 2, values, 23, 9, {words_a, words_b});

    // Indexed by target word number and holding a transliteration number, with 0 for none. The 2
    // and 3 are written before the builder hands out its numbers, which is why those are checked
    // right after.
    std::vector<uint32_t> mapping(words_b.nextnum, 0);
    std::vector<uint32_t> translit_numbers;
    mapping[trg_["house"]] = 2;
    mapping[trg_["paris"]] = 3;
    builder.AddTransliteration(kSegTransliterationLangB, 2, {"haus", "pari"}, mapping,
                               &translit_numbers);
    EXPECT_THAT(translit_numbers, ElementsAre(2, 3));
    builder.AddEnd();
    file_ = builder.Finish();
    // The bound state points into file_ instead of copying it, so file_ must not change from here
    // on.
    ASSERT_TRUE(testing::BindForTest({MemoryArea{U8(file_), static_cast<uint32_t>(file_.size())}},
                                     0, &state_));
  }

  std::vector<uint32_t> Records(std::vector<uint32_t> ids) {
    std::vector<uint32_t> records;
    DoTranslateSrcnumVec(state_, ids, &records);
    return records;
  }

  dw::EncodingTables enc_;
  std::vector<std::string> source_words_;
  // Spelling to word number, one map per side, since "paris" has a number in both. Indexing with a
  // word that was not added inserts 0, the number for unknown.
  std::map<std::string, uint32_t> src_, trg_;
  uint32_t phrase_opt_ = 0, phrase_plain_ = 0, ngram_ = 0;
  // Declared before state_, so that the bytes are destroyed after the state that points to them.
  std::string file_;
  MergedDictState state_;
};

TEST_F(LookupTest, NearLookupPrefersTheClosestSpelling) {
  struct Case {
    std::string query;
    std::string expected;  // "" for no match
    int fixup;
  } cases[] = {
      {"paris", "paris", kFixupNone},
      {"Paris", "paris", kFixupTitleCase},
      {"PARIS", "paris", kFixupAllCaps},
      {"A", "a", kFixupTitleCase},  // a single capital counts as title case
      {"resume", "resume", kFixupNone},
      {"Resume", "resume", kFixupTitleCase},  // cost 2 beats the accented word's 6
      {kResumeAccented, kResumeAccented, kFixupNone},
      {"R\x81sum\x81", kResumeAccented, kFixupTitleCase},
      {"r\x81sume", "resume", kFixupNone},  // accents only: cost 4 against both, first wins
      {"kat", "", kFixupNone},              // same classes, different letter
      {"pariz", "", kFixupNone},
      {"", "", kFixupNone},
      {"housework", "", kFixupNone},  // longer than any run
  };
  const SegmentArea& segment = state_.src_word_segments[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Starts at a value no case expects, so a lookup that left the fixup unwritten would be
    // noticed, also when nothing matches.
    int fixup = -1;
    const uint32_t n = LookupEncodedNearby(state_, c.query, segment, state_.src_encoding, &fixup);
    EXPECT_EQ(n, c.expected.empty() ? 0u : src_[c.expected]);
    EXPECT_EQ(fixup, c.fixup);
    // The package has a single source word segment, so the search over the whole list must agree
    // with the search in that one.
    EXPECT_EQ(LookupSrc(state_, c.query), n);
  }
  EXPECT_EQ(LookupTarg(state_, "house"), trg_["house"]);
  EXPECT_EQ(LookupTargUTF8(state_, "House"), trg_["house"]);
  // The toy encoding has no ß, so the word has no internal form. The literal is split because
  // "\x9Fe" would be read as one hex escape.
  EXPECT_EQ(LookupTargUTF8(state_, "stra\xC3\x9F" "e"), 0u);
}

TEST_F(LookupTest, CaseAndCostHelpers) {
  const EncodingSegmentAnchor& e = state_.src_encoding;
  const std::string paris = "paris", Paris = "Paris", PARIS = "PARIS";
  EXPECT_TRUE(TitleCase(e, U8(Paris), 5));
  EXPECT_FALSE(TitleCase(e, U8(PARIS), 5));
  EXPECT_TRUE(AllCaps(e, U8(PARIS), 5));
  // With n = 1 just the "P" is seen, and one capital does not make all caps. That is why "A" is
  // reported as title case above.
  EXPECT_FALSE(AllCaps(e, U8(PARIS), 1));
  EXPECT_EQ(MatchCost(e, U8(Paris), U8(paris), 5), 2);
  EXPECT_EQ(MatchCost(e, U8(std::string("pAris")), U8(paris), 5), 1);
  // The capital at position 0 gives 2 and the accents give 4. The parts are combined with OR, so
  // the second accent adds nothing: 2 | 4 = 6.
  EXPECT_EQ(MatchCost(e, U8(std::string("R\x81sum\x81")), U8(std::string("resume")), 6), 6);
  // Equal classes make this 0 although the letters differ. Telling them apart is left to the match
  // cost, which is how "kat" finds nothing above.
  EXPECT_EQ(MemCmpWithHashNearby(e, U8(std::string("kat")), U8(std::string("cat")), 3), 0);
  EXPECT_EQ(MemCmpWithHashNearby(e, U8(std::string("bat")), U8(std::string("cat")), 3), -1);
}

TEST_F(LookupTest, RunOfTheWrongWidthFindsNothing) {
  // The damage goes into a copy, because state_ still reads its encoding from file_.
  std::string bad = file_;
  const SegmentArea& s = state_.src_word_segments[0];
  // Side-table entry 4 (words of 5 bytes) is at side table + 8 + 4 x 16; its width at +8.
  const uint32_t at = s.offset + LoadU32(s.segment + 32) + 8 + 4 * 16 + 8;
  // Five one-byte letters take 40 bits, so 48 cannot be the width of this run.
  const uint32_t wrong = 48;
  std::memcpy(bad.data() + at, &wrong, 4);
  // Same offset and length as the original segment, but pointing into the damaged copy.
  const SegmentArea damaged{U8(bad) + s.offset, s.length, s.offset};
  int fixup = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LookupEncodedNearby(state_, "paris", damaged, state_.src_encoding, &fixup), 0u);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::StartsWith("LookupEncodedNearby FAIL. length = 5, sidetable entry[4] ="));
}

TEST_F(LookupTest, ConvertsSourceTokens) {
  std::vector<std::string> tokens;
  std::vector<uint32_t> ids;
  const std::vector<std::string> input = {"Paris", "stra\xC3\x9F" "e", "HAUS", "r\xC3\xA9sum\xC3\xA9"};
  ConvertSourceToInternal(state_, input, &tokens, &ids);
  EXPECT_THAT(ids, ElementsAre(src_["paris"], 0, src_["haus"], src_[kResumeAccented]));
  // Known tokens come back in the dictionary's spelling, so "HAUS" turns into "haus"; the unknown
  // one stays as typed and keeps its place, which holds both outputs aligned with the input.
  EXPECT_THAT(tokens, ElementsAre("paris", "stra\xC3\x9F" "e", "haus", "r\xC3\xA9sum\xC3\xA9"));
  // The cost of this entry is 0, so the value equals the bare word number.
  EXPECT_EQ(GetTransTarget(state_, src_["ist"]), trg_["is"]);
  // 1000 lies far beyond the eight source words, so no Translates segment covers it.
  EXPECT_EQ(GetTransTarget(state_, 1000), 0u);
}

TEST_F(LookupTest, ExpandsCandidates) {
  const uint32_t the = trg_["the"], is = trg_["is"], house = trg_["house"];
  // OPT record [the, 0, is]: one option with one word.
  EXPECT_THAT(Records({src_["das"]}), ElementsAre(1, 0, 1, the));
  // Word with cost 4088: only for the whole input.
  EXPECT_THAT(Records({src_["paris"]}), ElementsAre(1, 4088, 1, trg_["paris"]));
  // The entry of "paris" drops out because the input has two words. What remains starts at word 1
  // and is one word long, so its key is 1 << 16 | 1 = 65537.
  EXPECT_THAT(Records({src_["paris"], src_["ist"]}), ElementsAre(1 << 16 | 1, 0, 1, is));
  // N-gram: the default for the span of one word, the child for "haus ist"; then "ist".
  EXPECT_THAT(Records({src_["haus"], src_["ist"]}),
              ElementsAre(1, 16, 1, house, 2, 8, 1, is, 1 << 16 | 1, 0, 1, is));
  // Non-opt record: [cv] at the base cost 24, then [resume, x] at 24 + 200.
  EXPECT_THAT(Records({src_[kResumeAccented]}),
              ElementsAre(1, 24, 1, trg_["cv"], 1, 224, 2, trg_["resume"], trg_["x"]));
  // Identity and nothing.
  EXPECT_THAT(Records({src_["resume"], src_["cat"]}),
              ElementsAre(1, 0, 1, 1, 1 << 16 | 1, 0, 1, 0));
  EXPECT_THAT(Records({}), IsEmpty());

  std::vector<uint32_t> records;
  ::testing::internal::CaptureStdout();
  // Index 1 is past the single id. One word is still reported as consumed, so a caller that
  // advances by the result moves on.
  EXPECT_EQ(AppendAllTrans(state_, std::vector<uint32_t>{2}, 1, &records), 1);
  // No target segment holds number 5000, so the call fails and its message follows the first one
  // in the captured output.
  EXPECT_FALSE(AppendTerminalTarg(state_, std::vector<uint32_t>{2}, 0, 1, 5000, &records));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "AppendAllTrans consumed 1, BAD off end\n  FindContainingSegment(t5000) failed\n");
}

TEST_F(LookupTest, NgramHelpers) {
  const SegmentArea* ngrams = FindContainingSegment(state_.trg_segments, ngram_);
  // An assertion, since the pointer is dereferenced next.
  ASSERT_NE(ngrams, nullptr);
  // The default comes back as a full value, with the cost of 16 still in it; readers that need the
  // number have to mask it.
  EXPECT_EQ(GetNgramDefault(*ngrams, ngram_), dw::TranslationValue(trg_["house"], 16));
  EXPECT_EQ(GetNgramDefault(*ngrams, ngram_ + 5), 0u);

  // Pairs of (8-bit key, 4-bit value): (2, 5), (7, 9), (9, 1).
  BitString bits;
  // Keys must ascend for the binary search. Each pair takes 12 bits, so key 7 lies at bit 12 and
  // its value 9 at bit 20.
  for (auto [k, v] : {std::pair{2u, 5u}, {7u, 9u}, {9u, 1u}}) {
    bits.append(k, 8);
    bits.append(v, 4);
  }
  EXPECT_EQ(BinarySearchNgram(bits.AsRef(), 0, 3, 8, 4, 7), 9u);
  EXPECT_EQ(BinarySearchNgram(bits.AsRef(), 0, 3, 8, 4, 9), 1u);
  EXPECT_EQ(BinarySearchNgram(bits.AsRef(), 0, 3, 8, 4, 3), 0u);
  // Key 2 is there, but a count of 0 means that no pair may be looked at.
  EXPECT_EQ(BinarySearchNgram(bits.AsRef(), 0, 0, 8, 4, 2), 0u);
}

TEST_F(LookupTest, Transliterates) {
  EXPECT_EQ(GetTransliteration(state_, "house-paris"), "haus pari");
  // "the" is a target word whose mapping is 0. It is left out together with its separator, so no
  // stray space appears.
  EXPECT_EQ(GetTransliteration(state_, "the house!"), "haus");
  EXPECT_EQ(GetTransliteration(state_, ""), "");
  std::string out;
  const std::vector<std::string> phrases = {"paris", "the", "house"};
  TransliterateWithPhrases(state_, "ignored", phrases, &out);
  // Unlike above, a phrase without a transliteration keeps its place, which leaves two spaces in
  // the middle. The text argument has no influence when phrases are given.
  EXPECT_EQ(out, "pari  haus");
  std::string none;
  // A state without transliteration segments gives an empty string, not the two separators of
  // three empty parts.
  TransliterateWithPhrases(MergedDictState(), "", phrases, &none);
  EXPECT_EQ(none, "");
}

TEST(StripPosTest, Labels) {
  EXPECT_EQ(StripPos("_pos_noun__"), "noun");
  // The bare prefix is not taken off when nothing follows it; it loses just its last underscore.
  EXPECT_EQ(StripPos("_pos_"), "_pos");
  EXPECT_EQ(StripPos("verb"), "verb");
  EXPECT_EQ(StripPos("_pos_unknown_pos_"), "");
  EXPECT_EQ(StripPos(""), "");
}

TEST(TwoByteLookupTest, MatchesBytes) {
  // 0x4E and 0x65 are the upper bytes of the two characters used below, U+4E2D and U+6587.
  auto enc = dw::TwoByteEncoding({{0x4E, 0x10}, {0x65, 0x11}});
  dw::DictFileBuilder builder("en", "zh");
  builder.AddEncoding(enc);
  std::string zhong, wen;
  ASSERT_TRUE(dw::EncodeWord(enc, "\xE4\xB8\xAD", &zhong));  // U+4E2D
  ASSERT_TRUE(dw::EncodeWord(enc, "\xE6\x96\x87", &wen));    // U+6587
  std::vector<std::string> words = {zhong, wen, zhong + wen};
  // Plain byte order here, in contrast to the class order of the one-byte packages.
  std::sort(words.begin(), words.end());
  std::vector<uint32_t> numbers;
  builder.AddWords(kSegSharedWordsLangB, 2, words, {}, &numbers);
  builder.AddEnd();
  const std::string file = builder.Finish();
  MergedDictState state;
  // Side 1 makes language B, the Chinese words, the source side.
  ASSERT_TRUE(testing::BindForTest({MemoryArea{U8(file), static_cast<uint32_t>(file.size())}}, 1,
                                   &state));
  std::vector<std::string> tokens;
  std::vector<uint32_t> ids;
  ConvertSourceToInternal(state, std::vector<std::string>{"\xE4\xB8\xAD\xE6\x96\x87", "x"}, &tokens,
                          &ids);
  // Sorting moved the words, so the number of the compound is found through its new position.
  const auto it = std::find(words.begin(), words.end(), zhong + wen);
  EXPECT_THAT(ids, ElementsAre(numbers[it - words.begin()], 0));
  EXPECT_THAT(tokens, ElementsAre("\xE4\xB8\xAD\xE6\x96\x87", "x"));
}

TEST_F(LookupTest, PhraseMapHoldsTheSpansWithTheirDecoderCosts) {
  DecoderPhraseMap phrases;
  // "haus" is listed through the node's default and "haus ist" through its child, so both spans
  // must be in the map.
  const std::vector<uint32_t> ids = {src_["haus"], src_["ist"], src_["resume"]};
  TextTranslatePiece(state_, ids, &phrases);
  ASSERT_TRUE(phrases.contains("haus"));
  ASSERT_TRUE(phrases.contains("haus ist"));
  EXPECT_EQ(phrases["haus ist"].begin()->target, "is");
  // A lone identity translation is the decoder's own default, so it is not listed.
  EXPECT_FALSE(phrases.contains("resume"));
  DecoderPhraseMap none;
  TextTranslatePiece(state_, {}, &none);
  EXPECT_TRUE(none.empty());
}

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
      {"das", false, ""},            // an ordinary cost is no single-term answer
      {"resume", false, ""},
      {"unbekannt", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // A fresh string for each case shows that a text without an answer leaves the output empty.
    std::string translation;
    EXPECT_EQ(GetSTT(state_, c.text, &translation), c.found) << c.text;
    EXPECT_EQ(translation, c.translation) << c.text;
  }
}

TEST_F(LookupTest, DecoderGetsTheDictionarySpellingsAndTheirPhrases) {
  testing::RecordingGlossightDecoder decoder;
  const std::vector<std::string> tokens = {"Haus", "ist", "unbekannt"};
  // The fake decodes word by word and takes the first target of each, so the entry for "haus ist"
  // is in the map but does not show in this result.
  EXPECT_EQ(DoTranslateStringVec(state_, decoder, tokens), "house is ?unbekannt");
  // The decoder sees (index, dictionary spelling) pairs and the phrases of their numbers.
  EXPECT_THAT(decoder.seen_words,
              ElementsAre(Pair(0, "haus"), Pair(1, "ist"), Pair(2, "unbekannt")));
  DecoderPhraseMap expected;
  // The unknown token takes part with id 0, as the lookup reports it.
  TextTranslatePiece(state_, std::vector<uint32_t>{src_["haus"], src_["ist"], 0}, &expected);
  ASSERT_TRUE(expected.contains("haus ist"));
  EXPECT_EQ(Flatten(decoder.seen_phrases), Flatten(expected));
  // The fake's flag starts as true, so false proves that the call passed it.
  EXPECT_FALSE(decoder.seen_flag);

  const std::vector<TranslationEntry> entries =
      DoTranslateStringVecAndGetTranslationEntries(state_, decoder, tokens);
  ASSERT_EQ(entries.size(), 3u);
  // The entry's start is the token index, here the third token.
  EXPECT_EQ(entries[2].src_start, 2);
  EXPECT_EQ(entries[2].text, "?unbekannt");
  EXPECT_EQ(DoTranslateStringVec(state_, decoder, {}), "");
  const std::vector<uint32_t> ids = {src_["haus"]};
  EXPECT_DEATH(DoTranslate(state_, decoder, std::vector<std::string>{"haus"}, ids, nullptr, true),
               "translation != nullptr");
}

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
    const char* key;  // what the dictionary was asked, "" when it was not
  };
  const Case cases[] = {
      {"rules, match-normalised", true, "de", "Guten Morgen", true, "good morning", ""},
      {"rules answer alone", true, "de", "Paris", false, "", ""},
      {"dictionary single term", false, "de", "Paris", true, "Paris!", "paris"},
      {"dictionary without one", false, "de", "Haus", false, "", "haus"},
      {"dictionary lookup fails", false, "de", "FAIL", false, "", "fail"},
      {"key in the dictionary's script", false, "zh-Hant", "Ab", true, "trad", "AB"},
      {"whole-input entries", false, nullptr, "Paris", true, "paris", ""},
      {"nothing", false, nullptr, "Haus", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one state, so the sources of the previous case have to go before the next
    // ones are set.
    state_.stt_rapid_response.reset();
    state_.offline_dictionary.reset();
    state_.c2c_converter = std::make_unique<testing::RecordingC2C>();
    if (c.with_rules) {
      state_.stt_rapid_response =
          *translating::offline::STTRapidResponse::Create(rules.SerializeAsString());
    }
    testing::RecordingDictionary* dictionary = nullptr;
    if (c.dictionary != nullptr) {
      auto d = std::make_unique<testing::RecordingDictionary>(c.dictionary);
      // The first "human_quality" text is the expected answer; "x" shows that later ones are
      // ignored, and the "noun" entry that other labels do not count.
      d->entries["paris"] = Entries{{"human_quality", {"Paris!", "x"}}, {"noun", {"paris"}}};
      // The label is present with an empty list, which must count as no answer.
      d->entries["haus"] = Entries{{"noun", {"house"}}, {"human_quality", {}}};
      d->entries["AB"] = Entries{{"human_quality", {"trad"}}};
      // Kept to read the recorded keys once the state owns the dictionary. It is valid until the
      // reset in the next round.
      dictionary = d.get();
      state_.offline_dictionary = std::move(d);
    }
    lexora::testing::ScopedLogCapture logs;
    std::string before = "stale", after = "stale";
    EXPECT_EQ(TranslateOneSentenceSTT(state_, c.sentence, &before, &after), c.found);
    if (c.found) {
      EXPECT_EQ(before, c.translation);
      EXPECT_EQ(after, c.translation);
    }
    if (dictionary != nullptr && *c.key != '\0') {
      EXPECT_THAT(dictionary->keys, ElementsAre(c.key));
    } else if (dictionary != nullptr) {
      // With rules in the package the dictionary is not asked at all, even for "Paris", which it
      // could answer.
      EXPECT_THAT(dictionary->keys, IsEmpty());
    }
    const bool failed = std::string_view(c.sentence) == "FAIL";
    // A plain miss is silent; the failing lookup alone writes a log line.
    EXPECT_EQ(logs.messages().size(), failed ? 1u : 0u);
    if (failed) {
      EXPECT_THAT(logs.messages()[0], HasSubstr("Source encoding: 7 is not valid."));
    }
  }
  std::string out;
  EXPECT_DEATH(TranslateOneSentenceSTT(state_, "x", nullptr, &out),
               "translation_before_postprocess");
  EXPECT_DEATH(TranslateOneSentenceSTT(state_, "x", &out, nullptr),
               "translation_after_postprocess");
}

TEST(PreprocessWithC2CTest, KeysFollowTheDictionaryScript) {
  MergedDictState state;
  auto converter = std::make_unique<testing::RecordingC2C>();
  // Reads the call count after ownership has moved to the state, and must not be used once the
  // converter is reset below.
  const testing::RecordingC2C* c2c = converter.get();
  state.c2c_converter = std::move(converter);
  EXPECT_EQ(PreprocessWithC2C("Ab", "zh-Hant", state), "AB");  // simplified to traditional
  EXPECT_EQ(PreprocessWithC2C("Ab", "zh-Hans", state), "ab");
  EXPECT_EQ(PreprocessWithC2C("Ab", "zh", state), "ab");
  EXPECT_EQ(c2c->calls, 3);
  EXPECT_EQ(PreprocessWithC2C("Ab", "de", state), "Ab");
  // The count stays at 3: for a language that is not Chinese the converter is not called.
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
  state.nmt_decoder_options.set_reserved_14("20231015-1200");
  // The suffix is added to a timestamp from the options just as it is to the default.
  EXPECT_EQ(GetNmtDictTimestamp(state), "20231015-1200_N");
}

}  // namespace
}  // namespace translating::native_app::mergeddict
