/*
 * Holds the steps that encoders and decoders share around an interpreter: opening model files,
 * building and checking models, applying a delegate, and moving data in and out of tensors.
 * Building verifies the flatbuffer and wraps failures with the file name and captured reports.
 * Tensor access goes through one check of type, element count and memory before a typed span is
 * handed out. The rest works on plain values: supported shapes, the decode step limit, and turning
 * finished hypotheses into decoded sequences. Failures come back as statuses, and the functions
 * keep no state between calls except one shared operator resolver.
 */
#include "translating/offline/translator/transformer/ploma/interpreter_util.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/strings.h"
#include "quorrel/device/inference/pipeline_file.h"
#include "translating/offline/caskhold/file_handle.h"
#include "tflite/error_reporter.h"
#include "tflite/interpreter_builder.h"
#include "tflite/kernels/register.h"
#include "translating/offline/translator/hybrid/delegates.h"

namespace translating::offline::translator::transformer {
namespace {

std::string DimsText(const TfLiteTensor& tensor) {
  if (tensor.dims == nullptr) return "";
  return absl::StrJoin(tensor.dims->data, tensor.dims->data + tensor.dims->size, ", ");
}

// Binary search, so the list must be ascending. In {1, 4, 8} the value 5 lands on 8 and fails the
// equality test, while 9 lands on the end, which must be tested before dereferencing.
bool Contains(absl::Span<const int32_t> sorted, int value) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), value);
  return it != sorted.end() && *it == value;
}

}  // namespace

// On a miss the error lists every entry as name=index, so a model exported with other names can be
// diagnosed from the message alone.
absl::Status ContainsOrError(const SignatureMap& map, std::string_view name) {
  if (map.find(std::string(name)) != map.end()) return absl::OkStatus();
  std::vector<std::string> entries;
  for (const auto& [key, index] : map) entries.push_back(absl::StrCat(key, "=", index));
  return absl::InternalError(absl::StrCat("Could not find ", lexora::AsAbsl(name), ". in map: ",
                                          absl::StrJoin(entries, "\n")));
}

// Copies only between tensors of identical type and shape; nothing is converted, broadcast or
// resized. All checks come before the memcpy, so a refused copy leaves the destination untouched.
absl::Status CopyTensor(const TfLiteTensor& source, TfLiteTensor* destination) {
  if (source.type != destination->type) {
    return absl::InvalidArgumentError(
        absl::StrCat("The src and dest tensor have difference shapes. Source type: ",
                     static_cast<int>(source.type), " Dest type: ", static_cast<int>(destination->type)));
  }
  // Absent dims count as rank 0, so such a tensor matches a scalar here; the byte comparison
  // further down still has to agree.
  const int source_rank = source.dims == nullptr ? 0 : source.dims->size;
  const int destination_rank = destination->dims == nullptr ? 0 : destination->dims->size;
  if (source_rank != destination_rank) {
    return absl::InvalidArgumentError("The src and dest tensor have different dimensions");
  }
  for (int i = 0; i < source_rank; ++i) {
    if (source.dims->data[i] != destination->dims->data[i]) {
      return absl::InvalidArgumentError(absl::StrCat(
          "The src and dest tensor have different dimensions.\n", "src_tensor dim: [",
          DimsText(source), "]\n", "dest_tensor dim: [", DimsText(*destination), "]"));
    }
  }
  // Equal types and shapes give equal sizes; the guard keeps a tensor without memory
  // from being written.
  if (source.bytes != destination->bytes ||
      (source.bytes > 0 && (source.data.raw_const == nullptr || destination->data.raw == nullptr))) {
    return absl::InternalError("A tensor to copy has no memory of its size");
  }
  if (source.bytes > 0) std::memcpy(destination->data.raw, source.data.raw_const, source.bytes);
  return absl::OkStatus();
}

