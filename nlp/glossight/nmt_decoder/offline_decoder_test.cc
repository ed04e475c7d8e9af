/*
 * Compares the older decoder with the plain-loop reference and checks its batching, padding,
 * threading and refusal of bad input. Most tests build a Fixture, which serializes a tiny model
 * and points a spec at its own strings, then call Create and decode. Tests that alter a blob do so
 * before Create and point the spec at it again. The refusal tests match the text of the check that
 * failed, so a model rejected for another reason does not pass.
 */
#include <memory>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "base/thread_pool.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/glossight/nmt_decoder/legacy_nmt_test_util.h"
#include "nlp/glossight/nmt_decoder/offline_batch_decoder_eigen.h"
#include "nlp/glossight/nmt_decoder/offline_graph_decoder_eigen.h"
#include "nlp/glossight/nmt_decoder/offline_greedy_decoder_eigen.h"

namespace ostrel_nmt {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TinyModel;
using translating::offline::DecodeOut;

// Tokens must match the reference exactly; alignment probabilities may differ by this much.
constexpr float kTolerance = 1e-4f;

// The blobs of one decoder, kept alive with it.
struct Fixture {
  // The spec points into the strings of this object, so a copied or moved Fixture would still
  // refer to the old one. After changing a string, set its pointer and size again.
  explicit Fixture(const TinyModel& model, nlp::NMTDecoderOptions options = testing::TinyOptions())
      : graph(testing::WriteGraphData(model.blocks)),
        src_vocab(testing::SourceVocabText()),
        trg_vocab(testing::TargetVocabText()),
        spec(options) {
    spec.graph_data = reinterpret_cast<const uint8_t*>(graph.data());
    spec.graph_data_size = graph.size();
    spec.src_vocab_data = reinterpret_cast<const uint8_t*>(src_vocab.data());
    spec.src_vocab_size = src_vocab.size();
    spec.trg_vocab_data = reinterpret_cast<const uint8_t*>(trg_vocab.data());
    spec.trg_vocab_size = trg_vocab.size();
  }
  std::string graph;
  std::string src_vocab;
  std::string trg_vocab;
  OfflineBatchDecoderSpec spec;
};

void ExpectMatchesReference(const DecodeOut& out, const testing::ReferenceResult& expected) {
  EXPECT_EQ(out.tokens, expected.words);
  // The sizes are asserted first because the loops index both matrices. The outer size is the
  // number of input words plus the end marker, the inner one the number of output words.
  ASSERT_EQ(out.alignment_prob.size(), expected.alignment.size());
  for (size_t k = 0; k < expected.alignment.size(); ++k) {
    ASSERT_EQ(out.alignment_prob[k].size(), expected.words.size()) << k;
    for (size_t t = 0; t < expected.words.size(); ++t) {
      EXPECT_NEAR(out.alignment_prob[k][t], expected.alignment[k][t], kTolerance) << k << "," << t;
    }
  }
}

std::vector<std::unique_ptr<DecodeOut>> Decode(const OfflineBatchDecoderEigen& decoder,
                                               const std::vector<std::string>& inputs,
                                               lexora::ThreadPool* pool = nullptr) {
  std::vector<std::unique_ptr<DecodeOut>> outputs;
  decoder.Decode(inputs, pool, &outputs);
  return outputs;
}

TEST(OfflineDecoderTest, MatchesTheReferenceNetwork) {
  for (const uint32_t seed : {1u, 7u, 42u}) {
    for (const bool low_eos : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " low_eos " << low_eos);
      const TinyModel model = testing::MakeTinyModel(seed, low_eos);
      Fixture f(model);
      LX_ASSERT_OK_AND_ASSIGN(auto decoder, OfflineBatchDecoderEigen::Create(f.spec));
      // One input: no batching. Then same-length sentences in one batch (the step limit
      // follows the longest sentence, so equal lengths keep the reference's limit).
      const std::vector<std::string> one = {"das Haus"};
      auto outputs = Decode(*decoder, one);
      ASSERT_EQ(outputs.size(), 1u);
      ExpectMatchesReference(*outputs[0], testing::ReferenceTranslate(model, "das Haus", 2.0f));
      if (low_eos) {
        EXPECT_EQ(outputs[0]->tokens.size(), 9u);  // three model words: S = 10
      }
      // Each sentence has three words with the end marker, so all fall into bucket 0 and
      // batch_size 2 makes two batches of them. "Zelt" is in neither vocabulary and reads as
      // unknown.
      const std::vector<std::string> batch = {"das Haus", "Haus das", "Haus Zelt", "das das"};
      outputs = Decode(*decoder, batch);
      ASSERT_EQ(outputs.size(), batch.size());
      for (size_t i = 0; i < batch.size(); ++i) {
        SCOPED_TRACE(batch[i]);
        ExpectMatchesReference(*outputs[i], testing::ReferenceTranslate(model, batch[i], 2.0f));
      }
    }
  }
}

