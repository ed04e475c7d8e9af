/*
 * Scores every query against the source positions of its sentence, turns the scores into weights
 * and averages the values with them. Keys are transformed once by TransformKeys and can then serve
 * many Attend calls, while queries are transformed inside each call. Softmax runs in place on the
 * score matrix.
 */
#include "nlp/nmt/kernels/attention.h"

#include <cmath>

namespace nlp::nmt {
namespace {

// Finite on purpose: an unpadded position multiplies this by 0, and 0 times infinity would be NaN.
constexpr float kPaddingScore = -1e30f;

}  // namespace

AdditiveAtten::AdditiveAtten(const MatrixXf& u, const MatrixXf& w, const VectorXf& v)
    : u_(u), w_(w), v_(v) {}

void AdditiveAtten::TransformKeys(const MatrixXf& keys, MatrixXf* output) const {
  LX_CHECK(output != nullptr) << "output";
  // noalias writes straight into the output, so output must not be the keys matrix itself.
  output->noalias() = keys * u_;
}

void AdditiveAtten::Attend(const MatrixXf& transformed_keys, const MatrixXf& values,
                           const MatrixXf& queries, const MatrixXf& paddings, MatrixXf* context,
                           MatrixXf* probs, float* scratch) const {
  const Eigen::Index batch_size = paddings.cols();
  const Eigen::Index src_len = paddings.rows();
  // The positive test comes first because the remainder by zero is undefined.
  LX_CHECK(batch_size > 0 && queries.rows() % batch_size == 0)
      << "queries.rows() % batch_size == 0";
  LX_CHECK(src_len * batch_size == transformed_keys.rows()) << "src_len * batch_size == keys.rows()";
  LX_CHECK(batch_size * src_len == values.rows()) << "batch_size * src_len == values.rows()";
  const Eigen::Index dim = values.cols();
  LX_CHECK(dim == queries.cols()) << "dim == queries.cols()";
  LX_CHECK(queries.cols() == w_.rows()) << "queries.cols() == w_.rows()";
  const Eigen::Index hidden_dim = transformed_keys.cols();
  LX_CHECK(hidden_dim == v_.rows()) << "hidden_dim == v_.rows()";
  LX_CHECK(context != nullptr) << "context";
  LX_CHECK(probs != nullptr) << "probs";

  const Eigen::Index num_queries = queries.rows();
  // Transformed queries fill the front of scratch, and one row for the tanh result follows them.
  Eigen::Map<MatrixXf> tq(scratch, num_queries, w_.cols());
  tq.noalias() = queries * w_;
  Eigen::Map<Eigen::RowVectorXf> sum(scratch + num_queries * w_.cols(), hidden_dim);
  probs->resize(num_queries, src_len);
  for (Eigen::Index q = 0; q < num_queries; ++q) {
    // With 2 sentences of 4 positions, query 3 belongs to sentence 1; its position 2 reads key row
    // 2 * 2 + 1 = 5, and its values are rows 4 to 7.
    const Eigen::Index b = q % batch_size;
    for (Eigen::Index s = 0; s < src_len; ++s) {
      sum = (transformed_keys.row(s * batch_size + b) + tq.row(q)).array().tanh();
      (*probs)(q, s) = sum.dot(v_.transpose()) + paddings(s, b) * kPaddingScore;
    }
  }
  Softmax(*probs, probs);
  context->resize(num_queries, dim);
  for (Eigen::Index q = 0; q < num_queries; ++q) {
    const Eigen::Index b = q % batch_size;
    context->row(q).noalias() = probs->row(q) * values.middleRows(b * src_len, src_len);
  }
}

void Softmax(const MatrixXf& logits, MatrixXf* probs) {
  LX_CHECK(probs != nullptr) << "probs";
  if (probs != &logits) *probs = logits;
  // Scalar exp: the vectorised one stops at about e^-88, which would give padded positions
  // (scored near -1e30) a tiny weight instead of none.
  for (Eigen::Index r = 0; r < probs->rows(); ++r) {
    auto row = probs->row(r);
    // An empty row has no maximum to take.
    if (row.size() == 0) continue;
    // After the subtraction the largest term is exp(0) = 1, so large logits cannot overflow and
    // the sum cannot be zero. Logits 1000 and 999 give 1 and 0.368, then 0.731 and 0.269.
    const float top = row.maxCoeff();
    float sum = 0.0f;
    for (Eigen::Index c = 0; c < row.size(); ++c) sum += (row(c) = std::exp(row(c) - top));
    row *= 1.0f / sum;
  }
}

}  // namespace nlp::nmt
