#include "i18n/input/engine/hmm/internal/decoder/korean_token_data.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/testing/korean_combination_rules.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using K = KoreanDataUtils;
using T = KoreanTokenData;

constexpr uint64_t kBit21 = uint64_t{1} << 21;
constexpr uint64_t kBit23 = uint64_t{1} << 23;

// The three combiners of the derived rules, and on request a tail rule beyond the modern
// tails (RIEUL + RIEUL gives U+11D0, tail 41).
struct KoreanCombiners {
  explicit KoreanCombiners(bool with_archaic_tail = false) {
    auto rules = testing::DeriveKoreanCombinationRules();
    if (with_archaic_tail) rules[{"\u11AF", "\u11AF"}] = "\u11D0";
    for (KoreanJamoCombiner* c : {&lead, &vowel, &tail}) c->Init(rules);
  }
  T Data(int category = 0, int input_mode = 0) const {
    return T(&lead, &vowel, &tail, category, input_mode);
  }
  KoreanJamoCombiner lead{K::LEAD};
  KoreanJamoCombiner vowel{K::VOWEL};
  KoreanJamoCombiner tail{K::OTHER_TAIL};
};

// Pushes the texts one per vertex (input i spans vertex i to i + 1 with score -i and edge
// index 10 + i) and records token 0's display string after each.
std::vector<std::string> PushAll(T* data, const std::vector<std::string>& texts) {
  std::vector<std::string> shown;
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto at = static_cast<int32_t>(i);
    data->PushInput(texts[i], T::InputRecord{at, at + 1,
                                             -static_cast<float>(i), 10 + at});
    shown.push_back(T::GetTokenStringFromTokenID(data->GetTokenID(0)));
  }
  return shown;
}

TEST(KoreanTokenDataTest, ComposesSyllablesOnePiecePerVertex) {
  const KoreanCombiners combiners;
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::string> shown;  // token 0 after each push
  };
  const Case cases[] = {
      // ㅎ ㅏ ㄴ ㄱ ㅡ ㄹ: 한 at the third vertex, 글 at the sixth.
      {{"\u314E", "\u314F", "\u3134", "\u3131", "\u3161", "\u3139"},
       {"\u314E", "\uD558", "\uD55C", "\u3131", "\uADF8", "\uAE00"}},
      // A doubled lead, a compound vowel and a consonant cluster: 꼬 꽈 꽐 꽑.
      {{"\u3131", "\u3131", "\u3157", "\u314F", "\u3139", "\u3131"},
       {"\u3131", "\u3132", "\uAF2C", "\uAF48", "\uAF50", "\uAF51"}},
      // A consonant that no lead takes after a syllable starts one of its own.
      {{"\uAC00", "\u3131", "\u3134"}, {"\uAC00", "\uAC01", "\u3134"}},
      // Conjoining jamo and a precomposed syllable resetting what came before.
      {{"\u1100", "\u1161", "\u11AB", "\uAC01"}, {"\u3131", "\uAC00", "\uAC04", "\uAC01"}},
      // A vowel after a syllable with a tail takes the tail as its lead: 간 + ㅏ = 가 나.
      {{"\u3131", "\u314F", "\u3134", "\u314F"}, {"\u3131", "\uAC00", "\uAC04", "\uB098"}},
  };
  for (const Case& c : cases) {
    T data = combiners.Data();
    EXPECT_EQ(PushAll(&data, c.texts), c.shown) << c.texts.size();
  }
}