// Repeats the whole source block `copies` times along the first dimension. A source of [2, 5, 8]
// with 3 copies needs a destination of [6, 5, 8], whose row r equals source row r mod 2, here 0,
// 1, 0, 1, 0, 1. This is the row order the step decoder uses for beams.
absl::Status CopyTensorRows(const TfLiteTensor& source, int copies, TfLiteTensor* destination) {
  if (copies == 1) return CopyTensor(source, destination);
  const int rank = source.dims == nullptr ? 0 : source.dims->size;
  // Each test relies on those before it: dims are read only once both are known to exist with
  // equal rank. Zero or negative `copies` fails at the first test and ends in the error below. The
  // 64-bit product keeps the row comparison from overflowing.
  bool fits = copies > 1 && rank >= 1 && source.type == destination->type &&
              destination->dims != nullptr && destination->dims->size == rank &&
              destination->dims->data[0] == int64_t{copies} * source.dims->data[0] &&
              destination->bytes == source.bytes * copies;
  for (int i = 1; fits && i < rank; ++i) fits = source.dims->data[i] == destination->dims->data[i];
  if (!fits) {
    return absl::InvalidArgumentError(
        absl::StrCat("The dest tensor does not hold ", copies, " copies of the src tensor.\n",
                     "src_tensor dim: [", DimsText(source), "]\n", "dest_tensor dim: [",
                     destination->dims == nullptr ? "" : DimsText(*destination), "]"));
  }
  // A tensor with no bytes may have null data, so it succeeds before the pointer check.
  if (source.bytes == 0) return absl::OkStatus();
  if (source.data.raw_const == nullptr || destination->data.raw == nullptr) {
    return absl::InternalError("A tensor to copy has no memory of its size");
  }
  for (int c = 0; c < copies; ++c) {
    std::memcpy(destination->data.raw + c * source.bytes, source.data.raw_const, source.bytes);
  }
  return absl::OkStatus();
}

// Absent dims give 0, but rank 0 gives 1, the single value of a scalar. A zero dimension makes the
// product 0.
int64_t ElementCount(const TfLiteTensor& tensor) {
  if (tensor.dims == nullptr) return 0;
  int64_t count = 1;
  for (int i = 0; i < tensor.dims->size; ++i) count *= tensor.dims->data[i];
  return count;
}

// Also takes a null tensor, reported as "none", so callers can pass a lookup result without
// testing it first.
absl::Status CheckElementType(const TfLiteTensor* tensor, TfLiteType type, std::string_view name) {
  if (tensor != nullptr && tensor->type == type) return absl::OkStatus();
  return absl::InvalidArgumentError(absl::StrCat(
      "The tensor ", lexora::AsAbsl(name), " must have element type ", TfLiteTypeGetName(type),
      ", not ", tensor == nullptr ? "none" : TfLiteTypeGetName(tensor->type)));
}

namespace {

// The count must match exactly, while the byte size may be larger. Null data passes only for a
// count of 0, so a nonempty tensor that was not yet allocated is refused here instead of being
// dereferenced through a span. T must be the C++ type that corresponds to `type`.
template <typename T>
absl::Status CheckElements(const TfLiteTensor* tensor, TfLiteType type, int64_t count,
                           std::string_view name) {
  if (tensor == nullptr || tensor->type != type || ElementCount(*tensor) != count ||
      tensor->bytes < static_cast<size_t>(count) * sizeof(T) ||
      (count > 0 && tensor->data.raw_const == nullptr)) {
    return absl::InternalError(absl::StrCat(
        "The tensor ", lexora::AsAbsl(name), " should hold ", count, " ", TfLiteTypeGetName(type),
        " values but holds ", tensor == nullptr ? 0 : ElementCount(*tensor), " ",
        tensor == nullptr ? "none" : TfLiteTypeGetName(tensor->type), " values"));
  }
  return absl::OkStatus();
}

}  // namespace

// The span is a view into the tensor, not a copy; it is good only until the interpreter
// reallocates or overwrites that tensor.
absl::StatusOr<absl::Span<const float>> FloatElements(const TfLiteTensor* tensor, int64_t count,
                                                      std::string_view name) {
  LX_RETURN_IF_ERROR(CheckElements<float>(tensor, kTfLiteFloat32, count, name));
  return absl::Span<const float>(tensor->data.f, count);
}

absl::StatusOr<absl::Span<float>> MutableFloatElements(TfLiteTensor* tensor, int64_t count,
                                                       std::string_view name) {
  LX_RETURN_IF_ERROR(CheckElements<float>(tensor, kTfLiteFloat32, count, name));
  return absl::Span<float>(tensor->data.f, count);
}

