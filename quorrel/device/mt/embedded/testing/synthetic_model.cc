/*
 * Builds in memory a tiny translation model whose arithmetic can be worked out by hand, and
 * computes the encodings and attention it should give. BuildSyntheticModel makes sure the driver
 * is registered, writes one pipeline per stage through ModelBuilder and fills a spec that names
 * them. The encoder stages turn ids into running sums, the decoder's initial stage folds these
 * into one value per position, and its step returns them as attention while a transition table
 * steers the output ids. The Expected functions repeat the sums in plain loops, so a change to a
 * pipeline's arithmetic needs the same change there.
 */
#include "quorrel/device/mt/embedded/testing/synthetic_model.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "base/logging.h"
#include "quorrel/device/inference/device_driver_registry.h"
#include "quorrel/device/inference/driver/tflite/tflite_driver.h"
#include "quorrel/device/inference/testing/pipeline_builder.h"
#include "quorrel/device/ops/random_uniform.h"
#include "tflite/kernels/register.h"
#include "tools/tflite_model_writer/model_writer.h"

namespace quorrel::device::mt::embedded::testing {
namespace {

using ::lexora::tools::TfliteModelWriter;
using inference::DataType;
using inference::Shape;
using inference::TensorAttr;
using inference::testing::BuildPipeline;
using inference::testing::EdgeSpec;
using inference::testing::ExecutableSpec;
using inference::testing::PipelineSpec;
using inference::testing::TargetSpec;
using inference::testing::VariantSpec;
using ::tflite::BuiltinOperator;
using ::tflite::BuiltinOptions;
using ::tflite::TensorType;

// Runs its body once per process, however many models are built. If the driver is already
// registered the body leaves it alone, and that early return still counts as the one run.
void RegisterTfliteDriverOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (inference::DeviceDriverRegistry::Get()->HasDriver(
            inference::driver::tflite::kTfliteDriverName)) {
      return;
    }
    // As the translator registers it: the built-in kernels and "RandomUniform".
    auto resolver = std::make_shared<::tflite::ops::builtin::BuiltinOpResolver>();
    resolver->AddCustom("RandomUniform", ::quorrel::ops::Register_RANDOM_UNIFORM(), 1);
    LX_CHECK_OK(inference::RegisterTfliteDriver(std::move(resolver), 1));
  });
}

// One model plus the edges that bind its inputs and outputs, in position order.
class ModelBuilder {
 public:
  // `writer_` is declared before `sg_` and so is already constructed when the subgraph is added;
  // the two members must keep that order.
  ModelBuilder() : sg_(writer_.AddSubgraph("main")) {}

  int Input(const std::string& name, TensorType type, std::vector<int32_t> shape) {
    const int tensor = Tensor(name, type, shape);
    inputs_.push_back(tensor);
    // The edge list's size before the push is the new edge's index: the first input gets 0, the
    // next 1. Tensors and edges grow together, so the order of the Input calls is the model's
    // input order.
    input_edges_.push_back(Edge(name, type, shape, static_cast<int>(input_edges_.size())));
    return tensor;
  }
  // Exposes an existing tensor as a pipeline output. The edge name may differ from the tensor's
  // own, as with edge "state_fwd" on tensor "state_fwd_out". Type and shape are not compared with
  // the tensor's, so the caller must repeat them correctly.
  void Output(const std::string& name, int tensor, TensorType type, std::vector<int32_t> shape) {
    outputs_.push_back(tensor);
    output_edges_.push_back(Edge(name, type, shape, static_cast<int>(output_edges_.size())));
  }
  int Tensor(const std::string& name, TensorType type, std::vector<int32_t> shape) {
    TfliteModelWriter::TensorSpec spec;
    spec.name = name;
    spec.type = type;
    spec.shape = std::move(shape);
    return writer_.AddTensor(sg_, spec);
  }
  template <typename T>
  int Const(const std::string& name, TensorType type, std::vector<int32_t> shape,
            const std::vector<T>& values) {
    return writer_.AddConstTensor<T>(sg_, name, type, std::move(shape), values);
  }
  // Adds an operator together with its single output tensor and returns that tensor. The output
  // shape is not derived from the inputs; the caller has to work it out.
  int Op(BuiltinOperator op, std::vector<int32_t> inputs, const std::string& name,
         TensorType type, std::vector<int32_t> shape,
         BuiltinOptions options_type = BuiltinOptions::NONE,
         TfliteModelWriter::OptionsFn options = nullptr) {
    const int out = Tensor(name, type, std::move(shape));
    writer_.AddOperator(sg_, op, inputs, {out}, options_type, std::move(options));
    return out;
  }
  // The one-element factor broadcasts over `x`. A factor of 1 makes a plain copy, which gives an
  // output edge a tensor of its own when the source is a model input or already serves another
  // output.
  int Multiply(int x, float factor, const std::string& name, std::vector<int32_t> shape) {
    const int c = Const<float>(name + "_factor", TensorType::FLOAT32, {1}, {factor});
    return Op(BuiltinOperator::MUL, {x, c}, name, TensorType::FLOAT32, std::move(shape));
  }
  TfliteModelWriter& writer() { return writer_; }
  int subgraph() const { return sg_; }

