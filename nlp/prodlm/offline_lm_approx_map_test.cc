#include "nlp/prodlm/offline_lm_approx_map.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "base/testing/log_capture.h"
#include "nlp/approx_map/approx_array.h"
#include "tools/approx_map_writer/approx_map_writer.h"

namespace {

namespace aw = lexora::approx_writer;
using ::testing::Contains;
using ::testing::HasSubstr;

// 8-byte aligned storage for an image, as a mapped segment would be.
struct Block {
  explicit Block(const std::string& bytes) : words((bytes.size() + 7) / 8 + 1, 0) {
    std::memcpy(words.data(), bytes.data(), bytes.size());
    size = bytes.size();
  }
  void* data() { return words.data(); }
  std::vector<uint64_t> words;
  uint64_t size;
};

class OfflineLMApproxMapTest : public ::testing::Test {
 protected:
  OfflineLMApproxMapTest() { absl::SetFlag(&FLAGS_approx_map_mlock_varwidtharray, false); }
  absl::FlagSaver saver_;
};

// Scores in text order for a reverse model: every n-gram's suffixes are stored.
std::map<std::vector<uint32_t>, float> ReverseNGrams() {
  return {{{3}, 1.5f}, {{2, 3}, 2.5f}, {{7}, 4.0f}, {{1, 2, 3}, 3.0f}, {{5}, 0.5f},
          {{5, 7}, 6.0f}};
}

float Quantized(float score, float max, int nbits) {
  const float width = max / static_cast<float>((uint64_t{1} << nbits) - 1);
  return width * std::round(score / width);
}

TEST_F(OfflineLMApproxMapTest, ReverseModelWithBothPaddings) {
  for (int padding : {1, 8}) {
    SCOPED_TRACE(padding);
    aw::LanguageModelOptions options;
    options.padding_factor = padding;
    options.metadata.nbits = {8, 10, 12};
    options.metadata.maxvalue = {10.0f, 20.0f, 30.0f};
    options.map.direction = 1;
    std::optional<std::string> image = aw::WriteLanguageModel(ReverseNGrams(), options);
    ASSERT_TRUE(image.has_value());
    Block block(*image);
    bool ok = false;
    uint64_t loaded = 0;
    OfflineLMApproxMap lm(block.data(), block.size, padding, &ok, &loaded);
    ASSERT_TRUE(ok);
    EXPECT_EQ(loaded, image->size());
    EXPECT_EQ(lm.GetVocabFingerprintingName(), "Thumbprint");
    EXPECT_EQ(lm.metadata().maxorder(), 3);
    for (const auto& [key, score] : ReverseNGrams()) {
      float got = -1;
      const int o = static_cast<int>(key.size());
      ASSERT_TRUE(lm.Lookup(key.data(), o, &got));
      EXPECT_FLOAT_EQ(got, Quantized(score, options.metadata.maxvalue[o - 1],
                                     options.metadata.nbits[o - 1]));
    }
    // (1 2 3) stored: full match. (9 2 3): the bigram (2 3) is the longest stored suffix.
    const uint32_t abc[] = {9, 2, 3};
    int nfound = -1;
    float score = 0;
    ASSERT_TRUE(lm.LookupWithBackoff(abc, 3, &nfound, &score));
    EXPECT_EQ(nfound, 2);
    EXPECT_FLOAT_EQ(score, Quantized(2.5f, 20.0f, 10));
    const uint32_t abd[] = {1, 2, 4};  // (4) not stored
    nfound = -1;
    EXPECT_FALSE(lm.LookupWithBackoff(abd, 3, &nfound, &score));
    EXPECT_EQ(nfound, 0);
    // Orders above the model's are refused at once, nfound untouched.
    const uint32_t five[] = {1, 1, 1, 2, 3};
    nfound = -1;
    EXPECT_FALSE(lm.LookupWithBackoff(five, 5, &nfound, &score));
    EXPECT_EQ(nfound, -1);
    EXPECT_FALSE(lm.Lookup(five, 4, &score));
    EXPECT_FALSE(lm.Lookup(five, -1, &score));
    // The quantizers' levels run from 0 to each order's maximum.
    EXPECT_EQ(lm.LeastScore(), 0.0f);
  }
}

// An absent n-gram reads some cell of the map; only a code past the order's bins marks it
// absent, so the score's bits decide how many absent n-grams read as stored. With the
// writer's default a few in a thousand may; scores as wide as the map's cells let one in
// fifteen through here.
TEST_F(OfflineLMApproxMapTest, AbsentNGramsSeldomReadAsStored) {
  constexpr uint32_t kWords = 200;
  std::map<std::vector<uint32_t>, float> ngrams;
  for (uint32_t w = 1; w <= kWords; ++w) ngrams[{w}] = 1.0f;
  // Bigrams (a b) with a + b even are stored, with scores of many distinct values; those
  // with a + b odd are not.
  for (uint32_t a = 1; a <= kWords; ++a) {
    for (uint32_t b = 1; b <= kWords; ++b) {
      if ((a + b) % 2 == 0) {
        ngrams[{a, b}] = static_cast<float>((a * 7919 + b * 104729) % 20000) / 1000;
      }
    }
  }
  aw::LanguageModelOptions options;
  options.metadata.maxorder = 2;
  options.metadata.maxvalue = {20.0f, 20.0f};
  options.map.direction = 1;
  std::optional<std::string> image = aw::WriteLanguageModel(ngrams, options);
  ASSERT_TRUE(image.has_value());
  Block block(*image);
  bool ok = false;
  uint64_t loaded = 0;
  OfflineLMApproxMap lm(block.data(), block.size, 8, &ok, &loaded);
  ASSERT_TRUE(ok);
  int stored = 0, absent = 0, false_hits = 0;
  for (uint32_t a = 1; a <= kWords; ++a) {
    for (uint32_t b = 1; b <= kWords; ++b) {
      const uint32_t key[] = {a, b};
      float score = -1;
      const bool found = lm.Lookup(key, 2, &score);
      if ((a + b) % 2 == 0) {
        ++stored;
        EXPECT_TRUE(found) << a << " " << b;
      } else {
        ++absent;
        false_hits += found;
      }
    }
  }
  ASSERT_EQ(stored, 20000);
  ASSERT_EQ(absent, 20000);
  // About one in 256 at 8 bits; at 16 bits, 1,494.
  EXPECT_LT(false_hits, 2 * absent / 256);
}

TEST_F(OfflineLMApproxMapTest, HeaderPadding) {
  // m = 30 under P = 8: 30 + 28 = 58, so six padding bytes follow the order.
  aw::LMMetadataFields fields;
  fields.maxorder = 1;
  fields.nbits = {16};
  fields.maxvalue = {100};
  fields.fingerprinting_function = "";
  std::string meta = aw::LMMetadataBytes(fields);
  ASSERT_LT(meta.size(), 30u);
  // A fingerprint name that makes the message 30 bytes.
  fields.fingerprinting_function = std::string(30 - meta.size(), 'x');
  meta = aw::LMMetadataBytes(fields);
  ASSERT_EQ(meta.size(), 30u);
  aw::LanguageModelOptions options;
  options.metadata = fields;
  std::optional<std::string> image = aw::WriteLanguageModel({{{1}, 1.0f}}, options);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->substr(0, 8), "SANDOM00");
  EXPECT_EQ(image->substr(8, 8), std::string("\0\0\0\0\1\0\0\0", 8));
  EXPECT_EQ(image->substr(16, 8), aw::U64(30));
  EXPECT_EQ(image->substr(24, 30), meta);
  EXPECT_EQ(image->substr(24 + 30, 4), aw::U32(1));
  EXPECT_EQ(image->substr(58, 6), std::string(6, '\0'));
  EXPECT_EQ(image->substr(64, 8), "APPROX00");
  Block block(*image);
  bool ok = false;
  uint64_t loaded = 0;
  OfflineLMApproxMap lm(block.data(), block.size, 8, &ok, &loaded);
  EXPECT_TRUE(ok);
  EXPECT_EQ(loaded, image->size());
  EXPECT_EQ(lm.GetVocabFingerprintingName(), *fields.fingerprinting_function);
  // Under P = 1 the order is followed at once by the container.
  options.padding_factor = 1;
  image = aw::WriteLanguageModel({{{1}, 1.0f}}, options);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->substr(58, 8), "APPROX00");
}

