/*
 * Checks how typed tokens or a target value become scored keys of source token ids. The fixture
 * builds a small reversed trie dictionary and two in-memory expanders, one from characters to
 * readings and one from readings to their variants, and hands both to a KeyGenerator. The fixture
 * tests then compare ids, reading flags, weights and key types with hand-computed tables. Other
 * tests call the list helpers, the CombinationGenerator and the key comparator directly, without a
 * dictionary. Error cases pair an empty result with the captured log text where a message is
 * expected.
 */
#include "i18n/input/engine/hmm/internal/storage/key_generator.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/hmm/internal/storage/testing/token_expander_fixtures.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/string_utils.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace z18a_vuvir::engine::hmm {
namespace {

namespace writer = ::lexora::tools::input_model_writer;
using ::lexora::testing::ScopedLogCapture;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::HasSubstr;
using ScoredKey = KeyGenerator::ScoredKey;
using ExpandedValueList = KeyGenerator::ExpandedValueList;

constexpr char kEngine[] = "zh-en";
constexpr char kUser[] = "default_user";
constexpr int kChinese = 16;
// Bit 29 carries category 1, so each id below is this bit plus a small number that has to match
// the id given to the same name in the fixture constructor.
constexpr uint64_t kCategory = uint64_t{1} << 29;
// Source token ids of the fixture dictionary.
constexpr uint64_t kZhong = kCategory | 1;
constexpr uint64_t kGuo = kCategory | 2;
constexpr uint64_t kZ = kCategory | 3;
constexpr uint64_t kG = kCategory | 4;
constexpr uint64_t kRen = kCategory | 5;
constexpr uint64_t kR = kCategory | 6;

// The target id of one character, as the trie dictionary looks targets up.
constexpr uint64_t Target(char32_t c) { return kCategory | (uint64_t{1} << 24) | c; }

// Sets the code and language and leaves the rest at its defaults. In particular no text is filled
// in; that takes a dictionary's UpdateEncodedString.
TokenValue Token(uint64_t code, int16_t language = kChinese) {
  TokenValue token;
  token.token_code = code;
  token.language = language;
  return token;
}

// Reduces a key to its codes in key order, so that a mismatch in language, text or weight cannot
// fail an id comparison. The order is that of the key, with the last character of the word first.
std::vector<uint64_t> Ids(const ScoredKey& key) {
  std::vector<uint64_t> ids;
  for (const TokenValue& token : key.tokens) ids.push_back(token.token_code);
  return ids;
}

// Syllables and their initials as source tokens (stored reversed, as the engine looks them
// up). Readings: 中 -> zhong, 国 -> guo (ln 0.8, which normalizes to 0); 人 has no reading
// but itself. Variants: zhong -> z (ln 0.5), guo -> g (ln 0.25), ren -> r.
class KeyGeneratorTest : public ::testing::Test {
 protected:
  // The members are handed over by address, which relies on data_ and settings_ being declared,
  // and so constructed, before expanders_.
  KeyGeneratorTest() : expanders_(&data_, &settings_, kEngine, kUser) {
    std::vector<writer::SourceToken> sources;
    const char* names[] = {"zhong", "guo", "z", "g", "ren", "r"};
    // The ids follow the order of names: zhong gets 1, guo 2 and so on up to r with 6. Inserting a
    // name in the middle would shift the later ids away from kZ, kG, kRen and kR.
    for (uint32_t i = 0; i < 6; ++i) {
      sources.push_back({string_utils::ReverseUTF8String(names[i]), i + 1});
    }
    dictionary_ = writer::BuildTrieTokenDictionary(sources, 1, kChinese, true);

    // 国 is given ln 0.8 on purpose: as the sole reading it is divided by its own sum, 0.8 / 0.8 =
    // 1, so the expected weights below contain no factor of 0.8.
    Enroll("readings", InMemoryTokenExpander(proto::RECONVERSION, kChinese, -1, true,
                                             {{Target(U'中'), {kZhong}, {0}},
                                              {Target(U'国'), {kGuo}, {std::log(0.8f)}}}));
    Enroll("variants", InMemoryTokenExpander(proto::REVERSE_INITIAL, kChinese, -1, false,
                                             {{kZhong, {kZ}, {std::log(0.5f)}},
                                              {kGuo, {kG}, {std::log(0.25f)}},
                                              {kRen, {kR}, {0}}}));
    // Enrolling the images is not enough: the setting names the data ids to use for this engine
    // and user, and it has to repeat the two ids used above.
    proto::DataIdList ids;
    ids.add_data_id("readings");
    ids.add_data_id("variants");
    EXPECT_TRUE(settings_.EnrollSetting(kEngine, kUser, proto::TOKEN_EXPANDER_DATA_SETTING,
                                        ids.SerializeAsString()));
    // expanders_ was constructed before anything was enrolled here, so the refresh has to follow
    // both the data and the setting, and precede the first use of the generator.
    expanders_.RefreshData();
    // The last argument lists the blank and the apostrophe as separators, which is what lets a
    // value such as "中 国" give the same keys as "中国".
    generator_ = std::make_unique<KeyGenerator>(dictionary_.get(), &expanders_, " '");
  }

