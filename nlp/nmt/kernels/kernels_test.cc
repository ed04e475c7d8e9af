/*
 * Checks the quantisation helpers, the integer product, the two recurrent cells, the attention and
 * the row gathering on small hand-made inputs. Expected values are either written out by hand or
 * recomputed in plain loops from the defining formula. The quantised cell is instead compared with
 * the float cell, which gets the same weights decoded to floats. Tests that expect a failed check
 * run the call in a death test and match the check's message.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/nmt/kernels/attention.h"
#include "nlp/nmt/kernels/eight_bit.h"
#include "nlp/nmt/kernels/lstm.h"

namespace nlp::nmt {
namespace {

TEST(EightBitTest, QuantParams) {
  struct Case {
    float min, max;
    bool narrow;
    float scale;
    int zero;
  };
  // Besides ordinary ranges, the cases cover both sides of the widening to 0. In the narrow case
  // 254 steps span the range, so -1 takes code 1 and 0 lands 127 steps higher, on 128.
  const Case cases[] = {
      {0.5f, 2.0f, false, 2.0f / 255, 0},  // widened to 0 .. 2
      {-1.0f, 1.0f, true, 2.0f / 254, 128},
      {-3.0f, -1.0f, false, 3.0f / 255, 255},  // widened to -3 .. 0
      {-1.0f, 3.0f, false, 4.0f / 255, 64},    // 255 / 4 = 63.75 rounds to 64
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.min << " " << c.max << " " << c.narrow);
    uint8_t zero = 0;
    float scale = 0;
    GetEightBitQuantParams(c.min, c.max, c.narrow, &zero, &scale);
    EXPECT_FLOAT_EQ(scale, c.scale);
    EXPECT_EQ(zero, c.zero);
  }
}

TEST(EightBitDeathTest, EmptyRange) {
  uint8_t zero = 0;
  float scale = 0;
  // Widening to include 0 moves the lower bound from 1 down to 0 and the upper bound from -2 up to
  // 0. The range is then empty, which would give a scale of 0.
  EXPECT_DEATH(GetEightBitQuantParams(1.0f, -2.0f, false, &zero, &scale), "real_min != real_max");
}

TEST(EightBitTest, QuantizeClampsToTheCodeRange) {
  // With scale 0.25 and zero point 128, -31.75 is -127 steps and so code 1, the lowest narrow
  // code. The values of 1e30 are far outside the range of int, so they must be clamped before any
  // conversion to an integer.
  const float values[] = {-1e30f, -31.75f, 0.0f, 15.875f, 1e30f};
  uint8_t full[5], narrow[5];
  QuantizeFloatsToUint8(values, 5, 128, 0.25f, false, full);
  QuantizeFloatsToUint8(values, 5, 128, 0.25f, true, narrow);
  EXPECT_THAT(full, ::testing::ElementsAre(0, 1, 128, 192, 255));  // 63.5 rounds away to 64
  EXPECT_THAT(narrow, ::testing::ElementsAre(1, 1, 128, 192, 255));
  const int ints[] = {-2, 3};
  float out[2];
  DequantizeIntsToFloat(ints, 2, 0.5f, out);
  EXPECT_THAT(out, ::testing::ElementsAre(-1.0f, 1.5f));
}

TEST(EightBitTest, ProductMatchesTheDirectSum) {
  // Three different sizes make a swapped dimension or stride show up as a wrong sum.
  const int m = 5, n = 3, k = 7;
  std::vector<uint8_t> lhs(m * k), rhs(k * n);
  // Codes stay within 1 to 255, so the promise made by lhs_nonzero = true holds. The rhs has no
  // such limit and uses the whole byte range.
  for (int i = 0; i < m * k; ++i) lhs[i] = static_cast<uint8_t>(1 + (i * 37) % 255);
  for (int i = 0; i < k * n; ++i) rhs[i] = static_cast<uint8_t>((i * 91 + 5) % 256);
  const std::vector<int> bias = {3, -100, 7, 0, 1 << 20};
  OwnedGemmContext context;
  for (const bool with_bias : {false, true}) {
    for (const bool nonzero : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "bias " << with_bias << " nonzero " << nonzero);
      // Starting from -1 shows that the product overwrites the result rather than adding to it.
      std::vector<int> result(m * n, -1);
      EightBitIntGemmInt32(m, n, k, lhs.data(), -128, rhs.data(), -17,
                           with_bias ? bias.data() : nullptr, nonzero, context.get(),
                           result.data());
      for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
          // The bias belongs to the lhs row i and is the same for the three columns j.
          int expected = with_bias ? bias[i] : 0;
          for (int l = 0; l < k; ++l) expected += (lhs[i * k + l] - 128) * (rhs[j * k + l] - 17);
          EXPECT_EQ(result[i + j * m], expected) << i << "," << j;
        }
      }
    }
  }
}

// Runs both cells on one input of width 3, so the weights have 3 + 3 = 6 rows and 4 * 3 = 12 gate
// columns.
TEST(LstmTest, EightBitCellFollowsTheFloatCellAndKeepsPaddedRows) {
  const int d = 3, w_rows = 2 * d, w_cols = 4 * d;
  std::vector<uint8_t> codes(w_rows * w_cols);
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(1 + (i * 53) % 255);
  uint8_t wz = 0;
  float ws = 0;
  GetEightBitQuantParams(-0.7f, 0.8f, true, &wz, &ws);
  const QuantLSTM quant(codes.data(), w_rows, w_cols, wz, ws, true);
  // The float cell's weights: input-major, gate columns.
  MatrixXf w(w_rows, w_cols);
  for (int u = 0; u < w_cols; ++u) {
    // The codes are stored transposed, one run of w_rows codes per gate column u. Decoding them
    // exactly leaves the rounding of x as the main difference between the two cells.
    for (int l = 0; l < w_rows; ++l) w(l, u) = ws * (codes[u * w_rows + l] - wz);
  }
  const LSTM real(w);
  MatrixXf input(2, d), prev_m(2, d), prev_c(2, d);
  // The inputs and previous m states lie inside the clamp range -1 to 1, so quantising x does not
  // saturate them.
  input << 0.3f, -0.2f, 0.9f, -0.5f, 0.1f, 0.0f;
  prev_m << 0.1f, 0.2f, -0.3f, 0.4f, -0.4f, 0.2f;
  prev_c << -0.6f, 0.5f, 0.05f, 0.3f, 0.3f, -0.9f;
  VectorXf paddings(2);
  paddings << 0.0f, 1.0f;
  std::vector<uint8_t> bytes(2 * w_rows);
  std::vector<int> ints(2 * w_cols);
  // Sized for the float cell, which keeps x and the gates side by side: 2 * (6 + 12) = 36 floats.
  // The quantised cell needs only 2 * 12 = 24 of them.
  std::vector<float> floats(2 * (w_rows + w_cols));
  OwnedGemmContext context;
  MatrixXf qm, qc, fm, fc;
  quant.Run(&input, nullptr, prev_m, prev_c, nullptr, &paddings, -1.0f, 1.0f, &qm, &qc,
            bytes.data(), ints.data(), floats.data(), context.get());
  real.Run(&input, nullptr, prev_m, prev_c, nullptr, &paddings, -1.0f, 1.0f, &fm, &fc,
           floats.data());
  for (int u = 0; u < d; ++u) {
    // A step of x is 2 / 255, so rounding is off by at most about 0.004. Over six products with
    // weights of at most 0.8 in size, a gate sum moves by less than 0.02.
    EXPECT_NEAR(qm(0, u), fm(0, u), 0.02f) << u;
    EXPECT_NEAR(qc(0, u), fc(0, u), 0.02f) << u;
    // Row 1 is padded and copied, not computed, so exact equality is required.
    EXPECT_EQ(qm(1, u), prev_m(1, u));
    EXPECT_EQ(qc(1, u), prev_c(1, u));
    EXPECT_EQ(fm(1, u), prev_m(1, u));
  }
  // The additive input goes straight into the integer gate sums.
  MatrixXi additive = MatrixXi::Zero(2, w_cols);
  MatrixXf am, ac;
  quant.Run(&input, nullptr, prev_m, prev_c, &additive, nullptr, -1.0f, 1.0f, &am, &ac,
            bytes.data(), ints.data(), floats.data(), context.get());
  // Only row 0 is compared: this second run has no paddings, so row 1 is now computed instead of
  // copied.
  EXPECT_EQ(am.row(0), qm.row(0));
  // With no input the expected width is just the state's 3, while the weights have 6, so the step
  // stops at the width check.
  EXPECT_DEATH(quant.Run(nullptr, nullptr, prev_m, prev_c, nullptr, nullptr, -1.0f, 1.0f, &am,
                         &ac, bytes.data(), ints.data(), floats.data(), context.get()),
               "quant_w_trans_.cols\\(\\) == input_dim \\+ state_dim_");
}

TEST(AttentionTest, PaddedPositionsGetNoWeight) {
  const int h = 2, batch = 2, len = 3;
  MatrixXf u(h, h), w(h, h);
  u << 0.5f, -0.2f, 0.1f, 0.9f;
  w << -0.3f, 0.4f, 0.7f, 0.2f;
  VectorXf v(h);
  v << 1.0f, -0.5f;
  const AdditiveAtten atten(u, w, v);
  MatrixXf outputs(len * batch, h);  // sentence-major
  outputs << 0.1f, 0.2f, 0.3f, -0.4f, 0.5f, 0.6f,  // sentence 0
      -0.7f, 0.8f, 0.9f, 0.0f, 0.0f, 0.0f;         // sentence 1 (two positions)
  MatrixXf keys(len * batch, h);                   // position-major
  for (int s = 0; s < len; ++s) {
    // The same vectors are needed in two orders. Sentence 1, position 0 is row 3 of outputs but
    // row 1 of keys.
    for (int b = 0; b < batch; ++b) keys.row(s * batch + b) = outputs.row(b * len + s);
  }
  MatrixXf transformed;
  atten.TransformKeys(keys, &transformed);
  MatrixXf paddings = MatrixXf::Zero(len, batch);
  // Paddings are indexed by position, then sentence: this masks the last position of sentence 1.
  paddings(2, 1) = 1.0f;
  MatrixXf queries(batch, h);
  queries << 0.2f, -0.1f, 0.4f, 0.3f;
  MatrixXf context, probs;
  std::vector<float> scratch(batch * h + h);
  atten.Attend(transformed, outputs, queries, paddings, &context, &probs, scratch.data());
  // Exactly 0 is required, not merely a small weight.
  EXPECT_EQ(probs(1, 2), 0.0f);
  for (int q = 0; q < batch; ++q) {
    float sum = 0;
    std::vector<float> scores;
    for (int s = 0; s < len; ++s) sum += probs(q, s);
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    // Against the direct formula.
    const int real_len = q == 1 ? 2 : 3;
    float top = -1e9f;
    for (int s = 0; s < real_len; ++s) {
      float score = 0;
      for (int j = 0; j < h; ++j) {
        float key = 0, tq = 0;
        for (int i = 0; i < h; ++i) {
          key += outputs(q * len + s, i) * u(i, j);
          tq += queries(q, i) * w(i, j);
        }
        score += v(j) * std::tanh(key + tq);
      }
      scores.push_back(score);
      top = std::max(top, score);
    }
    float z = 0;
    // Replaces each score by its exponential while summing, so scores[s] / z below is a
    // probability. Subtracting top first makes the largest exponential 1 without changing the
    // ratios.
    for (float& s : scores) z += (s = std::exp(s - top));
    for (int s = 0; s < real_len; ++s) {
      EXPECT_NEAR(probs(q, s), scores[s] / z, 1e-6f) << q << "," << s;
      float c = 0;
      for (int t = 0; t < real_len; ++t) c += scores[t] / z * outputs(q * len + t, 0);
      // The context does not depend on s, so one comparison per query is enough.
      if (s == 0) {
        EXPECT_NEAR(context(q, 0), c, 1e-6f);
      }
    }
  }
}

TEST(GatherTest, StopsAtTheFirstBadId) {
  MatrixXi src(3, 2);
  src << 1, 2, 3, 4, 5, 6;
  MatrixXi dest;
  const std::vector<int> good = {2, 0};
  ASSERT_TRUE(Gather(src, good, &dest));
  EXPECT_EQ(dest(0, 0), 5);
  EXPECT_EQ(dest(1, 1), 2);
  const std::vector<int> bad = {1, 3, 0};
  EXPECT_FALSE(Gather(src, bad, &dest));
  // Id 3 is past the last of the three rows, but row 1 had already been copied. After a false
  // return dest may therefore hold the rows before the bad id.
  EXPECT_EQ(dest(0, 0), 3);
  const std::vector<int> negative = {-1};
  EXPECT_FALSE(Gather(src, negative, &dest));
}

}  // namespace
}  // namespace nlp::nmt
