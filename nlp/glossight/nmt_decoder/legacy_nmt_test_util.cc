/*
 * Builds a tiny quantized network from a seed, writes it as graph bytes, and translates with a
 * slow reference that decoder tests compare against. MakeTinyModel fills the blocks in the order
 * of the enum, WriteGraphData serializes them in that order, and Reference reads them by the same
 * indices. ReferenceTranslate runs Encode first, since Attend works on the outputs it stores, and
 * then steps two decoder layers, attention and Logits until the end word or the step limit.
 */
#include "nlp/glossight/nmt_decoder/legacy_nmt_test_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "absl/strings/str_split.h"

namespace ostrel_nmt::testing {
namespace {

constexpr int H = TinyModel::kH;
constexpr int S = TinyModel::kS;
constexpr int T = TinyModel::kT;

// These index TinyModel::blocks, so their order must stay that of the shapes in MakeTinyModel and
// of the graph bytes.
enum {
  kEncEmb, kEncB0U, kEncB0L, kEncF0U, kEncF0L, kEnc1, kAttU, kAttW, kAttV, kDecEmb,
  kDec0U, kDec0L, kDec1, kSoftW, kSoftB,
};

// A code stands for the real value (code - zero) * scale.
struct Quant {
  float scale;
  int zero;
};

// Derives scale and zero point from a range, first widened to include 0 so that zero has a place
// among the codes. A narrow range leaves code 0 unused and has 254 steps: -1.2 to 1.4 gives scale
// 2.6 / 254 = 0.01024 and zero 1 + 117.2, rounded to 118.
Quant Params(float lo, float hi, bool narrow) {
  lo = std::min(lo, 0.0f);
  hi = std::max(hi, 0.0f);
  const float scale = (hi - lo) / (narrow ? 254.0f : 255.0f);
  const float qmin = narrow ? 1.0f : 0.0f;
  const float zero = qmin - lo / scale;
  int z = zero < qmin ? static_cast<int>(qmin) : zero > 255.0f ? 255 : static_cast<int>(std::round(zero));
  return {scale, z};
}

// Values outside the range saturate: with a range of -1 to 1, an x of 2 gives code 255 and -2
// gives 0.
int Code(float x, Quant q) {
  float c = std::round(x / q.scale) + static_cast<float>(q.zero);
  return static_cast<int>(std::clamp(c, 0.0f, 255.0f));
}

float Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Keeps a reference to the model's blocks, so the model must outlive it.
class Reference {
 public:
  // One block supplies the parameters for its whole group: the encoder embedding also for the
  // decoder embedding and activations, one LSTM block for all of them. Blocks of a group must
  // therefore share min and max.
  explicit Reference(const TinyModel& model) : b_(model.blocks) {
    act_ = Params(b_[kEncEmb].min, b_[kEncEmb].max, false);
    lstm_ = Params(b_[kEncB0U].min, b_[kEncB0U].max, true);
    att_ = Params(b_[kAttU].min, b_[kAttU].max, false);
    soft_ = Params(b_[kSoftW].min, b_[kSoftW].max, true);
    const Quant bias = Params(b_[kSoftB].min, b_[kSoftB].max, false);
    for (int t = 0; t < T; ++t) {
      const float real = bias.scale * static_cast<float>(b_[kSoftB].codes[t] - bias.zero);
      // Brings the bias into the unit of the weight-activation products so that Logits can add
      // integers. With MakeTinyModel's ranges, code 0 is about -0.5004 and becomes -4051 in units
      // of 0.0001235.
      bias_.push_back(static_cast<int>(std::round(real / (soft_.scale * act_.scale))));
    }
  }

  // The integer contribution of embedding row id to the gates of a layer's input weights.
  std::vector<int> EmbFeat(int emb_block, int w_block, int id) const {
    std::vector<int> out(4 * H, 0);
    for (int u = 0; u < 4 * H; ++u) {
      for (int l = 0; l < H; ++l) {
        // The sum stays in units of act_.scale * lstm_.scale, the same as Cell's accumulator,
        // which starts from it.
        out[u] += (b_[emb_block].codes[id * H + l] - act_.zero) *
                  (b_[w_block].codes[u * H + l] - lstm_.zero);
      }
    }
    return out;
  }