TEST(OfflineDecoderTest, WordsBeyondTheNetworkReadAsUnknown) {
  const TinyModel model = testing::MakeTinyModel(7, true);
  Fixture f(model);
  // Appending may move the text, so pointer and size are set anew below. The reference does not
  // list "Zelt" and gives it id 2, which is what the decoder must do with an id the network has no
  // row for.
  f.src_vocab += "Zelt\n";  // id 5: the network covers ids 0 to 4
  f.spec.src_vocab_data = reinterpret_cast<const uint8_t*>(f.src_vocab.data());
  f.spec.src_vocab_size = f.src_vocab.size();
  LX_ASSERT_OK_AND_ASSIGN(auto decoder, OfflineBatchDecoderEigen::Create(f.spec));
  const auto outputs = Decode(*decoder, {"Zelt das"});
  ExpectMatchesReference(*outputs[0], testing::ReferenceTranslate(model, "Zelt das", 2.0f));
}

TEST(OfflineDecoderTest, ShortSentencesInABatchKeepTheirEncoding) {
  // The network is driven directly here, because the padded encoder state is not visible through
  // Decode.
  const TinyModel model = testing::MakeTinyModel(3, /*low_eos=*/false);
  Fixture f(model);
  auto network = OfflineGraphDecoderEigen::Create(f.spec);
  ASSERT_TRUE(network.ok());
  auto alone = (*network)->NewState(2, 1);
  const std::vector<std::vector<int>> short_only = {{4, 1}};
  (*network)->Init(short_only, alone.get());
  // The state has room for two sentences of four positions. The second has two words and leaves
  // two positions of padding.
  auto together = (*network)->NewState(4, 2);
  const std::vector<std::vector<int>> both = {{3, 4, 3, 1}, {4, 1}};
  (*network)->Init(both, together.get());
  for (int p = 0; p < 2; ++p) {
    for (int k = 0; k < TinyModel::kH; ++k) {
      // Rows lie sentence after sentence, so sentence 1 starts at row 4. Padding must not leak
      // into the backward layer, which would otherwise reach these words after reading it.
      EXPECT_FLOAT_EQ(together->values(1 * 4 + p, k), alone->values(p, k));
    }
  }
  // Exactly zero, not merely small: attention must give padding no share, or the context would
  // depend on the other sentences in the batch.
  EXPECT_EQ(together->atten_probs(1, 2), 0.0f);
  EXPECT_EQ(together->atten_probs(1, 3), 0.0f);
}

