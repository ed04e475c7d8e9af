/*
 * Advances a batch by one recurrent step, from 8-bit or from float weights. Both Run methods check
 * the shapes, join the inputs and the previous m state into one matrix x, and multiply it by the
 * weights to get the gate sums. A shared float routine then turns the sums into the new states, so
 * the two cells differ only in how the sums are made. The quantised path codes x to bytes,
 * multiplies in integers and scales back to floats. Intermediate values live in the caller's
 * scratch, which a step overwrites.
 */
#include "nlp/nmt/kernels/lstm.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"

namespace nlp::nmt {
namespace {

using RowMajorMap = Eigen::Map<MatrixXf>;

// Checks the step's shapes and returns the number of given inputs.
int CheckShapes(int state_dim_, const MatrixXf* input_1, const MatrixXf* input_2,
                const MatrixXf& prev_m_state, const MatrixXf& prev_c_state,
                const VectorXf* paddings) {
  // The previous m state sets the batch size that the other arguments are held to.
  const Eigen::Index batch_size = prev_m_state.rows();
  LX_CHECK(state_dim_ == prev_m_state.cols()) << "state_dim_ == prev_m_state.cols()";
  LX_CHECK(batch_size == prev_c_state.rows()) << "batch_size == prev_c_state.rows()";
  LX_CHECK(state_dim_ == prev_c_state.cols()) << "state_dim_ == prev_c_state.cols()";
  // A null input is skipped and not counted. The callers multiply the count by the state width to
  // get the input width that the weights must match.
  int inputs = 0;
  if (input_1 != nullptr) {
    LX_CHECK(batch_size == input_1->rows()) << "batch_size == input_1->rows()";
    LX_CHECK(state_dim_ == input_1->cols()) << "state_dim_ == input_1->cols()";
    ++inputs;
  }
  if (input_2 != nullptr) {
    LX_CHECK(batch_size == input_2->rows()) << "batch_size == input_2->rows()";
    LX_CHECK(state_dim_ == input_2->cols()) << "state_dim_ == input_2->cols()";
    ++inputs;
  }
  if (paddings != nullptr) {
    LX_CHECK(batch_size == paddings->rows()) << "batch_size == paddings->rows()";
  }
  return inputs;
}

// x = [input_1, input_2, prev_m] per row.
void Concatenate(const MatrixXf* input_1, const MatrixXf* input_2, const MatrixXf& prev_m,
                 RowMajorMap* x) {
  // A null input leaves no gap: the next block moves up to its columns. The order must match the
  // order of the weight rows.
  Eigen::Index col = 0;
  for (const MatrixXf* input : {input_1, input_2}) {
    if (input == nullptr) continue;
    x->middleCols(col, input->cols()) = *input;
    col += input->cols();
  }
  x->middleCols(col, prev_m.cols()) = prev_m;
}

// The upper bound is applied first, so lo wins if the bounds cross. A NaN passes through, as both
// comparisons with it are false.
float Clip(float y, float lo, float hi) { return std::max(std::min(y, hi), lo); }
// For a very negative y the exponential overflows to infinity and the result is 0, not NaN.
float Logistic(float y) { return 1.0f / (1.0f + std::exp(-y)); }

// The cell from its float gate sums (B x 4D).
void Cell(const RowMajorMap& gates, const MatrixXf& prev_m, const MatrixXf& prev_c,
          const VectorXf* paddings, float clamp_min, float clamp_max, MatrixXf* m_state,
          MatrixXf* c_state) {
  const Eigen::Index batch = prev_m.rows();
  const Eigen::Index d = prev_m.cols();
  // If an output is the matching previous state itself, its size is unchanged and resize keeps the
  // data. The loop reads prev_c(b, u) before writing that element, so such an update in place
  // works.
  m_state->resize(batch, d);
  c_state->resize(batch, d);
  for (Eigen::Index b = 0; b < batch; ++b) {
    // Only a padding of exactly 1 keeps the old state; a row with any other value is computed.
    if (paddings != nullptr && (*paddings)(b) == 1.0f) {
      m_state->row(b) = prev_m.row(b);
      c_state->row(b) = prev_c.row(b);
      continue;
    }
    for (Eigen::Index u = 0; u < d; ++u) {
      // The four gates of unit u lie d columns apart: with d = 3, unit 1 reads columns 1, 4, 7 and
      // 10.
      const float j = std::tanh(gates(b, u));
      const float i = Logistic(gates(b, d + u));
      const float f = Logistic(gates(b, 2 * d + u));
      const float o = Logistic(gates(b, 3 * d + u));
      // Clipping each term first can change the sum. With bounds -1 and 1, terms 2 and -0.5 give 1
      // - 0.5 = 0.5, while clipping only their sum 1.5 would give 1.
      const float c = Clip(Clip(f * prev_c(b, u), clamp_min, clamp_max) +
                               Clip(i * j, clamp_min, clamp_max),
                           clamp_min, clamp_max);
      (*c_state)(b, u) = c;
      (*m_state)(b, u) = Clip(o * c, clamp_min, clamp_max);
    }
  }
}

}  // namespace

// The map views the caller's codes with one row per gate column, hence w_cols before w_rows. The
// division by 4 truncates, so the check in the body rejects widths it would have rounded.
QuantLSTM::QuantLSTM(const uint8_t* quant_w_trans, int w_rows, int w_cols, uint8_t zero_point,
                     float scale, bool lhs_nonzero)
    : quant_w_trans_(quant_w_trans, w_cols, w_rows),
      zero_point_(zero_point),
      scale_(scale),
      lhs_nonzero_(lhs_nonzero),
      state_dim_(w_cols / 4) {
  LX_CHECK(w_cols % 4 == 0) << "w_cols % 4 == 0";
}

void QuantLSTM::Run(const MatrixXf* input_1, const MatrixXf* input_2, const MatrixXf& prev_m_state,
                    const MatrixXf& prev_c_state, const MatrixXi* additive_input,
                    const VectorXf* paddings, float clamp_min, float clamp_max,
                    MatrixXf* m_state, MatrixXf* c_state, uint8_t* byte_scratch,
                    int* int_scratch, float* float_scratch, GemmContext* context) const {
  const int inputs =
      CheckShapes(state_dim_, input_1, input_2, prev_m_state, prev_c_state, paddings);
  const auto batch_size = static_cast<int>(prev_m_state.rows());
  if (additive_input != nullptr) {
    LX_CHECK(batch_size == additive_input->rows()) << "batch_size == additive_input->rows()";
    LX_CHECK(quant_w_trans_.rows() == additive_input->cols())
        << "quant_w_trans_.rows() == additive_input->cols()";
  }
  const int input_dim = inputs * state_dim_;
  // Must hold before scratch is touched: x is laid out with the weights' width but filled from the
  // inputs. With a state width of 3, one input needs 6 and two need 9.
  LX_CHECK(quant_w_trans_.cols() == input_dim + state_dim_)
      << "quant_w_trans_.cols() == input_dim + state_dim_";
  // The stored weights are transposed, so the map's columns are the weight rows.
  const auto w_rows = static_cast<int>(quant_w_trans_.cols());
  const auto w_cols = static_cast<int>(quant_w_trans_.rows());

  RowMajorMap x(float_scratch, batch_size, w_rows);
  Concatenate(input_1, input_2, prev_m_state, &x);
  uint8_t x_zero = 0;
  float x_scale = 0;
  // The clamp bounds serve as the range of x, with no scan of the data; values outside it
  // saturate. The bounds must not both be 0, or the range is empty.
  GetEightBitQuantParams(clamp_min, clamp_max, /*narrow_range=*/false, &x_zero, &x_scale);
  QuantizeFloatsToUint8(x.data(), batch_size * w_rows, x_zero, x_scale, false, byte_scratch);
  // No transposing is needed: x by rows is the column-major rhs, and the column-major result reads
  // as one row of gate sums per sentence. The zero points are promoted to int before negation, so
  // the offsets do not wrap.
  EightBitIntGemmInt32(w_cols, batch_size, w_rows, quant_w_trans_.data(), -zero_point_,
                       byte_scratch, -x_zero, nullptr, lhs_nonzero_, context, int_scratch);
  Eigen::Map<MatrixXi> acc(int_scratch, batch_size, w_cols);
  // The additive input must be in the product's units, x_scale * scale_ each. With bounds -1 and 1
  // and scale_ 0.01, a real 0.5 is 6375 units.
  if (additive_input != nullptr) acc += *additive_input;
  // x has been quantised: its floats are free for the gates.
  RowMajorMap gates(float_scratch, batch_size, w_cols);
  gates = acc.cast<float>() * (x_scale * scale_);
  Cell(gates, prev_m_state, prev_c_state, paddings, clamp_min, clamp_max, m_state, c_state);
}

// The weights are copied, so unlike the quantised cell this one does not depend on the caller's
// matrix afterwards.
LSTM::LSTM(const MatrixXf& w) : w_(w), state_dim_(static_cast<int>(w.cols() / 4)) {
  LX_CHECK(w.cols() % 4 == 0) << "cols % 4 == 0";
}

void LSTM::Run(const MatrixXf* input_1, const MatrixXf* input_2, const MatrixXf& prev_m_state,
               const MatrixXf& prev_c_state, const MatrixXf* additive_input,
               const VectorXf* paddings, float clamp_min, float clamp_max, MatrixXf* m_state,
               MatrixXf* c_state, float* float_scratch) const {
  const int inputs =
      CheckShapes(state_dim_, input_1, input_2, prev_m_state, prev_c_state, paddings);
  const auto batch_size = static_cast<int>(prev_m_state.rows());
  const int input_dim = inputs * state_dim_;
  LX_CHECK(w_.rows() == input_dim + state_dim_) << "w_.rows() == input_dim + state_dim_";
  if (additive_input != nullptr) {
    LX_CHECK(batch_size == additive_input->rows()) << "batch_size == additive_input->rows()";
    LX_CHECK(w_.cols() == additive_input->cols()) << "w_.cols() == additive_input->cols()";
  }
  const auto w_rows = static_cast<int>(w_.rows());
  const auto w_cols = static_cast<int>(w_.cols());
  RowMajorMap x(float_scratch, batch_size, w_rows);
  Concatenate(input_1, input_2, prev_m_state, &x);
  // The gates start after x because the product reads x while writing them. For 2 rows and 6
  // weight rows they begin at float 12.
  RowMajorMap gates(float_scratch + static_cast<ptrdiff_t>(batch_size) * w_rows, batch_size,
                    w_cols);
  // noalias writes straight into the scratch without a temporary, which is correct only while the
  // gates overlap neither x nor w_.
  gates.noalias() = x * w_;
  // Here the additive input is in real units and needs no scaling.
  if (additive_input != nullptr) gates += *additive_input;
  Cell(gates, prev_m_state, prev_c_state, paddings, clamp_min, clamp_max, m_state, c_state);
}

}  // namespace nlp::nmt