absl::StatusOr<absl::Span<int32_t>> MutableInt32Elements(TfLiteTensor* tensor, int64_t count,
                                                         std::string_view name) {
  LX_RETURN_IF_ERROR(CheckElements<int32_t>(tensor, kTfLiteInt32, count, name));
  return absl::Span<int32_t>(tensor->data.i32, count);
}

namespace {

// Builds the interpreter of the model that `read` returns, with this thread's reader reports
// captured for the failure.
template <typename Read>
absl::StatusOr<BuiltInterpreter> BuildCapturing(std::string_view file_name, Read read) {
  // Built once and deliberately never destroyed, so interpreters can use it at any time, even
  // during program exit.
  static const tflite::ops::builtin::BuiltinOpResolver* const resolver =
      new tflite::ops::builtin::BuiltinOpResolver();
  // Must exist before `read` runs, since the reports of both the reading and the interpreter build
  // are wanted.
  tflite::ScopedErrorCapture capture;
  BuiltInterpreter built;
  built.model = read();
  if (built.model == nullptr) {
    return ModelFileError(file_name, absl::InternalError("Could not read the FlatBufferModel from buffer"),
                          capture.reports());
  }
  if (tflite::InterpreterBuilder(*built.model, *resolver)(&built.interpreter) != kTfLiteOk ||
      built.interpreter == nullptr) {
    return ModelFileError(file_name, absl::InternalError("Could not build the interpreter for the tflite model"),
                          capture.reports());
  }
  return built;
}

}  // namespace

