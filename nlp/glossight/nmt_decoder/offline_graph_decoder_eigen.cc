/*
 * Loads an 8-bit quantised LSTM encoder-decoder with attention from one contiguous buffer and runs
 * it greedily over a batch. Create parses the blocks in a fixed order, checks sizes and ranges,
 * multiplies the embeddings by their LSTM weights ahead of time and builds the cells. NewState
 * then sizes the buffers, Init encodes the sources and primes the first attention context, and
 * each Predict call advances the decoder by one token per batch entry. The inference methods are
 * const: the recurrent states, context and scratch buffers live in State, so Init must come before
 * Predict on the same State.
 */
#include "nlp/glossight/nmt_decoder/offline_graph_decoder_eigen.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"

namespace ostrel_nmt {
namespace {

using ::nlp::nmt::MatrixXf;
using ::nlp::nmt::MatrixXi;
using ::nlp::nmt::VectorXf;
using ::nlp::nmt::GemmContext;

// The header holds the range minimum and maximum as floats and the code count as an int32, 12
// bytes in all; the last 4 bytes are skipped.
constexpr uint64_t kBlockHeaderBytes = 16;
constexpr uint64_t kBlockAlignment = 16;

// A failed check on package data: the status carries the check's text, as a check failure
// would, but the load fails instead of the process.
absl::Status CheckFailed(int line, std::string_view text) {
  return lexora::status_internal::RetCheckFailure(__FILE__, line, text);
}

// Returns from the enclosing function, so it fits only where an absl::Status converts to the
// return type. The text is evaluated on failure alone, which keeps the StrCat calls off the normal
// path. The empty branch with its own else stops an else after a use from binding to this if.
#define LX_GRAPH_CHECK(condition, text) \
  if (ABSL_PREDICT_TRUE(condition))     \
    ;                                   \
  else                                  \
    return CheckFailed(__LINE__, (text))

// Assembles the value byte by byte, so the result depends on neither the host's byte order nor the
// alignment of p.
uint32_t LoadLittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Which quantisation range a block sets or must repeat.
enum class Range { kSetsClamp, kEqualsClamp, kSetsLstm, kEqualsLstm, kSetsAtten, kEqualsAtten, kOwn };

// Describes one row of kBlocks, indexed by Block.
struct BlockInfo {
  const char* name;
  // n = rows_factor * cols_factor, each a multiple of H or of a vocabulary size.
  const char* size_text;
  // Decides in Create whether the block's range is stored for later blocks, compared with a stored
  // one, or left to itself.
  Range range;
};

// In file order.
enum Block {
  // The values double as indices into kBlocks and into the array of blocks read by Create, so
  // reordering them changes the expected file layout.
  kEncEmb,
  kEncLstm0BUpper,
  kEncLstm0BLower,
  kEncLstm0FUpper,
  kEncLstm0FLower,
  kEncLstm1,
  kAttenU,
  kAttenW,
  kAttenV,
  kDecEmb,
  kDecLstm0Upper,
  kDecLstm0Lower,
  kDecLstm1,
  kSoftmaxW,
  kSoftmaxB,
  kNumBlocks,
};

// Rows must follow the order of Block, and a row that sets a range must come before the rows that
// must equal it. The size text appears only in error messages; the number compared comes from
// ExpectedSize, so the two have to change together.
constexpr BlockInfo kBlocks[kNumBlocks] = {
    {"enc_emb", "spec_.src_vocab_size * spec_.num_nodes", Range::kSetsClamp},
    {"enc_lstm_0_b_upper_trans", "spec_.num_nodes * 4 * spec_.num_nodes", Range::kSetsLstm},
    {"enc_lstm_0_b_lower_trans", "spec_.num_nodes * 4 * spec_.num_nodes", Range::kEqualsLstm},
    {"enc_lstm_0_f_upper_trans", "spec_.num_nodes * 4 * spec_.num_nodes", Range::kEqualsLstm},
    {"enc_lstm_0_f_lower_trans", "spec_.num_nodes * 4 * spec_.num_nodes", Range::kEqualsLstm},
    {"enc_lstm_1_trans", "3 * spec_.num_nodes * 4 * spec_.num_nodes", Range::kEqualsLstm},
    {"atten_u", "spec_.num_nodes * spec_.num_nodes", Range::kSetsAtten},
    {"atten_w", "spec_.num_nodes * spec_.num_nodes", Range::kEqualsAtten},
    {"atten_v", "spec_.num_nodes", Range::kEqualsAtten},
    {"dec_emb", "spec_.trg_vocab_size * spec_.num_nodes", Range::kEqualsClamp},
    {"dec_lstm_0_upper_trans", "spec_.num_nodes * 4 * spec_.num_nodes", Range::kEqualsLstm},
    {"dec_lstm_0_lower_trans", "2 * spec_.num_nodes * 4 * spec_.num_nodes", Range::kEqualsLstm},
    {"dec_lstm_1_trans", "3 * spec_.num_nodes * 4 * spec_.num_nodes", Range::kEqualsLstm},
    {"softmax_w_trans", "spec_.trg_vocab_size * spec_.num_nodes", Range::kOwn},
    {"softmax_b", "spec_.trg_vocab_size", Range::kOwn},
};

// Gives the number of 8-bit codes a block must hold, from node count h, source vocabulary s and
// target vocabulary t. With h = 512, kEncLstm1 needs 3 * 512 * 4 * 512 = 3145728 codes.
int64_t ExpectedSize(Block block, int64_t h, int64_t s, int64_t t) {
  switch (block) {
    case kEncEmb:
      return s * h;
    case kAttenU:
    case kAttenW:
      return h * h;
    case kAttenV:
      return h;
    case kDecEmb:
    case kSoftmaxW:
      return t * h;
    case kSoftmaxB:
      return t;
    case kEncLstm1:
    case kDecLstm1:
      return 3 * h * 4 * h;
    case kDecLstm0Lower:
      return 2 * h * 4 * h;
    // Covers the three upper LSTM blocks and the two lower encoder ones. A new Block value without
    // its own case also lands here and is expected to hold 4 * h * h codes.
    default:
      return h * 4 * h;
  }
}

// Holds one parsed block. The data pointer refers into the graph buffer rather than to a copy;
// size counts codes only, while block_size adds the header and the padding.
struct ReadBlock {
  float min = 0;
  float max = 0;
  int size = 0;
  const uint8_t* data = nullptr;
  uint64_t block_size = 0;
};

// The quantisation derived from a range must exist: finite bounds that differ once widened
// to include 0.
bool UsableRange(float min, float max) {
  // Rejects (0, 0), NaN and infinities. A range such as (0.5, 2) passes, because widening it to
  // include 0 gives 0 to 2.
  return std::isfinite(min) && std::isfinite(max) && (min < 0.0f || max > 0.0f);
}

// Whether the range's 8-bit step is above zero: a step that underflows makes the zero
// point 0 / 0.
bool NonzeroStep(float min, float max) {
  // A range of 0 to 1e-44 is not empty, yet divided by 255 it rounds to 0 in float, which this
  // catches.
  return (std::max(max, 0.0f) - std::min(min, 0.0f)) / 255.0f > 0.0f;
}

// Scans the actual codes; Create negates the answer to form the nonzero flag that goes with each
// weight matrix into the multiplications. The cast relies on size being non-negative, which
// ReadGraphDataBlock ensures.
bool HasZeroCode(const ReadBlock& block) {
  return std::memchr(block.data, 0, static_cast<size_t>(block.size)) != nullptr;
}

// Rounds to the nearest int, with halves going away from zero (2.5 gives 3, -2.5 gives -3), and
// saturates at the limits of int, since casting an out-of-range float is undefined.
int RoundHalfAwayToInt(float value) {
  const float r = std::round(value);
  // The negated comparison also catches NaN, which therefore yields the smallest int.
  if (!(r > static_cast<float>(std::numeric_limits<int>::min()))) {
    return std::numeric_limits<int>::min();
  }
  // The largest int becomes 2147483648 as a float, so that value and above saturate; the next
  // lower float, 2147483520, still converts exactly.
  if (!(r < static_cast<float>(std::numeric_limits<int>::max()))) {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(r);
}

// The strict comparison keeps the earliest of equal maxima: {2, 5, 5} gives 1. With n of 0 or 1
// the loop does not run and the result is 0.
int FirstArgmax(const float* values, Eigen::Index n) {
  Eigen::Index best = 0;
  for (Eigen::Index i = 1; i < n; ++i) {
    if (values[i] > values[best]) best = i;
  }
  return static_cast<int>(best);
}

int FirstArgmax(const int* values, int n) {
  int best = 0;
  for (int i = 1; i < n; ++i) {
    if (values[i] > values[best]) best = i;
  }
  return best;
}

// Turns row-major codes into real values as (code - zero) * scale: code 130 with zero 128 and
// scale 0.5 gives 1.0.
MatrixXf Dequantize(const uint8_t* codes, int rows, int cols, uint8_t zero, float scale) {
  MatrixXf out(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      out(r, c) = static_cast<float>(static_cast<int>(codes[r * cols + c]) - zero) * scale;
    }
  }
  return out;
}

}  // namespace

// Keys and values hold one row for each pair of source position and batch entry. The LSTM count is
// ignored because the state arrays are fixed at two layers, which matches the num_lstms check in
// Create. The scratch counts are computed by NewState.
OfflineGraphDecoderEigen::State::State(int max_src_len, int batch_size, int num_nodes,
                                       int /*num_lstms*/, int64_t byte_count, int64_t int32_count,
                                       int64_t float_count)
    : paddings(MatrixXf::Zero(max_src_len, batch_size)),
      keys(MatrixXf::Zero(static_cast<Eigen::Index>(max_src_len) * batch_size, num_nodes)),
      values(MatrixXf::Zero(static_cast<Eigen::Index>(max_src_len) * batch_size, num_nodes)),
      m_states{MatrixXf::Zero(batch_size, num_nodes), MatrixXf::Zero(batch_size, num_nodes)},
      c_states{MatrixXf::Zero(batch_size, num_nodes), MatrixXf::Zero(batch_size, num_nodes)},
      new_m_state(MatrixXf::Zero(batch_size, num_nodes)),
      new_c_state(MatrixXf::Zero(batch_size, num_nodes)),
      context(MatrixXf::Zero(batch_size, num_nodes)),
      predict_prob_argmax(batch_size, 0),
      atten_probs(MatrixXf::Zero(batch_size, max_src_len)),
      atten_prob_argmax(batch_size, 0),
      byte_scratch(static_cast<size_t>(byte_count), 0),
      int_scratch(static_cast<size_t>(int32_count), 0),
      float_scratch(static_cast<size_t>(float_count), 0.0f) {}

// Parses the block at address without reading past remaining bytes. The outputs are written only
// after the checks pass, so a false return leaves them untouched.
bool OfflineGraphDecoderEigen::ReadGraphDataBlock(const void* address, uint64_t remaining,
                                                  float* min, float* max, int* size,
                                                  const uint8_t** data, uint64_t* block_size) {
  if (remaining < kBlockHeaderBytes) return false;
  const auto* bytes = static_cast<const uint8_t*>(address);
  const auto n = static_cast<int32_t>(LoadLittleEndian32(bytes + 8));
  // A negative count must be refused before the cast to uint64_t below, which would turn it into a
  // huge length.
  if (n < 0) return false;
  const uint64_t used = kBlockHeaderBytes + static_cast<uint64_t>(n);
  if (remaining < used) return false;
  // Rounds up to the next multiple of 16: with n = 20, used is 36 and padded is 48. The padding
  // must be present in the buffer too, even after the last block.
  const uint64_t padded = (used + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
  if (remaining < padded) return false;
  *min = std::bit_cast<float>(LoadLittleEndian32(bytes));
  *max = std::bit_cast<float>(LoadLittleEndian32(bytes + 4));
  *size = n;
  *data = bytes + kBlockHeaderBytes;
  *block_size = padded;
  return true;
}

// Validates the spec and the whole buffer before building a decoder, so bad package data comes
// back as an error status. The decoder keeps pointers into spec_.graph_data, which must therefore
// outlive it.
absl::StatusOr<std::unique_ptr<OfflineGraphDecoderEigen>> OfflineGraphDecoderEigen::Create(
    const OfflineGraphDecoderSpec& spec_) {
  LX_GRAPH_CHECK(spec_.num_lstms == 2, "spec_.num_lstms == 2");
  LX_GRAPH_CHECK(spec_.num_nodes > 0, "spec_.num_nodes > 0");
  LX_GRAPH_CHECK(spec_.src_vocab_size > 0, "spec_.src_vocab_size > 0");
  LX_GRAPH_CHECK(spec_.trg_vocab_size > 0, "spec_.trg_vocab_size > 0");
  LX_GRAPH_CHECK(spec_.graph_data != nullptr, "spec_.graph_data != nullptr");
  const int64_t h = spec_.num_nodes;
  const int64_t s = spec_.src_vocab_size;
  const int64_t t = spec_.trg_vocab_size;

  ReadBlock blocks[kNumBlocks];
  const uint8_t* current_address = spec_.graph_data;
  uint64_t remain_size = spec_.graph_data_size;
  float lstm_min = 0, lstm_max = 0, atten_min = 0, atten_max = 0;
  float clamp_min = 0, clamp_max = 0;
  // Each pass reads one block at current_address, checks its code count, then its range, and steps
  // to the next block.
  for (int i = 0; i < kNumBlocks; ++i) {
    const BlockInfo& info = kBlocks[i];
    const std::string name = info.name;
    ReadBlock& b = blocks[i];
    LX_GRAPH_CHECK(ReadGraphDataBlock(current_address, remain_size, &b.min, &b.max, &b.size,
                                      &b.data, &b.block_size),
                   absl::StrCat("ReadGraphDataBlock(current_address, remain_size, &", name,
                                "_min, &", name, "_max, &", name, "_size, &", name, "_data, &",
                                name, "_block_size)"));
    const int64_t expected = ExpectedSize(static_cast<Block>(i), h, s, t);
    // Later code indexes the block's data by h, s and t alone, so this match is what keeps those
    // reads inside the block.
    LX_GRAPH_CHECK(b.size == expected, absl::StrCat(name, "_size == ", info.size_text, " (",
                                                    b.size, " vs. ", expected, ")"));
    switch (info.range) {
      case Range::kSetsClamp:
        clamp_min = b.min;
        clamp_max = b.max;
        break;
      case Range::kEqualsClamp:
        // Exact float equality is intended here: blocks of one group are decoded with a single
        // zero point and scale, derived from the range of the group's first block.
        LX_GRAPH_CHECK(clamp_min == b.min, absl::StrCat("clamp_min_ == ", name, "_min"));
        LX_GRAPH_CHECK(clamp_max == b.max, absl::StrCat("clamp_max_ == ", name, "_max"));
        break;
      case Range::kSetsLstm:
        lstm_min = b.min;
        lstm_max = b.max;
        break;
      case Range::kEqualsLstm:
        LX_GRAPH_CHECK(b.min == lstm_min, absl::StrCat(name, "_min == lstm_min"));
        LX_GRAPH_CHECK(b.max == lstm_max, absl::StrCat(name, "_max == lstm_max"));
        break;
      case Range::kSetsAtten:
        atten_min = b.min;
        atten_max = b.max;
        break;
      case Range::kEqualsAtten:
        LX_GRAPH_CHECK(b.min == atten_min, absl::StrCat(name, "_min == atten_min"));
        LX_GRAPH_CHECK(b.max == atten_max, absl::StrCat(name, "_max == atten_max"));
        break;
      case Range::kOwn:
        break;
    }
    // Blocks that had to equal an earlier range are skipped, since that range passed these checks
    // when it was set.
    if (info.range != Range::kEqualsClamp && info.range != Range::kEqualsLstm &&
        info.range != Range::kEqualsAtten) {
      LX_GRAPH_CHECK(UsableRange(b.min, b.max),
                     absl::StrCat("the range of ", name, " is empty or not finite (", b.min,
                                  ", ", b.max, ")"));
      LX_GRAPH_CHECK(NonzeroStep(b.min, b.max),
                     absl::StrCat("the range of ", name, " is too narrow for 8-bit codes (", b.min,
                                  ", ", b.max, ")"));
    }
    // The last block is not stepped over, so remain_size still includes it for the check after the
    // loop.
    if (i + 1 < kNumBlocks) {
      current_address += b.block_size;
      remain_size -= b.block_size;
    }
  }
  // Requires the last block to end exactly at the end of the buffer; trailing bytes make the load
  // fail.
  LX_GRAPH_CHECK(remain_size == blocks[kSoftmaxB].block_size,
                 absl::StrCat("remain_size == softmax_b_block_size (", remain_size, " vs. ",
                              blocks[kSoftmaxB].block_size, ")"));

  auto decoder = std::unique_ptr<OfflineGraphDecoderEigen>(new OfflineGraphDecoderEigen());
  OfflineGraphDecoderEigen& d = *decoder;
  d.num_lstms_ = spec_.num_lstms;
  d.num_nodes_ = spec_.num_nodes;
  d.src_vocab_size_ = spec_.src_vocab_size;
  d.trg_vocab_size_ = spec_.trg_vocab_size;
  d.clamp_min_ = clamp_min;
  d.clamp_max_ = clamp_max;
  // These activation parameters serve both embedding tables and, in Predict, the decoder output
  // that is quantised for the softmax.
  nlp::nmt::GetEightBitQuantParams(clamp_min, clamp_max, false, &d.act_zero_, &d.act_scale_);
  uint8_t lstm_zero = 0;
  float lstm_scale = 0;
  nlp::nmt::GetEightBitQuantParams(lstm_min, lstm_max, true, &lstm_zero, &lstm_scale);
  uint8_t atten_zero = 0;
  float atten_scale = 0;
  nlp::nmt::GetEightBitQuantParams(atten_min, atten_max, false, &atten_zero, &atten_scale);

  const int hi = d.num_nodes_;
  const auto nonzero = [&](Block b) { return !HasZeroCode(blocks[b]); };
  // The upper weights of a first-layer cell multiply only the token embedding, so their product
  // can be computed once per vocabulary id. Running the cell then needs a row lookup in place of
  // that multiplication.
  d.InitQuantEmbFeat(blocks[kEncEmb].data, d.src_vocab_size_, hi, d.act_zero_,
                     blocks[kEncLstm0BUpper].data, 4 * hi, hi, lstm_zero,
                     nonzero(kEncLstm0BUpper), &d.enc_lstm_0_b_emb_feat_quant_);
  d.InitQuantEmbFeat(blocks[kEncEmb].data, d.src_vocab_size_, hi, d.act_zero_,
                     blocks[kEncLstm0FUpper].data, 4 * hi, hi, lstm_zero,
                     nonzero(kEncLstm0FUpper), &d.enc_lstm_0_f_emb_feat_quant_);
  d.InitQuantEmbFeat(blocks[kDecEmb].data, d.trg_vocab_size_, hi, d.act_zero_,
                     blocks[kDecLstm0Upper].data, 4 * hi, hi, lstm_zero,
                     nonzero(kDecLstm0Upper), &d.dec_lstm_0_emb_feat_quant_);
  // The row count follows the float inputs joined in Run, h for each. The first encoder layer has
  // only its own state (h), the first decoder layer adds the context (2h), and the second layers
  // take two inputs plus their state (3h).
  const auto cell = [&](Block b, int w_rows) {
    return nlp::nmt::QuantLSTM(blocks[b].data, w_rows, 4 * hi, lstm_zero, lstm_scale,
                               nonzero(b));
  };
  d.enc_lstm_0_b_.emplace(cell(kEncLstm0BLower, hi));
  d.enc_lstm_0_f_.emplace(cell(kEncLstm0FLower, hi));
  d.enc_lstm_1_.emplace(cell(kEncLstm1, 3 * hi));
  d.dec_lstm_0_.emplace(cell(kDecLstm0Lower, 2 * hi));
  d.dec_lstm_1_.emplace(cell(kDecLstm1, 3 * hi));
  // Attention works in float, so its weights are dequantised once here.
  const MatrixXf u = Dequantize(blocks[kAttenU].data, hi, hi, atten_zero, atten_scale);
  const MatrixXf w = Dequantize(blocks[kAttenW].data, hi, hi, atten_zero, atten_scale);
  const VectorXf v =
      Dequantize(blocks[kAttenV].data, hi, 1, atten_zero, atten_scale).col(0);
  d.atten_.emplace(u, w, v);

  // Stored as a pointer into the graph buffer, not as a copy.
  d.softmax_w_trans_ = blocks[kSoftmaxW].data;
  nlp::nmt::GetEightBitQuantParams(blocks[kSoftmaxW].min, blocks[kSoftmaxW].max, true,
                                   &d.softmax_w_zero_, &d.softmax_w_scale_);
  d.softmax_w_nonzero_ = nonzero(kSoftmaxW);
  uint8_t bias_zero = 0;
  float bias_scale = 0;
  nlp::nmt::GetEightBitQuantParams(blocks[kSoftmaxB].min, blocks[kSoftmaxB].max, false,
                                   &bias_zero, &bias_scale);
  d.softmax_b_.resize(d.trg_vocab_size_);
  for (int i = 0; i < d.trg_vocab_size_; ++i) {
    const float real =
        bias_scale * static_cast<float>(static_cast<int>(blocks[kSoftmaxB].data[i]) - bias_zero);
    // Expresses the bias in units of one weight step times one activation step, so it can be added
    // straight to the integer products. A bias of 0.5 with steps of 1/64 and 1/128 becomes 0.5 *
    // 8192 = 4096.
    d.softmax_b_[i] = RoundHalfAwayToInt(real / (d.softmax_w_scale_ * d.act_scale_));
    // The bias joins a 32-bit sum of h products of codes, each within 255 * 255.
    LX_GRAPH_CHECK(std::abs(int64_t{d.softmax_b_[i]}) <= int64_t{INT32_MAX} - h * 255 * 255,
                   absl::StrCat("softmax_b value ", i, " (", d.softmax_b_[i],
                                " in the scale of the products) fits the 32-bit sums"));
  }
  return decoder;
}

// Fills out so that row id holds the integer product of embedding id with the weights, 4h values
// per id. No bias is added, and the negated zero points shift the codes so that a real 0 counts as
// 0.
void OfflineGraphDecoderEigen::InitQuantEmbFeat(const uint8_t* emb, int emb_rows, int emb_cols,
                                                uint8_t emb_zero, const uint8_t* w_trans,
                                                int w_trans_rows, int w_trans_cols,
                                                uint8_t w_zero, bool w_nonzero,
                                                MatrixXi* out) const {
  LX_CHECK(emb_cols == w_trans_cols) << "emb_cols == w_trans_cols";
  out->resize(emb_rows, w_trans_rows);
  // Loading happens before there is a State, so the multiplication gets a context of its own.
  nlp::nmt::OwnedGemmContext context;
  // Column-major w_trans_rows x emb_rows is row-major emb_rows x w_trans_rows.
  nlp::nmt::EightBitIntGemmInt32(w_trans_rows, emb_rows, emb_cols, w_trans, -w_zero, emb,
                                 -emb_zero, nullptr, w_nonzero, context.get(), out->data());
}

// Sizes each scratch buffer for its largest use, as the cells, attention and softmax share them in
// turn. With h = 512, t = 30000, batch 2 and length 50, the int buffer gets 2 * max(2048, 30000) =
// 60000 entries and the float buffer 2 * max(4096, 514 * 51, 30000) = 60000.
std::unique_ptr<OfflineGraphDecoderEigen::State> OfflineGraphDecoderEigen::NewState(
    int max_src_len, int batch_size) const {
  const int64_t h = num_nodes_;
  const int64_t b = batch_size;
  const int64_t t = trg_vocab_size_;
  return std::make_unique<State>(
      max_src_len, batch_size, num_nodes_, num_lstms_, 4 * h * b, b * std::max(4 * h, t),
      b * std::max({8 * h, (h + 2) * (max_src_len + 1), t}));
}

// Encodes the sources with a backward and a forward first layer feeding one second layer, then
// resets the decoder. Shorter sources are padded up to the longest one.
void OfflineGraphDecoderEigen::Init(absl::Span<const std::vector<int>> srcs,
                                    State* state) const {
  LX_CHECK(!srcs.empty()) << "!srcs.empty()";
  const auto batch = static_cast<int>(srcs.size());
  int max_len = 0;
  for (const std::vector<int>& src : srcs) max_len = std::max(max_len, static_cast<int>(src.size()));
  const int h = num_nodes_;
  // The batch must match exactly, while the sources may be shorter than the State allows. The
  // paddings are resized to max_len below, so a later Init on the same State accepts nothing
  // longer than this batch.
  LX_CHECK(state->paddings.rows() >= max_len && state->paddings.cols() == batch)
      << "state sized for the sources";
  uint8_t* bytes = state->byte_scratch.data();
  int* ints = state->int_scratch.data();
  float* floats = state->float_scratch.data();
  GemmContext* context = state->gemm_context.get();

  std::vector<MatrixXi> src_emb_b_feat_quant(max_len);
  std::vector<MatrixXi> src_emb_f_feat_quant(max_len);
  std::vector<VectorXf> pads(max_len, VectorXf::Zero(batch));
  state->paddings = MatrixXf::Zero(max_len, batch);
  std::vector<int> id(batch);
  for (int i = 0; i < max_len; ++i) {
    for (int b = 0; b < batch; ++b) {
      const bool inside = i < static_cast<int>(srcs[b].size());
      // Padded positions look up row 0 just to have a valid id; the 1 in pads marks them for the
      // cells. For sources of length 3 and 1, step 2 has ids {srcs[0][2], 0} and pads {0, 1}.
      id[b] = inside ? srcs[b][i] : 0;
      pads[i](b) = inside ? 0.0f : 1.0f;
      state->paddings(i, b) = pads[i](b);
    }
    LX_CHECK(nlp::nmt::Gather(enc_lstm_0_b_emb_feat_quant_, id, &src_emb_b_feat_quant[i]))
        << "nlp::nmt::Gather(enc_lstm_0_b_emb_feat_quant_, id, &src_emb_b_feat_quant[i])";
    LX_CHECK(nlp::nmt::Gather(enc_lstm_0_f_emb_feat_quant_, id, &src_emb_f_feat_quant[i]))
        << "nlp::nmt::Gather(enc_lstm_0_f_emb_feat_quant_, id, &src_emb_f_feat_quant[i])";
  }

  MatrixXf m = MatrixXf::Zero(batch, h);
  MatrixXf c = MatrixXf::Zero(batch, h);
  MatrixXf next_m, next_c;
  std::vector<MatrixXf> h_b(max_len);
  // The whole backward pass must finish before the forward loop, because the second layer needs
  // both directions at position i. Run writes to next_m and next_c while reading m and c, and the
  // swaps then make the results current without copying.
  for (int i = max_len - 1; i >= 0; --i) {
    enc_lstm_0_b_->Run(nullptr, nullptr, m, c, &src_emb_b_feat_quant[i], &pads[i], clamp_min_,
                       clamp_max_, &next_m, &next_c, bytes, ints, floats, context);
    std::swap(m, next_m);
    std::swap(c, next_c);
    h_b[i] = m;
  }
  MatrixXf fm = MatrixXf::Zero(batch, h);
  MatrixXf fc = MatrixXf::Zero(batch, h);
  MatrixXf lm = MatrixXf::Zero(batch, h);
  MatrixXf lc = MatrixXf::Zero(batch, h);
  MatrixXf keys(static_cast<Eigen::Index>(max_len) * batch, h);
  state->values.resize(static_cast<Eigen::Index>(max_len) * batch, h);
  // The forward first layer and the second layer can share a loop, since step i of the second
  // layer needs only fm and h_b[i] from below.
  for (int i = 0; i < max_len; ++i) {
    enc_lstm_0_f_->Run(nullptr, nullptr, fm, fc, &src_emb_f_feat_quant[i], &pads[i], clamp_min_,
                       clamp_max_, &next_m, &next_c, bytes, ints, floats, context);
    std::swap(fm, next_m);
    std::swap(fc, next_c);
    enc_lstm_1_->Run(&fm, &h_b[i], lm, lc, nullptr, &pads[i], clamp_min_, clamp_max_, &next_m,
                     &next_c, bytes, ints, floats, context);
    std::swap(lm, next_m);
    std::swap(lc, next_c);
    for (int b = 0; b < batch; ++b) {
      // The same output goes into two layouts: values are grouped by batch entry, keys by source
      // position. With max_len 3 and batch 2, entry 0 at position 2 goes to row 2 of values and
      // row 4 of keys.
      state->values.row(static_cast<Eigen::Index>(b) * max_len + i) = lm.row(b);
      keys.row(static_cast<Eigen::Index>(i) * batch + b) = lm.row(b);
    }
  }
  // Depends only on the sources, so it is done once here and the result is reused by each Attend
  // call.
  atten_->TransformKeys(keys, &state->keys);
  for (int layer = 0; layer < 2; ++layer) {
    state->m_states[layer].setZero(batch, h);
    state->c_states[layer].setZero(batch, h);
  }
  // Predict consumes a context before it computes one, so the first is made here with a zero
  // query, equal to the decoder state just reset.
  const MatrixXf zero_query = MatrixXf::Zero(batch, h);
  atten_->Attend(state->keys, state->values, zero_query, state->paddings, &state->context,
                 &state->atten_probs, floats);
}

// Runs one decoder step on the previous token of each batch entry. The chosen tokens end up in
// predict_prob_argmax and the most attended source positions in atten_prob_argmax.
void OfflineGraphDecoderEigen::Predict(const std::vector<int>& last, State* state) const {
  const auto batch = static_cast<int>(state->paddings.cols());
  LX_CHECK(static_cast<int>(last.size()) == batch) << "last.size() == batch_size";
  uint8_t* bytes = state->byte_scratch.data();
  int* ints = state->int_scratch.data();
  float* floats = state->float_scratch.data();
  GemmContext* context = state->gemm_context.get();

  MatrixXi trg_emb_feat_quant;
  LX_CHECK(nlp::nmt::Gather(dec_lstm_0_emb_feat_quant_, last, &trg_emb_feat_quant))
      << "nlp::nmt::Gather(dec_lstm_0_emb_feat_quant_, last, &trg_emb_feat_quant)";
  // Uses the context left by the previous step, or by Init on the first one.
  dec_lstm_0_->Run(&state->context, nullptr, state->m_states[0], state->c_states[0],
                   &trg_emb_feat_quant, nullptr, clamp_min_, clamp_max_, &state->new_m_state,
                   &state->new_c_state, bytes, ints, floats, context);
  // The new state must be in place before the second layer and the attention read m_states[0]
  // below.
  std::swap(state->m_states[0], state->new_m_state);
  std::swap(state->c_states[0], state->new_c_state);
  // Still sees the old context, so this call has to stay ahead of Attend, which overwrites it.
  dec_lstm_1_->Run(&state->m_states[0], &state->context, state->m_states[1], state->c_states[1],
                   nullptr, nullptr, clamp_min_, clamp_max_, &state->new_m_state,
                   &state->new_c_state, bytes, ints, floats, context);
  std::swap(state->m_states[1], state->new_m_state);
  std::swap(state->c_states[1], state->new_c_state);
  // Queries with the first layer's new state. The resulting context takes effect in the next
  // Predict call and does not influence the token chosen in this one.
  atten_->Attend(state->keys, state->values, state->m_states[0], state->paddings, &state->context,
                 &state->atten_probs, floats);
  state->atten_prob_argmax.resize(batch);
  for (int b = 0; b < batch; ++b) {
    // Reading a row as consecutive floats relies on MatrixXf storing its rows contiguously.
    state->atten_prob_argmax[b] =
        FirstArgmax(state->atten_probs.row(b).data(), state->atten_probs.cols());
  }
  const int h = num_nodes_;
  // The cells have finished with the byte scratch, so it can hold the quantised output. The zero
  // point and scale must be the ones used for softmax_b_, or bias and products would be in
  // different units.
  nlp::nmt::QuantizeFloatsToUint8(state->m_states[1].data(), batch * h, act_zero_, act_scale_,
                                  false, bytes);
  nlp::nmt::EightBitIntGemmInt32(trg_vocab_size_, batch, h, softmax_w_trans_, -softmax_w_zero_,
                                 bytes, -act_zero_, softmax_b_.data(), softmax_w_nonzero_,
                                 context, ints);
  state->predict_prob_argmax.resize(batch);
  // The scores of one batch entry share a single positive scale, so the largest integer is also
  // the largest real score, and neither dequantising nor a softmax is needed to pick the token.
  for (int b = 0; b < batch; ++b) {
    state->predict_prob_argmax[b] =
        FirstArgmax(ints + static_cast<ptrdiff_t>(b) * trg_vocab_size_, trg_vocab_size_);
  }
}

}  // namespace ostrel_nmt
