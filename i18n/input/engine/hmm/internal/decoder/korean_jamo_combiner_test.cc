/*
 * Checks which rules each kind of combiner takes from a mixed set, the exact bytes it writes, the
 * blocks it refuses, and whether the derived rules match the combinations installed with
 * libhangul. Expected blocks are spelled out as 16-bit words by U16s and compared with what
 * CombinerBytes gets from Persist, so a change of layout shows up as a byte difference. The last
 * test reads a system file and skips itself where that file can't be opened.
 */
#include "i18n/input/engine/hmm/internal/decoder/korean_jamo_combiner.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/testing/korean_combination_rules.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::z18a_vuvir::engine::testing::ChunkBytes;
using ::z18a_vuvir::engine::testing::ChunkOf;
using K = KoreanDataUtils;
using ::z18a_vuvir::engine::hmm::testing::DeriveKoreanCombinationRules;

std::string CombinerBytes(const KoreanJamoCombiner& combiner) {
  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  EXPECT_TRUE(combiner.Persist(&sink));
  return ChunkBytes(image);
}

// Writes each word low byte first whatever the host's order, so U16s({5, 1}) is the bytes 05 00 01
// 00.
std::string U16s(std::initializer_list<uint16_t> words) {
  std::string out;
  for (uint16_t w : words) out += ::z18a_vuvir::engine::testing::LittleEndian(w, 2);
  return out;
}

TEST(KoreanJamoCombinerTest, DerivedRulesReachTheirOwnKindOnly) {
  auto rules = DeriveKoreanCombinationRules();
  ASSERT_EQ(rules.size(), 25u);
  rules[{"\u3131", "\u3131"}] = "\u3132";  // compatibility letters reach no combiner
  KoreanJamoCombiner lead(K::LEAD), vowel(K::VOWEL), tail(K::OTHER_TAIL);
  for (KoreanJamoCombiner* c : {&lead, &vowel, &tail}) c->Init(rules);
  // 5 + 7 + 13 is 25, the number of derived rules, so the compatibility rule added above landed in
  // none of the three.
  EXPECT_EQ(lead.size(), 5u);
  EXPECT_EQ(vowel.size(), 7u);
  EXPECT_EQ(tail.size(), 13u);
  struct Case {
    const KoreanJamoCombiner* combiner;
    uint16_t first, second;
    int combined;  // -1: no rule
  };
  // Reversed pairs stand beside real ones because order counts: vowels 9 + 1 give 10 (ㅗ + ㅏ = ㅘ),
  // while 1 + 9 has no rule.
  const Case cases[] = {
      {&lead, 1, 1, 2},     {&lead, 13, 13, 14},  {&lead, 1, 2, -1},  {&vowel, 9, 1, 10},
      {&vowel, 19, 21, 20}, {&vowel, 1, 9, -1},   {&tail, 8, 1, 9},   {&tail, 17, 19, 18},
      {&tail, 19, 19, 20},  {&tail, 1, 8, -1},
  };
  for (const Case& c : cases) {
    uint16_t combined = 0;
    EXPECT_EQ(c.combiner->CombineTwoJamos(c.first, c.second, &combined), c.combined >= 0)
        << c.first << "+" << c.second;
    if (c.combined >= 0) {
      EXPECT_EQ(combined, c.combined);
    }
  }
}

TEST(KoreanJamoCombinerTest, BlocksAreCountedTriplesPaddedToEight) {
  KoreanJamoCombiner lead(K::LEAD), vowel(K::VOWEL), tail(K::OTHER_TAIL);
  EXPECT_EQ(CombinerBytes(lead), std::string(8, '\0'));
  for (KoreanJamoCombiner* c : {&lead, &vowel, &tail}) c->Init(DeriveKoreanCombinationRules());
  // Five triples and the count fill 32 bytes exactly, so no padding follows; the seven vowel
  // triples below end at byte 44 and need four zero bytes.
  EXPECT_EQ(CombinerBytes(lead),
            U16s({5, 1, 1, 2, 4, 4, 5, 8, 8, 9, 10, 10, 11, 13, 13, 14}));
  EXPECT_EQ(CombinerBytes(vowel), U16s({7, 9, 1, 10, 9, 2, 11, 9, 21, 12, 14, 5, 15, 14, 6, 16,
                                        14, 21, 17, 19, 21, 20}) +
                                      std::string(4, '\0'));
  EXPECT_EQ(tail.GetSerializedSizeInBytes(), 80u);
  for (const KoreanJamoCombiner* c : {&lead, &vowel, &tail}) {
    const std::string bytes = CombinerBytes(*c);
    EXPECT_EQ(bytes.size(), c->GetSerializedSizeInBytes());
    KoreanJamoCombiner loaded(c->type());
    // Load must stop at its own block: the eight bytes after it are neither counted nor refused.
    ASSERT_EQ(loaded.Load(ChunkOf(bytes + "trailing")), bytes.size());
    EXPECT_EQ(CombinerBytes(loaded), bytes);
  }
}

