#include "tools/nmt_graph_writer/transformer_graph.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "absl/strings/str_cat.h"
#include "tools/tflite_model_writer/graph_builder.h"
#include "tools/tflite_model_writer/model_writer.h"

namespace lexora::nmt_graph {

namespace {

using ::lexora::tools::GraphBuilder;
using ::lexora::tools::TfliteModelWriter;
using ::tflite::TensorType;

// Added to the attention scores of masked positions, as in training.
constexpr float kMask = -1e9f;

// Position p's encoding: sin(p * 10000^(-2i/d)) at column 2i, cos at 2i+1.
std::vector<float> PositionTable(int count, int width) {
  std::vector<float> table(static_cast<size_t>(count) * width);
  for (int p = 0; p < count; ++p) {
    for (int i = 0; 2 * i < width; ++i) {
      const double angle = p * std::pow(10000.0, -2.0 * i / width);
      table[static_cast<size_t>(p) * width + 2 * i] = static_cast<float>(std::sin(angle));
      if (2 * i + 1 < width) {
        table[static_cast<size_t>(p) * width + 2 * i + 1] = static_cast<float>(std::cos(angle));
      }
    }
  }
  return table;
}

class Net {
 public:
  Net(GraphBuilder* g, const Manifest& m, WeightType weights) : g_(*g), m_(m), weights_(weights) {}

  const ModelDimensions& dims() const { return m_.dims; }
  int head_width() const { return m_.dims.d_model / m_.dims.heads; }

  // The matrix `name` as fully-connected weights.
  int Matrix(const std::string& name) { return Matrix(std::vector<std::string>{name}); }

  // The rows of the matrices `names` (of one depth), one after another, as one matrix of
  // fully-connected weights: each output unit (and its int8 scale) is the same as in its
  // own matrix. `scales` gets the int8 scales, one a row.
  int Matrix(const std::vector<std::string>& names, std::vector<float>* scales = nullptr) {
    std::vector<float> stacked;
    int count = 0;
    const int depth = m_.at(names[0]).shape[1];
    for (const std::string& name : names) {
      const Array& a = m_.at(name);
      stacked.insert(stacked.end(), a.values.begin(), a.values.end());
      count += a.shape[0];
    }
    const float* rows = stacked.data();
    if (weights_ == WeightType::kFloat32) return g_.ConstFloat({count, depth}, stacked);
    std::vector<int8_t> q(static_cast<size_t>(count) * depth);
    std::vector<float> row_scales(count);
    for (int r = 0; r < count; ++r) {
      float peak = 0;
      for (int c = 0; c < depth; ++c) peak = std::max(peak, std::fabs(rows[size_t{1} * r * depth + c]));
      const float scale = peak > 0 ? peak / 127.0f : 1.0f;
      row_scales[r] = scale;
      for (int c = 0; c < depth; ++c) {
        const float v = std::round(rows[size_t{1} * r * depth + c] / scale);
        q[size_t{1} * r * depth + c] = static_cast<int8_t>(std::clamp(v, -127.0f, 127.0f));
      }
    }
    const int matrix = g_.ConstInt8({count, depth}, q, row_scales);
    if (scales != nullptr) *scales = std::move(row_scales);
    return matrix;
  }

  // The embedding table, written once into the model: the output projection's weights in
  // the step, and the rows that Embed gathers.
  int Embedding() {
    if (embedding_ < 0) embedding_ = Matrix({"embedding"}, &embedding_scales_);
    return embedding_;
  }

  int Vector(const std::string& name) {
    const Array& a = m_.at(name);
    return g_.ConstFloat(a.shape, a.values);
  }

  int Scalar(float v) { return g_.ConstFloat({}, {v}); }

  // The embeddings scaled by sqrt(d), gathered for `ids`: from the table the output
  // projection multiplies by, so that a model holds it once (in int8, each row its scale),
  // not as a float copy for the gather beside it.
  int Embed(int ids) {
    const float root = std::sqrt(static_cast<float>(dims().d_model));
    const int table = Embedding();
    if (weights_ == WeightType::kFloat32) return g_.Mul(g_.Gather(table, ids), Scalar(root));
    std::vector<float> scales(embedding_scales_);
    for (float& v : scales) v *= root;
    const int rows = g_.Cast(g_.Gather(table, ids, TensorType::INT8), TensorType::FLOAT32);
    const int row_scales =
        g_.Gather(g_.ConstFloat({static_cast<int32_t>(scales.size()), 1}, scales), ids);
    return g_.Mul(rows, row_scales);
  }