  // The pipeline `name` with one "tflite" executable of this model.
  std::string Pipeline(const std::string& name,
                       std::vector<std::pair<std::string, std::string>> state_edges = {}) {
    // Has to follow all Input, Output and Op calls, because the tensor lists are handed over and
    // the model is serialized here.
    writer_.SetInputs(sg_, inputs_);
    writer_.SetOutputs(sg_, outputs_);
    VariantSpec variant;
    variant.binary_data = writer_.Finish();
    variant.inputs = input_edges_;
    variant.outputs = output_edges_;
    variant.state_edges = std::move(state_edges);
    return BuildPipeline(
        PipelineSpec(name, {ExecutableSpec(name, TargetSpec{"tflite", "cpu", 0}, {variant})}));
  }

 private:
  // Describes every type but INT32 as float32, so inputs and outputs must be one of these two.
  static EdgeSpec Edge(const std::string& name, TensorType type, const std::vector<int32_t>& shape,
                       int position) {
    const DataType data_type =
        type == TensorType::INT32 ? DataType::kInt32 : DataType::kFloat32;
    EdgeSpec edge(name, TensorAttr(data_type, Shape(absl::Span<const int>(shape))), std::nullopt,
                  name);
    edge.subgraph_io_index = position;
    return edge;
  }

  TfliteModelWriter writer_;
  int sg_;
  std::vector<int32_t> inputs_, outputs_;
  std::vector<EdgeSpec> input_edges_, output_edges_;
};

// Used both for the pipeline's table and for the expected values, so the two cannot drift apart.
// Id 4 embeds as 4 at e = 0 and 4.5 at e = 1.
float Embedding(int id, int e) { return static_cast<float>(id) + 0.5f * static_cast<float>(e); }

// Gathers table rows by id: ids [1, B] against a table [vocab, E] give [1, B, E]. Ids must be
// below `vocab`, as the table has no further rows.
std::string EmbedIds(const SyntheticModelOptions& o) {
  ModelBuilder m;
  std::vector<float> table;
  for (int id = 0; id < o.vocab; ++id) {
    for (int e = 0; e < o.embedding; ++e) table.push_back(Embedding(id, e));
  }
  const int t = m.Const<float>("table", TensorType::FLOAT32, {o.vocab, o.embedding}, table);
  const int ids = m.Input("input", TensorType::INT32, {1, o.batch});
  const int out = m.Op(BuiltinOperator::GATHER, {t, ids}, "output", TensorType::FLOAT32,
                       {1, o.batch, o.embedding}, BuiltinOptions::GatherOptions,
                       [](auto& fbb) { return ::tflite::CreateGatherOptions(fbb).Union(); });
  m.Output("output", out, TensorType::FLOAT32, {1, o.batch, o.embedding});
  return m.Pipeline("encoder_embed_ids_0");
}

