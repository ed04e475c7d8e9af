/*
 * Builds small TFLite translation models in memory and returns each one serialized in a string,
 * along with a sample batch and beam-search settings to run them with. Every builder follows one
 * path: pick a subgraph, declare input tensors, add ops, register inputs, outputs and a signature,
 * and call Finish last. The models of a family are joined by tensor names, so an encoder's
 * cross_k_0 output feeds the step input of that name, and state leaves a step under the name it
 * came in by. The toy models give scores that can be worked out by hand, while the realistic one
 * has random weights and formulas for its multiply-accumulate counts.
 */
#include "translating/offline/translator/transformer/ploma/test_models.h"

#include <cmath>
#include <map>
#include <random>

#include "absl/strings/str_cat.h"

namespace translating::offline::translator::transformer::testing {

using ::lexora::tools::TfliteModelWriter;
using ::tflite::BuiltinOperator;
using ::tflite::BuiltinOptions;
using ::tflite::TensorType;

namespace {

// A filler subgraph 0 so that the signatures live elsewhere.
int SignatureSubgraph(TfliteModelWriter& writer, int wanted) {
  // Any nonzero value takes the path below, which puts exactly one filler ahead of the signatures,
  // so 2 gives the same layout as 1.
  if (wanted == 0) return writer.AddSubgraph("main");
  const int filler = writer.AddSubgraph("filler");
  GraphBuilder f(&writer, filler);
  const int x = f.Tensor("x", TensorType::FLOAT32, {1});
  const int y = f.Add(x, x, "y");
  writer.SetInputs(filler, {x});
  writer.SetOutputs(filler, {y});
  return writer.AddSubgraph("signatures");
}

// The step's one-row self-attention caches "k_0" and "v_0": each comes in and goes out with
// `update` written at `start`.
void AddSelfAttentionCaches(GraphBuilder& g, int update, int start,
                            std::map<std::string, int32_t>& inputs, std::vector<int32_t>& input_list,
                            std::map<std::string, int32_t>& outputs,
                            std::vector<int32_t>& output_list) {
  // Both caches receive the same update tensor at the same start. With step ids 5 and then 3 at
  // time steps 0 and 1, k_0 and v_0 each hold 5, 3 in their first two slots, which lets a test
  // read the decoded prefix back from the state.
  for (const char* name : {"k_0", "v_0"}) {
    const int cache = g.Tensor(name, TensorType::FLOAT32, {1, 1, 1});
    inputs[name] = cache;
    input_list.push_back(cache);
    const int updated = g.DynamicUpdateSlice(cache, update, start);
    outputs[name] = updated;
    output_list.push_back(updated);
  }
}

// Declares the "decode_step" signature over the given inputs and outputs, with `log_probs`
// as the last output, and writes the model.
std::string FinishDecodeStep(TfliteModelWriter& writer, const GraphBuilder& g, int log_probs,
                             const std::map<std::string, int32_t>& inputs,
                             const std::vector<int32_t>& input_list,
                             std::map<std::string, int32_t> outputs,
                             std::vector<int32_t> output_list) {
  // The output map and list are taken by value, so adding log_probs here leaves the caller's
  // copies as they were.
  outputs["log_probs"] = log_probs;
  output_list.push_back(log_probs);
  writer.SetInputs(g.subgraph(), input_list);
  writer.SetOutputs(g.subgraph(), output_list);
  writer.AddSignature("decode_step", g.subgraph(), inputs, outputs);
  return writer.Finish();
}

// Declares the "encode" signature over its two inputs and the given outputs and writes the
// model.
std::string FinishEncoder(TfliteModelWriter& writer, const GraphBuilder& g, int ids, int paddings,
                          const std::map<std::string, int32_t>& outputs,
                          const std::vector<int32_t>& output_list) {
  writer.SetInputs(g.subgraph(), {ids, paddings});
  writer.SetOutputs(g.subgraph(), output_list);
  writer.AddSignature("encode", g.subgraph(), {{"inputs", ids}, {"input_paddings", paddings}},
                      outputs);
  return writer.Finish();
}

}  // namespace

std::string ToyTransformer::Encoder() const {
  TfliteModelWriter writer;
  GraphBuilder g(&writer, SignatureSubgraph(writer, signature_subgraph));
  // The declared dimensions of 1 stand for batch and source length. The ops below take their sizes
  // from the tensors, so nothing in the graph fixes either one.
  const int ids = g.Tensor("inputs", TensorType::INT32, {1, 1});
  const int paddings = g.Tensor("input_paddings", TensorType::FLOAT32, {1, 1});
  const int ids_float = g.Cast(ids, TensorType::FLOAT32);
  // Going from [b, L] to [b, L, 1] gives the rank that the step declares for its cross inputs. The
  // key is simply the source ids as floats and the value is the paddings, so the step can recover
  // the source from cross_k_0.
  const int key = g.ExpandDims(ids_float, 2);
  const int value = g.ExpandDims(paddings, 2);
  std::map<std::string, int32_t> outputs = {{"cross_k_0", key}, {"cross_v_0", value}};
  std::vector<int32_t> output_list = {key, value};
  // The additional key has no cross_v_1 beside it, and the toy step declares no input of that
  // name.
  if (extra_encoder_key) {
    const int extra = g.ExpandDims(ids_float, 2);
    outputs["cross_k_1"] = extra;
    output_list.push_back(extra);
  }
  return FinishEncoder(writer, g, ids, paddings, outputs, output_list);
}

std::string ToyTransformer::DecodeStep() const {
  TfliteModelWriter writer;
  GraphBuilder g(&writer, SignatureSubgraph(writer, signature_subgraph));
  const int ids = g.Tensor("inputs", step_ids_type, {1});
  const int paddings = g.Tensor("input_paddings", TensorType::FLOAT32, {1, 1});
  const int cross_k = g.Tensor("cross_k_0", TensorType::FLOAT32, {1, 1, 1});
  const int cross_v = g.Tensor("cross_v_0", TensorType::FLOAT32, {1, 1, 1});
  std::map<std::string, int32_t> inputs = {
      {"inputs", ids}, {"input_paddings", paddings}, {"cross_k_0", cross_k}, {"cross_v_0", cross_v}};
  std::vector<int32_t> input_list = {ids, paddings, cross_k, cross_v};
  const int zero = g.ConstInt({}, {0});
  // Without a time_step input this constant stands in for it, so each call reads table row 0 and
  // writes cache slot 0.
  int time_step = zero;
  if (with_time_step) {
    time_step = g.Tensor("time_step", TensorType::INT32, {});
    inputs["time_step"] = time_step;
    input_list.push_back(time_step);
  }
  std::map<std::string, int32_t> outputs;
  std::vector<int32_t> output_list;
  if (with_self_attention) {
    // The caches are float, so integer ids need a cast, while a model declared with float step ids
    // uses them directly.
    const int ids_float = step_ids_type == TensorType::FLOAT32 ? ids : g.Cast(ids, TensorType::FLOAT32);
    // The -1 leaves the number of hypotheses open; a fixed 1 would break as soon as the ids input
    // is resized to more rows.
    const int update = g.Reshape(ids_float, {-1, 1, 1});
    // The start index is (0, t, 0): every row of the batch, slot t, depth 0.
    const int start = g.Pack({zero, time_step, zero});
    AddSelfAttentionCaches(g, update, start, inputs, input_list, outputs, output_list);
  }
  const int steps = static_cast<int>(table.size());
  std::vector<float> flat;
  // Rows are laid end to end to match the [steps, vocabulary] constant below, so each table row
  // must have exactly vocabulary entries.
  for (const auto& row : table) flat.insert(flat.end(), row.begin(), row.end());
  // Summing [b, L, 1] over axes 1 and 2 gives one number per row, and the added axis makes it [b,
  // 1] so that it broadcasts against the bonus vector. Source ids 1 and 2 sum to 3, so word v
  // gains 3 * bonus[v]. Paddings are not consulted, so a nonzero id in a padded position would
  // count too.
  const int source_sum = g.ExpandDims(g.Sum(cross_k, {1, 2}), 1);
  const int weighted = g.Mul(source_sum, g.ConstFloat({vocabulary}, bonus));
  // A scalar index yields a single [vocabulary] row that is added to every hypothesis. The score
  // before normalizing is source_sum * bonus[v] + table[t][v], independent of the step ids. The
  // time step must stay below the number of table rows.
  const int row = g.Gather(g.ConstFloat({steps, vocabulary}, flat), time_step);
  const int log_probs = g.LogSoftmax(g.Add(weighted, row));
  return FinishDecodeStep(writer, g, log_probs, inputs, input_list, outputs, output_list);
}

std::string WordTableTransformer::Encoder() const {
  // The toy encoder fits because its cross_k_0 carries the source ids unchanged, and those ids are
  // what the step below looks up.
  ToyTransformer encoder;
  return encoder.Encoder();
}

std::string WordTableTransformer::DecodeStep() const {
  TfliteModelWriter writer;
  GraphBuilder g(&writer, writer.AddSubgraph("decode_step"));
  const int ids = g.Tensor("inputs", TensorType::INT32, {1});
  const int paddings = g.Tensor("input_paddings", TensorType::FLOAT32, {1, 1});
  const int cross_k = g.Tensor("cross_k_0", TensorType::FLOAT32, {1, 1, 1});
  const int cross_v = g.Tensor("cross_v_0", TensorType::FLOAT32, {1, 1, 1});
  const int time_step = g.Tensor("time_step", TensorType::INT32, {});
  std::map<std::string, int32_t> inputs = {{"inputs", ids},         {"input_paddings", paddings},
                                           {"cross_k_0", cross_k},  {"cross_v_0", cross_v},
                                           {"time_step", time_step}};
  std::vector<int32_t> input_list = {ids, paddings, cross_k, cross_v, time_step};
  std::map<std::string, int32_t> outputs;
  std::vector<int32_t> output_list;
  const int zero = g.ConstInt({}, {0});
  const int update = g.Reshape(g.Cast(ids, TensorType::FLOAT32), {-1, 1, 1});
  const int start = g.Pack({zero, time_step, zero});
  AddSelfAttentionCaches(g, update, start, inputs, input_list, outputs, output_list);
  // [b, L, 1] -> [L, b] -> the source ids at position t, [b].
  const int by_position = g.Transpose(g.Sum(cross_k, {2}), {1, 0});
  // The ids went through float, which is exact for integers up to 2^24, so the cast back returns
  // the original id. Step t translates source position t, so t must stay below the source length.
  const int source_ids = g.Cast(g.Gather(by_position, time_step), TensorType::INT32);
  const int vocabulary = static_cast<int>(table.size());
  // The size is computed in size_t because the square of the vocabulary could overflow an int.
  std::vector<float> scores(static_cast<size_t>(vocabulary) * vocabulary, 0.0f);
  for (int v = 0; v < vocabulary; ++v) {
    // Row v of the matrix favours the one word table[v], which must lie in [0, vocabulary). With a
    // vocabulary of 4 and table[2] = 3, the margin lands at 2 * 4 + 3 = 11.
    scores[static_cast<size_t>(v) * vocabulary + table[v]] = margin;
  }
  const int rows = g.Gather(g.ConstFloat({vocabulary, vocabulary}, scores), source_ids);
  // Log-softmax subtracts one amount from a whole row, so the chosen word still leads every other
  // word by margin afterwards.
  const int log_probs = g.LogSoftmax(rows);
  return FinishDecodeStep(writer, g, log_probs, inputs, input_list, outputs, output_list);
}

std::string ToyRecurrent::Encoder() const {
  TfliteModelWriter writer;
  GraphBuilder g(&writer, writer.AddSubgraph("encoder"));
  const int ids = g.Tensor("feeds:src_ids:00", TensorType::INT32, {1, 1});
  const int paddings = g.Tensor("feeds:src_paddings:00", TensorType::FLOAT32, {1, 1});
  const int ids_float = g.Cast(ids, TensorType::FLOAT32);
  std::map<std::string, int32_t> outputs;
  std::vector<int32_t> output_list;
  // Batch-major encodings are [b, L, 1] and come without a paddings output. Otherwise both are
  // transposed to put time first, giving [L, b, 1] and [L, b].
  if (batch_major) {
    outputs["fetches:src_encs:00"] = g.ExpandDims(ids_float, 2);
  } else {
    outputs["fetches:src_encs:00"] = g.ExpandDims(g.Transpose(ids_float, {1, 0}), 2);
    outputs["fetches:src_enc_paddings:00"] = g.Transpose(paddings, {1, 0});
  }
  // Walking the map orders the outputs by name rather than by insertion, so src_enc_paddings comes
  // before src_encs. Code that reads outputs by position depends on this.
  for (const auto& [name, index] : outputs) output_list.push_back(index);
  writer.SetInputs(g.subgraph(), {ids, paddings});
  writer.SetOutputs(g.subgraph(), output_list);
  writer.AddSignature("encoder_0", g.subgraph(),
                      {{"feeds:src_ids:00", ids}, {"feeds:src_paddings:00", paddings}}, outputs);
  return writer.Finish();
}

std::string ToyRecurrent::DecoderInit() const {
  TfliteModelWriter writer;
  GraphBuilder g(&writer, writer.AddSubgraph("init"));
  const int encodings = g.Tensor("feeds:src_encs:00", TensorType::FLOAT32, {1, 1, 1});
  const int paddings = g.Tensor("feeds:src_enc_paddings:00", TensorType::FLOAT32, {1, 1});
  const int num_hyps = g.Tensor("feeds:num_hyps:00", TensorType::INT32, {1});
  std::map<std::string, int32_t> outputs;
  // Time-major encodings [L, b, 1] are turned back into [b, L, 1] contexts. In the batch-major
  // case this output is left out.
  if (!batch_major) {
    outputs["atten_init:source_contexts:00"] = g.Transpose(encodings, {1, 0, 2});
  }
  if (with_source_vecs) {
    // Doubling makes the vectors distinguishable from the encodings: source id 7 appears as 14.
    outputs["atten_init:source_vecs:00"] = g.Mul(encodings, g.ConstFloat({}, {2.0f}));
  }
  const int hyps = g.Cast(num_hyps, TensorType::FLOAT32);
  // Multiplying by 0 and adding 1 keeps the shape of num_hyps but drops its values, so the initial
  // context is 1 for each entry. The added axis then gives the [n, 1] shape that the step takes.
  const int ones = g.Add(g.Mul(hyps, g.ConstFloat({}, {0.0f})), g.ConstFloat({}, {1.0f}));
  outputs["beam_state:atten_context:00"] = g.ExpandDims(ones, 1);
  std::vector<int32_t> output_list;
  for (const auto& [name, index] : outputs) output_list.push_back(index);
  writer.SetInputs(g.subgraph(), {encodings, paddings, num_hyps});
  writer.SetOutputs(g.subgraph(), output_list);
  writer.AddSignature("decoder_init_0", g.subgraph(),
                      {{"feeds:src_encs:00", encodings},
                       {"feeds:src_enc_paddings:00", paddings},
                       {"feeds:num_hyps:00", num_hyps}},
                      outputs);
  return writer.Finish();
}

std::string ToyRecurrent::DecoderStep() const {
  TfliteModelWriter writer;
  GraphBuilder g(&writer, writer.AddSubgraph("step"));
  const int ids = g.Tensor("feeds:step_ids:00", TensorType::INT32, {1, 1});
  const int contexts = g.Tensor("atten_init:source_contexts:00", TensorType::FLOAT32, {1, 1, 1});
  const int source_paddings = g.Tensor("atten_init:source_padding:00", TensorType::FLOAT32, {1, 1});
  const int vecs = g.Tensor("atten_init:source_vecs:00", TensorType::FLOAT32, {1, 1, 1});
  const int context = g.Tensor("beam_state:atten_context:00", TensorType::FLOAT32, {1, 1});
  // The counter may carry an additional axis of size 1, to exercise state of rank 3 as well as
  // rank 2.
  const int counter = g.Tensor("beam_state:rnn_state_0_c:00", TensorType::FLOAT32,
                               state_rank == 2 ? std::vector<int32_t>{1, 1}
                                               : std::vector<int32_t>{1, 1, 1});
  // The context is a running sum of the ids fed in. Starting from the init model's 1, ids 5 and 2
  // give 6 and then 8, so the value shows which history a hypothesis was continued from.
  const int context_out = g.Add(context, g.Cast(ids, TensorType::FLOAT32));
  const int counter_out = g.Add(counter, g.ConstFloat({}, {1.0f}));
  const int steps = static_cast<int>(table.size());
  std::vector<float> flat;
  for (const auto& row : table) flat.insert(flat.end(), row.begin(), row.end());
  // Each hypothesis picks its table row by its own counter, which must start at 0 to begin with
  // the first row and stay below the number of rows. Flattening the counter gives one index per
  // hypothesis for either state rank, so the result is [rows, vocabulary].
  const int rows = g.Gather(g.ConstFloat({steps, vocabulary}, flat),
                            g.Reshape(g.Cast(counter, TensorType::INT32), {-1}, TensorType::INT32));
  const int log_probs = g.LogSoftmax(rows);
  // [rows, 1] + [positions] gives one attention row of the source length per hypothesis.
  const int positions = g.Sum(source_paddings, {batch_major ? 0 : 1});
  const int zero_rows = g.Mul(counter, g.ConstFloat({}, {0.0f}));
  // Every entry is 0.25, whatever the paddings. The narrow form leaves out the source length and
  // keeps the counter's shape, [rows, 1] for rank 2 state.
  const int attention =
      g.Add(narrow_attention ? zero_rows
                             : g.Add(zero_rows, g.Mul(positions, g.ConstFloat({}, {0.0f}))),
            g.ConstFloat({}, {0.25f}));
  // The names of the two state outputs must equal the input names so that they can be fed to the
  // next step. The positional order follows the sorted names, which puts atten_probs ahead of
  // log_probs.
  std::map<std::string, int32_t> outputs = {{"beam_state:atten_context:00", context_out},
                                            {"beam_state:rnn_state_0_c:00", counter_out},
                                            {"fetches:log_probs:00", log_probs},
                                            {"fetches:atten_probs:00", attention}};
  std::vector<int32_t> output_list;
  for (const auto& [name, index] : outputs) output_list.push_back(index);
  writer.SetInputs(g.subgraph(), {ids, contexts, source_paddings, vecs, context, counter});
  writer.SetOutputs(g.subgraph(), output_list);
  writer.AddSignature("decoder_step_0", g.subgraph(),
                      {{"feeds:step_ids:00", ids},
                       {"atten_init:source_contexts:00", contexts},
                       {"atten_init:source_padding:00", source_paddings},
                       {"atten_init:source_vecs:00", vecs},
                       {"beam_state:atten_context:00", context},
                       {"beam_state:rnn_state_0_c:00", counter}},
                      outputs);
  return writer.Finish();
}

namespace {

// Draws weight constants from one seeded generator and adds them to the graph. Each call advances
// the generator, so adding, dropping or reordering calls changes all later weights. The model
// builders draw at most one constant per statement, which keeps the unspecified evaluation order
// of arguments from affecting the result.
class Weights {
 public:
  Weights(GraphBuilder* g, bool int8, uint32_t seed) : g_(g), int8_(int8), random_(seed) {}