// Rewrites the metadata in place (same size) and the order stored after it.
void RewriteMetadata(const aw::LMMetadataFields& good, const aw::LMMetadataFields& bad,
                     uint32_t order, std::string* image) {
  const std::string good_meta = aw::LMMetadataBytes(good);
  const std::string bad_meta = aw::LMMetadataBytes(bad);
  ASSERT_EQ(good_meta.size(), bad_meta.size());
  image->replace(24, bad_meta.size(), bad_meta);
  image->replace(24 + bad_meta.size(), 4, reinterpret_cast<const char*>(&order), 4);
}

TEST_F(OfflineLMApproxMapTest, RefusedImages) {
  struct Case {
    std::string name;
    std::function<void(aw::LanguageModelOptions*)> change;
    // Applied to the written image: the writer quantizes with the metadata it is given.
    std::function<void(const aw::LMMetadataFields&, std::string*)> patch;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"subtype", [](auto* o) { o->subtype = 0x100000001ULL; }, nullptr,
       "Check failed: subtype_code == kDefaultSubTypeCode subtype code error: 4294967297"},
      {"value type Prob", [](auto* o) { o->metadata.valuetype = 2; }, nullptr,
       "Check failed: metadata_.valuetype() == ProdLMMetaData::Quantized"},
      {"tagged", [](auto* o) { o->metadata.tagged_model_id = {4}; }, nullptr,
       "Check failed: metadata_.tagged_model_id_size() == 0 Offline lm should not be tagged "
       "model."},
      {"stored order not the metadata's", nullptr,
       [&](const aw::LMMetadataFields& m, std::string* image) { RewriteMetadata(m, m, 2, image); },
       "Check failed: max_order_ == metadata_.maxorder()"},
      {"bits of another order",
       nullptr,
       [&](const aw::LMMetadataFields& m, std::string* image) {
         aw::LMMetadataFields bad = m;
         bad.maxorder = 2;
         RewriteMetadata(m, bad, 2, image);
       },
       "Check failed: metadata_.nbits_size() == max_order_"},
      {"zero bits", nullptr,
       [&](const aw::LMMetadataFields& m, std::string* image) {
         aw::LMMetadataFields bad = m;
         bad.nbits = {16, 0, 16};
         RewriteMetadata(m, bad, 3, image);
       },
       "Check failed: nbits > 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    aw::LanguageModelOptions options;
    options.metadata.nbits = {16, 16, 16};
    options.metadata.maxvalue = {100, 100, 100};
    if (c.change) c.change(&options);
    std::optional<std::string> image = aw::WriteLanguageModel({{{1}, 1.0f}}, options);
    ASSERT_TRUE(image.has_value());
    if (c.patch) c.patch(options.metadata, &*image);
    Block block(*image);
    lexora::testing::ScopedLogCapture log;
    bool ok = true;
    uint64_t loaded = 0;
    OfflineLMApproxMap lm(block.data(), block.size, 8, &ok, &loaded);
    EXPECT_FALSE(ok);
    EXPECT_THAT(log.messages(), ::testing::Contains(c.line));
    float score;
    EXPECT_FALSE(lm.Lookup(std::vector<uint32_t>{1}.data(), 1, &score));
  }
  // Truncated anywhere: never usable, never a crash.
  aw::LanguageModelOptions options;
  std::optional<std::string> image = aw::WriteLanguageModel(ReverseNGrams(), options);
  ASSERT_TRUE(image.has_value());
  for (size_t cut = 0; cut < image->size(); cut += 7) {
    Block block(image->substr(0, cut));
    bool ok = true;
    uint64_t loaded = 0;
    OfflineLMApproxMap lm(block.data(), block.size, 8, &ok, &loaded);
    EXPECT_FALSE(ok) << cut;
  }
}