// Each direction outputs state + input + 100 * padding and keeps the same sum as its next state,
// so over the steps the outputs are running sums. From a zero state, the stored inputs 4, 3, 7
// give 4, 7, 14 forward and, fed from the end, 7, 10, 14 backward. A padded position shifts its
// direction's later sums by 100, which makes misplaced padding easy to see. The residual outputs
// carry the raw inputs without the padding term.
std::string Layer0(const SyntheticModelOptions& o) {
  ModelBuilder m;
  const std::vector<int32_t> row = {1, o.batch, o.embedding}, pad = {1, o.batch, 1};
  const int in_f = m.Input("input_fwd", TensorType::FLOAT32, row);
  const int in_b = m.Input("input_bak", TensorType::FLOAT32, row);
  const int pad_f = m.Input("padding_fwd", TensorType::FLOAT32, pad);
  const int pad_b = m.Input("padding_bak", TensorType::FLOAT32, pad);
  const int state_f = m.Input("state_fwd", TensorType::FLOAT32, row);
  const int state_b = m.Input("state_bak", TensorType::FLOAT32, row);
  auto direction = [&](int in, int padding, int state, const std::string& d) {
    const int p = m.Multiply(padding, 100.0f, "pad100_" + d, pad);
    const int x = m.Op(BuiltinOperator::ADD, {in, p}, "x_" + d, TensorType::FLOAT32, row);
    return m.Op(BuiltinOperator::ADD, {state, x}, "sum_" + d, TensorType::FLOAT32, row);
  };
  const int sum_f = direction(in_f, pad_f, state_f, "fwd");
  const int sum_b = direction(in_b, pad_b, state_b, "bak");
  m.Output("output_fwd", sum_f, TensorType::FLOAT32, row);
  m.Output("output_bak", sum_b, TensorType::FLOAT32, row);
  // The sum itself already serves as "output_fwd", so the state edge gets a copy.
  m.Output("state_fwd", m.Multiply(sum_f, 1.0f, "state_fwd_out", row), TensorType::FLOAT32, row);
  m.Output("state_bak", m.Multiply(sum_b, 1.0f, "state_bak_out", row), TensorType::FLOAT32, row);
  m.Output("output_residual_fwd", m.Multiply(in_f, 1.0f, "res_fwd", row), TensorType::FLOAT32,
           row);
  m.Output("output_residual_bak", m.Multiply(in_b, 1.0f, "res_bak", row), TensorType::FLOAT32,
           row);
  // Ties each state output to the state input of the same name; without this a step would not see
  // the sum of the step before it.
  return m.Pipeline("encoder_swizzled_birnn_0",
                    {{"state_fwd", "state_fwd"}, {"state_bak", "state_bak"}});
}

// Takes the two directions of layer 0 side by side in a double-width input, adds the halves and
// then the forward residual. For 4 forward, 14 backward and a residual of 4 the output is 22. It
// has no state, no padding and no backward feeds, so it also exercises an encoder layer without
// the optional edges.
std::string Layer1(const SyntheticModelOptions& o) {
  ModelBuilder m;
  const std::vector<int32_t> row = {1, o.batch, o.embedding};
  const int in = m.Input("input_fwd", TensorType::FLOAT32, {1, o.batch, 2 * o.embedding});
  const int residual = m.Input("input_residual_fwd", TensorType::FLOAT32, row);
  // An empty shape makes the axis a scalar. SPLIT takes it as its first input, ahead of the data.
  const int axis = m.Const<int32_t>("axis", TensorType::INT32, {}, {2});
  const int a = m.Tensor("half_a", TensorType::FLOAT32, row);
  const int b = m.Tensor("half_b", TensorType::FLOAT32, row);
  // SPLIT has two outputs, while Op creates one, so the tensors are made beforehand and the writer
  // is called directly.
  m.writer().AddOperator(m.subgraph(), BuiltinOperator::SPLIT, {axis, in}, {a, b},
                         BuiltinOptions::SplitOptions,
                         [](auto& fbb) { return ::tflite::CreateSplitOptions(fbb, 2).Union(); });
  const int sum = m.Op(BuiltinOperator::ADD, {a, b}, "halves", TensorType::FLOAT32, row);
  const int out = m.Op(BuiltinOperator::ADD, {sum, residual}, "out", TensorType::FLOAT32, row);
  m.Output("output_fwd", out, TensorType::FLOAT32, row);
  return m.Pipeline("encoder_swizzled_birnn_1");
}