  // [rows, depth] weights of a fully-connected layer with depth inputs.
  int Matrix(int rows, int depth) {
    // The bound shrinks with the number of inputs to keep layer outputs moderate: a depth of 64
    // gives 1 / 8 = 0.125.
    const float bound = 1.0f / std::sqrt(static_cast<float>(depth));
    const size_t count = static_cast<size_t>(rows) * depth;
    if (int8_) {
      // The distribution is over int because the standard does not allow int8_t there. The range
      // leaves out -128 so that it is symmetric around zero.
      std::uniform_int_distribution<int> value(-127, 127);
      std::vector<int8_t> values(count);
      for (int8_t& v : values) v = static_cast<int8_t>(value(random_));
      // The scale maps 127 to the bound, so int8 weights span the same real range as float ones.
      // They are drawn separately and are not a quantized copy of the float weights for that seed.
      return g_->ConstInt8({rows, depth}, values, bound / 127.0f);
    }
    std::uniform_real_distribution<float> value(-bound, bound);
    std::vector<float> values(count);
    for (float& v : values) v = value(random_);
    return g_->ConstFloat({rows, depth}, values);
  }

  // Embeddings stay float even when int8 weights are asked for, so the rows gathered from them
  // enter the layers as float activations.
  int Embedding(int vocabulary, int width) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> values(static_cast<size_t>(vocabulary) * width);
    for (float& v : values) v = value(random_);
    return g_->ConstFloat({vocabulary, width}, values);
  }

