/*
 * Translates encoded sentences with a beam search over two TFLite models: an init model prepares
 * the source tensors and the first attention context, and a step model scores the next token for
 * every hypothesis. Create loads both files, checks their signatures and reads the two tensor
 * widths from them, so that Run can rely on the names and types checked there. Run sizes all
 * tensors for the batch, invokes init once, then alternates between the step model and BeamSearch.
 * Between steps the recurrent states are reordered to follow the hypotheses that survived. Tensors
 * are shared by all calls, so a mutex admits one Run at a time.
 */
#include "translating/offline/translator/hybrid/decoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "quorrel/device/ops/beam_search.h"
#include "translating/offline/translator/transformer/ploma/interpreter_util.h"

namespace translating::offline::translator::hybrid {
namespace {

using ::quorrel::device::mt::embedded::Batch;
using ::quorrel::device::mt::embedded::DecodedSequence;
using transformer::CheckElementType;
using transformer::ContainsOrError;
using transformer::CopyTensor;
using transformer::FloatElements;
using transformer::MutableFloatElements;
using transformer::SignatureMap;

// The model file and its interpreter, with the interpreter's context and delegate set.
absl::StatusOr<transformer::BuiltInterpreter> CreateModelFromFile(
    const InferenceParams& inference_params, std::string_view file_name,
    absl::Span<const uint8_t> bytes, tflite::ExternalCpuBackendContext* context) {
  LX_ASSIGN_OR_RETURN(transformer::BuiltInterpreter built,
                      transformer::BuildModelFile(file_name, bytes));
  // The interpreter stores this pointer without owning the context, so the caller must keep the
  // context alive as long as the decoder. Null means no shared context is installed.
  if (context != nullptr) built.interpreter->SetExternalContext(kTfLiteCpuBackendContext, context);
  LX_RETURN_IF_ERROR(transformer::ApplyDelegate(inference_params, built.interpreter.get()));
  return built;
}

// Two lookups: the signature name gives a path in the params, and the path gives the handle in the
// file map. The path is returned too, because errors name it and files_ is keyed by it. The
// separate messages tell a gap in the config from a file that wasn't supplied.
absl::StatusOr<std::pair<std::string, std::shared_ptr<const quorrel::device::mt::embedded::FileHandle>>>
FindFile(const quorrel::device::mt::embedded::ModelFileMap& files, const HybridModelParams& params,
         const char* signature) {
  auto path = params.model_files().find(signature);
  if (path == params.model_files().end()) {
    return absl::InternalError(absl::StrCat("Could not find the path to ", signature));
  }
  auto file = files.find(path->second);
  if (file == files.end()) {
    return absl::InternalError(absl::StrCat("Could not find the uri of ", path->second));
  }
  return std::make_pair(path->second, file->second);
}

// The span borrows the handle's memory and is valid only while someone holds the handle; for
// loaded models that is files_.
absl::Span<const uint8_t> Bytes(const quorrel::device::mt::embedded::FileHandle& handle) {
  return absl::Span<const uint8_t>(handle.data(), handle.length());
}

}  // namespace

// A TFLite interpreter reads from its model, so each interpreter has to go before the model it was
// built from. files_ is destroyed after this body, like all members, so the file bytes outlast
// both. The runner pointers belong to the interpreters and need no release.
Decoder::~Decoder() {
  step_interpreter_.reset();
  init_interpreter_.reset();
  step_model_.reset();
  init_model_.reset();
}

absl::StatusOr<std::unique_ptr<Decoder>> Decoder::Create(
    const quorrel::device::mt::embedded::ModelFileMap& files, const HybridModelParams& params,
    tflite::ExternalCpuBackendContext* context) {
  const InferenceParams& inference_params = params.inference_params();
  const bool batch_major = inference_params.batch_major_encodings();
  std::unique_ptr<Decoder> decoder(new Decoder());
  // Has to be set before CheckInit, which decides by it whether the init model must output a
  // source context.
  decoder->batch_major_encodings_ = batch_major;
  decoder->decoder_params_ = params.decoder_params();

  LX_ASSIGN_OR_RETURN(auto init_file, FindFile(files, params, kInitMethod));
  LX_ASSIGN_OR_RETURN(
      transformer::BuiltInterpreter init,
      CreateModelFromFile(inference_params, init_file.first, Bytes(*init_file.second), context));
  // The check also fills in the runner and the encoder width on the decoder. Its error is wrapped
  // with the file name, since the check itself knows only tensor names.
  if (absl::Status checked = decoder->CheckInit(init.interpreter.get()); !checked.ok()) {
    return transformer::ModelFileError(init_file.first, checked);
  }
  LX_ASSIGN_OR_RETURN(auto step_file, FindFile(files, params, kStepMethod));
  LX_ASSIGN_OR_RETURN(
      transformer::BuiltInterpreter step,
      CreateModelFromFile(inference_params, step_file.first, Bytes(*step_file.second), context));
  if (absl::Status checked = decoder->CheckStep(step.interpreter.get()); !checked.ok()) {
    return transformer::ModelFileError(step_file.first, checked);
  }

  // Moving the unique_ptrs leaves the interpreters where they are on the heap, so the runner
  // pointers taken by the two checks stay valid.
  decoder->init_model_ = std::move(init.model);
  decoder->init_interpreter_ = std::move(init.interpreter);
  decoder->step_model_ = std::move(step.model);
  decoder->step_interpreter_ = std::move(step.interpreter);
  // The handles are kept because the models were built over their bytes. If both signatures live
  // in one file, the second call stores the same handle under the same key.
  decoder->TakeOwnership(init_file.first, init_file.second);
  decoder->TakeOwnership(step_file.first, step_file.second);
  return decoder;
}

// Verifies what Run will ask of the init model and records its runner, so a wrong file fails at
// load time and not in the middle of a translation.
absl::Status Decoder::CheckInit(tflite::Interpreter* init) {
  LX_ASSIGN_OR_RETURN(init_runner_, transformer::GetRunner(init, kInitMethod));
  const SignatureMap& init_inputs = init->signature_inputs(kInitMethod);
  const SignatureMap& init_outputs = init->signature_outputs(kInitMethod);
  LX_RETURN_IF_ERROR(ContainsOrError(init_inputs, kInitEncodings));
  LX_RETURN_IF_ERROR(ContainsOrError(init_inputs, kInitPaddings));
  LX_RETURN_IF_ERROR(ContainsOrError(init_inputs, kInitNumHyps));
  // In batch-major mode Run copies the encodings straight into the step model's source context, so
  // the init model needn't produce one.
  if (!batch_major_encodings_) {
    LX_RETURN_IF_ERROR(ContainsOrError(init_outputs, kSourceContext));
  }
  // A missing source-vectors output is allowed: Run then finds no such tensor and feeds the
  // encodings to the step model in its place.
  if (init_outputs.find(kSourceVecs) == init_outputs.end()) {
    hybridv2_ = true;
    LX_LOG(INFO) << "Using a hybridv2 " << kInitMethod << " model which does not contain "
                 << kSourceVecs << "in its output.";
  }
  LX_RETURN_IF_ERROR(ContainsOrError(init_outputs, kAttenContext));
  for (const char* name : {kInitEncodings, kInitPaddings}) {
    LX_RETURN_IF_ERROR(CheckElementType(init_runner_->input_tensor(name), kTfLiteFloat32, name));
  }
  const TfLiteIntArray* dims = init_runner_->input_tensor(kInitEncodings)->dims;
  LX_RET_CHECK(dims->size == 3) << "Encoding output should have dimension of size 3";
  // The width is the last dimension in both layouts, [batch, length, width] and [length, batch,
  // width], so no branch is needed.
  encoder_model_dim_ = dims->data[2];
  return absl::OkStatus();
}

// Does the same for the step model and collects its recurrent states, which the resize, reset and
// shuffle code all loop over.
absl::Status Decoder::CheckStep(tflite::Interpreter* step) {
  LX_ASSIGN_OR_RETURN(step_runner_, transformer::GetRunner(step, kStepMethod));
  const SignatureMap& step_inputs = step->signature_inputs(kStepMethod);
  const SignatureMap& step_outputs = step->signature_outputs(kStepMethod);
  for (const auto& [name, index] : step_inputs) {
    // A search limited to position 0 is a prefix test: "beam_state_x" matches, "my_beam_state"
    // doesn't. States are found by name, so models may differ in how many they have.
    if (name.rfind("beam_state", 0) == 0) state_names_.push_back(name);
  }
  LX_RETURN_IF_ERROR(ContainsOrError(step_inputs, kAttenContext));
  LX_RETURN_IF_ERROR(ContainsOrError(step_inputs, kStepIds));
  LX_RETURN_IF_ERROR(ContainsOrError(step_inputs, kSourcePaddings));
  LX_RETURN_IF_ERROR(ContainsOrError(step_inputs, kSourceVecs));
  LX_RETURN_IF_ERROR(ContainsOrError(step_inputs, kSourceContext));
  LX_RETURN_IF_ERROR(ContainsOrError(step_outputs, kAttenProbs));
  LX_RETURN_IF_ERROR(ContainsOrError(step_outputs, kLogProbs));
  // Each state must come back under its input name, because ShuffleAndCopyStates carries it from
  // output to input by that one name.
  for (const std::string& name : state_names_) {
    LX_RETURN_IF_ERROR(ContainsOrError(step_outputs, name));
  }
  // The copies below write whole ids and read every other tensor as floats.
  tflite::SignatureRunner* step_runner = step_runner_;
  LX_RETURN_IF_ERROR(CheckElementType(step_runner->input_tensor(kStepIds), kTfLiteInt32, kStepIds));
  for (const char* name : {kSourcePaddings, kSourceVecs, kSourceContext}) {
    LX_RETURN_IF_ERROR(CheckElementType(step_runner->input_tensor(name), kTfLiteFloat32, name));
  }
  for (const std::string& name : state_names_) {
    LX_RETURN_IF_ERROR(CheckElementType(step_runner->input_tensor(name.c_str()), kTfLiteFloat32, name));
    LX_RETURN_IF_ERROR(CheckElementType(step_runner->output_tensor(name.c_str()), kTfLiteFloat32, name));
  }
  // This input's shape is the source of the state width, so it is tested for null before its dims
  // are read.
  const TfLiteTensor* state = step_runner->input_tensor(kRnnCState0);
  if (state == nullptr) {
    return absl::InvalidArgumentError(absl::StrCat("The ", kStepMethod, " signature has no input ",
                                                   kRnnCState0, ", which gives the state width"));
  }
  const TfLiteIntArray* dims = state->dims;
  // States are [rows, width]; with any other rank, index 1 wouldn't be the width that the resize
  // and copy code assume.
  LX_RET_CHECK(dims->size == 2);
  decoder_model_dim_ = dims->data[1];
  return absl::OkStatus();
}

void Decoder::TakeOwnership(std::string_view file_name,
                            std::shared_ptr<const quorrel::device::mt::embedded::FileHandle> handle) {
  files_[std::string(file_name)] = std::move(handle);
}

// Gives every input its shape for this batch. Source tensors have one entry per sentence, while
// ids and states have one per hypothesis: 2 sentences with a beam of 4 and length 10 give 2 x 10
// source paddings but 8 x 1 ids. Data pointers from before this call may no longer hold.
absl::Status Decoder::ResizeAndAllocateTensors(int batch_size, int num_hyps_per_beam,
                                               int source_length) {
  const int rows = num_hyps_per_beam * batch_size;
  const int e = encoder_model_dim_;
  const int d = decoder_model_dim_;
  tflite::SignatureRunner* init = init_runner_;
  tflite::SignatureRunner* step = step_runner_;
  // The row count reaches the init model as the length of this input; Run writes no values into
  // it.
  LX_RET_CHECK_AS(init->ResizeInputTensor(kInitNumHyps, {rows}) == kTfLiteOk,
                  "init_interpreter_->ResizeInputTensor(init_input_map.at(kInitNumHyps), "
                  "{num_hyps_per_beam * batch_size}) == kTfLiteOk");
  if (batch_major_encodings_) {
    LX_RET_CHECK_AS(
        init->ResizeInputTensor(kInitEncodings, {batch_size, source_length, e}) == kTfLiteOk,
        "init_interpreter_->ResizeInputTensor( init_input_map.at(kInitEncodings), {batch_size, "
        "source_length, encoder_model_dim_}) == kTfLiteOk");
    LX_RET_CHECK_AS(init->ResizeInputTensor(kInitPaddings, {batch_size, source_length}) == kTfLiteOk,
                    "init_interpreter_->ResizeInputTensor(init_input_map.at(kInitPaddings), "
                    "{batch_size, source_length}) == kTfLiteOk");
  } else {
    LX_RET_CHECK_AS(
        init->ResizeInputTensor(kInitEncodings, {source_length, batch_size, e}) == kTfLiteOk,
        "init_interpreter_->ResizeInputTensor( init_input_map.at(kInitEncodings), "
        "{source_length, batch_size, encoder_model_dim_}) == kTfLiteOk");
    LX_RET_CHECK_AS(init->ResizeInputTensor(kInitPaddings, {source_length, batch_size}) == kTfLiteOk,
                    "init_interpreter_->ResizeInputTensor(init_input_map.at(kInitPaddings), "
                    "{source_length, batch_size}) == kTfLiteOk");
  }
  LX_RET_CHECK_AS(init->AllocateTensors() == kTfLiteOk,
                  "init_interpreter_->AllocateTensors() == kTfLiteOk");
  // Batch-major in both modes, unlike the paddings and source vectors below, so it stands outside
  // the branch.
  LX_RET_CHECK_AS(
      step->ResizeInputTensor(kSourceContext, {batch_size, source_length, e}) == kTfLiteOk,
      "step_interpreter_->ResizeInputTensor( step_input_map.at(kSourceContext), {batch_size, "
      "source_length, encoder_model_dim_}) == kTfLiteOk");
  LX_RET_CHECK_AS(step->ResizeInputTensor(kStepIds, {rows, 1}) == kTfLiteOk,
                  "step_interpreter_->ResizeInputTensor(step_input_map.at(kStepIds), "
                  "{num_hyps_per_beam * batch_size, 1}) == kTfLiteOk");
  if (batch_major_encodings_) {
    LX_RET_CHECK_AS(
        step->ResizeInputTensor(kSourcePaddings, {batch_size, source_length}) == kTfLiteOk,
        "step_interpreter_->ResizeInputTensor(step_input_map.at(kSourcePaddings), {batch_size, "
        "source_length}) == kTfLiteOk");
    LX_RET_CHECK_AS(
        step->ResizeInputTensor(kSourceVecs, {batch_size, source_length, d}) == kTfLiteOk,
        "step_interpreter_->ResizeInputTensor( step_input_map.at(kSourceVecs), {batch_size, "
        "source_length, decoder_model_dim_}) == kTfLiteOk");
  } else {
    LX_RET_CHECK_AS(
        step->ResizeInputTensor(kSourcePaddings, {source_length, batch_size}) == kTfLiteOk,
        "step_interpreter_->ResizeInputTensor(step_input_map.at(kSourcePaddings), "
        "{source_length, batch_size}) == kTfLiteOk");
    LX_RET_CHECK_AS(
        step->ResizeInputTensor(kSourceVecs, {source_length, batch_size, d}) == kTfLiteOk,
        "step_interpreter_->ResizeInputTensor( step_input_map.at(kSourceVecs), {source_length, "
        "batch_size, decoder_model_dim_}) == kTfLiteOk");
  }
  for (const std::string& state_name : state_names_) {
    // The attention context is a mix of encoder outputs and so has their width; other states have
    // the decoder's. ShuffleAndCopyStates makes the same choice, and the two must stay in step or
    // its element counts won't fit.
    const int model_dim = state_name == kAttenContext ? e : d;
    LX_RET_CHECK_AS(step->ResizeInputTensor(state_name.c_str(), {rows, model_dim}) == kTfLiteOk,
                    "step_interpreter_->ResizeInputTensor( step_input_map.at(state_name), "
                    "{num_hyps_per_beam * batch_size, model_dim}) == kTfLiteOk");
  }
  LX_RET_CHECK_AS(step->AllocateTensors() == kTfLiteOk,
                  "step_interpreter_->AllocateTensors() == kTfLiteOk");
  return absl::OkStatus();
}

// Clears what the previous translation left in the states. All-zero bytes are 0.0f, so memset will
// do for these float tensors; a tensor without a buffer is passed over. It must run after
// allocation and before Run copies in the attention context, which would be wiped if it is itself
// among the states.
void Decoder::ResetStates() {
  for (const std::string& name : state_names_) {
    TfLiteTensor* tensor = step_runner_->input_tensor(name.c_str());
    if (tensor->data.raw != nullptr) std::memset(tensor->data.raw, 0, tensor->bytes);
  }
}

// Prepares the next step: input row r gets output row parents[r]. With parents {1, 1, 0}, rows 0
// and 1 both continue hypothesis 1 and row 2 continues hypothesis 0. Parents count over the rows
// of the whole batch, not within one sentence. Reading outputs and writing inputs means a row can
// be reused without having been overwritten.
absl::Status Decoder::ShuffleAndCopyStates(absl::Span<const int> parents) {
  const int64_t rows = static_cast<int64_t>(parents.size());
  for (const std::string& name : state_names_) {
    const int width = name == kAttenContext ? encoder_model_dim_ : decoder_model_dim_;
    LX_ASSIGN_OR_RETURN(absl::Span<const float> source,
                        FloatElements(step_runner_->output_tensor(name.c_str()), rows * width, name));
    LX_ASSIGN_OR_RETURN(absl::Span<float> target,
                        MutableFloatElements(step_runner_->input_tensor(name.c_str()), rows * width,
                                             name));
    for (int64_t r = 0; r < rows; ++r) {
      const int parent = parents[r];
      // Checked before the copy, since a bad index would read outside the tensor. Rows already
      // copied stay changed, which does no harm because Run gives up on the error.
      if (parent < 0 || parent >= rows) {
        return absl::InternalError(absl::StrCat("Parent row ", parent, " is outside the ", rows,
                                                " hypotheses"));
      }
      // Both offsets are computed in 64 bits, so rows times width can't overflow an int.
      std::memcpy(target.data() + r * width, source.data() + int64_t{parent} * width,
                  sizeof(float) * width);
    }
  }
  return absl::OkStatus();
}

// Results are appended to out as the last action, so a failed run adds nothing to it.
absl::Status Decoder::Run(const Batch& batch, const TfLiteTensor& encodings,
                          absl::Span<const float> paddings,
                          std::vector<std::vector<DecodedSequence>>* out) {
  absl::MutexLock lock(&mutex_);
  const int b = batch.batch_size_ub();
  const int l = batch.sequence_length_ub();
  const int m = transformer::MaxDecodeSteps(decoder_params_, batch);
  // A copy, because the batch size changes from call to call while decoder_params_ must stay as
  // configured.
  quorrel::device::ops::BeamSearchParams settings = decoder_params_.beam_search_params();
  settings.set_batch_size(b);
  quorrel::device::ops::BeamSearch search;
  LX_RETURN_IF_ERROR(search.Initialize(l, m, settings));
  const int num_hyps = b * settings.beam_size();
  // Comes before any tensor is filled: resizing and allocating can move buffers or discard what
  // was written.
  LX_RETURN_IF_ERROR(ResizeAndAllocateTensors(b, settings.beam_size(), l));
  // The decoder's paddings inputs hold b x l values.
  if (paddings.size() != static_cast<size_t>(b) * l) {
    return absl::InvalidArgumentError(absl::StrCat("The paddings for the decoder hold ",
                                                   paddings.size(), " values, not ", b, " x ", l));
  }
  LX_RETURN_IF_ERROR(CopyTensor(encodings, init_runner_->input_tensor(kInitEncodings)));
  LX_ASSIGN_OR_RETURN(absl::Span<float> init_paddings,
                      MutableFloatElements(init_runner_->input_tensor(kInitPaddings),
                                           static_cast<int64_t>(paddings.size()), kInitPaddings));
  std::copy(paddings.begin(), paddings.end(), init_paddings.begin());
  // Trace scope "Fennic::Translator::DecoderInit": tracing is compiled out.
  LX_RET_CHECK_AS(init_runner_->Invoke() == kTfLiteOk, "init_interpreter_->Invoke() == kTfLiteOk");
  ResetStates();
  // The source context is [batch, length, width]. Batch-major encodings already have that shape;
  // otherwise the init model's output supplies it.
  if (batch_major_encodings_) {
    LX_RETURN_IF_ERROR(CopyTensor(encodings, step_runner_->input_tensor(kSourceContext)));
  } else {
    LX_RETURN_IF_ERROR(CopyTensor(*init_runner_->output_tensor(kSourceContext),
                                  step_runner_->input_tensor(kSourceContext)));
  }
  const TfLiteTensor* source_vecs = init_runner_->output_tensor(kSourceVecs);
  // The target was sized with the decoder width, so when the encodings stand in, encoder and
  // decoder widths have to agree.
  LX_RETURN_IF_ERROR(CopyTensor(source_vecs != nullptr ? *source_vecs : encodings,
                                step_runner_->input_tensor(kSourceVecs)));
  // The first step has no earlier step to take an attention context from, so the init model
  // provides it. Later ones arrive through the state shuffle, provided the name is among the
  // states.
  LX_RETURN_IF_ERROR(CopyTensor(*init_runner_->output_tensor(kAttenContext),
                                step_runner_->input_tensor(kAttenContext)));
  LX_ASSIGN_OR_RETURN(absl::Span<float> step_paddings,
                      MutableFloatElements(step_runner_->input_tensor(kSourcePaddings),
                                           static_cast<int64_t>(paddings.size()), kSourcePaddings));
  std::copy(paddings.begin(), paddings.end(), step_paddings.begin());

  // Every hypothesis starts from the same begin token; after that, Step overwrites both vectors
  // with one entry per row.
  std::vector<int32_t> next_ids(num_hyps, settings.bos_id());
  std::vector<int32_t> parents(num_hyps, 0);
  const std::vector<bool> terminate_mask(num_hyps, false);
  for (int t = 0; t < m; ++t) {
    LX_ASSIGN_OR_RETURN(absl::Span<int32_t> ids,
                        transformer::MutableInt32Elements(step_runner_->input_tensor(kStepIds),
                                                          num_hyps, kStepIds));
    std::copy(next_ids.begin(), next_ids.end(), ids.begin());
    // Trace scope "Fennic::Translator::DecoderStep": tracing is compiled out.
    LX_RET_CHECK_AS(step_runner_->Invoke() == kTfLiteOk, "step_interpreter_->Invoke() == kTfLiteOk");
    // Read after each Invoke, since the values belong to that step: l weights for each hypothesis,
    // kept by the search along with the scores.
    LX_ASSIGN_OR_RETURN(absl::Span<const float> attention,
                        FloatElements(step_runner_->output_tensor(kAttenProbs),
                                      int64_t{num_hyps} * l, kAttenProbs));
    LX_ASSIGN_OR_RETURN(
        absl::Span<const float> log_probs,
        transformer::LogProbRows(step_runner_->output_tensor(kLogProbs), num_hyps, kLogProbs));
    LX_ASSIGN_OR_RETURN(const bool done,
                        search.Step(t, batch.sequence_lengths(), terminate_mask, log_probs,
                                    attention, &next_ids, &parents));
    // Leaves before the shuffle, as no further step would read the states.
    if (done) break;
    // next_ids[r] extends hypothesis parents[r], so the states have to be moved to match. Without
    // this a row would feed its new token to the state of another hypothesis.
    LX_RETURN_IF_ERROR(ShuffleAndCopyStates(parents));
  }
  // Reached when the search is done or after m steps, so hypotheses cut off by the limit are
  // collected here as well. The tensors were sized by b, but the number of sentences passed on is
  // batch_size().
  transformer::AppendTopHypotheses(search.GetTopHypotheses(), batch.batch_size(), out);
  return absl::OkStatus();
}

}  // namespace translating::offline::translator::hybrid