TEST(KoreanJamoCombinerTest, RefusesShortBlocksAndIndicesOutsideTheTables) {
  struct Case {
    KoreanDataUtils::JamoType type;
    std::string block;
    size_t used;
  };
  const std::string pad4(4, '\0');
  // A count of 1 needs 8 bytes, so the 2-byte and 6-byte blocks are short. Indices just past a
  // limit are refused (20 for leads, 22 for vowels, 89 for tails), while vowel 21 and tail 88
  // pass. The last block is 24 bytes long, but its two triples use only 16.
  const Case cases[] = {
      {K::LEAD, "", 0},
      {K::LEAD, U16s({1}), 0},
      {K::LEAD, U16s({1, 1, 1}), 0},
      {K::LEAD, U16s({1, 1, 1, 2, 0}), 8},
      {K::LEAD, U16s({1, 1, 1, 20, 0}), 0},
      {K::LEAD, U16s({1, 20, 1, 2, 0}), 0},
      {K::VOWEL, U16s({1, 21, 21, 21, 0}), 8},
      {K::VOWEL, U16s({1, 9, 1, 22, 0}), 0},
      {K::OTHER_TAIL, U16s({1, 8, 1, 88, 0}), 8},
      {K::OTHER_TAIL, U16s({1, 8, 1, 89, 0}), 0},
      {K::OTHER_TAIL, U16s({2, 1, 1, 2, 1, 1, 3, 0, 0, 0}) + pad4, 16},
  };
  for (const Case& c : cases) {
    KoreanJamoCombiner combiner(c.type);
    // This is a lead rule, so only the lead combiners take it; that is why the check after a
    // refusal is limited to LEAD.
    combiner.Init({{{"\u1100", "\u1100"}, "\u1101"}});
    EXPECT_EQ(combiner.Load(ChunkOf(c.block)), c.used) << ::testing::PrintToString(c.block);
    uint16_t combined = 0;
    if (c.used == 0 && c.type == K::LEAD) {
      // A refused block leaves the earlier rules.
      EXPECT_TRUE(combiner.CombineTwoJamos(1, 1, &combined));
    }
  }
  // A repeated pair takes the later value.
  KoreanJamoCombiner tail(K::OTHER_TAIL);
  ASSERT_EQ(tail.Load(ChunkOf(U16s({2, 1, 1, 2, 1, 1, 3, 0, 0, 0}) + pad4)), 16u);
  uint16_t combined = 0;
  ASSERT_TRUE(tail.CombineTwoJamos(1, 1, &combined));
  EXPECT_EQ(combined, 3);
  EXPECT_EQ(tail.size(), 1u);
  EXPECT_FALSE(tail.Persist(nullptr));
}

// The installed keyboard data's default combinations hold all 25 derived rules, plus 11
// that turn two leads into a tail, which no lead combiner can hold.
TEST(KoreanJamoCombinerTest, DerivedRulesAgreeWithTheInstalledDefaultCombinations) {
  std::ifstream file("/usr/share/libhangul/keyboards/hangul-combination-default.xml");
  if (!file) GTEST_SKIP() << "libhangul-data is not installed";
  std::map<std::pair<int, int>, int> installed;
  // Lines that don't yield all three hex numbers are passed over; the count of 36 below catches a
  // file read only in part.
  for (std::string line; std::getline(file, line);) {
    unsigned first = 0, second = 0, result = 0;
    const size_t at = line.find("<item ");
    if (at != std::string::npos &&
        std::sscanf(line.c_str() + at, "<item first=\"0x%x\" second=\"0x%x\" result=\"0x%x\"",
                    &first, &second, &result) == 3) {
      installed[{static_cast<int>(first), static_cast<int>(second)}] = static_cast<int>(result);
    }
  }
  ASSERT_EQ(installed.size(), 36u);
  for (const auto& [pair, combined] : DeriveKoreanCombinationRules()) {
    int a = 0, b = 0, c = 0;
    ASSERT_TRUE(K::GetUnicodeValue(pair.first, &a) && K::GetUnicodeValue(pair.second, &b) &&
                K::GetUnicodeValue(combined, &c));
    const auto it = installed.find({a, b});
    ASSERT_NE(it, installed.end()) << std::hex << a << "+" << b;
    EXPECT_EQ(it->second, c);
    // Matched entries are removed, so what is left of the 36 after 25 matches is the 11 lead pairs
    // that give a tail.
    installed.erase(it);
  }
  ASSERT_EQ(installed.size(), 11u);
  for (const auto& [pair, combined] : installed) {
    EXPECT_TRUE(pair.first <= K::kLastLeadJamo && pair.second <= K::kLastLeadJamo);
    EXPECT_TRUE(combined >= K::kFirstTailJamo && combined <= K::kLastTailJamo);
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