 private:
  // Not owned; the builder must outlive this object.
  GraphBuilder* g_;
  bool int8_;
  std::mt19937 random_;
};

}  // namespace

std::string RealisticTransformer::Encoder() const {
  TfliteModelWriter writer;
  GraphBuilder g(&writer, writer.AddSubgraph("encode"));
  Weights w(&g, int8_weights, seed);
  const int ids = g.Tensor("inputs", TensorType::INT32, {1, 1});
  const int paddings = g.Tensor("input_paddings", TensorType::FLOAT32, {1, 1});
  // The usual attention scaling by the square root of the width, as a single head spans the full
  // width: 64 gives 0.125.
  const int scale = g.ConstFloat({}, {1.0f / std::sqrt(static_cast<float>(width))});
  int x = g.Gather(w.Embedding(vocabulary, width), ids);
  for (int layer = 0; layer < encoder_layers; ++layer) {
    // Activations here are [b, L, width], and every encoder layer passes true as the last
    // argument. The step works on [rows, width] and omits it.
    const int q = g.FullyConnected(x, w.Matrix(width, width), false, true);
    const int k = g.FullyConnected(x, w.Matrix(width, width), false, true);
    const int v = g.FullyConnected(x, w.Matrix(width, width), false, true);
    // Multiplying by the transposed keys gives [b, L, L] scores, one row of source weights per
    // query position.
    const int p = g.Softmax(g.Mul(g.BatchMatMul(q, k, true), scale));
    const int o = g.FullyConnected(g.BatchMatMul(p, v), w.Matrix(width, width), false, true);
    x = g.Add(x, o);
    const int h = g.FullyConnected(x, w.Matrix(ffn, width), true, true);
    x = g.Add(x, g.FullyConnected(h, w.Matrix(width, ffn), false, true));
  }
  std::map<std::string, int32_t> outputs;
  std::vector<int32_t> output_list;
  // Each decoder layer gets its own projection of the final encoder state. Computing these once
  // here spares the step from projecting the source again for every token.
  for (int layer = 0; layer < decoder_layers; ++layer) {
    const int k = g.FullyConnected(x, w.Matrix(width, width), false, true);
    const int v = g.FullyConnected(x, w.Matrix(width, width), false, true);
    outputs[absl::StrCat("cross_k_", layer)] = k;
    outputs[absl::StrCat("cross_v_", layer)] = v;
    output_list.push_back(k);
    output_list.push_back(v);
  }
  return FinishEncoder(writer, g, ids, paddings, outputs, output_list);
}