// The model points into `bytes` without copying them, so the caller must keep that memory until
// the model and its interpreter are gone.
absl::StatusOr<BuiltInterpreter> BuildModelFile(std::string_view file_name,
                                                absl::Span<const uint8_t> bytes) {
  return BuildCapturing(file_name, [&] {
    return tflite::FlatBufferModel::VerifyAndBuildFromBuffer(
        reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
}

// Reads a signature's names, element types and ranks directly from the flatbuffer, without
// building an interpreter or allocating tensors. Everything is copied into the result because the
// model is destroyed on return. `reports` must not be null and is written only when the buffer
// cannot be read as a model.
absl::StatusOr<FileSignature> ReadFileSignature(absl::Span<const uint8_t> bytes,
                                                std::string_view signature_key,
                                                std::string* reports) {
  tflite::ScopedErrorCapture capture;
  const std::unique_ptr<tflite::FlatBufferModel> model =
      tflite::FlatBufferModel::VerifyAndBuildFromBuffer(reinterpret_cast<const char*>(bytes.data()),
                                                        bytes.size());
  if (model == nullptr) {
    *reports = capture.reports();
    return absl::InternalError("Could not read the FlatBufferModel from buffer");
  }
  const ::tflite::Model* root = model->GetModel();
  const auto* defs = root->signature_defs();
  const ::tflite::SignatureDef* found = nullptr;
  for (size_t i = 0; defs != nullptr && i < defs->size(); ++i) {
    const ::tflite::SignatureDef* def = defs->Get(i);
    if (def != nullptr && def->signature_key() != nullptr &&
        def->signature_key()->str() == signature_key) {
      found = def;
      break;
    }
  }
  if (found == nullptr) {
    return absl::InternalError(absl::StrCat(
        "The interpreter does not have a signature definition named: ",
        lexora::AsAbsl(signature_key)));
  }
  const auto* subgraphs = root->subgraphs();
  // A subgraph index out of range yields null instead of failing; the signature then still lists
  // its names but has no tensor details.
  const ::tflite::SubGraph* subgraph =
      subgraphs != nullptr && found->subgraph_index() < subgraphs->size()
          ? subgraphs->Get(found->subgraph_index())
          : nullptr;
  FileSignature signature;
  const auto read = [subgraph](const auto* maps, SignatureMap* names,
                               std::map<std::string, FileSignature::Tensor>* tensors) {
    for (size_t i = 0; maps != nullptr && i < maps->size(); ++i) {
      const ::tflite::TensorMap* map = maps->Get(i);
      if (map == nullptr || map->name() == nullptr) continue;
      const std::string name = map->name()->str();
      (*names)[name] = map->tensor_index();
      const auto* all = subgraph != nullptr ? subgraph->tensors() : nullptr;
      // The name is already recorded at this point, so a map can hold a name without a matching
      // tensor entry when the index is out of range.
      if (all == nullptr || map->tensor_index() >= all->size()) continue;
      const ::tflite::Tensor* tensor = all->Get(map->tensor_index());
      if (tensor == nullptr) continue;
      FileSignature::Tensor& entry = (*tensors)[name];
      // Types outside this list become kTfLiteNoType, so a later check for a listed type fails on
      // them.
      switch (tensor->type()) {
        case ::tflite::TensorType::FLOAT32: entry.type = kTfLiteFloat32; break;
        case ::tflite::TensorType::INT32: entry.type = kTfLiteInt32; break;
        case ::tflite::TensorType::INT8: entry.type = kTfLiteInt8; break;
        case ::tflite::TensorType::INT64: entry.type = kTfLiteInt64; break;
        case ::tflite::TensorType::FLOAT16: entry.type = kTfLiteFloat16; break;
        default: entry.type = kTfLiteNoType; break;
      }
      // A rank of -1 means the file gives no shape, which keeps it apart from 0, an empty shape.
      entry.rank = tensor->shape() != nullptr ? static_cast<int>(tensor->shape()->size()) : -1;
    }
  };
  read(found->inputs(), &signature.inputs, &signature.input_tensors);
  read(found->outputs(), &signature.outputs, &signature.output_tensors);
  return signature;
}

absl::Status CheckElementType(const FileSignature::Tensor* tensor, TfLiteType type,
                              std::string_view name) {
  if (tensor != nullptr && tensor->type == type) return absl::OkStatus();
  return absl::InvalidArgumentError(absl::StrCat(
      "The tensor ", lexora::AsAbsl(name), " must have element type ", TfLiteTypeGetName(type),
      ", not ", tensor == nullptr ? "none" : TfLiteTypeGetName(tensor->type)));
}

// The pointer refers into `tensors` and lasts only as long as that entry. Null for an unknown name
// can go straight to CheckElementType, which turns it into an error.
const FileSignature::Tensor* FindTensor(const std::map<std::string, FileSignature::Tensor>& tensors,
                                        std::string_view name) {
  const auto it = tensors.find(std::string(name));
  return it == tensors.end() ? nullptr : &it->second;
}

absl::StatusOr<BuiltInterpreter> BuildModelFileAt(std::string_view file_name,
                                                  const std::string& path) {
  return BuildCapturing(file_name,
                        [&] { return tflite::FlatBufferModel::VerifyAndBuildFromFile(path.c_str()); });
}

// Keeps the status code and puts the file name in front, giving for example "Model file a.tflite:
// reason (reports)". `status` must be an error, because an OK status carries no message.
absl::Status ModelFileError(std::string_view file_name, const absl::Status& status,
                            std::string_view reports) {
  std::string message =
      absl::StrCat("Model file ", lexora::AsAbsl(file_name), ": ", status.message());
  if (!reports.empty()) absl::StrAppend(&message, " (", lexora::AsAbsl(reports), ")");
  return absl::Status(status.code(), message);
}

// With no delegate configured the graph is left as it is. The encoder calls this before
// AllocateTensors, so the first allocation already sees the delegated graph.
absl::Status ApplyDelegate(const hybrid::InferenceParams& params, tflite::Interpreter* interpreter) {
  switch (params.delegate_case()) {
    case hybrid::InferenceParams::kFennicParams:
      return hybrid::DelegateToFennic(interpreter, params.fennic_params());
    case hybrid::InferenceParams::kCoremlParams:
      return hybrid::DelegateToCoreML(interpreter, params.coreml_params());
    default:
      return absl::OkStatus();
  }
}

// An empty list puts no limit on its dimension. With batch sizes {1, 8} and no lengths, 8 by 77 is
// accepted and 4 by 77 is not. Both lists must be sorted for the binary search.
bool IsSupportedShape(absl::Span<const int32_t> batch_sizes,
                      absl::Span<const int32_t> sequence_lengths, int batch_size,
                      int sequence_length) {
  return (batch_sizes.empty() || Contains(batch_sizes, batch_size)) &&
         (sequence_lengths.empty() || Contains(sequence_lengths, sequence_length));
}

// Gives either a fixed limit or one that grows with the source: a ratio of 3 and a length bound of
// 20 allow 60 steps. The product is taken in 64 bits and capped at 1 << 20 before narrowing to
// int. Negative settings, or neither field being set, give 0 steps.
int MaxDecodeSteps(const hybrid::DecoderParams& params,
                   const quorrel::device::mt::embedded::Batch& batch) {
  switch (params.target_seq_len_param_case()) {
    case hybrid::DecoderParams::kMaxDecodeLength:
      return std::max(0, params.max_decode_length());
    case hybrid::DecoderParams::kMaxDecodeLengthRatio:
      return std::max<int64_t>(
          0, std::min<int64_t>(int64_t{params.max_decode_length_ratio()} * batch.sequence_length_ub(),
                               1 << 20));
    default:
      return 0;
  }
}

// The interpreter owns the runner, so the pointer must not be deleted or used after the
// interpreter is gone.
absl::StatusOr<tflite::SignatureRunner*> GetRunner(tflite::Interpreter* interpreter,
                                                   const char* signature_key) {
  tflite::SignatureRunner* runner = interpreter->GetSignatureRunner(signature_key);
  if (runner == nullptr) {
    return absl::InternalError(absl::StrCat(
        "The interpreter does not have a signature definition named: ", signature_key));
  }
  return runner;
}

absl::StatusOr<quorrel::device::mt::embedded::ModelFileMap> OpenModelFiles(
    std::string_view directory, const hybrid::HybridModelParams& params) {
  quorrel::device::mt::embedded::ModelFileMap files;
  for (const auto& [key, file_name] : params.model_files()) {
    // Several signatures may live in one file; it is opened once and found again by file name, the
    // key that Load looks up.
    if (files.contains(file_name)) continue;
    LX_ASSIGN_OR_RETURN(const std::string path,
                        quorrel::device::inference::ModelFilePath(directory, file_name));
    LX_ASSIGN_OR_RETURN(auto handle, caskhold::FileHandle::Create(path));
    files.emplace(file_name, std::move(handle));
  }
  return files;
}

// Returns all rows as one flat span, where row h starts at h * (size / num_hyps): 12000 values for
// 4 hypotheses make rows of 3000. The row width follows from the tensor, so an uneven split is an
// error. `tensor` must not be null and `num_hyps` must not be 0.
absl::StatusOr<absl::Span<const float>> LogProbRows(const TfLiteTensor* tensor, int num_hyps,
                                                    std::string_view name) {
  const int64_t count = ElementCount(*tensor);
  if (count <= 0 || count % num_hyps != 0) {
    return absl::InternalError(absl::StrCat("The decoder's ", lexora::AsAbsl(name), " hold ",
                                            count, " values, not a row for each of ", num_hyps,
                                            " hypotheses"));
  }
  return FloatElements(tensor, count, name);
}

// Appends one entry per sentence, in order, to whatever `out` already holds. Sentences beyond
// `batch_size` are dropped, and a shorter `top` adds fewer entries. `top` is taken by value so
// that its ids and attention can be moved out instead of copied.
void AppendTopHypotheses(
    std::vector<std::vector<quorrel::device::ops::Hypothesis>> top, int batch_size,
    std::vector<std::vector<quorrel::device::mt::embedded::DecodedSequence>>* out) {
  for (int s = 0; s < batch_size && s < static_cast<int>(top.size()); ++s) {
    std::vector<quorrel::device::mt::embedded::DecodedSequence> sequences;
    for (quorrel::device::ops::Hypothesis& hypothesis : top[s]) {
      quorrel::device::mt::embedded::DecodedSequence sequence;
      // The score passed on is the normalized one; the order of hypotheses within a sentence stays
      // as it came.
      sequence.score = hypothesis.normalized_score;
      sequence.ids = std::move(hypothesis.seq_ids);
      sequence.atten_probs = std::move(hypothesis.atten_probs);
      sequences.push_back(std::move(sequence));
    }
    out->push_back(std::move(sequences));
  }
}

}  // namespace translating::offline::translator::transformer