  // A separate void method because ASSERT_TRUE returns from the enclosing function, which a
  // constructor does not permit; the constructor itself therefore uses EXPECT_TRUE.
  void Enroll(const std::string& id, const TokenExpanderInterface& expander) {
    ASSERT_TRUE(data_.EnrollData(
        id, DataInfo(proto::TOKEN_EXPANDER_DICTIONARY_DATA,
                     engine::testing::ChunkOf(testing::NameHeadedExpanderImage(expander)))));
  }

  std::vector<ScoredKey> ForInitialKey(const std::vector<std::string>& typed,
                                       const std::string& value, bool exact_source) {
    // One language per typed token, since lists of different lengths are refused before any key is
    // made.
    const std::vector<int> languages(typed.size(), kChinese);
    return generator_->GenerateForInitialKey(typed, languages, value, exact_source);
  }

  // Declaration order matters. The later members hold pointers to the earlier ones, and
  // destruction runs backwards, so generator_ goes before the dictionary and the expanders, and
  // expanders_ goes before the two managers.
  DataManager data_;
  SettingManager settings_;
  TokenExpanderManager expanders_;
  std::unique_ptr<TokenDictionary> dictionary_;
  std::unique_ptr<KeyGenerator> generator_;
};

TEST(TokenValueTest, DebugStringGivesIdLanguageAndCategory) {
  // The id is printed in hex with its category bits still in it: 0x20000000 | 0x2A = 0x2000002a.
  // The category is read from those same bits, and the language 16 comes from the default
  // argument.
  EXPECT_EQ(Token(kCategory | 0x2A).DebugString(),
            "Token id: 0x2000002a, language id: 16, category: 1.");
}

TEST(KeyGeneratorListTest, NormalizeDropsUnlikelyAlternatives) {
  // The sum is 0.95, so the shares are 0.947 and 0.053. The logarithm of the second is about
  // -2.94, below the cut, and it is dropped. The survivor keeps its share of the full sum, about
  // -0.054, and is not scaled up to 0 afterwards.
  ExpandedValueList two = {{Token(1), std::log(0.9f), true}, {Token(2), std::log(0.05f), true}};
  KeyGenerator::NormalizeExpandedIdList(&two);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].token.token_code, 1u);
  EXPECT_THAT(two[0].score, FloatNear(std::log(0.9f / 0.95f), 1e-3));

  // ln(1/10) = -2.3026 is below the cut of -2.3.
  ExpandedValueList ten;
  // Only the ratios count: the common -1 cancels and each entry gets a tenth. All ten miss the cut
  // together, so normalizing can empty a list that was not empty before.
  for (uint64_t i = 1; i <= 10; ++i) ten.push_back({Token(i), -1.0f, true});
  KeyGenerator::NormalizeExpandedIdList(&ten);
  EXPECT_TRUE(ten.empty());

  // Scores too far apart to add leave the larger alone.
  ExpandedValueList apart = {{Token(1), -1.0f, true}, {Token(2), -200.0f, true}};
  // The gap is 199, and e^-199 adds nothing to the sum in float precision. The sum stays -1, the
  // first score becomes -1 - (-1) = 0 exactly, and the second ends near -199 and is cut.
  KeyGenerator::NormalizeExpandedIdList(&apart);
  ASSERT_EQ(apart.size(), 1u);
  EXPECT_FLOAT_EQ(apart[0].score, 0);
}

TEST(KeyGeneratorListTest, DeduplicateMergesEqualTokensInTokenOrder) {
  // Token 7 appears twice with 0.25, and merging adds probabilities, not logarithms: 0.25 + 0.25 =
  // 0.5. The input order 7, 3, 7 shows that the result is sorted by token.
  ExpandedValueList list = {{Token(7), std::log(0.25f), true},
                            {Token(3), std::log(0.5f), true},
                            {Token(7), std::log(0.25f), true}};
  KeyGenerator::DeduplicateExpandedIdList(&list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].token.token_code, 3u);
  EXPECT_EQ(list[1].token.token_code, 7u);
  EXPECT_THAT(list[1].score, FloatNear(std::log(0.5f), 1e-3));
  // Every input entry had the flag set, yet it comes out cleared even for token 3, which had no
  // duplicate. The reading mark does not survive this step.
  EXPECT_FALSE(list[0].is_reading);
}