  // One cell step over x = inputs then prev m.
  void Cell(int w_block, const std::vector<float>& inputs, const std::vector<int>& additive,
            std::vector<float>* m, std::vector<float>* c) const {
    std::vector<float> x = inputs;
    x.insert(x.end(), m->begin(), m->end());
    // The row length of the weight block follows from the inputs: H for encoder layer 0, 2 * H for
    // decoder layer 0 and 3 * H for both second layers.
    const int w_rows = static_cast<int>(x.size());
    const float lo = b_[kEncEmb].min, hi = b_[kEncEmb].max;
    std::vector<float> gates(4 * H);
    for (int u = 0; u < 4 * H; ++u) {
      // An empty additive means the layer has no embedding input.
      int acc = additive.empty() ? 0 : additive[u];
      for (int l = 0; l < w_rows; ++l) {
        acc += (b_[w_block].codes[u * w_rows + l] - lstm_.zero) * (Code(x[l], act_) - act_.zero);
      }
      gates[u] = static_cast<float>(acc) * act_.scale * lstm_.scale;
    }
    // The clipping keeps m within the range that Code can represent when m is fed to the next step
    // or layer.
    auto clip = [&](float y) { return std::max(std::min(y, hi), lo); };
    for (int k = 0; k < H; ++k) {
      const float j = std::tanh(gates[k]);
      const float i = Sigmoid(gates[H + k]);
      const float f = Sigmoid(gates[2 * H + k]);
      // No constant is added to the forget gate. The cell value is updated before the output gate
      // reads it, so m comes from the new c.
      const float o = Sigmoid(gates[3 * H + k]);
      (*c)[k] = clip(clip(f * (*c)[k]) + clip(i * j));
      (*m)[k] = clip(o * (*c)[k]);
    }
  }

  // Attention runs in floating point on decoded weights, unlike the integer sums of the LSTM
  // layers.
  float Att(int block, int index) const {
    return static_cast<float>(b_[block].codes[index] - att_.zero) * att_.scale;
  }

  // probs over positions and the context for query q.
  void Attend(const std::vector<float>& q, std::vector<float>* probs,
              std::vector<float>* context) const {
    const size_t n = outputs_.size();
    std::vector<float> tq(H, 0.0f);
    for (int j = 0; j < H; ++j) {
      // The attention matrices store the input index first and the output second, the reverse of
      // the LSTM blocks. The projected query is the same for every position, so it is computed
      // once.
      for (int i = 0; i < H; ++i) tq[j] += q[i] * Att(kAttW, i * H + j);
    }
    probs->assign(n, 0.0f);
    for (size_t s = 0; s < n; ++s) {
      float score = 0;
      for (int j = 0; j < H; ++j) {
        float key = 0;
        for (int i = 0; i < H; ++i) key += outputs_[s][i] * Att(kAttU, i * H + j);
        score += Att(kAttV, j) * std::tanh(key + tq[j]);
      }
      (*probs)[s] = score;
    }
    // Subtracting the top score makes the largest exponent 0, so exp cannot overflow and the sum
    // is at least 1. Scores 1 and 0 become 1 and 0.368, then 0.731 and 0.269. At least one encoded
    // position is needed.
    const float top = *std::max_element(probs->begin(), probs->end());
    float sum = 0;
    for (float& p : *probs) sum += (p = std::exp(p - top));
    for (float& p : *probs) p /= sum;
    context->assign(H, 0.0f);
    for (size_t s = 0; s < n; ++s) {
      for (int i = 0; i < H; ++i) (*context)[i] += (*probs)[s] * outputs_[s][i];
    }
  }

