#include "i18n/cjk/c2c/char_bigram/c2c_021606_production/c2c-converter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "i18n/cjk/c2c/char_bigram/c2c_021606_production/sorted_array_bt.h"

namespace c2c_021606_production {
namespace {

void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

// An independent writer of the format: records sorted as bytes (equal keys kept in the
// given order), a one-byte prefix, the range index written bit by bit.
std::string WriteSortedArray(std::vector<std::pair<std::string, std::string>> records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const uint32_t n = static_cast<uint32_t>(records.size());
  uint32_t w = 0;
  while ((1u << w) < n) ++w;
  const uint32_t key_bytes = static_cast<uint32_t>(records[0].first.size());
  const uint32_t value_bytes = static_cast<uint32_t>(records[0].second.size());
  std::vector<uint32_t> index(257);
  for (uint32_t p = 0; p <= 256; ++p) {
    uint32_t first = 0;
    while (first < n && static_cast<unsigned char>(records[first].first[0]) < p) ++first;
    index[p] = first;
  }
  std::vector<bool> bits;
  for (const uint32_t e : index) {
    for (uint32_t b = 0; b < w; ++b) bits.push_back((e >> b) & 1);
  }
  std::string a((bits.size() + 7) / 8 + 4, '\0');
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) a[i / 8] = static_cast<char>(a[i / 8] | (1 << (i % 8)));
  }
  std::string b;
  for (const auto& [k, v] : records) b += k.substr(1) + v;
  std::string out;
  for (const uint32_t field : {n, w, 8u, 8 * (key_bytes - 1), 8 * value_bytes,
                               static_cast<uint32_t>(a.size()), static_cast<uint32_t>(b.size())}) {
    PutU32(&out, field);
  }
  return out + a + b;
}

TEST(SortedArrayBTTest, WriterMatchesAHeaderWorkedByHand) {
  // 万 E4 B8 87, 与 E4 B8 8E, 丑 E4 B8 91: three records under prefix 0xE4 (entry 228).
  const std::string dict =
      WriteSortedArray({{"万", "萬"}, {"与", "與"}, {"丑", "醜"}});
  std::string expected;
  // N 3, W 2, ka 8, kb 16, value 24, a_size ((257 * 2 + 7) / 8) + 4 = 69, b_size 3 * 5.
  for (const uint32_t v : {3u, 2u, 8u, 16u, 24u, 69u, 15u}) PutU32(&expected, v);
  std::string a(69, '\0');
  // Entries 0..228 are 0 and entries 229..256 are 3: bits 458..513 set.
  a[57] = static_cast<char>(0xFC);
  for (int i = 58; i <= 63; ++i) a[i] = static_cast<char>(0xFF);
  a[64] = 0x03;
  expected += a;
  expected += std::string("\xB8\x87") + "萬" + "\xB8\x8E" + "與" + "\xB8\x91" + "醜";
  ASSERT_EQ(dict, expected);

  std::unique_ptr<SortedArrayBT> table(SortedArrayBT::CreateSortedArray(dict.data(), dict.size()));
  EXPECT_EQ(table->num_keys(), 3u);
  char value[3];
  ASSERT_TRUE(table->GetValueByteAligned("与", value));
  EXPECT_EQ(std::string(value, 3), "與");
  EXPECT_FALSE(table->GetValueByteAligned("丟", value));  // same prefix, absent
  EXPECT_FALSE(table->GetValueByteAligned("。", value));  // prefix 0xE3, empty range
}

TEST(SortedArrayBTTest, LookupsOverSeveralPrefixesAndWidths) {
  // Six records over prefixes 0xE3, 0xE4 and 0xE9 (W 3), a duplicate key among them.
  const std::string dict = WriteSortedArray({{"〇", "○"},
                                             {"万", "萬"},
                                             {"与", "與"},
                                             {"丑", "醜"},
                                             {"丑", "醜"},
                                             {"鿿", "X\xE0\x80"}});
  std::unique_ptr<SortedArrayBT> table(SortedArrayBT::CreateSortedArray(dict.data(), dict.size()));
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"〇", "○"}, {"万", "萬"}, {"与", "與"}, {"丑", "醜"}, {"鿿", "X\xE0\x80"}}) {
    SCOPED_TRACE(key);
    char got[3];
    ASSERT_TRUE(table->GetValueByteAligned(key.data(), got));
    EXPECT_EQ(std::string(got, 3), value);
  }
  char got[3];
  EXPECT_FALSE(table->GetValueByteAligned("丒", got));
  EXPECT_FALSE(table->GetValueByteAligned("\xEF\xBF\xBF", got));
}