TEST(KoreanTokenDataTest, DoubledLeadAndTheSecondToken) {
  const KoreanCombiners combiners;
  T data = combiners.Data(3);
  PushAll(&data, {"\u3131", "\u3131"});
  EXPECT_EQ(data.lead(), 2);
  EXPECT_EQ(data.GetTokenID(0), uint64_t{3} << 29 | 2 << 11 | kBit21);
  EXPECT_TRUE(T::IsLeadJamo(data.GetTokenID(0)));
  EXPECT_FALSE(T::IsHangul(data.GetTokenID(0)));

  // 가 + ㄱ: tail 1 and a second token that starts with the consonant.
  data = combiners.Data();
  PushAll(&data, {"\u3131", "\u314F", "\u3131"});
  EXPECT_EQ(data.tail(), 1);
  EXPECT_EQ(data.second_lead(), 1);
  EXPECT_EQ(data.GetTokenID(0), uint64_t{1} << 11 | 1 << 6 | 1 << 1 | kBit23);
  EXPECT_EQ(data.GetTokenID(1), uint64_t{1} << 11 | kBit21);
  EXPECT_EQ(data.GetEncodedString(1), " \u1100");
  lib::lattice::Range range;
  ASSERT_TRUE(data.GetPathRange(1, &range));
  EXPECT_EQ(std::make_pair(range.begin, range.end), std::make_pair(2, 3));
  // ... then ㅏ: the consonant's input starts the syllable 가.
  data.PushInput("\u314F", T::InputRecord{3, 4, -3, 13});
  EXPECT_EQ(std::vector<int>({data.lead(), data.vowel(), data.tail(), data.second_lead()}),
            std::vector<int>({1, 1, 0, 0}));
  std::vector<lib::lattice::EdgeStub> path;
  ASSERT_TRUE(data.GetReversedLatticeEdgePath(0, &path));
  EXPECT_EQ(path, (std::vector<lib::lattice::EdgeStub>{{4, 13}, {3, 12}}));
  float weight = 0.5f;
  ASSERT_TRUE(data.GetPathWeight(0, &weight));
  EXPECT_EQ(weight, 0.5f - 2 - 3);
  EXPECT_FALSE(data.GetPathRange(1, &range));  // the second token is gone
  EXPECT_FALSE(data.GetPathRange(2, &range));
  EXPECT_EQ(data.GetTokenID(2), 0u);
  EXPECT_EQ(data.GetEncodedString(2), "");
}

TEST(KoreanTokenDataTest, LoneVowelsAndInputModes) {
  const KoreanCombiners combiners;
  T general = combiners.Data(0, 0);
  PushAll(&general, {"\u314F"});
  EXPECT_EQ(general.lead(), 0);
  EXPECT_EQ(general.GetEncodedString(0), " \u1161");
  EXPECT_EQ(T::GetTokenStringFromTokenID(general.GetTokenID(0)), "\u314F");
  T romaja = combiners.Data(0, 1);
  PushAll(&romaja, {"\u314F"});
  EXPECT_EQ(romaja.lead(), T::kSpecialLeadJamo);
  EXPECT_EQ(T::GetTokenStringFromTokenID(romaja.GetTokenID(0)), "\uC544");  // 아
  std::string syllable;
  EXPECT_TRUE(romaja.GetHangulString(0, &syllable));
  EXPECT_EQ(syllable, "\uC544");
  EXPECT_FALSE(general.GetHangulString(0, &syllable));
  EXPECT_FALSE(romaja.GetHangulString(1, &syllable));
}

TEST(KoreanTokenDataTest, ArchaicJamoStandAlone) {
  // A tail cluster beyond the modern tails becomes a single spanning the last two inputs.
  const KoreanCombiners combiners(true);
  T data = combiners.Data(1);
  PushAll(&data, {"\u3137", "\u314F", "\u3139", "\u3139"});
  ASSERT_EQ(data.single(), 0x11D0 - 0x10FF);
  EXPECT_EQ(data.last_jamo_type(), K::OTHER_LEAD);
  EXPECT_EQ(data.GetTokenID(0), uint64_t{1} << 29 | kBit21 | (0x11D0 - 0x10FF) << 1 | 1);
  EXPECT_EQ(data.GetTokenID(1), data.GetTokenID(0));
  EXPECT_EQ(data.GetEncodedString(0), " \u11D0");
  lib::lattice::Range range;
  ASSERT_TRUE(data.GetPathRange(0, &range));
  EXPECT_EQ(std::make_pair(range.begin, range.end), std::make_pair(2, 4));
  std::vector<lib::lattice::EdgeStub> path;
  ASSERT_TRUE(data.GetReversedLatticeEdgePath(0, &path));
  EXPECT_EQ(path, (std::vector<lib::lattice::EdgeStub>{{4, 13}, {3, 12}}));
  float weight = 0;
  ASSERT_TRUE(data.GetPathWeight(0, &weight));
  EXPECT_EQ(weight, -5.0f);

  // An archaic jamo pushed directly stands alone from its vertex on; its display form is
  // the paired compatibility letter.
  T single = combiners.Data();
  PushAll(&single, {"\u3131", "\u111A"});
  EXPECT_EQ(single.single(), 0x111A - 0x10FF);
  EXPECT_EQ(single.lead(), 0);
  EXPECT_EQ(T::GetTokenStringFromTokenID(single.GetTokenID(0)), "\u3140");
  ASSERT_TRUE(single.GetPathRange(0, &range));
  EXPECT_EQ(std::make_pair(range.begin, range.end), std::make_pair(1, 2));
  // Nothing joins a single but a tail that combines with it taken as a tail.
  EXPECT_FALSE(single.PushInput("A", T::InputRecord{}));
}