TEST(OfflineDecoderTest, PoolAndCallingThreadAgree) {
  const TinyModel model = testing::MakeTinyModel(11, false);
  Fixture f(model);
  LX_ASSERT_OK_AND_ASSIGN(auto decoder, OfflineBatchDecoderEigen::Create(f.spec));
  // With the end marker the lengths are 2, 4, 3, 2, 9, 3 and 4. That makes two batches in bucket 0
  // and one each in buckets 1 and 2, so four batches share three threads.
  const std::vector<std::string> inputs = {
      "das", "Haus das Haus", "das Haus", "Haus", "das das das das das das das das", "Haus das",
      "das Haus Haus"};
  lexora::ThreadPool pool("legacy_test", 3);
  const auto serial = Decode(*decoder, inputs);
  const auto pooled = Decode(*decoder, inputs, &pool);
  ASSERT_EQ(serial.size(), inputs.size());
  ASSERT_EQ(pooled.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Every slot must have been filled by the time Decode returns.
    ASSERT_NE(pooled[i], nullptr);
    EXPECT_EQ(pooled[i]->tokens, serial[i]->tokens) << i;
    // Exact equality is possible because the batches are formed the same way with and without a
    // pool.
    EXPECT_EQ(pooled[i]->alignment_prob, serial[i]->alignment_prob) << i;
    EXPECT_EQ(serial[i]->alignment_prob.size(), OfflineGreedyDecoderEigen::ToWords(inputs[i]).size());
  }
  // An empty request returns early and must not wait on the pool.
  EXPECT_TRUE(Decode(*decoder, {}).empty());
  EXPECT_TRUE(Decode(*decoder, {}, &pool).empty());
}

TEST(OfflineDecoderTest, ToWords) {
  EXPECT_THAT(OfflineGreedyDecoderEigen::ToWords("a b c"), ElementsAre("c", "b", "a", "</s>"));
  // Extra blanks vanish, and an end marker already present is not doubled.
  EXPECT_THAT(OfflineGreedyDecoderEigen::ToWords("  a   b </s>"), ElementsAre("b", "a", "</s>"));
  // Even an empty sentence gives one word, so the encoder has at least one position to attend to.
  EXPECT_THAT(OfflineGreedyDecoderEigen::ToWords(""), ElementsAre("</s>"));
}

TEST(OfflineDecoderTest, Buckets) {
  const TinyModel model = testing::MakeTinyModel(1, false);
  Fixture f(model);
  LX_ASSERT_OK_AND_ASSIGN(auto decoder, OfflineBatchDecoderEigen::Create(f.spec));
  // The borders are 4, 4 * e^0.5 = 6.6, 4 * e = 10.9 and 4 * e^1.5 = 17.9, so the buckets begin at
  // lengths 4, 7, 11 and 18.
  const int expected[] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4};
  for (int n = 0; n <= 20; ++n) EXPECT_EQ(decoder->CalculateBatchIdx(n), expected[n]) << n;
  // The formula alone would give 21 here; the last bucket takes everything longer.
  EXPECT_EQ(decoder->CalculateBatchIdx(100000), 4);

  // Five sentences of bucket 1 (4 to 6 words with the end marker) in batches of 2.
  const std::vector<std::string> inputs = {"a b c", "a", "d e f g h", "b c d", "e f g", "h i j",
                                           "k l m n"};
  std::vector<std::vector<OfflineBatchDecoderEigen::Batch>> batches;
  int num_batches = 0;
  decoder->GenerateBatches(inputs, &batches, &num_batches);
  ASSERT_EQ(batches.size(), 5u);
  // Input 1 has two words and sits alone in bucket 0. The other six fill three batches of bucket
  // 1, four in all.
  EXPECT_EQ(num_batches, 4);
  ASSERT_EQ(batches[1].size(), 3u);
  // Position 1 is skipped because its sentence went to another bucket; within a bucket the request
  // order is kept.
  EXPECT_THAT(batches[1][0].positions, ElementsAre(0, 2));
  EXPECT_THAT(batches[1][1].positions, ElementsAre(3, 4));
  EXPECT_THAT(batches[1][2].positions, ElementsAre(5, 6));
  EXPECT_THAT(batches[0][0].positions, ElementsAre(1));
  // Batches hold the words as the network reads them, reversed and with the end marker.
  EXPECT_THAT(batches[1][0].inputs[0], ElementsAre("c", "b", "a", "</s>"));

  f.spec.batch_size = 0;  // no limit: one batch per bucket
  LX_ASSERT_OK_AND_ASSIGN(decoder, OfflineBatchDecoderEigen::Create(f.spec));
  decoder->GenerateBatches(inputs, &batches, &num_batches);
  EXPECT_EQ(num_batches, 2);
  // All six sentences of bucket 1 now share one batch, and bucket 0 has the second.
  EXPECT_EQ(batches[1][0].positions.size(), 6u);
}

