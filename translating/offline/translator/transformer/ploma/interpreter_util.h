// What both encoder-decoder back ends do with their interpreters: signature lookups with
// readable failures, checked tensor copies, and the settings every interpreter receives.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_INTERPRETER_UTIL_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_INTERPRETER_UTIL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "base/status.h"
#include "quorrel/device/mt/embedded/batch.h"
#include "quorrel/device/mt/embedded/decoded_sequence.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "quorrel/device/ops/beam_search.h"
#include "tflite/interpreter.h"
#include "tflite/model_builder.h"
#include "tflite/signature_runner.h"
#include "translating/offline/translator/hybrid/hybrid_model_params.pb.h"

// A returned check failure whose condition text is given rather than stringised: the texts
// name the interpreter calls as they read in a single-subgraph model, while the code may
// reach them through a signature runner.
#define LX_RET_CHECK_AS(condition, text)                                              \
  if (ABSL_PREDICT_TRUE(condition))                                                   \
    ;                                                                                 \
  else                                                                                \
    return ::lexora::StatusBuilder(                                                   \
        ::lexora::status_internal::RetCheckFailure(__FILE__, __LINE__, (text)), __FILE__, \
        __LINE__, ::lexora::StatusBuilder::Join::kSpace)

namespace translating::offline::translator::transformer {

using SignatureMap = std::map<std::string, uint32_t>;

// OK when `map` names `name`; otherwise INTERNAL "Could not find <name>. in map: " and
// every entry as name=index, in name order, one per line.
absl::Status ContainsOrError(const SignatureMap& map, std::string_view name);

// Copies the source's bytes over the destination when both have the same element type
// and dimensions; INVALID_ARGUMENT otherwise.
absl::Status CopyTensor(const TfLiteTensor& source, TfLiteTensor* destination);

// CopyTensor into a destination of `copies` times the source's first dimension, which
// holds the source `copies` times over, one after another. CopyTensor itself for 1.
absl::Status CopyTensorRows(const TfLiteTensor& source, int copies, TfLiteTensor* destination);

// Product of the dimensions (1 for rank 0); 0 without dims.
int64_t ElementCount(const TfLiteTensor& tensor);

// INVALID_ARGUMENT unless the tensor has this element type (named in the message).
absl::Status CheckElementType(const TfLiteTensor* tensor, TfLiteType type, std::string_view name);

// The tensor viewed as `count` floats; INTERNAL when it is missing, not float32 or holds
// another number of elements, so that nothing reads past a model's output.
absl::StatusOr<absl::Span<const float>> FloatElements(const TfLiteTensor* tensor, int64_t count,
                                                      std::string_view name);
// The same for writing.
absl::StatusOr<absl::Span<float>> MutableFloatElements(TfLiteTensor* tensor, int64_t count,
                                                       std::string_view name);
absl::StatusOr<absl::Span<int32_t>> MutableInt32Elements(TfLiteTensor* tensor, int64_t count,
                                                         std::string_view name);

// A model file's flatbuffer model and the interpreter built from it.
struct BuiltInterpreter {
  std::unique_ptr<tflite::FlatBufferModel> model;
  std::unique_ptr<tflite::Interpreter> interpreter;
};

// Reads the model `file_name` of a package from `bytes` (which must outlive the result) and
// builds its interpreter with the builtin operators. A file that does not verify or build
// fails INTERNAL as "Model file <file_name>: <the step> (<what the reader reported>)".
absl::StatusOr<BuiltInterpreter> BuildModelFile(std::string_view file_name,
                                                absl::Span<const uint8_t> bytes);
// A signature of a model file as its flatbuffer holds it: what an interpreter built from
// the file would give as its inputs and outputs, with each tensor's element type and rank.
struct FileSignature {
  struct Tensor {
    TfLiteType type = kTfLiteNoType;
    int rank = -1;  // -1 without a shape
  };
  SignatureMap inputs;
  SignatureMap outputs;
  std::map<std::string, Tensor> input_tensors;
  std::map<std::string, Tensor> output_tensors;
};

// The checks of BuildModelFile that build no interpreter: `bytes` pass the flatbuffer
// verifier and hold a signature named `signature_key`, refused in the words of
// BuildModelFile and GetRunner (without the file's name, which the caller adds).
absl::StatusOr<FileSignature> ReadFileSignature(absl::Span<const uint8_t> bytes,
                                                std::string_view signature_key,
                                                std::string* reports);

// CheckElementType for a tensor of a FileSignature (null: none), in the same words.
absl::Status CheckElementType(const FileSignature::Tensor* tensor, TfLiteType type,
                              std::string_view name);
// The tensor `name` of `tensors`, or null.
const FileSignature::Tensor* FindTensor(const std::map<std::string, FileSignature::Tensor>& tensors,
                                        std::string_view name);
// The same for the file at `path`, read by the model.
absl::StatusOr<BuiltInterpreter> BuildModelFileAt(std::string_view file_name,
                                                  const std::string& path);

// `status` with its code, as "Model file <file_name>: <its message>[ (<reports>)]".
absl::Status ModelFileError(std::string_view file_name, const absl::Status& status,
                            std::string_view reports = "");

// Calls the delegate hook that `params` selects; OK without one.
absl::Status ApplyDelegate(const hybrid::InferenceParams& params, tflite::Interpreter* interpreter);

// The shape test: each bound is a member of its sorted list, or the list is empty.
bool IsSupportedShape(absl::Span<const int32_t> batch_sizes,
                      absl::Span<const int32_t> sequence_lengths, int batch_size,
                      int sequence_length);

// Decoding steps for a batch: max_decode_length, or the ratio times the length bound, or 0.
int MaxDecodeSteps(const hybrid::DecoderParams& params,
                   const quorrel::device::mt::embedded::Batch& batch);

// The runner of a signature that the interpreter is known to hold.
absl::StatusOr<tflite::SignatureRunner*> GetRunner(tflite::Interpreter* interpreter,
                                                   const char* signature_key);

// Opens every model file of `params` under `directory` (names that would leave the
// directory are refused).
absl::StatusOr<quorrel::device::mt::embedded::ModelFileMap> OpenModelFiles(
    std::string_view directory, const hybrid::HybridModelParams& params);

// The log-probabilities a decoder step wrote to `tensor` (its output `name`): a non-empty
// row for each of `num_hyps` hypotheses; INTERNAL otherwise.
absl::StatusOr<absl::Span<const float>> LogProbRows(const TfLiteTensor* tensor, int num_hyps,
                                                    std::string_view name);

// Appends the best hypotheses of each of the first `batch_size` sentences, best first, as
// decoded sequences.
void AppendTopHypotheses(
    std::vector<std::vector<quorrel::device::ops::Hypothesis>> top, int batch_size,
    std::vector<std::vector<quorrel::device::mt::embedded::DecodedSequence>>* out);

}  // namespace translating::offline::translator::transformer

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_INTERPRETER_UTIL_H_