// A stored code the model cannot decode: past its order's bins (damaged, or written with
// other bins than the metadata declares), or past its value table (a table claiming more
// codes than it holds, so that absent n-grams read as codes of none). A look-up that reaches
// one backs off to the longest shorter n-gram whose code decodes, or finds nothing.
TEST_F(OfflineLMApproxMapTest, UndecodableCodesBackOff) {
  aw::LanguageModelOptions options;
  options.metadata.nbits = {8, 8, 8};
  options.metadata.maxvalue = {10.0f, 20.0f, 30.0f};
  options.map.direction = 1;
  struct Case {
    std::string name;
    std::vector<int32_t> declared_nbits;
    bool widen_bigram_table;  // its two codes claimed as 2^16
    std::vector<uint32_t> ids;
    int walked;  // the length the map's walk ends at, before any score is decoded
    int nfound;  // 0: not found
    float score;
  };
  const std::vector<Case> cases = {
      {"bigrams past 2 bits", {8, 2, 8}, false, {9, 2, 3}, 2, 1, Quantized(1.5f, 10, 8)},
      {"bigrams past 2 bits", {8, 2, 8}, false, {5, 7}, 2, 1, Quantized(4.0f, 10, 8)},
      {"bigrams past 2 bits, the trigram decodes", {8, 2, 8}, false, {1, 2, 3}, 3, 3,
       Quantized(3.0f, 30, 8)},
      {"unigrams past 1 bit", {1, 8, 8}, false, {7}, 1, 0, 0},
      {"unigrams past 1 bit", {1, 8, 8}, false, {9, 3}, 1, 0, 0},
      {"unigrams past 1 bit, the bigram decodes", {1, 8, 8}, false, {9, 2, 3}, 2, 2,
       Quantized(2.5f, 20, 8)},
      {"absent bigram past the value table", {8, 8, 8}, true, {9, 3}, 2, 1,
       Quantized(1.5f, 10, 8)},
      {"stored bigram, widened table", {8, 8, 8}, true, {2, 3}, 2, 2, Quantized(2.5f, 20, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + ::testing::PrintToString(c.ids));
    std::optional<std::string> image = aw::WriteLanguageModel(ReverseNGrams(), options);
    ASSERT_TRUE(image.has_value());
    aw::LMMetadataFields declared = options.metadata;
    declared.nbits = c.declared_nbits;
    RewriteMetadata(options.metadata, declared, 3, &*image);
    if (c.widen_bigram_table) {
      // The bigram table's header: two keys, largest code 1.
      const std::string header = aw::U64(2) + aw::U64(1);
      const size_t at = image->find(header);
      ASSERT_NE(at, std::string::npos);
      ASSERT_EQ(at, image->rfind(header));
      image->replace(at + 8, 8, aw::U64(0xffff));
    }
    Block block(*image);
    bool ok = false;
    uint64_t loaded = 0;
    OfflineLMApproxMap lm(block.data(), block.size, 8, &ok, &loaded);
    ASSERT_TRUE(ok);
    const int n = static_cast<int>(c.ids.size());
    int walked = -1;
    uint64_t code = 0;
    lm.LookupWithBackoff(c.ids.data(), n, &walked, &code);
    EXPECT_EQ(walked, c.walked);
    int nfound = -1;
    float score = -1;
    EXPECT_EQ(lm.LookupWithBackoff(c.ids.data(), n, &nfound, &score), c.nfound > 0);
    EXPECT_EQ(nfound, c.nfound);
    if (c.nfound > 0) {
      EXPECT_FLOAT_EQ(score, c.score);
    }
  }
}

TEST_F(OfflineLMApproxMapTest, VocabularyName) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> raw;
    std::string expected;
    bool logs;
  };
  for (const Case& c : {Case{std::nullopt, std::nullopt, "", false},
                        Case{"Other", std::nullopt, "Other", false},
                        Case{std::nullopt, std::string("\xff\xff", 2), "", true}}) {
    aw::LanguageModelOptions options;
    options.metadata.fingerprinting_function = c.name;
    options.metadata.fingerprint_vocabinfo_raw = c.raw;
    std::optional<std::string> image = aw::WriteLanguageModel({{{1}, 1.0f}}, options);
    ASSERT_TRUE(image.has_value());
    Block block(*image);
    bool ok = false;
    uint64_t loaded = 0;
    OfflineLMApproxMap lm(block.data(), block.size, 8, &ok, &loaded);
    ASSERT_TRUE(ok);
    lexora::testing::ScopedLogCapture log;
    EXPECT_EQ(lm.GetVocabFingerprintingName(), c.expected);
    bool logged = false;
    for (const std::string& m : log.messages()) {
      logged |= m.find("Failed to parse spec string: ") != std::string::npos;
    }
    EXPECT_EQ(logged, c.logs);
  }
}

}  // namespace
