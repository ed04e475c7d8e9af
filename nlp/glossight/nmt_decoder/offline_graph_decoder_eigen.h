// The network of the older neural decoder: a recurrent encoder-decoder with additive
// attention whose weights are 8-bit codes read in place from one block of package data.
//
// Graph data: 15 blocks, each min (f32), max (f32), n (i32), 4 unread bytes, n codes, then
// padding to a multiple of 16 bytes; little-endian; nothing after the last block. The
// blocks, their sizes and which share one quantisation range are fixed (see kBlocks in the
// .cc). The first-layer input weights are never multiplied at run time: their products with
// every embedding are precomputed as integers and gathered by id.
//
// Thread safety: immutable after Create; Init and Predict only read the network, and all
// per-search data lives in a State, so searches with distinct States may run at once.
#ifndef LEXORA_NLP_GLOSSIGHT_NMT_DECODER_OFFLINE_GRAPH_DECODER_EIGEN_H_
#define LEXORA_NLP_GLOSSIGHT_NMT_DECODER_OFFLINE_GRAPH_DECODER_EIGEN_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "nlp/glossight/nmt_decoder/offline_batch_decoder_spec.h"
#include "nlp/nmt/kernels/attention.h"
#include "nlp/nmt/kernels/eight_bit.h"
#include "nlp/nmt/kernels/lstm.h"

namespace ostrel_nmt {

class OfflineGraphDecoderEigen {
 public:
  // The data of one search: encoder outputs, decoder states, the last step's answers and
  // all scratch, allocated once at full size.
  struct State {
    State(int max_src_len, int batch_size, int num_nodes, int num_lstms, int64_t byte_count,
          int64_t int32_count, int64_t float_count);

    nlp::nmt::MatrixXf paddings;  // positions x sentences; 1 beyond a sentence's end
    nlp::nmt::MatrixXf keys;      // position-major rows, already multiplied by U
    nlp::nmt::MatrixXf values;    // sentence-major rows
    nlp::nmt::MatrixXf m_states[2];
    nlp::nmt::MatrixXf c_states[2];
    nlp::nmt::MatrixXf new_m_state;
    nlp::nmt::MatrixXf new_c_state;
    nlp::nmt::MatrixXf context;
    std::vector<int> predict_prob_argmax;  // best target id per sentence
    nlp::nmt::MatrixXf atten_probs;        // sentences x positions
    std::vector<int> atten_prob_argmax;    // most attended position per sentence
    nlp::nmt::OwnedGemmContext gemm_context;
    std::vector<uint8_t> byte_scratch;
    std::vector<int> int_scratch;
    std::vector<float> float_scratch;
  };

  // Reads and checks the graph data, which must outlive the network (the output weights are
  // used in place). Faulty settings or data are INTERNAL errors naming the failed check.
  static absl::StatusOr<std::unique_ptr<OfflineGraphDecoderEigen>> Create(
      const OfflineGraphDecoderSpec& spec);

  // Reads one block header at address. False when fewer than 16 bytes, fewer than 16 + n,
  // or fewer than the padded block length remain, or when n is negative.
  static bool ReadGraphDataBlock(const void* address, uint64_t remaining, float* min, float* max,
                                 int* size, const uint8_t** data, uint64_t* block_size);

  // The State the greedy decoder makes for a search over batch_size sentences of at most
  // max_src_len ids.
  std::unique_ptr<State> NewState(int max_src_len, int batch_size) const;

  // Encodes the id lists (model order). REQUIRES: !srcs.empty(), every id below
  // src_vocab_size(), state sized for them.
  void Init(absl::Span<const std::vector<int>> srcs, State* state) const;
  // One decoder step; last holds each sentence's previous target id (below trg_vocab_size()).
  void Predict(const std::vector<int>& last, State* state) const;

  int num_nodes() const { return num_nodes_; }
  int src_vocab_size() const { return src_vocab_size_; }
  int trg_vocab_size() const { return trg_vocab_size_; }

 private:
  OfflineGraphDecoderEigen() = default;

  // One embedding product: out (emb_rows x w_trans_rows) holds, for every embedding row and
  // gate unit, sum over l of (emb - emb_zero) * (w - w_zero).
  void InitQuantEmbFeat(const uint8_t* emb, int emb_rows, int emb_cols, uint8_t emb_zero,
                        const uint8_t* w_trans, int w_trans_rows, int w_trans_cols,
                        uint8_t w_zero, bool w_nonzero, nlp::nmt::MatrixXi* out) const;

  int num_lstms_ = 0;
  int num_nodes_ = 0;
  int src_vocab_size_ = 0;
  int trg_vocab_size_ = 0;
  float clamp_min_ = 0;
  float clamp_max_ = 0;
  nlp::nmt::MatrixXi enc_lstm_0_b_emb_feat_quant_;
  nlp::nmt::MatrixXi enc_lstm_0_f_emb_feat_quant_;
  nlp::nmt::MatrixXi dec_lstm_0_emb_feat_quant_;
  std::optional<nlp::nmt::QuantLSTM> enc_lstm_0_b_;
  std::optional<nlp::nmt::QuantLSTM> enc_lstm_0_f_;
  std::optional<nlp::nmt::QuantLSTM> enc_lstm_1_;
  std::optional<nlp::nmt::QuantLSTM> dec_lstm_0_;
  std::optional<nlp::nmt::QuantLSTM> dec_lstm_1_;
  std::optional<nlp::nmt::AdditiveAtten> atten_;
  const uint8_t* softmax_w_trans_ = nullptr;  // T rows of H codes, in the graph data
  uint8_t softmax_w_zero_ = 0;
  float softmax_w_scale_ = 0;
  bool softmax_w_nonzero_ = true;
  std::vector<int> softmax_b_;  // in the output product's integer domain
  uint8_t act_zero_ = 0;
  float act_scale_ = 0;
};

}  // namespace ostrel_nmt

#endif  // LEXORA_NLP_GLOSSIGHT_NMT_DECODER_OFFLINE_GRAPH_DECODER_EIGEN_H_