TEST(OfflineDecoderTest, RefusesBadSettingsAndVocabularies) {
  const TinyModel model = testing::MakeTinyModel(1, false);
  struct Case {
    const char* text;
    // A plain function pointer suffices because the lambdas capture nothing.
    void (*change)(Fixture*);
  };
  // Each case breaks one setting or text and leaves the rest valid. Where the target pointer is
  // null its byte count stays above zero, and that mismatch is what gets refused.
  const Case cases[] = {
      {"spec_.num_buckets > 0", [](Fixture* f) { f->spec.num_buckets = 0; }},
      {"spec_.min_length > 1", [](Fixture* f) { f->spec.min_length = 1; }},
      {"spec_.log_length_factor > 0.0", [](Fixture* f) { f->spec.log_length_factor = 0; }},
      {"spec_.num_lstms == 2", [](Fixture* f) { f->spec.num_lstms = 3; }},
      {"spec_.num_nodes > 0", [](Fixture* f) { f->spec.num_nodes = 0; }},
      {"0.0 < max_length_factor_", [](Fixture* f) { f->spec.max_length_factor = 0; }},
      {"decoder_spec.src_vocab_data != nullptr", [](Fixture* f) { f->spec.src_vocab_data = nullptr; }},
      {"decoder_spec.trg_vocab_size == 0", [](Fixture* f) { f->spec.trg_vocab_data = nullptr; }},
      {"-1 != eos_id_", [](Fixture* f) {
         // Six words still cover the network's six target ids, so the missing end marker is the
         // fault that is found.
         f->trg_vocab = "<s>\n<unk>\nhouse\nthe\nh_<unk>_s\nx\n";
         f->spec.trg_vocab_data = reinterpret_cast<const uint8_t*>(f->trg_vocab.data());
         f->spec.trg_vocab_size = f->trg_vocab.size();
       }},
      {"strings::safe_strtof(item.second, &prior)", [](Fixture* f) {
         // The field after the tab must be a number, and "zwei" is not.
         f->src_vocab += "Zelt\tzwei\n";
         f->spec.src_vocab_data = reinterpret_cast<const uint8_t*>(f->src_vocab.data());
         f->spec.src_vocab_size = f->src_vocab.size();
       }},
      {"outside the network's source vocabulary", [](Fixture* f) {
         // The unknown word moves to id 5, while the network has rows for ids 0 to 4. Words it
         // does not know would then have no row to fall back on.
         f->src_vocab = "<s>\n</s>\ndas\nHaus\nZelt\n<unk>\n";
         f->spec.src_vocab_data = reinterpret_cast<const uint8_t*>(f->src_vocab.data());
         f->spec.src_vocab_size = f->src_vocab.size();
       }},
      {"has no word for", [](Fixture* f) {
         // Four words leave the network's target ids 4 and 5 without text.
         f->trg_vocab = "<s>\n</s>\n<unk>\nhouse\n";
         f->spec.trg_vocab_data = reinterpret_cast<const uint8_t*>(f->trg_vocab.data());
         f->spec.trg_vocab_size = f->trg_vocab.size();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture f(model);
    c.change(&f);
    const auto made = OfflineBatchDecoderEigen::Create(f.spec);
    ASSERT_FALSE(made.ok());
    EXPECT_THAT(std::string(made.status().message()), HasSubstr(c.text));
  }
  // One vocabulary for both sides is allowed when no target bytes are given.
  Fixture shared(model);
  // The source text then serves as the target vocabulary too. Its five words are one short of the
  // network's six, so this error shows that the missing target bytes themselves were accepted.
  shared.spec.trg_vocab_data = nullptr;
  shared.spec.trg_vocab_size = 0;
  EXPECT_THAT(OfflineBatchDecoderEigen::Create(shared.spec),
              StatusIs(absl::StatusCode::kInternal, HasSubstr("has no word for")));
}

TEST(OfflineDecoderTest, RefusesFaultyGraphData) {
  const TinyModel model = testing::MakeTinyModel(1, false);
  struct Case {
    const char* text;
    // A case changes either the model before it is serialized or the finished bytes, and leaves
    // the other pointer null.
    void (*change_model)(TinyModel*);
    void (*change_bytes)(std::string*);
  };
  // The byte cases touch the ends of the data: one byte too many, one padding byte too few, and
  // byte 11, the top byte of the first block's little-endian count. Adding or removing a code in
  // blocks 8 and 0 leaves the total size at 32 bytes per block, so the stored count has to be
  // checked against the expected one.
  const Case cases[] = {
      {"remain_size == softmax_b_block_size", nullptr,
       [](std::string* graph) { graph->push_back('\0'); }},
      {"ReadGraphDataBlock(current_address, remain_size, &softmax_b_min, &softmax_b_max, "
       "&softmax_b_size, &softmax_b_data, &softmax_b_block_size)",
       nullptr, [](std::string* graph) { graph->resize(graph->size() - 1); }},
      {"ReadGraphDataBlock(current_address, remain_size, &enc_emb_min", nullptr,
       [](std::string* graph) { (*graph)[11] = '\x80'; }},  // a negative n
      {"clamp_min_ == dec_emb_min", [](TinyModel* m) { m->blocks[9].min = -0.9f; }, nullptr},
      {"enc_lstm_1_trans_max == lstm_max", [](TinyModel* m) { m->blocks[5].max = 2; }, nullptr},
      {"atten_w_max == atten_max", [](TinyModel* m) { m->blocks[7].max = 2; }, nullptr},
      {"atten_v_size == spec_.num_nodes", [](TinyModel* m) { m->blocks[8].codes.push_back(1); },
       nullptr},
      {"enc_emb_size == spec_.src_vocab_size * spec_.num_nodes",
       [](TinyModel* m) { m->blocks[0].codes.pop_back(); }, nullptr},
      {"the range of softmax_w_trans is empty or not finite",
       [](TinyModel* m) { m->blocks[13].min = m->blocks[13].max = 0; }, nullptr},
      // The step underflows to zero and the zero point would be 0 / 0.
      {"the range of softmax_b is too narrow for 8-bit codes",
       [](TinyModel* m) { m->blocks[14].min = 0, m->blocks[14].max = 1e-43f; }, nullptr},
      // A bias beyond the products' scale, clamped to the integer range, would overflow the
      // sums it joins.
      {"softmax_b value 0 (-2147483648 in the scale of the products) fits the 32-bit sums",
       [](TinyModel* m) {
         // The width of 2e38 still fits a float, so the range passes the finite check and the bias
         // check is reached.
         m->blocks[14].min = -1e38f, m->blocks[14].max = 1e38f;
         // A fixed code makes value 0 the one reported, whatever the seed drew.
         m->blocks[14].codes[0] = 0;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts from a fresh copy, so the changes do not add up.
    TinyModel changed = model;
    if (c.change_model != nullptr) c.change_model(&changed);
    Fixture f(changed);
    if (c.change_bytes != nullptr) {
      c.change_bytes(&f.graph);
      // Growing the string may have moved it, and its length has changed.
      f.spec.graph_data = reinterpret_cast<const uint8_t*>(f.graph.data());
      f.spec.graph_data_size = f.graph.size();
    }
    EXPECT_THAT(OfflineBatchDecoderEigen::Create(f.spec),
                StatusIs(absl::StatusCode::kInternal, HasSubstr(c.text)));
  }
}

}  // namespace
}  // namespace ostrel_nmt