TEST_F(KeyGeneratorTest, ValueKeysCombineReadingsAndVariants) {
  // Reversed: position 0 is 国.
  const std::vector<ScoredKey> keys = generator_->GenerateForValue("中 国");
  // Two choices at each of two positions, a reading and its variant, give 2 x 2 = 4 keys.
  ASSERT_EQ(keys.size(), 4u);
  struct Expected {
    std::vector<uint64_t> ids;
    std::vector<bool> flags;
    float weight;
    int key_type;
  };
  // Rows are in id order, not weight order: guo (2) sorts before g (4), and zhong (1) before z
  // (3). A weight is the product over the positions, so g with z gives 0.25 x 0.5 = 0.125. Type 0
  // marks the key made of readings alone, and type 2 the keys with a variant in them.
  const Expected expected[] = {
      {{kGuo, kZhong}, {true, true}, 1, 0},
      {{kGuo, kZ}, {true, false}, 0.5f, 2},
      {{kG, kZhong}, {false, true}, 0.25f, 2},
      {{kG, kZ}, {false, false}, 0.125f, 2},
  };
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Ids(keys[i]), expected[i].ids);
    EXPECT_EQ(keys[i].reading_flags, expected[i].flags);
    EXPECT_THAT(keys[i].weight, FloatNear(expected[i].weight, 2e-3));
    EXPECT_EQ(keys[i].unexpanded, expected[i].key_type == 0);
    EXPECT_EQ(keys[i].key_type, expected[i].key_type);
  }
  // The token strings are the dictionary's encoding of the ids.
  TokenValue guo = Token(kGuo);
  // The expected text is produced by the dictionary itself, so the check does not depend on how
  // the encoding looks.
  dictionary_->UpdateEncodedString(&guo);
  EXPECT_EQ(keys[0].tokens[0].text, guo.text);

  // The switch stays on for this generator, so this part has to come after the checks on expanded
  // keys. With it on, only the key of readings is left.
  generator_->set_disable_key_expansion(true);
  const std::vector<ScoredKey> plain = generator_->GenerateForValue("中国");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(Ids(plain[0]), (std::vector<uint64_t>{kGuo, kZhong}));
}

TEST_F(KeyGeneratorTest, ValueWithATokenWithoutReadingHasNoKeys) {
  // 人 has no entry among the readings, although ren has a variant. One position without a reading
  // leaves no complete path, so the whole value yields nothing and no key for 中 alone.
  EXPECT_TRUE(generator_->GenerateForValue("中人").empty());
  EXPECT_TRUE(generator_->GenerateForValue("中x国").empty());  // x is no target
}

TEST_F(KeyGeneratorTest, WithoutExpansionTheTypedTokensAreTheKey) {
  const std::vector<std::string> typed = {"zhong", "guo"};
  const std::vector<int> languages = {kChinese, kChinese};
  // Typed order is zhong, guo, and the key comes out reversed as guo, zhong. Neither z nor g shows
  // up, although both tokens have variants in the fixture.
  const std::vector<ScoredKey> keys = generator_->GenerateWithoutExpansion(typed, languages);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(Ids(keys[0]), (std::vector<uint64_t>{kGuo, kZhong}));
  EXPECT_EQ(keys[0].reading_flags, (std::vector<bool>{true, true}));
  EXPECT_EQ(keys[0].weight, 1);
  EXPECT_TRUE(keys[0].unexpanded);
  EXPECT_EQ(keys[0].key_type, 0);

  // A single token missing from the dictionary empties the whole result; no shorter key is made
  // from zhong alone.
  const std::vector<std::string> unknown = {"zhong", "xyz"};
  EXPECT_TRUE(generator_->GenerateWithoutExpansion(unknown, languages).empty());
}

TEST_F(KeyGeneratorTest, LanguageIdsOfAnotherLengthGiveNoKeys) {
  // The capture has to be alive before the calls, or their messages would not reach it.
  ScopedLogCapture log;
  const std::vector<std::string> typed = {"zhong", "guo"};
  const std::vector<int> languages = {kChinese};
  EXPECT_TRUE(generator_->GenerateWithoutExpansion(typed, languages).empty());
  EXPECT_TRUE(generator_->GenerateForInitialKey(typed, languages, "中国", true).empty());
  EXPECT_THAT(log.messages(),
              Contains(HasSubstr("The size of language_ids and source tokens are not equal.(1 "
                                 "vs 2)")));
}