TEST(KoreanTokenDataTest, LongInputRunsKeepTheirPathsThroughCopies) {
  // Inputs that no syllable takes stay with the token, so a path can outgrow the records a
  // token keeps in place; every length around that room must read back whole, and copies
  // (the iterator copies each vertex's data into the next) must not share records.
  const KoreanCombiners combiners;
  T earlier = combiners.Data();  // a copy target that already held a longer run
  PushAll(&earlier, std::vector<std::string>(1, "\u3131"));
  for (int i = 1; i < 13; ++i) earlier.PushInput("A", T::InputRecord{i, i + 1, -1, 99});
  constexpr size_t kInline = T::InputRecords::kInline;
  for (const size_t count : {size_t{1}, kInline - 1, kInline, kInline + 1, 2 * kInline + 3}) {
    SCOPED_TRACE(count);
    std::vector<std::string> texts(count, "A");
    texts[0] = "\u3131";  // ㄱ, then letters that join nothing
    T data = combiners.Data();
    PushAll(&data, texts);
    std::vector<lib::lattice::EdgeStub> expected;
    float expected_weight = 0;
    for (size_t i = count; i-- > 0;) {
      expected.push_back({static_cast<int32_t>(i + 1), static_cast<uint32_t>(10 + i)});
    }
    for (size_t i = 0; i < count; ++i) expected_weight -= static_cast<float>(i);

    T assigned = earlier;
    assigned = data;
    const T constructed(data);
    for (const T* d : std::initializer_list<const T*>{&data, &assigned, &constructed}) {
      std::vector<lib::lattice::EdgeStub> path;
      ASSERT_TRUE(d->GetReversedLatticeEdgePath(0, &path));
      EXPECT_EQ(path, expected);
      float weight = 0;
      ASSERT_TRUE(d->GetPathWeight(0, &weight));
      EXPECT_EQ(weight, expected_weight);
      lib::lattice::Range range;
      ASSERT_TRUE(d->GetPathRange(0, &range));
      EXPECT_EQ(std::make_pair(range.begin, range.end),
                std::make_pair(0, static_cast<int>(count)));
    }

    // A syllable typed whole starts afresh in the copy only.
    assigned.PushInput("\uAC00", T::InputRecord{50, 51, -7, 3});
    std::vector<lib::lattice::EdgeStub> path;
    ASSERT_TRUE(assigned.GetReversedLatticeEdgePath(0, &path));
    EXPECT_EQ(path, (std::vector<lib::lattice::EdgeStub>{{51, 3}}));
    ASSERT_TRUE(data.GetReversedLatticeEdgePath(0, &path));
    EXPECT_EQ(path, expected);
  }
}