// Reduces the encodings [S, B, E] to one sum per position, adds the padding and transposes [S, B]
// to [B, S], so that a row holds all positions of one sentence. A sentence's own positions have
// zero padding, so there the state is exactly the sum that ExpectedAttention computes.
std::string DecoderInit(const SyntheticModelOptions& o) {
  ModelBuilder m;
  const int enc = m.Input("src_enc", TensorType::FLOAT32, {o.sequence, o.batch, o.embedding});
  const int padding = m.Input("src_enc_padding", TensorType::FLOAT32, {o.sequence, o.batch});
  const int axis = m.Const<int32_t>("axis", TensorType::INT32, {1}, {2});
  // The `false` turns off keep_dims: the summed axis disappears, and the result has the two
  // dimensions the padding has.
  const int sum = m.Op(BuiltinOperator::SUM, {enc, axis}, "sum", TensorType::FLOAT32,
                       {o.sequence, o.batch}, BuiltinOptions::ReducerOptions,
                       [](auto& fbb) { return ::tflite::CreateReducerOptions(fbb, false).Union(); });
  const int padded =
      m.Op(BuiltinOperator::ADD, {sum, padding}, "padded", TensorType::FLOAT32, {o.sequence, o.batch});
  const int perm = m.Const<int32_t>("perm", TensorType::INT32, {2}, {1, 0});
  const int state = m.Op(BuiltinOperator::TRANSPOSE, {padded, perm}, "state", TensorType::FLOAT32,
                         {o.batch, o.sequence});
  m.Output("state", state, TensorType::FLOAT32, {o.batch, o.sequence});
  return m.Pipeline("decoder_init_0");
}

// Row i of the table favours the id that follows i.
std::vector<float> TransitionTable(const SyntheticModelOptions& o) {
  std::vector<float> table(static_cast<size_t>(o.vocab) * o.vocab, 0.0f);
  // Ids outside the target chain lead straight to the end id. With a target of 5, 6 the row of
  // `bos_id` peaks at 5, row 5 at 6 and row 6 at `eos_id`.
  std::vector<int> next(o.vocab, o.eos_id);
  int previous = o.bos_id;
  for (int32_t id : o.target) {
    // An id has room for one successor, so target ids must be distinct and differ from `bos_id`. A
    // target of 5, 6, 5 would end up with row 5 pointing at the end id and decode as a single 5.
    next[previous] = id;
    previous = id;
  }
  next[previous] = o.eos_id;
  for (int i = 0; i < o.vocab; ++i) table[static_cast<size_t>(i) * o.vocab + next[i]] = 10.0f;
  return table;
}

// Uses the transition table as the embedding table, so the embedding of the previous id already is
// the row of logits for the next one. There is one row per beam of each sentence, hence batch *
// beam.
std::string DecoderEmbed(const SyntheticModelOptions& o) {
  ModelBuilder m;
  const int rows = o.batch * o.beam;
  const int t = m.Const<float>("table", TensorType::FLOAT32, {o.vocab, o.vocab}, TransitionTable(o));
  const int ids = m.Input("step_ids", TensorType::INT32, {rows, 1});
  const int out = m.Op(BuiltinOperator::GATHER, {t, ids}, "embs", TensorType::FLOAT32,
                       {rows, 1, o.vocab}, BuiltinOptions::GatherOptions,
                       [](auto& fbb) { return ::tflite::CreateGatherOptions(fbb).Union(); });
  m.Output("embs", out, TensorType::FLOAT32, {rows, 1, o.vocab});
  return m.Pipeline("decoder_step_embed_ids_0");
}