TEST_F(KeyGeneratorTest, TypedKeysAndTheirTypes) {
  struct Case {
    const char* name;
    std::vector<std::string> typed;
    std::string value;
    // Decides what happens when fewer tokens are typed than the word has. Typing zhong for 中国
    // gives the one-token keys zhong and z when this is true, and the two-token keys of the full
    // word when it is false.
    bool exact_source;
    std::vector<std::vector<uint64_t>> ids;  // in key order
    // Parallel to ids. In the table, 0 goes to the key equal to the typed tokens, 1 to the reading
    // key that extends them, and 2 to the others. That is why typing z and g moves the 0 from the
    // first key to the last.
    std::vector<int> types;
  };
  const Case cases[] = {
      // Typed as the readings: only the key equal to them is exact.
      {"readings", {"zhong", "guo"}, "中国", true,
       {{kGuo, kZhong}, {kGuo, kZ}, {kG, kZhong}, {kG, kZ}}, {0, 2, 2, 2}},
      // Typed as initials: the readings are kept for their variants.
      {"initials", {"z", "g"}, "中国", true,
       {{kGuo, kZhong}, {kGuo, kZ}, {kG, kZhong}, {kG, kZ}}, {2, 2, 2, 0}},
      // One token fewer than the word: the typed token alone.
      {"one fewer", {"zhong"}, "中国", true, {{kZhong}, {kZ}}, {0, 2}},
      // r is no variant of 中's reading: the typed token alone, which has no variant.
      {"unaligned", {"r"}, "中", true, {{kR}}, {0}},
      // A prefix of the word: extended when the rest are readings.
      {"prefix", {"zhong"}, "中国", false,
       {{kGuo, kZhong}, {kGuo, kZ}, {kG, kZhong}, {kG, kZ}}, {1, 2, 2, 2}},
      // Nothing to align without an exact source.
      {"unaligned prefix", {"r"}, "中", false, {}, {}},
      {"longer than the word", {"zhong", "guo", "ren"}, "中国", false, {}, {}},
      // A typed token the dictionary lacks.
      {"unknown token", {"zhong", "xyz"}, "中国", true, {}, {}},
  };
  for (const Case& c : cases) {
    // All cases share the same two checks, so the case name is needed to tell which one failed.
    SCOPED_TRACE(c.name);
    const std::vector<ScoredKey> keys = ForInitialKey(c.typed, c.value, c.exact_source);
    std::vector<std::vector<uint64_t>> ids;
    std::vector<int> types;
    for (const ScoredKey& key : keys) {
      ids.push_back(Ids(key));
      types.push_back(key.key_type);
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(types, c.types);
  }
}

TEST_F(KeyGeneratorTest, FlagEmptiesTheFallback) {
  // A global switch rather than a setting of the generator, so it outlives this test. EXPECT is
  // used in between, not ASSERT, so that a failure still reaches the line that turns it off again.
  returns_empty_set_on_error = true;
  EXPECT_TRUE(ForInitialKey({"zhong"}, "中国", true).empty());
  returns_empty_set_on_error = false;
  // With the switch off the same call falls back to the typed token and gives zhong and its
  // variant z.
  EXPECT_EQ(ForInitialKey({"zhong"}, "中国", true).size(), 2u);
}

TEST_F(KeyGeneratorTest, UnknownLanguageIsRefusedWithAMergedDictionary) {
  // The fixture dictionary has a language, so 26 is accepted there.
  const std::vector<std::string> typed = {"zhong"};
  const std::vector<int> any = {TokenValue::kUnknownLanguage};
  EXPECT_EQ(generator_->GenerateWithoutExpansion(typed, any).size(), 1u);

  // "gnohz" is zhong already reversed for a reversed dictionary. The token is therefore present,
  // and the log check ties the empty result to the language.
  std::vector<writer::SourceToken> sources = {{"gnohz", 1}};
  std::unique_ptr<TokenDictionary> merged =
      writer::BuildTrieTokenDictionary(sources, 1, TokenValue::kUnknownLanguage, true);
  KeyGenerator generator(merged.get(), &expanders_, "");
  ScopedLogCapture log;
  EXPECT_TRUE(generator.GenerateWithoutExpansion(typed, any).empty());
  EXPECT_THAT(log.messages(), Contains(HasSubstr("but the source token language id is: "
                                                 "UNKNOWN_LANGUAGE.")));
}

// Ids are 100 x position plus a small offset, 1 to 5 for readings and 51 to 55 for variants, so an
// id alone tells its position and kind.
TEST(CombinationGeneratorTest, TakesTheTwentyBestKeys) {
  // Three positions of five readings and five variants each: far more than 20 paths.
  std::vector<ExpandedValueList> readings(3);
  std::vector<ExpandedValueList> variants(3);
  for (uint64_t p = 0; p < 3; ++p) {
    for (uint64_t a = 0; a < 5; ++a) {
      const float score = -0.1f * static_cast<float>(a);
      readings[p].push_back({Token(100 * p + a + 1), score, true});
      // Each variant scores one below its reading, so the best key of variants alone totals -3.
      // The 125 keys of readings alone score at least -1.2, so twenty keys picked purely by score
      // would have no room for it; the check below wants it present all the same.
      variants[p].push_back({Token(100 * p + a + 51), score - 1, false});
    }
  }
  std::vector<ScoredKey> keys;
  CombinationGenerator(readings, variants, 2, 1).Generate(&keys);
  ASSERT_EQ(keys.size(), CombinationGenerator::kMaxKeys);
  // The best of all and the best of the variants come first in the search.
  std::vector<std::vector<uint64_t>> ids;
  for (const ScoredKey& key : keys) ids.push_back(Ids(key));
  EXPECT_THAT(ids, Contains(std::vector<uint64_t>{1, 101, 201}));
  EXPECT_THAT(ids, Contains(std::vector<uint64_t>{51, 151, 251}));
  // The keys are handed back in comparator order, by length and ids, so the first key is not
  // necessarily the best one.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), ScoredKeyComparator()));
  for (const ScoredKey& key : keys) EXPECT_GT(key.weight, 0);
}

TEST(CombinationGeneratorTest, EmptyListOrNoPositionGivesNoKeys) {
  std::vector<ScoredKey> keys;
  CombinationGenerator({}, {}, 2, 1).Generate(&keys);
  // The second position has an empty list. A key needs one token from each position, so the entry
  // in the first position cannot form a key by itself.
  const std::vector<ExpandedValueList> with_empty = {{{Token(1), 0, true}}, {}};
  CombinationGenerator(with_empty, {}, 2, 1).Generate(&keys);
  EXPECT_TRUE(keys.empty());
}

TEST(CombinationGeneratorTest, LongUnlikelyKeyWeighsAlmostNothing) {
  // 60 positions of e^-3: a weight of e^-180, below the float range.
  const std::vector<ExpandedValueList> lists(60, ExpandedValueList{{Token(1), -3.0f, true}});
  std::vector<ScoredKey> keys;
  CombinationGenerator(lists, {}, 2, 1).Generate(&keys);
  // Each position offers one choice, so there is one path, and it is kept however small its weight
  // is.
  ASSERT_EQ(keys.size(), 1u);
  // e^-180 is about 1e-78, while the smallest positive float is about 1e-45. The weight may thus
  // round to 0, which is why 0 is accepted here.
  EXPECT_GE(keys[0].weight, 0);
  EXPECT_LT(keys[0].weight, 1e-30f);
}

TEST(ScoredKeyComparatorTest, OrdersByLengthThenIdsAndLogsInvalidTokens) {
  const ScoredKey one({Token(9)}, {true}, 1, true, 0);
  const ScoredKey two_small({Token(1), Token(5)}, {true, true}, 1, true, 0);
  const ScoredKey two_large({Token(1), Token(6, 3)}, {true, true}, 1, true, 0);
  const ScoredKey two_other_language({Token(1), Token(6, 4)}, {true, false}, 1, false, 0);
  const ScoredKeyComparator less;
  // Length is compared first: the one-token key wins although its id 9 is larger than the 1 that
  // starts the other.
  EXPECT_TRUE(less(one, two_small));
  EXPECT_TRUE(less(two_small, two_large));
  // These two differ in language and reading flags but hold the same ids, so neither is less than
  // the other, and an ordered set using this comparator would keep just one of them.
  EXPECT_FALSE(less(two_large, two_other_language));  // ids alone decide
  EXPECT_FALSE(less(two_other_language, two_large));

  ScopedLogCapture log;
  const ScoredKey invalid({Token(0)}, {true}, 1, true, 0);
  // A zero id is logged but still compared as a number: 0 is below 9, so the order stays defined.
  EXPECT_TRUE(less(invalid, one));
  EXPECT_THAT(log.messages(),
              Contains(HasSubstr("Scored key contains invalid token. Left hand side token: "
                                 "Token id: 0x0, language id: 16, category: 0., right hand "
                                 "side token: Token id: 0x9")));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
