// The recurrent cell of the older decoder, over 8-bit weights (QuantLSTM) and over float
// weights (LSTM).
//
// Gate layout of both: the 4 * state_dim gate columns are four runs of state_dim: candidate
// (j), input gate (i), forget gate (f), output gate (o). One step computes
//   c = clip(clip(f * prev_c) + clip(i * j)),  m = clip(o * c)
// with clip(y) = max(min(y, clamp_max), clamp_min); rows whose padding is 1 keep prev_m and
// prev_c exactly.
//
// Thread safety: a cell is read-only after construction; every writable buffer of a step is
// the caller's.
#ifndef LEXORA_NLP_NMT_KERNELS_LSTM_H_
#define LEXORA_NLP_NMT_KERNELS_LSTM_H_

#include <cstdint>

#include "Eigen/Core"
#include "nlp/nmt/kernels/eight_bit.h"

namespace nlp::nmt {

class QuantLSTM {
 public:
  // quant_w_trans: w_cols rows of w_rows codes (w_rows = input width + state width,
  // w_cols = 4 * state width); not owned, must outlive the cell. REQUIRES: w_cols % 4 == 0.
  QuantLSTM(const uint8_t* quant_w_trans, int w_rows, int w_cols, uint8_t zero_point,
            float scale, bool lhs_nonzero);

  // One step for B = prev_m_state.rows() rows. The optional inputs are each B x state_dim;
  // additive_input (B x 4 * state_dim) is added to the integer gate sums; paddings has B rows.
  // Scratch sizes: byte_scratch B * w_rows, int_scratch B * w_cols, float_scratch
  // B * max(w_rows, w_cols). Shape faults are check failures (the caller's bug).
  void Run(const MatrixXf* input_1, const MatrixXf* input_2, const MatrixXf& prev_m_state,
           const MatrixXf& prev_c_state, const MatrixXi* additive_input, const VectorXf* paddings,
           float clamp_min, float clamp_max, MatrixXf* m_state, MatrixXf* c_state,
           uint8_t* byte_scratch, int* int_scratch, float* float_scratch,
           GemmContext* context) const;

  int state_dim() const { return state_dim_; }

 private:
  Eigen::Map<const Eigen::Matrix<uint8_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>
      quant_w_trans_;
  uint8_t zero_point_;
  float scale_;
  bool lhs_nonzero_;
  int state_dim_;
};

class LSTM {
 public:
  // w: (input width + state width) rows, 4 * state width columns. REQUIRES: cols % 4 == 0.
  explicit LSTM(const MatrixXf& w);

  // The float step; float_scratch holds B * (w rows + w cols) floats.
  void Run(const MatrixXf* input_1, const MatrixXf* input_2, const MatrixXf& prev_m_state,
           const MatrixXf& prev_c_state, const MatrixXf* additive_input, const VectorXf* paddings,
           float clamp_min, float clamp_max, MatrixXf* m_state, MatrixXf* c_state,
           float* float_scratch) const;

 private:
  MatrixXf w_;
  int state_dim_;
};

}  // namespace nlp::nmt

#endif  // LEXORA_NLP_NMT_KERNELS_LSTM_H_