  void Encode(const std::vector<int>& ids) {
    const size_t n = ids.size();
    std::vector<std::vector<float>> hb(n);
    std::vector<float> m(H, 0.0f), c(H, 0.0f);
    // The backward layer runs over all positions before the second layer starts, because that
    // layer reads forward and backward outputs of the same position together. Counting down this
    // way ends correctly with an unsigned k.
    for (size_t k = n; k-- > 0;) {
      Cell(kEncB0L, {}, EmbFeat(kEncEmb, kEncB0U, ids[k]), &m, &c);
      hb[k] = m;
    }
    std::vector<float> fm(H, 0.0f), fc(H, 0.0f), lm(H, 0.0f), lc(H, 0.0f);
    outputs_.clear();
    for (size_t k = 0; k < n; ++k) {
      Cell(kEncF0L, {}, EmbFeat(kEncEmb, kEncF0U, ids[k]), &fm, &fc);
      std::vector<float> in = fm;
      in.insert(in.end(), hb[k].begin(), hb[k].end());
      Cell(kEnc1, in, {}, &lm, &lc);
      outputs_.push_back(lm);
    }
  }

  // Returns the best target id. All scores share one scale, so the integers compare directly, and
  // a tie keeps the lower id.
  int Logits(const std::vector<float>& m1) const {
    int best = 0;
    int best_score = 0;
    for (int t = 0; t < T; ++t) {
      int score = bias_[t];
      for (int l = 0; l < H; ++l) {
        score += (b_[kSoftW].codes[t * H + l] - soft_.zero) * (Code(m1[l], act_) - act_.zero);
      }
      if (t == 0 || score > best_score) {
        best = t;
        best_score = score;
      }
    }
    return best;
  }