  int Positions() {
    return g_.ConstFloat({dims().max_positions, dims().d_model},
                         PositionTable(dims().max_positions, dims().d_model));
  }

  int LayerNorm(int x, const std::string& prefix) {
    const int mean = g_.Mean(x, {-1}, true);
    const int variance = g_.Mean(g_.SquaredDifference(x, mean), {-1}, true);
    const int normal = g_.Mul(g_.Sub(x, mean), g_.Rsqrt(g_.Add(variance, Scalar(dims().epsilon))));
    return g_.Add(g_.Mul(normal, Vector(prefix + ".gamma")), Vector(prefix + ".beta"));
  }

  int FeedForward(int x, const std::string& prefix, bool keep_dims) {
    const int h = g_.FullyConnected(x, Matrix(prefix + ".ffn.w1"), true, keep_dims);
    return g_.FullyConnected(h, Matrix(prefix + ".ffn.w2"), false, keep_dims);
  }

  // Every head's projection of x (of rank `rank`) by each matrix of `matrices`: one product
  // for all of them, then head h of matrix i is columns [(i*heads + h)*dh, ...+dh) of it.
  std::vector<std::vector<int>> Heads(int x, const std::vector<std::string>& matrices, int rank,
                                      bool keep_dims) {
    const int all = g_.FullyConnected(x, Matrix(matrices), false, keep_dims);
    const int out_rank = keep_dims ? rank : 2;
    std::vector<int32_t> size(out_rank, -1);
    size.back() = head_width();
    const int sizes = g_.ConstInt({out_rank}, size);
    std::vector<std::vector<int>> projections(matrices.size());
    for (size_t i = 0; i < matrices.size(); ++i) {
      for (int h = 0; h < dims().heads; ++h) {
        std::vector<int32_t> begin(out_rank, 0);
        begin.back() = (static_cast<int>(i) * dims().heads + h) * head_width();
        projections[i].push_back(matrices.size() == 1 && dims().heads == 1
                                     ? all
                                     : g_.Slice(all, g_.ConstInt({out_rank}, begin), sizes));
      }
    }
    return projections;
  }

  // softmax(q k^T / sqrt(dh) + bias) v for [b, t, dh] queries against [b, s, dh] keys.
  int Attend(int q, int k, int v, int bias) {
    const int scores = g_.Mul(g_.BatchMatMul(q, k, true), Scalar(1.0f / std::sqrt(static_cast<float>(head_width()))));
    return g_.BatchMatMul(g_.Softmax(g_.Add(scores, bias)), v);
  }

  // The first n rows of `table` (of rank `table_rank`, max_positions rows), where n is the
  // size of dimension 1 of x (of rank `rank`), counted as a one for each of its positions:
  // their shape is known only while invoking. Fails then if n > max_positions.
  int FirstRows(int table, int table_rank, int x, int rank) {
    std::vector<int32_t> begin(rank, 0), size(rank, 1);
    size[1] = -1;
    const int line = g_.Slice(x, g_.ConstInt({rank}, begin), g_.ConstInt({rank}, size));
    const int ones = g_.Add(g_.Mul(line, Scalar(0.0f)), Scalar(1.0f));
    std::vector<int32_t> axes(rank);
    for (int i = 0; i < rank; ++i) axes[i] = i;
    const int n =
        g_.Reshape(g_.Cast(g_.Sum(ones, axes), TensorType::INT32), {1}, TensorType::INT32);
    const std::vector<int32_t> rest(table_rank - 1, -1);
    const int sizes = table_rank == 1 ? n
                                      : g_.Concatenation({n, g_.ConstInt({table_rank - 1}, rest)},
                                                         0, TensorType::INT32);
    return g_.Slice(table, g_.ConstInt({table_rank}, std::vector<int32_t>(table_rank, 0)), sizes);
  }

  GraphBuilder& g() { return g_; }