TEST(KoreanTokenDataTest, EncodedAndDisplayStringsOfIds) {
  EXPECT_EQ(T::GetEncodedString(2, 0, 3), "\u1101\u1160\u11AA");
  EXPECT_EQ(T::GetEncodedString(2, 1, 3), "\u1100\u1100\u1161\u11A8\u11BA");
  EXPECT_EQ(T::GetEncodedString(0, 10, 4), "\u115F\u116A\u11AB");
  EXPECT_EQ(T::GetEncodedString(0, 0, 0), "");
  struct Case {
    uint64_t id;
    std::string shown, encoded;
  };
  const Case cases[] = {
      {1 << 11 | kBit21, "\u3131", " \u1100"},
      {1 << 11 | 1 << 6 | 1 << 1 | kBit23, "\uAC01", " \u1100\u1161\u11A8"},
      {6 << 11 | 9 << 1 | kBit21, "\u1105\u1160\u11B0", " \u1105\u1160\u11B0"},
      {uint64_t{5} << 29 | 10 << 6 | kBit21, "\u3158", " \u1169\u1161"},
      {(0x111A - 0x10FF) << 1 | 1 | kBit21, "\u3140", " \u111A"},
      {(0x1113 - 0x10FF) << 1 | 1 | kBit21, "", " \u1113"},  // an archaic jamo with no pair
      // The longest spelling, past the short-string room: doubled lead, vowel and tail.
      {2 << 11 | 10 << 6 | 3 << 1 | kBit23, "\uAF4B",
       " \u1100\u1100\u1169\u1161\u11A8\u11BA"},
      {10 << 6 | 4 << 1 | kBit21, "\u115F\u116A\u11AB", " \u115F\u116A\u11AB"},  // no lead
      {25 << 11 | 1 << 6 | kBit23, "", " \u1161"},  // a lead index past the spellings
  };
  for (const Case& c : cases) {
    EXPECT_EQ(T::GetTokenStringFromTokenID(c.id), c.shown) << c.id;
    EXPECT_EQ(T::GetEncodedStringFromTokenID(c.id), c.encoded) << c.id;
  }
  const T data = T::GetTokenDataFromTokenID(uint64_t{6} << 29 | 19 << 11 | 21 << 6 | 27 << 1);
  EXPECT_EQ(std::vector<int>({data.lead(), data.vowel(), data.tail(), data.single()}),
            std::vector<int>({19, 21, 27, 0}));
  EXPECT_EQ(data.GetTokenID(0), uint64_t{6} << 29 | 19 << 11 | 21 << 6 | 27 << 1 | kBit23);
}

TEST(KoreanTokenDataTest, SpecialVowel) {
  struct Case {
    uint64_t id, special;
    std::string encoded;
  };
  const Case cases[] = {
      {uint64_t{2} << 29 | 1 << 11 | kBit21, uint64_t{2} << 29 | 1 << 11 | 19 << 6 | kBit23,
       " \u1100\u1173"},
      // A tail without a lead keeps its tail, and bits 16 to 28 are rebuilt.
      {4 << 1 | 1 << 24 | kBit21, 19 << 6 | 4 << 1 | kBit21, " \u115F\u1173\u11AB"},
      {(0x111A - 0x10FF) << 1 | 1 | kBit23, (0x111A - 0x10FF) << 1 | 1 | kBit21, " \u111A"},
      {1 | kBit21, 19 << 6 | kBit21, " \u1173"},  // a single without an index
  };
  for (const Case& c : cases) {
    TokenValue value;
    value.token_code = c.id;
    value.text = "old";
    EXPECT_TRUE(T::AddSpecialVowel(&value));
    EXPECT_EQ(value.token_code, c.special) << c.id;
    EXPECT_EQ(value.text, c.encoded) << c.id;
  }

  // On an edge: the lone lead's vowel is taken back out, its category kept.
  const uint64_t lone_lead = uint64_t{2} << 29 | 1 << 11 | kBit21;
  TokenEdge edge;
  edge.original_value.token_code = lone_lead;
  edge.original_value.text = T::GetEncodedStringFromTokenID(lone_lead);
  EXPECT_EQ(edge.original_value.text, " \u1100");
  edge.value = edge.original_value;
  EXPECT_FALSE(T::HasSpecialVowel(edge));
  EXPECT_FALSE(T::DeleteSpecialVowel(&edge));
  EXPECT_EQ(edge.value.token_code, lone_lead);
  ASSERT_TRUE(T::AddSpecialVowel(&edge.value));
  EXPECT_TRUE(T::HasSpecialVowel(edge));
  EXPECT_TRUE(T::DeleteSpecialVowel(&edge));
  EXPECT_EQ(edge.value.token_code, lone_lead);
  EXPECT_EQ(edge.value.text, " \u1100");
  EXPECT_FALSE(T::HasSpecialVowel(edge));
  // A vowel in the middle of the string is not the special one.
  edge.original_value.text = " \u1100\u11AB";
  edge.value.text = " \u1100\u1173\u11AB";
  EXPECT_FALSE(T::DeleteSpecialVowel(&edge));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