// A table of contents over dictionaries made by the test writer.
class TestDictionaries {
 public:
  TestDictionaries() {
    Add("Z_C2C.dic.sc2tc_unigram", WriteSortedArray({{"万", "萬"}, {"与", "與"}, {"丑", "醜"}}));
    // A count that is a power of two does not fit the range index's width: none here.
    Add("Z_C2C.dic.sc2tc_bigram", WriteSortedArray({{"一丑", "一丑"},
                                                     {"一冲", "一沖"},
                                                     {"构象", "構象"},
                                                     {"构象", "構象"},
                                                     {"万丑", "萬丑"}}));
    Add("Z_C2C.dic.tc2sc_unigram", WriteSortedArray({{"丟", "丢"}, {"並", "并"}, {"萬", "万"}}));
    Add("Z_C2C.dic.tc2sc_bigram",
        WriteSortedArray({{"上甚", "上什"}, {"上甚", "上什"}, {"萬萬", "万万"}}));
  }
  void Add(std::string name, std::string data) {
    names_.push_back(std::make_unique<std::string>(std::move(name)));
    data_.push_back(std::make_unique<std::string>(std::move(data)));
  }
  // Valid while this object lives and is not changed.
  const lexora::FileToc* toc() {
    toc_.clear();
    for (size_t i = 0; i < names_.size(); ++i) {
      toc_.push_back({names_[i]->c_str(), data_[i]->data(), data_[i]->size(), {}});
    }
    toc_.push_back({nullptr, nullptr, 0, {}});
    return toc_.data();
  }
  std::string& data(size_t i) { return *data_[i]; }

 private:
  std::vector<std::unique_ptr<std::string>> names_, data_;
  std::vector<lexora::FileToc> toc_;
};

std::string Convert(const C2CConverter021606& c, const std::string& in, C2CDirection d) {
  std::string out(in.size(), '\0');
  int out_len = static_cast<int>(out.size());
  EXPECT_TRUE(c.Convert(in.data(), static_cast<int>(in.size()), out.data(), &out_len, d));
  EXPECT_EQ(out_len, static_cast<int>(in.size()));
  return out;
}

TEST(C2CConverter021606Test, UnigramsAndGreedyBigramsOnInjectedTables) {
  TestDictionaries dicts;
  const C2CConverter021606 c(dicts.toc());
  struct Case {
    const char* in;
    C2CDirection direction;
    const char* out;
  } cases[] = {
      {"万与", kSimplifiedToTraditional, "萬與"},
      {"丑", kSimplifiedToTraditional, "醜"},
      {"一丑", kSimplifiedToTraditional, "一丑"},  // identity bigram keeps the character
      {"一冲丑", kSimplifiedToTraditional, "一沖醜"},
      {"万一丑", kSimplifiedToTraditional, "萬一丑"},
      {"万丑丑", kSimplifiedToTraditional, "萬丑醜"},  // the pair is consumed whole
      {"构象", kSimplifiedToTraditional, "構象"},   // a duplicate key answers all the same
      {"丟並", kTraditionalToSimplified, "丢并"},
      {"上甚並", kTraditionalToSimplified, "上什并"},
      {"万", kTraditionalToSimplified, "万"},       // the other direction's tables
      {"a丑b", kSimplifiedToTraditional, "a醜b"},  // other characters are copied
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(Convert(c, k.in, k.direction), k.out);
  }
  // Any direction but 1 is traditional to simplified.
  EXPECT_EQ(Convert(c, "丟", static_cast<C2CDirection>(7)), "丢");
  char out[2];
  int out_len = 2;
  EXPECT_FALSE(c.Convert("万", 3, out, &out_len, kSimplifiedToTraditional));
}

TEST(C2CConverter021606Test, CompiledInDictionariesHoldTheTellingRows) {
  const C2CConverter021606 c;
  EXPECT_EQ(Convert(c, "万与丑", kSimplifiedToTraditional), "萬與醜");
  EXPECT_EQ(Convert(c, "一丑一冲", kSimplifiedToTraditional), "一丑一沖");
  EXPECT_EQ(Convert(c, "丟並上甚", kTraditionalToSimplified), "丢并上什");
  EXPECT_EQ(c2c_dictionary_size(), 4u);
}

using SortedArrayBTDeathTest = ::testing::Test;

TEST(SortedArrayBTDeathTest, MalformedHeadersStopTheProgram) {
  const std::string dict = WriteSortedArray({{"万", "萬"}, {"与", "與"}, {"丑", "醜"}});
  EXPECT_DEATH(SortedArrayBT::CreateSortedArray(dict.data(), 28),
               "FATAL ERROR: assertion error in .*sorted_array_bt.cc line [0-9]+: "
               "data_size > \\(sizeof\\(uint32_t\\) \\* 7\\)");
  std::string bad = dict;
  bad[8] = 32;  // ka_bits_ 32
  EXPECT_DEATH(SortedArrayBT::CreateSortedArray(bad.data(), bad.size()),
               "assertion error in .* line [0-9]+: ka_bits_ < 32");
}

TEST(SortedArrayBTDeathTest, AnUnknownDictionaryNameStopsTheProgram) {
  TestDictionaries dicts;
  dicts.Add("Z_C2C.dic.other", dicts.data(0));
  EXPECT_DEATH(C2CConverter021606 c(dicts.toc()), "assertion error in .* line [0-9]+: false");
}

}  // namespace
}  // namespace c2c_021606_production