std::string RealisticTransformer::DecodeStep() const {
  TfliteModelWriter writer;
  GraphBuilder g(&writer, writer.AddSubgraph("decode_step"));
  // A different seed keeps the step's weights from repeating the encoder's sequence. The two
  // models do not share an embedding.
  Weights w(&g, int8_weights, seed + 1);
  const int ids = g.Tensor("inputs", TensorType::INT32, {1});
  const int time_step = g.Tensor("time_step", TensorType::INT32, {});
  const int paddings = g.Tensor("input_paddings", TensorType::FLOAT32, {1, 1});
  std::map<std::string, int32_t> inputs = {
      {"inputs", ids}, {"time_step", time_step}, {"input_paddings", paddings}};
  std::vector<int32_t> input_list = {ids, time_step, paddings};
  std::map<std::string, int32_t> outputs;
  std::vector<int32_t> output_list;
  const int zero = g.ConstInt({}, {0});
  const int start = g.Pack({zero, time_step, zero});
  const int scale = g.ConstFloat({}, {1.0f / std::sqrt(static_cast<float>(width))});
  int x = g.Gather(w.Embedding(vocabulary, width), ids);
  // Declares a cache input and records it in both the name map and the positional list, which must
  // stay in agreement.
  auto input = [&](const std::string& name) {
    const int t = g.Tensor(name, TensorType::FLOAT32, {1, 1, width});
    inputs[name] = t;
    input_list.push_back(t);
    return t;
  };
  // Attention for one query per row: [rows, width] becomes [rows, 1, width], is scored against all
  // keys as [rows, 1, m], and the weighted values are flattened back to [rows, width].
  auto attend = [&](int query, int keys, int values) {
    const int q3 = g.Reshape(query, {-1, 1, width});
    const int p = g.Softmax(g.Mul(g.BatchMatMul(q3, keys, true), scale));
    return g.Reshape(g.BatchMatMul(p, values), {-1, width});
  };
  for (int layer = 0; layer < decoder_layers; ++layer) {
    const int k_cache = input(absl::StrCat("k_", layer));
    const int v_cache = input(absl::StrCat("v_", layer));
    const int cross_k = input(absl::StrCat("cross_k_", layer));
    const int cross_v = input(absl::StrCat("cross_v_", layer));
    const int q = g.FullyConnected(x, w.Matrix(width, width));
    const int k = g.Reshape(g.FullyConnected(x, w.Matrix(width, width)), {-1, 1, width});
    const int v = g.Reshape(g.FullyConnected(x, w.Matrix(width, width)), {-1, 1, width});
    // The new key goes into slot t before attending, and the updated caches are what attend reads
    // below; with the incoming ones the current token could not see itself. The full cache length
    // takes part at every step, including slots not yet written.
    const int k_out = g.DynamicUpdateSlice(k_cache, k, start);
    const int v_out = g.DynamicUpdateSlice(v_cache, v, start);
    outputs[absl::StrCat("k_", layer)] = k_out;
    outputs[absl::StrCat("v_", layer)] = v_out;
    output_list.push_back(k_out);
    output_list.push_back(v_out);
    x = g.Add(x, g.FullyConnected(attend(q, k_out, v_out), w.Matrix(width, width)));
    const int cq = g.FullyConnected(x, w.Matrix(width, width));
    x = g.Add(x, g.FullyConnected(attend(cq, cross_k, cross_v), w.Matrix(width, width)));
    const int h = g.FullyConnected(x, w.Matrix(ffn, width), true);
    x = g.Add(x, g.FullyConnected(h, w.Matrix(width, ffn)));
  }
  const int log_probs = g.LogSoftmax(g.FullyConnected(x, w.Matrix(vocabulary, width)));
  return FinishDecodeStep(writer, g, log_probs, inputs, input_list, outputs, output_list);
}

