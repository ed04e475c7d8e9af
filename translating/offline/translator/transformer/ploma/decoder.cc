/*
 * Runs a TensorFlow Lite decoder step by step under beam search, turning encoder output into the
 * top token sequences. Create finds and builds the step model, Prepare checks its signature once,
 * and Run then sizes the tensors for a batch, loads the encoder's keys, values and paddings, and
 * loops over invoke, search and cache update. Hypotheses sit in batch x beam rows, and between
 * steps the caches are reordered to follow the rows the search chose. The interpreter's tensors
 * are shared between runs, so Run holds a mutex from start to end.
 */
#include "translating/offline/translator/transformer/ploma/decoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/ops/beam_search.h"
#include "translating/offline/translator/transformer/ploma/encoder.h"
#include "translating/offline/translator/transformer/ploma/interpreter_util.h"

namespace translating::offline::translator::transformer {

using ::quorrel::device::mt::embedded::Batch;
using ::quorrel::device::mt::embedded::DecodedSequence;

namespace {

// A self-attention cache: one row per hypothesis, each `positions` steps of `width` floats.
struct CacheShape {
  int rows;
  int positions;
  int width;
};

absl::StatusOr<CacheShape> CacheShapeOf(const TfLiteTensor* input, const std::string& name) {
  if (input->dims->size != 3) {
    return absl::InternalError(absl::StrCat("The cache input ", name, " is not of rank 3"));
  }
  return CacheShape{input->dims->data[0], input->dims->data[1], input->dims->data[2]};
}

}  // namespace

// Expects a runner whose tensors Prepare has already allocated. runner_ is a plain pointer to an
// object owned by interpreter_ and must not be used after it.
Decoder::Decoder(int key_width, std::vector<std::string> state_names,
                 std::vector<std::string> cross_names, hybrid::DecoderParams params,
                 std::unique_ptr<tflite::FlatBufferModel> model,
                 std::unique_ptr<tflite::Interpreter> interpreter, tflite::SignatureRunner* runner)
    : key_width_(key_width),
      state_names_(std::move(state_names)),
      cross_names_(std::move(cross_names)),
      decoder_params_(std::move(params)),
      model_(std::move(model)),
      interpreter_(std::move(interpreter)),
      runner_(runner) {
  // Tensors keep their places in the interpreter: the names are looked up once, not at
  // every step.
  for (const std::string& name : state_names_) {
    states_.emplace_back(name, runner_->input_tensor(name.c_str()),
                         runner_->output_tensor(name.c_str()));
  }
}

Decoder::~Decoder() {
  // The interpreter reads the model's flatbuffer and must go first. files_, being a member, is
  // released after this body, so the file handles outlast both.
  interpreter_.reset();
  model_.reset();
}

// Two lookups lead to the step model: the parameters map kStepMethod to a file name, and files
// maps that name to a handle.
absl::StatusOr<std::unique_ptr<Decoder>> Decoder::Create(
    const quorrel::device::mt::embedded::ModelFileMap& files,
    const hybrid::HybridModelParams& params, tflite::ExternalCpuBackendContext* context) {
  auto path = params.model_files().find(kStepMethod);
  if (path == params.model_files().end()) {
    return absl::InternalError(absl::StrCat("Could not find the path to ", kStepMethod));
  }
  auto file = files.find(path->second);
  if (file == files.end()) {
    return absl::InternalError(absl::StrCat("Could not find the uri of ", path->second));
  }
  const auto& handle = file->second;
  LX_ASSIGN_OR_RETURN(BuiltInterpreter built,
                      BuildModelFile(path->second, absl::Span<const uint8_t>(
                                                       handle->data(), handle->length())));
  // The status is kept rather than returned at once so that a failure in Prepare can be reported
  // with the name of the file.
  absl::StatusOr<std::unique_ptr<Decoder>> decoder =
      Prepare(std::move(built), params.decoder_params(), params.inference_params(), context);
  if (!decoder.ok()) return ModelFileError(path->second, decoder.status());
  (*decoder)->TakeOwnership(path->second, handle);
  return decoder;
}

absl::StatusOr<std::unique_ptr<Decoder>> Decoder::Prepare(
    BuiltInterpreter built, hybrid::DecoderParams decoder_params,
    const hybrid::InferenceParams& inference_params, tflite::ExternalCpuBackendContext* context) {
  // Held in a local so that an early return destroys the interpreter before built, and with it the
  // model that the interpreter reads.
  std::unique_ptr<tflite::Interpreter> interpreter = std::move(built.interpreter);
  if (context != nullptr) interpreter->SetExternalContext(kTfLiteCpuBackendContext, context);
  LX_RETURN_IF_ERROR(ApplyDelegate(inference_params, interpreter.get()));
  LX_ASSIGN_OR_RETURN(tflite::SignatureRunner * runner, GetRunner(interpreter.get(), kStepMethod));
  const SignatureMap& inputs = interpreter->signature_inputs(kStepMethod);
  const SignatureMap& outputs = interpreter->signature_outputs(kStepMethod);
  std::vector<std::string> cross_names =
      LayerNames(inputs, kCrossAttenKeyPrefix, kCrossAttenValuePrefix);
  std::vector<std::string> state_names = LayerNames(inputs, kSelfAttenKeyPrefix, kSelfAttenValuePrefix);
  // A cache whose output is its input updated at the step's position is updated in place;
  // any other keeps its own output, whose newest position CopyStates copies back.
  for (const std::string& name : state_names) {
    runner->ShareInputWithOutput(name.c_str(), name.c_str());
  }
  LX_RET_CHECK_AS(runner->AllocateTensors() == kTfLiteOk,
                  "interpreter->AllocateTensors() == kTfLiteOk")
      << "Could not allocate tensors for the tflite model.";
  // Presence is checked before type, because the runner gives a null tensor for a name the
  // signature lacks.
  LX_RETURN_IF_ERROR(ContainsOrError(inputs, kStepIds));
  LX_RETURN_IF_ERROR(ContainsOrError(inputs, kTimeStep));
  LX_RETURN_IF_ERROR(ContainsOrError(inputs, kInputPaddings));
  for (const std::string& name : state_names) {
    LX_RETURN_IF_ERROR(ContainsOrError(inputs, name));
    LX_RETURN_IF_ERROR(ContainsOrError(outputs, name));
  }
  for (const std::string& name : cross_names) LX_RETURN_IF_ERROR(ContainsOrError(inputs, name));
  LX_RETURN_IF_ERROR(ContainsOrError(outputs, kLogProbs));
  // The step writes whole ids, a step index and paddings into these inputs, and reads the
  // cache and log-probabilities as floats.
  LX_RETURN_IF_ERROR(CheckElementType(runner->input_tensor(kStepIds), kTfLiteInt32, kStepIds));
  LX_RETURN_IF_ERROR(CheckElementType(runner->input_tensor(kTimeStep), kTfLiteInt32, kTimeStep));
  LX_RETURN_IF_ERROR(
      CheckElementType(runner->input_tensor(kInputPaddings), kTfLiteFloat32, kInputPaddings));
  for (const std::string& name : state_names) {
    LX_RETURN_IF_ERROR(CheckElementType(runner->input_tensor(name.c_str()), kTfLiteFloat32, name));
    LX_RETURN_IF_ERROR(CheckElementType(runner->output_tensor(name.c_str()), kTfLiteFloat32, name));
  }
  // Layer 0's key cache provides the width for all layers. A signature without any cache passes
  // the loops above unchecked and is refused here.
  const std::string first_key = absl::StrCat(kSelfAttenKeyPrefix, 0);
  const TfLiteTensor* key = runner->input_tensor(first_key.c_str());
  if (key == nullptr) {
    return absl::InvalidArgumentError(
        absl::StrCat("The ", kStepMethod, " signature has no input ", first_key,
                     ", which gives the width of the attention keys"));
  }
  LX_RET_CHECK(key->dims->size == 3) << "Key vector should have dimension of size 3";
  // This one width is later used for the self-attention caches and the cross-attention inputs,
  // keys and values alike, in ResizeAndAllocateTensors.
  const int key_width = key->dims->data[2];
  // The step runs over batch size x beam size rows: a beam of none would leave no row.
  const int beam_size = decoder_params.beam_search_params().beam_size();
  if (beam_size < 1) {
    return absl::InvalidArgumentError(
        absl::StrCat("The beam search keeps no hypothesis: beam_size must be at least 1, not ",
                     beam_size));
  }
  std::unique_ptr<Decoder> decoder(new Decoder(key_width, std::move(state_names),
                                               std::move(cross_names), std::move(decoder_params),
                                               std::move(built.model), std::move(interpreter),
                                               runner));
  return decoder;
}

// Keeps a share of the handle so that the bytes the model was built from stay valid after the
// caller drops its file map.
void Decoder::TakeOwnership(std::string_view file_name,
                            std::shared_ptr<const quorrel::device::mt::embedded::FileHandle> handle) {
  files_[std::string(file_name)] = std::move(handle);
}

// Zeroes the input caches so that no attention state of an earlier batch is left in them; all-zero
// bytes are 0.0f. Run calls it after allocation, since allocating may move the buffers or leave
// their contents undefined.
void Decoder::ResetStates() {
  for (const auto& [name, tensor, output] : states_) {
    if (tensor->data.raw != nullptr) std::memset(tensor->data.raw, 0, tensor->bytes);
  }
}

// Carries one step's result into the next step's input when no row changes place. Only position
// time_step is copied, as the earlier ones are already in the input from previous steps.
absl::Status Decoder::CopyStates(int time_step) {
  for (const auto& [name, input, output] : states_) {
    LX_ASSIGN_OR_RETURN(const CacheShape shape, CacheShapeOf(input, name));
    const auto [rows, positions, width] = shape;
    const int64_t count = int64_t{rows} * positions * width;
    if (time_step < 0 || time_step >= positions) {
      return absl::InternalError(
          absl::StrCat("Step ", time_step, " is past the ", positions, " positions of ", name));
    }
    if (output->data.raw_const == input->data.raw_const) continue;  // updated in place
    LX_ASSIGN_OR_RETURN(absl::Span<const float> source, FloatElements(output, count, name));
    LX_ASSIGN_OR_RETURN(absl::Span<float> target, MutableFloatElements(input, count, name));
    for (int i = 0; i < rows; ++i) {
      // With 8 positions of width 4, row 1 at step 3 starts at (1 * 8 + 3) * 4 = 44, and floats 44
      // to 47 are copied.
      const int64_t offset = (int64_t{i} * positions + time_step) * width;
      std::memcpy(target.data() + offset, source.data() + offset, sizeof(float) * width);
    }
  }
  return absl::OkStatus();
}

// parents[r] is the row whose hypothesis row r now continues. For {0, 0, 3, 3} rows 0 and 3 stay,
// row 1 takes the history of row 0 and row 2 that of row 3. Several rows may share a parent, and
// the history of a row that no entry names is dropped.
absl::Status Decoder::ShuffleAndCopyStates(int time_step, absl::Span<const int32_t> parents) {
  bool moves = false;
  for (size_t r = 0; r < parents.size(); ++r) {
    // The loop checks parents in full before a cache is touched, so a bad index leaves the caches
    // unchanged and the copies below can use the entries as they are.
    if (parents[r] < 0 || static_cast<size_t>(parents[r]) >= parents.size()) {
      return absl::InternalError(absl::StrCat("Row ", r, " continues row ", parents[r], " of ",
                                              parents.size()));
    }
    moves = moves || parents[r] != static_cast<int32_t>(r);
  }
  if (!moves) return CopyStates(time_step);
  for (const auto& [name, input, output] : states_) {
    LX_ASSIGN_OR_RETURN(const CacheShape shape, CacheShapeOf(input, name));
    const auto [rows, positions, width] = shape;
    if (rows != static_cast<int>(parents.size())) {
      return absl::InternalError(absl::StrCat("The cache ", name, " holds ", rows, " rows, not ",
                                              parents.size()));
    }
    if (time_step < 0 || time_step >= positions) {
      return absl::InternalError(
          absl::StrCat("Step ", time_step, " is past the ", positions, " positions of ", name));
    }
    const int64_t count = int64_t{rows} * positions * width;
    LX_ASSIGN_OR_RETURN(absl::Span<const float> source, FloatElements(output, count, name));
    LX_ASSIGN_OR_RETURN(absl::Span<float> target, MutableFloatElements(input, count, name));
    const int64_t row_floats = int64_t{positions} * width;
    const int64_t kept = int64_t{time_step} * width;  // the positions before the newest
    // Every row that moves reads its parent before any row is written: a parent may itself
    // move, and an in-place cache is its own output.
    moved_.resize(static_cast<size_t>(rows) * (kept + width));
    float* gathered = moved_.data();
    for (int r = 0; r < rows; ++r) {
      if (parents[r] == r) continue;
      const int64_t from = parents[r] * row_floats;
      // History comes from the input cache and the newest position from the output, because a
      // cache not updated in place has its newest position only there.
      std::memcpy(gathered, target.data() + from, sizeof(float) * kept);
      std::memcpy(gathered + kept, source.data() + from + kept, sizeof(float) * width);
      gathered += kept + width;
    }
    // The second pass visits the moving rows in the same order as the first, so the gathered
    // blocks line up without an index.
    gathered = moved_.data();
    for (int r = 0; r < rows; ++r) {
      float* row = target.data() + r * row_floats;
      if (parents[r] == r) {
        // A row that stays still needs its newest position copied, unless input and output are the
        // same memory: there is nothing to copy then, and memcpy must not be given overlapping
        // ranges.
        if (source.data() != target.data()) {
          std::memcpy(row + kept, source.data() + r * row_floats + kept, sizeof(float) * width);
        }
        continue;
      }
      std::memcpy(row, gathered, sizeof(float) * (kept + width));
      gathered += kept + width;
    }
  }
  return absl::OkStatus();
}

// Gives the tensors their sizes for one batch: caches hold max_steps positions, cross-attention
// inputs source_length, and ids one per row. The time step keeps its shape. Inputs may be written
// only after the AllocateTensors call at the end, since resizing invalidates their buffers.
absl::Status Decoder::ResizeAndAllocateTensors(int rows, int max_steps, int source_length) {
  for (const std::string& name : state_names_) {
    if (runner_->ResizeInputTensor(name.c_str(), {rows, max_steps, key_width_}) != kTfLiteOk) {
      return absl::InternalError(absl::StrCat("Could not resize the decoder input ", name));
    }
  }
  for (const std::string& name : cross_names_) {
    if (runner_->ResizeInputTensor(name.c_str(), {rows, source_length, key_width_}) != kTfLiteOk) {
      return absl::InternalError(absl::StrCat("Could not resize the decoder input ", name));
    }
  }
  if (runner_->ResizeInputTensor(kStepIds, {rows}) != kTfLiteOk ||
      runner_->ResizeInputTensor(kInputPaddings, {rows, source_length}) != kTfLiteOk) {
    return absl::InternalError("Could not resize the decoder's ids or paddings");
  }
  if (runner_->AllocateTensors() != kTfLiteOk) {
    return absl::InternalError("Could not allocate the decoder's tensors for the batch");
  }
  return absl::OkStatus();
}

// keys and values are numbered by layer from 0, which gives the input names they are copied to.
// out gets one list per sentence and is written only on success: each error return comes before
// the first append.
absl::Status Decoder::Run(const Batch& batch, std::vector<const TfLiteTensor*> keys,
                          std::vector<const TfLiteTensor*> values, absl::Span<const float> paddings,
                          std::vector<std::vector<DecodedSequence>>* out) {
  absl::MutexLock lock(&mutex_);
  last_step_count_ = 0;
  // The _ub counts are the batch's capacity, which sizes the tensors; batch.batch_size(), used for
  // the output, counts the sentences really present.
  const int b = batch.batch_size_ub();
  const int l = batch.sequence_length_ub();
  const int m = MaxDecodeSteps(decoder_params_, batch);
  quorrel::device::ops::BeamSearchParams settings = decoder_params_.beam_search_params();
  settings.set_batch_size(b);
  quorrel::device::ops::BeamSearch search;
  LX_RETURN_IF_ERROR(search.Initialize(l, m, settings));
  if (m == 0) {
    // Nothing to decode; a cache of no positions could not even be prepared.
    for (int s = 0; s < batch.batch_size(); ++s) out->emplace_back();
    return absl::OkStatus();
  }
  // A batch of 2 with a beam of 4 makes 8 rows. Row s * b + i holds slot s of sentence i, so row 5
  // is slot 2 of sentence 1.
  const int num_hyps = b * settings.beam_size();
  LX_RETURN_IF_ERROR(ResizeAndAllocateTensors(num_hyps, m, l));
  std::vector<int32_t> next_ids(num_hyps, settings.bos_id());
  std::vector<int32_t> parents(num_hyps, 0);
  ResetStates();

  // The encoder must give exactly the layers the decoder reads.
  if (keys.size() + values.size() != cross_names_.size()) {
    return absl::InvalidArgumentError(absl::StrCat(
        "The encoder gives ", keys.size(), " cross-attention keys and ", values.size(),
        " values but the decoder takes ", cross_names_.size(), " tensors"));
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string name = absl::StrCat(kCrossAttenKeyPrefix, i);
    LX_RETURN_IF_ERROR(ContainsOrError(interpreter_->signature_inputs(kStepMethod), name));
    LX_RETURN_IF_ERROR(
        CopyTensorRows(*keys[i], settings.beam_size(), runner_->input_tensor(name.c_str())));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string name = absl::StrCat(kCrossAttenValuePrefix, i);
    LX_RETURN_IF_ERROR(ContainsOrError(interpreter_->signature_inputs(kStepMethod), name));
    LX_RETURN_IF_ERROR(
        CopyTensorRows(*values[i], settings.beam_size(), runner_->input_tensor(name.c_str())));
  }
  // Every slot of the beam reads its sentence's source: the rows of slot s are the batch's.
  LX_ASSIGN_OR_RETURN(
      absl::Span<float> padding_input,
      MutableFloatElements(runner_->input_tensor(kInputPaddings),
                           static_cast<int64_t>(paddings.size()) * settings.beam_size(),
                           kInputPaddings));
  for (int s = 0; s < settings.beam_size(); ++s) {
    std::copy(paddings.begin(), paddings.end(), padding_input.begin() + s * paddings.size());
  }

  TfLiteTensor* time_step = runner_->input_tensor(kTimeStep);
  if (ElementCount(*time_step) < 1 || time_step->data.i32 == nullptr) {
    return absl::InternalError("The decoder's time_step input holds no value");
  }
  const std::vector<bool> terminate_mask(num_hyps, false);
  for (int t = 0; t < m; ++t) {
    LX_ASSIGN_OR_RETURN(absl::Span<int32_t> ids,
                        MutableInt32Elements(runner_->input_tensor(kStepIds), num_hyps, kStepIds));
    std::copy(next_ids.begin(), next_ids.end(), ids.begin());
    time_step->data.i32[0] = t;
    // Counted before the call, so a failing step is included.
    ++last_step_count_;
    LX_RET_CHECK_AS(runner_->Invoke() == kTfLiteOk, "step_interpreter_->Invoke() == kTfLiteOk");
    LX_ASSIGN_OR_RETURN(absl::Span<const float> log_probs,
                        LogProbRows(runner_->output_tensor(kLogProbs), num_hyps, kLogProbs));
    // next_ids and parents are handed to the search as outputs: the ids feed the next step, and
    // the parents tell which cache row each hypothesis goes on from.
    LX_ASSIGN_OR_RETURN(const bool done,
                        search.Step(t, batch.sequence_lengths(), terminate_mask, log_probs, {},
                                    &next_ids, &parents));
    // Once the search is done the caches are not needed again, and the next Run clears them, so
    // the reorder is skipped.
    if (done) break;
    LX_RETURN_IF_ERROR(ShuffleAndCopyStates(t, parents));
  }
  AppendTopHypotheses(search.GetTopHypotheses(), batch.batch_size(), out);
  return absl::OkStatus();
}

}  // namespace translating::offline::translator::transformer
