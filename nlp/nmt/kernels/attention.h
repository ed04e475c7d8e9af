// Additive attention, row softmax and row gather of the older recurrent decoder.
//
// Thread safety: AdditiveAtten is read-only after construction; outputs and scratch are the
// caller's.
#ifndef LEXORA_NLP_NMT_KERNELS_ATTENTION_H_
#define LEXORA_NLP_NMT_KERNELS_ATTENTION_H_

#include "Eigen/Core"
#include "absl/types/span.h"
#include "base/logging.h"
#include "nlp/nmt/kernels/eight_bit.h"

namespace nlp::nmt {

class AdditiveAtten {
 public:
  // u: key transform (hidden x hidden), w: query transform, v: scoring vector (hidden).
  AdditiveAtten(const MatrixXf& u, const MatrixXf& w, const VectorXf& v);

  // output = keys * U.
  void TransformKeys(const MatrixXf& keys, MatrixXf* output) const;

  // For B = paddings.cols() sentences of S = paddings.rows() positions: query row q belongs
  // to sentence q mod B; transformed_keys rows are position-major (s * B + b), values rows
  // sentence-major (b * S + s). score(q, s) = v . tanh(key[s * B + b] + (queries * W)[q]),
  // minus 1e30 where paddings(s, b) is 1; probs = row softmax of the scores (Q x S);
  // context[q] = sum over s of probs(q, s) * values[b * S + s].
  // scratch holds queries.rows() * hidden + hidden floats.
  void Attend(const MatrixXf& transformed_keys, const MatrixXf& values, const MatrixXf& queries,
              const MatrixXf& paddings, MatrixXf* context, MatrixXf* probs, float* scratch) const;

 private:
  MatrixXf u_;
  MatrixXf w_;
  VectorXf v_;
};

// Per row: subtract the maximum, exponentiate, scale by 1 / sum.
void Softmax(const MatrixXf& logits, MatrixXf* probs);

// dest row r = src row ids[r]. Returns false at the first id outside src (the rows before it
// stay copied).
template <typename T>
bool Gather(const Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>& src,
            absl::Span<const int> ids,
            Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>* dest) {
  LX_CHECK(dest != nullptr) << "dest";
  dest->resize(static_cast<Eigen::Index>(ids.size()), src.cols());
  for (size_t r = 0; r < ids.size(); ++r) {
    if (ids[r] < 0 || ids[r] >= src.rows()) return false;
    dest->row(static_cast<Eigen::Index>(r)) = src.row(ids[r]);
  }
  return true;
}

}  // namespace nlp::nmt

#endif  // LEXORA_NLP_NMT_KERNELS_ATTENTION_H_