 private:
  GraphBuilder& g_;
  const Manifest& m_;
  WeightType weights_;
  int embedding_ = -1;
  std::vector<float> embedding_scales_;
};

// The "encode" subgraph and signature.
void AddEncoder(const Manifest& manifest, WeightType weights, TfliteModelWriter& writer) {
  GraphBuilder g(&writer, writer.AddSubgraph("encode"));
  Net net(&g, manifest, weights);
  const ModelDimensions& dims = manifest.dims;
  const int ids = g.Tensor("inputs", TensorType::INT32, {1, 1});
  const int paddings = g.Tensor("input_paddings", TensorType::FLOAT32, {1, 1});
  int x = g.Add(net.Embed(ids), net.FirstRows(net.Positions(), 2, paddings, 2));
  const int bias = g.ExpandDims(g.Mul(paddings, net.Scalar(kMask)), 1);
  for (int i = 0; i < dims.encoder_layers; ++i) {
    const std::string p = absl::StrCat("encoder.", i);
    const int y = net.LayerNorm(x, p + ".ln1");
    const std::vector<std::vector<int>> qkv =
        net.Heads(y, {p + ".self.q", p + ".self.k", p + ".self.v"}, 3, true);
    const std::vector<int>& q = qkv[0];
    const std::vector<int>& k = qkv[1];
    const std::vector<int>& v = qkv[2];
    std::vector<int32_t> heads;
    for (int h = 0; h < dims.heads; ++h) heads.push_back(net.Attend(q[h], k[h], v[h], bias));
    const int context = dims.heads == 1 ? heads[0] : g.Concatenation(heads, 2);
    x = g.Add(x, g.FullyConnected(context, net.Matrix(p + ".self.o"), false, true));
    x = g.Add(x, net.FeedForward(net.LayerNorm(x, p + ".ln2"), p, true));
  }
  const int memory = net.LayerNorm(x, "encoder.ln");
  std::map<std::string, int32_t> outputs;
  std::vector<int32_t> output_list;
  // Every layer's cross-attention keys and values in one product.
  std::vector<std::string> cross;
  for (int i = 0; i < dims.decoder_layers; ++i) {
    cross.push_back(absl::StrCat("decoder.", i, ".cross.k"));
    cross.push_back(absl::StrCat("decoder.", i, ".cross.v"));
  }
  const std::vector<std::vector<int>> keys_values = net.Heads(memory, cross, 3, true);
  for (int i = 0; i < dims.decoder_layers; ++i) {
    for (int h = 0; h < dims.heads; ++h) {
      const int index = i * dims.heads + h;
      const int k = keys_values[2 * i][h];
      const int v = keys_values[2 * i + 1][h];
      outputs[absl::StrCat("cross_k_", index)] = k;
      outputs[absl::StrCat("cross_v_", index)] = v;
      output_list.push_back(k);
      output_list.push_back(v);
    }
  }
  writer.SetInputs(g.subgraph(), {ids, paddings});
  writer.SetOutputs(g.subgraph(), output_list);
  writer.AddSignature("encode", g.subgraph(), {{"inputs", ids}, {"input_paddings", paddings}},
                      outputs);
}

// The "decode_step" subgraph and signature.
void AddDecodeStep(const Manifest& manifest, WeightType weights, TfliteModelWriter& writer) {
  GraphBuilder g(&writer, writer.AddSubgraph("decode_step"));
  Net net(&g, manifest, weights);
  const ModelDimensions& dims = manifest.dims;
  const int dh = net.head_width();
  const int ids = g.Tensor("inputs", TensorType::INT32, {1});
  const int time_step = g.Tensor("time_step", TensorType::INT32, {});
  const int paddings = g.Tensor("input_paddings", TensorType::FLOAT32, {1, 1});
  std::map<std::string, int32_t> inputs = {
      {"inputs", ids}, {"time_step", time_step}, {"input_paddings", paddings}};
  std::vector<int32_t> input_list = {ids, time_step, paddings};
  auto input = [&](const std::string& name) {
    const int t = g.Tensor(name, TensorType::FLOAT32, {1, 1, dh});
    inputs[name] = t;
    input_list.push_back(t);
    return t;
  };
  const int heads = dims.heads;
  std::vector<int> k_caches, v_caches, cross_k, cross_v;
  for (int j = 0; j < dims.decoder_layers * heads; ++j) {
    k_caches.push_back(input(absl::StrCat("k_", j)));
    v_caches.push_back(input(absl::StrCat("v_", j)));
    cross_k.push_back(input(absl::StrCat("cross_k_", j)));
    cross_v.push_back(input(absl::StrCat("cross_v_", j)));
  }
  std::map<std::string, int32_t> outputs;
  std::vector<int32_t> output_list;

  // The step runs on [batch, 1, d]: every head's projection is then a slice of the shape
  // attention reads, and the heads' contexts join into the shape the products take, with no
  // copies to reshape them in between.
  int x = g.Reshape(g.Add(net.Embed(ids), g.Gather(net.Positions(), time_step)),
                    {-1, 1, dims.d_model});
  // Cache positions after the step hold zeros: relu(position - t) * -1e9 masks them.
  std::vector<float> counting(dims.max_positions);
  for (int p = 0; p < dims.max_positions; ++p) counting[p] = static_cast<float>(p);
  const int cache_positions =
      net.FirstRows(g.ConstFloat({dims.max_positions}, counting), 1, k_caches[0], 3);
  const int later = g.Sub(cache_positions, g.Cast(time_step, TensorType::FLOAT32));
  const int self_bias = g.Mul(g.Relu(later), net.Scalar(kMask));
  const int cross_bias = g.ExpandDims(g.Mul(paddings, net.Scalar(kMask)), 1);
  const int zero = g.ConstInt({}, {0});
  const int start = g.Pack({zero, time_step, zero});

  for (int i = 0; i < dims.decoder_layers; ++i) {
    const std::string p = absl::StrCat("decoder.", i);
    int y = net.LayerNorm(x, p + ".ln1");
    const std::vector<std::vector<int>> self_qkv =
        net.Heads(y, {p + ".self.q", p + ".self.k", p + ".self.v"}, 3, true);
    const std::vector<int>& self_q = self_qkv[0];
    const std::vector<int>& self_k = self_qkv[1];
    const std::vector<int>& self_v = self_qkv[2];
    std::vector<int32_t> contexts;
    for (int h = 0; h < heads; ++h) {
      const int j = i * heads + h;
      const int k_out = g.DynamicUpdateSlice(k_caches[j], self_k[h], start);
      const int v_out = g.DynamicUpdateSlice(v_caches[j], self_v[h], start);
      outputs[absl::StrCat("k_", j)] = k_out;
      outputs[absl::StrCat("v_", j)] = v_out;
      output_list.push_back(k_out);
      output_list.push_back(v_out);
      contexts.push_back(net.Attend(self_q[h], k_out, v_out, self_bias));
    }
    int context = heads == 1 ? contexts[0] : g.Concatenation(contexts, 2);
    x = g.Add(x, g.FullyConnected(context, net.Matrix(p + ".self.o"), false, true));
    y = net.LayerNorm(x, p + ".ln2");
    contexts.clear();
    const std::vector<int> cross_q = net.Heads(y, {p + ".cross.q"}, 3, true)[0];
    for (int h = 0; h < heads; ++h) {
      const int j = i * heads + h;
      contexts.push_back(net.Attend(cross_q[h], cross_k[j], cross_v[j], cross_bias));
    }
    context = heads == 1 ? contexts[0] : g.Concatenation(contexts, 2);
    x = g.Add(x, g.FullyConnected(context, net.Matrix(p + ".cross.o"), false, true));
    x = g.Add(x, net.FeedForward(net.LayerNorm(x, p + ".ln3"), p, true));
  }
  // The output projection shares the embedding table (unscaled), its rows flattened to
  // [batch, vocabulary].
  const int logits = g.FullyConnected(net.LayerNorm(x, "decoder.ln"), net.Embedding());
  const int log_probs = g.LogSoftmax(logits, "log_probs");
  outputs["log_probs"] = log_probs;
  output_list.push_back(log_probs);
  writer.SetInputs(g.subgraph(), input_list);
  writer.SetOutputs(g.subgraph(), output_list);
  writer.AddSignature("decode_step", g.subgraph(), inputs, outputs);
}

}  // namespace

std::string EncoderModel(const Manifest& manifest, WeightType weights) {
  TfliteModelWriter writer;
  AddEncoder(manifest, weights, writer);
  return writer.Finish();
}

std::string DecodeStepModel(const Manifest& manifest, WeightType weights) {
  TfliteModelWriter writer;
  AddDecodeStep(manifest, weights, writer);
  return writer.Finish();
}

std::string TransformerModel(const Manifest& manifest, WeightType weights) {
  TfliteModelWriter writer;
  AddEncoder(manifest, weights, writer);
  AddDecodeStep(manifest, weights, writer);
  return writer.Finish();
}

}  // namespace lexora::nmt_graph