// Flattens the embedding into logits and reports the incoming state as attention. The state here
// has a row per beam, while DecoderInit yields a row per sentence, so rows have to be repeated
// between the two pipelines.
std::string DecoderStep(const SyntheticModelOptions& o) {
  ModelBuilder m;
  const int rows = o.batch * o.beam;
  const int embs = m.Input("embs", TensorType::FLOAT32, {rows, 1, o.vocab});
  const int state = m.Input("state", TensorType::FLOAT32, {rows, o.sequence});
  const int shape = m.Const<int32_t>("shape", TensorType::INT32, {2}, {rows, o.vocab});
  const int flat =
      m.Op(BuiltinOperator::RESHAPE, {embs, shape}, "flat", TensorType::FLOAT32, {rows, o.vocab});
  int logits = flat;
  int next_state = m.Multiply(state, 1.0f, "state_out", {rows, o.sequence});
  if (o.dense_step) {
    // Weights of 1e-4 move no logit by more than the transition table's margin.
    auto dense = [&](int x, int width, const std::string& name) {
      // With equal weights, each logit gains the same amount: a table row sums to 10, so 10 * 1e-4
      // = 0.001 is added throughout and the favoured id stays in front.
      const std::vector<float> weights(static_cast<size_t>(width) * width, 1e-4f);
      const int w = m.Const<float>(name + "_w", TensorType::FLOAT32, {width, width}, weights);
      const int y = m.Op(BuiltinOperator::FULLY_CONNECTED, {x, w}, name, TensorType::FLOAT32,
                         {rows, width});
      return m.Op(BuiltinOperator::ADD, {x, y}, name + "_sum", TensorType::FLOAT32, {rows, width});
    };
    logits = dense(flat, o.vocab, "logits");
    // The state changes slightly here: each entry gains 1e-4 times its row's sum, and this builds
    // up from step to step, so attention is then only approximately constant.
    next_state = dense(state, o.sequence, "state_next");
  }
  const int log_probs = m.Op(BuiltinOperator::LOG_SOFTMAX, {logits}, "log_probs",
                             TensorType::FLOAT32, {rows, o.vocab});
  m.Output("log_probs", log_probs, TensorType::FLOAT32, {rows, o.vocab});
  m.Output("atten_probs", m.Multiply(state, 1.0f, "atten", {rows, o.sequence}),
           TensorType::FLOAT32, {rows, o.sequence});
  m.Output("state", next_state, TensorType::FLOAT32, {rows, o.sequence});
  // Feeds the "state" output back as the next step's "state" input.
  return m.Pipeline("decoder_step_0", {{"state", "state"}});
}

}  // namespace

// Copies the bytes into new handles on each call, so a map stays valid after this object is gone,
// and maps from separate calls share no handles.
ModelFileMap SyntheticModel::FileMap() const {
  ModelFileMap map;
  for (const auto& [name, bytes] : files) map.emplace(name, InMemoryFileHandle::Create(bytes));
  return map;
}