double RealisticTransformer::EncoderMacs(int b, int l) const {
  // Using double from the first product keeps large batches and lengths from overflowing int.
  const double n = static_cast<double>(b) * l;
  // Four width-by-width projections (query, key, value, output), two feed-forward layers, and two
  // attention products of b * l * l * width each. With width 4, ffn 8, b = 1 and l = 2 that is 128
  // + 128 + 32 = 288. Embedding lookups, softmax and additions are not counted. Keep this in step
  // with the layers built in Encoder.
  const double per_layer = 4.0 * width * width * n + 2.0 * width * ffn * n + 2.0 * b * l * l * width;
  // The second term is the cross key and value projection made for each decoder layer.
  return encoder_layers * per_layer + decoder_layers * 2.0 * width * width * n;
}

double RealisticTransformer::StepMacs(int b, int l, int m) const {
  const double rows = b;
  // Six projections: four for self-attention, and a query and an output for cross-attention, whose
  // keys and values arrive ready made. Self-attention costs the full cache length m and
  // cross-attention the source length l. With width 4, ffn 8, b = 1, l = 2 and m = 3 this is 96 +
  // 64 + 24 + 16 = 200.
  const double per_layer = 6.0 * width * width * rows + 2.0 * width * ffn * rows +
                           2.0 * rows * m * width + 2.0 * rows * l * width;
  // The output projection onto the vocabulary runs once per step, outside the layers.
  return decoder_layers * per_layer + static_cast<double>(vocabulary) * width * rows;
}

// The sentences have lengths 2, 1 and 3, so shorter ones need padding. Their ids sum to 3, 7 and
// 3, so a model that scores by the sum, as ToyTransformer does, treats the first and third alike
// if padding ids are 0.
quorrel::device::mt::embedded::Batch ThreeSentences(bool time_major) {
  quorrel::device::mt::embedded::Batch batch(4, 4, /*reverse_ids=*/false, time_major);
  batch.AddSequence({"a", "b"}, {1, 2});
  batch.AddSequence({"c"}, {7});
  batch.AddSequence({"d", "e", "f"}, {1, 1, 1});
  return batch;
}

// Changes just the fields set here and leaves the rest of params alone. The table-driven models
// read row t at step t, so a table needs a row for each step that max_steps allows.
void SetToyBeamSearch(int beam_size, int max_steps, hybrid::HybridModelParams* params) {
  auto* beam = params->mutable_decoder_params()->mutable_beam_search_params();
  beam->set_beam_size(beam_size);
  beam->set_bos_id(kToyBos);
  beam->set_eos_id(kToyEos);
  beam->set_eos_margin(100);
  params->mutable_decoder_params()->set_max_decode_length(max_steps);
}

}  // namespace translating::offline::translator::transformer::testing