  std::vector<std::vector<float>> outputs_;
  const std::vector<GraphBlock>& b_;
  Quant act_, lstm_, att_, soft_;
  std::vector<int> bias_;
};

uint32_t Next(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  // The low bits of such a generator repeat after short periods, so they are dropped.
  return *state >> 8;
}

}  // namespace

TinyModel MakeTinyModel(uint32_t seed, bool low_eos) {
  struct Shape {
    int n;
    float min, max;
    bool narrow;
  };
  const float emb_min = -1.0f, emb_max = 1.0f;
  const float w_min = -1.2f, w_max = 1.4f;
  const float a_min = -1.0f, a_max = 1.0f;
  const Shape shapes[15] = {
      {S * H, emb_min, emb_max, false}, {H * 4 * H, w_min, w_max, true},
      {H * 4 * H, w_min, w_max, true},  {H * 4 * H, w_min, w_max, true},
      {H * 4 * H, w_min, w_max, true},  {3 * H * 4 * H, w_min, w_max, true},
      {H * H, a_min, a_max, false},     {H * H, a_min, a_max, false},
      {H, a_min, a_max, false},         {T * H, emb_min, emb_max, false},
      {H * 4 * H, w_min, w_max, true},  {2 * H * 4 * H, w_min, w_max, true},
      {3 * H * 4 * H, w_min, w_max, true}, {T * H, -2.0f, 2.0f, true},
      {T, -0.5f, 0.6f, false},
  };
  TinyModel model;
  uint32_t state = seed;
  for (const Shape& shape : shapes) {
    GraphBlock block;
    block.min = shape.min;
    block.max = shape.max;
    for (int i = 0; i < shape.n; ++i) {
      const uint32_t r = Next(&state) % (shape.narrow ? 255u : 256u);
      // The narrow case draws 0 to 254 and shifts it to 1 to 255.
      block.codes.push_back(static_cast<uint8_t>(shape.narrow ? r + 1 : r));
    }
    model.blocks.push_back(std::move(block));
  }
  // Entry 1 is the end word. The change comes after all draws, so every other code equals that of
  // the same seed without low_eos.
  if (low_eos) model.blocks[kSoftB].codes[1] = 0;
  return model;
}

std::string WriteGraphData(const std::vector<GraphBlock>& blocks) {
  std::string out;
  for (const GraphBlock& b : blocks) {
    const auto n = static_cast<int32_t>(b.codes.size());
    char header[16] = {};
    std::memcpy(header, &b.min, 4);
    std::memcpy(header + 4, &b.max, 4);
    // The last four header bytes stay zero. The first block's 10 codes bring 16 header bytes to
    // 26, padded to 32, so the next header starts on a multiple of 16.
    std::memcpy(header + 8, &n, 4);
    out.append(header, 16);
    out.append(reinterpret_cast<const char*>(b.codes.data()), b.codes.size());
    while (out.size() % 16 != 0) out.push_back('\0');
  }
  return out;
}

std::string SourceVocabText() { return "<s>\n</s>\t-1.5\n<unk>\ndas\t-2\nHaus\n"; }
// A word's id is its line number. The last entry has the unknown marker inside a longer word and
// is replaced by a source word in the search.
std::string TargetVocabText() { return "<s>\n</s>\n<unk>\nhouse\nthe\nh_<unk>_s\n"; }

nlp::NMTDecoderOptions TinyOptions() {
  nlp::NMTDecoderOptions options;
  options.set_num_lstms(2);
  options.set_num_nodes(H);
  options.set_src_vocab_size(S);
  options.set_trg_vocab_size(T);
  options.set_max_length_factor(2.0f);
  options.set_num_buckets(5);
  options.set_min_length(4);
  options.set_log_length_factor(0.5f);
  options.set_batch_size(2);
  return options;
}

ReferenceResult ReferenceTranslate(const TinyModel& model, const std::string& sentence,
                                   float max_length_factor) {
  const std::map<std::string, int> src_ids = {{"<s>", 0}, {"</s>", 1}, {"<unk>", 2},
                                              {"das", 3}, {"Haus", 4}};
  const std::vector<std::string> trg_words = {"<s>", "</s>", "<unk>", "house", "the", "h_<unk>_s"};
  std::vector<std::string> words = absl::StrSplit(sentence, ' ', absl::SkipWhitespace());
  // The network reads the sentence backwards with the end marker last: "das Haus" becomes Haus,
  // das, </s>, or ids 4, 3, 1.
  std::reverse(words.begin(), words.end());
  words.push_back("</s>");
  std::vector<int> ids;
  for (const std::string& w : words) {
    const auto it = src_ids.find(w);
    ids.push_back(it == src_ids.end() ? 2 : it->second);
  }
  Reference net(model);
  net.Encode(ids);
  std::vector<float> probs, context;
  // A zero query gives the context for the first step, before any decoder state exists.
  net.Attend(std::vector<float>(H, 0.0f), &probs, &context);
  std::vector<float> m0(H, 0.0f), c0(H, 0.0f), m1(H, 0.0f), c1(H, 0.0f);
  const int n = static_cast<int>(words.size());
  // The count starts at 1, so three words with factor 2 give max(10, 6) = 10 and at most 9 output
  // words.
  const int steps = std::max(10, static_cast<int>(max_length_factor * static_cast<float>(n)));
  ReferenceResult result;
  result.alignment.resize(n);
  int last = 0;
  for (int step = 1; step < steps; ++step) {
    net.Cell(kDec0L, context, net.EmbFeat(kDecEmb, kDec0U, last), &m0, &c0);
    std::vector<float> in = m0;
    // Layer 1 takes the context of the previous step. Attend must therefore come after it, and its
    // new context serves the next step.
    in.insert(in.end(), context.begin(), context.end());
    net.Cell(kDec1, in, {}, &m1, &c1);
    net.Attend(m0, &probs, &context);
    const int v = net.Logits(m1);
    // The end word stops the search before anything is stored, so it gets neither a word nor an
    // alignment column.
    if (v == 1) break;
    last = v;
    const int attended =
        static_cast<int>(std::max_element(probs.begin(), probs.end()) - probs.begin());
    result.words.push_back(v == 5 ? words[attended] : trg_words[v]);
    // Undoes the reversal so that rows follow the sentence. With n = 3, row 0 takes probs[1], row
    // 1 takes probs[0], and the end marker keeps row 2.
    for (int k = 0; k < n - 1; ++k) result.alignment[k].push_back(probs[n - 2 - k]);
    result.alignment[n - 1].push_back(probs[n - 1]);
  }
  return result;
}

}  // namespace ostrel_nmt::testing