SyntheticModel BuildSyntheticModel(const SyntheticModelOptions& o) {
  RegisterTfliteDriverOnce();
  SyntheticModel model;
  const std::pair<const char*, std::string> pipelines[] = {
      {"encoder_embed_ids_0", EmbedIds(o)},     {"encoder_swizzled_birnn_0", Layer0(o)},
      {"encoder_swizzled_birnn_1", Layer1(o)},  {"decoder_init_0", DecoderInit(o)},
      {"decoder_step_embed_ids_0", DecoderEmbed(o)}, {"decoder_step_0", DecoderStep(o)}};
  for (const auto& [name, bytes] : pipelines) {
    // Pipeline "decoder_init_0" lives in "decoder_init_0.qrpl". The same string keys `files` and
    // goes into the reference, because components look files up by the reference's file name.
    const std::string file = std::string(name) + ".qrpl";
    model.files[file] = bytes;
    inference::PipelineRef* ref = model.spec.add_pipeline_refs();
    ref->set_name(name);
    ref->set_pipeline_file(file);
  }
  model.spec.add_source_languages("de");
  model.spec.add_target_languages("en");
  TranslationModelParams* params = model.spec.mutable_model_params();
  params->set_max_batch_size(o.batch);
  params->set_max_sequence_length(o.sequence);
  params->set_keep_source_order(o.keep_source_order);
  // Matches the two layers above, numbered 0 and 1; adding a layer pipeline means raising this
  // index.
  params->mutable_encoder_params()->set_last_layer_index(1);
  params->mutable_decoder_params()->set_max_decode_length_ratio(o.max_decode_length_ratio);
  ops::BeamSearchParams* search = params->mutable_beam_search_params();
  search->set_batch_size(o.batch);
  search->set_beam_size(o.beam);
  search->set_bos_id(o.bos_id);
  search->set_eos_id(o.eos_id);
  // Ids run from 0 to vocab - 1, so -1 can match none of them.
  search->set_alt_eos_id(-1);
  search->set_eos_margin(3.0f);  // 0 would finish no sentence
  search->set_termination_margin(5.0f);
  return model;
}

// Computes in closed form what the two encoder layers produce step by step. All B slots are filled
// in, with or without a sentence, because the pipelines run on full rows. Positions from P on keep
// their initial zero.
std::vector<float> ExpectedProjectedEncodings(const SyntheticModelOptions& o, const Batch& batch) {
  const int S = batch.sequence_length_ub(), B = o.batch, E = o.embedding;
  const int P = batch.max_sequence_length();
  std::vector<float> projected(static_cast<size_t>(S) * B * E, 0.0f);
  for (int b = 0; b < B; ++b) {
    for (int e = 0; e < E; ++e) {
      // Layer-0 inputs: the embedding plus 100 on padded positions.
      std::vector<float> x(P), raw(P);
      for (int t = 0; t < P; ++t) {
        const int index = t * B + b;
        raw[t] = Embedding(batch.ids()[index], e);
        x[t] = raw[t] + 100.0f * batch.padding()[index];
      }
      for (int t = 0; t < P; ++t) {
        float forward = 0, backward = 0;
        // Both sums include position t itself, since a layer outputs its state after adding the
        // current input. For stored inputs 4, 3, 7 at t = 1, forward is 7, backward is 10 and the
        // residual 3, which makes 20.
        for (int i = 0; i <= t; ++i) forward += x[i];
        for (int i = t; i < P; ++i) backward += x[i];
        // The residual is the raw embedding, so the 100 of a padded position enters through the
        // two sums only.
        projected[(static_cast<size_t>(t) * B + b) * E + e] = forward + backward + raw[t];
      }
    }
  }
  return projected;
}

// Covers only the sentence's own n positions, where padding is zero, and therefore leaves out the
// padding term that DecoderInit adds.
std::vector<float> ExpectedAttention(const SyntheticModelOptions& o, const Batch& batch,
                                     const std::vector<float>& projected, int b) {
  const int n = batch.sequence_lengths()[b];
  std::vector<float> attention(n, 0.0f);
  for (int s = 0; s < n; ++s) {
    for (int e = 0; e < o.embedding; ++e) {
      attention[s] += projected[(static_cast<size_t>(s) * o.batch + b) * o.embedding + e];
    }
  }
  // Returns to source order by undoing the batch's reversal, which spares the last position: 1, 2,
  // 3, 4 becomes 3, 2, 1, 4. The test on n also keeps `end() - 1` from being formed on an empty
  // vector.
  if (!o.keep_source_order && n > 1) std::reverse(attention.begin(), attention.end() - 1);
  return attention;
}

}  // namespace quorrel::device::mt::embedded::testing
