// Pipeline files: loading, and the structural checks beyond flatbuffer verification.
//
// A pipeline file is outside input. The flatbuffers verifier only proves that the bytes
// can be read safely; the checks here refuse files that lack what the readers require or
// hold values they cannot use, so that no reader has to trust them.
#ifndef QUORREL_DEVICE_INFERENCE_PIPELINE_FILE_H_
#define QUORREL_DEVICE_INFERENCE_PIPELINE_FILE_H_

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/base/flatbuffer_util.h"
#include "quorrel/device/inference/pipeline_generated.h"

namespace quorrel::device::inference {

inline constexpr char kPipelineFileIdentifier[] = "QRPL";
// Larger strides are refused: the supported-stride set has one entry per stride.
inline constexpr int kMaxDispatchStride = 1024;

// InvalidArgument "Malformed pipeline '<name>': ..." when the executables vector is
// missing or any executable is malformed.
absl::Status ValidatePipelineDef(const PipelineDef& pipeline);
// Every executable needs variants; every variant a binary and a stride in
// [1, kMaxDispatchStride]; every edge a tensor attribute with an element type and at most
// six dimensions of at least -1; every buffer reference a buffer of its executable.
absl::Status ValidateExecutableDef(const ExecutableDef& executable);

// The path of a model file named by model data (a pipeline reference's file, a
// transliteration model's options), inside `model_directory`. The name comes from outside:
// it must be relative, made of non-empty components other than "." and ".." separated by
// "/" (such as "translit_hi/model.fst"), with no backslash or NUL; anything else could
// reach outside the directory and is refused with InvalidArgument.
absl::StatusOr<std::string> ModelFilePath(std::string_view model_directory,
                                          std::string_view file_name);

// Mapped (or wrapped), verified with identifier "QRPL" and validated.
absl::StatusOr<std::unique_ptr<FlatBufferFile<PipelineDef>>> LoadPipelineFile(
    std::string_view path);
absl::StatusOr<std::unique_ptr<FlatBufferFile<PipelineDef>>> WrapPipelineBuffer(
    absl::Span<const uint8_t> bytes);

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_PIPELINE_FILE_H_
