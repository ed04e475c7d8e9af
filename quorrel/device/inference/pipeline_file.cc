/*
 * Turns the bytes of a pipeline file into a typed root whose required parts are known to be
 * present. Loading from a path and wrapping bytes differ only in where the bytes come from: both
 * verify first, then walk from the pipeline down through executables and variants to edges,
 * stopping at the first error. Each level passes its location text down, so a message says exactly
 * which part is wrong. Building the path of a model file is separate and looks only at the text of
 * the name.
 */
#include "quorrel/device/inference/pipeline_file.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "base/strings.h"
#include "quorrel/device/inference/data_type.h"
#include "quorrel/device/inference/shape.h"

namespace quorrel::device::inference {
namespace {

// Names are optional in the file and serve only for messages here, so an absent one reads as empty
// and is no error.
std::string_view StringOrEmpty(const flatbuffers::String* text) {
  return text ? std::string_view(text->data(), text->size()) : std::string_view();
}

absl::Status Malformed(std::string_view what, std::string_view detail) {
  return absl::InvalidArgumentError(absl::StrCat("Malformed ", lexora::AsAbsl(what), ": ",
                                                 lexora::AsAbsl(detail)));
}

// `kind` and `where` only label messages, as in "executable 'exe' variant 0 output 0 'y'".
absl::Status ValidateEdges(const flatbuffers::Vector<flatbuffers::Offset<ExecutableEdgeDef>>* edges,
                           std::string_view kind, const std::string& where) {
  // An absent list counts as no edges, so readers can still meet a null vector after validation.
  if (edges == nullptr) return absl::OkStatus();
  for (flatbuffers::uoffset_t i = 0; i < edges->size(); ++i) {
    const ExecutableEdgeDef* edge = edges->Get(i);
    const std::string edge_where =
        absl::StrCat(where, " ", lexora::AsAbsl(kind), " ", i, " '",
                     lexora::AsAbsl(StringOrEmpty(edge->name())), "'");
    const TensorAttrDef* attr = edge->attr();
    if (attr == nullptr) return Malformed(edge_where, "no tensor attribute");
    if (!IsValidDataType(static_cast<DataType>(attr->data_type()))) {
      return Malformed(edge_where, absl::StrCat("invalid data type ", attr->data_type()));
    }
    // A missing shape passes, unlike a missing attribute. The rank is checked before the
    // dimensions, so an oversized shape is refused without walking it.
    if (const auto* shape = attr->shape()) {
      if (shape->size() > static_cast<flatbuffers::uoffset_t>(Shape::kMaxRank)) {
        return Malformed(edge_where, absl::StrCat("rank ", shape->size(), " above ",
                                                  Shape::kMaxRank));
      }
      for (int32_t dim : *shape) {
        // 0 and -1 both pass; -2 is the first value refused.
        if (dim < -1) return Malformed(edge_where, absl::StrCat("dimension ", dim));
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status ValidateExecutableDef(const ExecutableDef& executable) {
  const std::string where =
      absl::StrCat("executable '", lexora::AsAbsl(StringOrEmpty(executable.name())), "'");
  const auto* variants = executable.variants();
  // Absent and empty are refused alike, so readers may take the first variant without a check.
  if (variants == nullptr || variants->size() == 0) return Malformed(where, "no variants");
  // Without a buffers vector the count is 0, and then even index 0 is out of range.
  const uint32_t buffer_count = executable.buffers() ? executable.buffers()->size() : 0;
  for (flatbuffers::uoffset_t v = 0; v < variants->size(); ++v) {
    const ExecutableVariantDef* variant = variants->Get(v);
    const std::string variant_where = absl::StrCat(where, " variant ", v);
    if (variant->binary() == nullptr) return Malformed(variant_where, "no binary");
    const int32_t stride = variant->dispatch_stride();
    if (stride < 1 || stride > kMaxDispatchStride) {
      return Malformed(variant_where, absl::StrCat("dispatch stride ", stride));
    }
    LX_RETURN_IF_ERROR(ValidateEdges(variant->inputs(), "input", variant_where));
    LX_RETURN_IF_ERROR(ValidateEdges(variant->outputs(), "output", variant_where));
    if (const auto* refs = variant->buffer_refs()) {
      for (const ExecutableVariantBufferRefDef* ref : *refs) {
        // The sign is tested before the cast, so the unsigned comparison sees only non-negative
        // indices. With two buffers, 0 and 1 pass and 2 is refused.
        if (ref->buffer_index() < 0 || static_cast<uint32_t>(ref->buffer_index()) >= buffer_count) {
          return Malformed(variant_where,
                           absl::StrCat("buffer index ", ref->buffer_index(), " of ", buffer_count));
        }
      }
    }
  }
  return absl::OkStatus();
}

absl::Status ValidatePipelineDef(const PipelineDef& pipeline) {
  const std::string where =
      absl::StrCat("pipeline '", lexora::AsAbsl(StringOrEmpty(pipeline.name())), "'");
  const auto* executables = pipeline.executables();
  // Only a missing vector is an error; an empty one passes, as the loop below then has nothing to
  // check.
  if (executables == nullptr) return Malformed(where, "no executables vector");
  for (const ExecutableDef* executable : *executables) {
    // The status is rebuilt to add the pipeline's name at the end, giving for example "Malformed
    // executable 'exe' variant 0: no binary in pipeline 'p'".
    if (absl::Status status = ValidateExecutableDef(*executable); !status.ok()) {
      return absl::InvalidArgumentError(
          absl::StrCat(status.message(), " in ", where));
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<std::string> ModelFilePath(std::string_view model_directory,
                                          std::string_view file_name) {
  // Relative names of safe components joined by "/" stay inside the directory; an
  // absolute name, a trailing or doubled "/", "." and ".." components, backslashes and NUL
  // could reach outside it or name it in a second way.
  bool safe = !file_name.empty() && file_name.find('\\') == std::string_view::npos &&
              file_name.find('\0') == std::string_view::npos;
  // `start` may equal the size so that a trailing "/" still yields one last, empty component: for
  // "sub/" the second pass starts at 4 and refuses it. A leading "/" fails at once, its first
  // component being empty. For "a/b" the last step sets `start` to 4, past the size of 3, and the
  // loop ends.
  for (size_t start = 0; safe && start <= file_name.size();) {
    size_t end = file_name.find('/', start);
    if (end == std::string_view::npos) end = file_name.size();
    const std::string_view component = file_name.substr(start, end - start);
    safe = !component.empty() && component != "." && component != "..";
    start = end + 1;
  }
  if (!safe) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Model file name must name a file inside the model directory: '",
        lexora::AsAbsl(file_name), "'"));
  }
  return lexora::file::JoinPath(model_directory, file_name);
}

absl::StatusOr<std::unique_ptr<FlatBufferFile<PipelineDef>>> LoadPipelineFile(
    std::string_view path) {
  LX_ASSIGN_OR_RETURN(auto file,
                      FlatBufferFile<PipelineDef>::LoadFile(kPipelineFileIdentifier, path));
  // This has to follow the verification in LoadFile, because it reads through offsets that only
  // verified bytes make readable. On failure `file` is destroyed and the caller gets just the
  // status.
  LX_RETURN_IF_ERROR(ValidatePipelineDef(*file->root()));
  return file;
}

absl::StatusOr<std::unique_ptr<FlatBufferFile<PipelineDef>>> WrapPipelineBuffer(
    absl::Span<const uint8_t> bytes) {
  LX_ASSIGN_OR_RETURN(auto file,
                      FlatBufferFile<PipelineDef>::WrapBuffer(kPipelineFileIdentifier, bytes));
  // Same order as for files on disk, so both ways in accept the same pipelines.
  LX_RETURN_IF_ERROR(ValidatePipelineDef(*file->root()));
  return file;
}

}  // namespace quorrel::device::inference
