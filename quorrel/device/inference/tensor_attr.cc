/*
 * Builds tensor descriptions from serialized definitions, writes them as text or JSON, turns
 * leading indices into byte offsets, and derives or compares descriptions. Only metadata is
 * handled here; no tensor contents are read or converted. The As... methods return a new
 * TensorAttr and leave the source as it was, and the caller supplies the new quantization for a
 * change of type. Bad input comes back as an InvalidArgument status that spells out the attributes
 * or shapes involved.
 */
#include "quorrel/device/inference/tensor_attr.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/strings.h"
#include "quorrel/device/inference/pipeline_generated.h"

namespace quorrel::device::inference {

using lexora::AsAbsl;

// The stored number becomes the enum value directly, so the numbering used in serialized
// definitions has to stay in step with DataType.
TensorAttr::TensorAttr(const TensorAttrDef& def)
    : data_type(static_cast<DataType>(def.data_type())),
      shape(def.shape()),
      qparams(def.quantization()) {}

bool TensorAttr::is_shape_complete() const {
  for (int dim : shape) {
    // Only -1 marks an unknown dimension; a dimension of 0 counts as known.
    if (dim == -1) return false;
  }
  return true;
}

std::string TensorAttr::DebugStringShort() const {
  return absl::StrCat(AsAbsl(DataTypeString(data_type)), " ", shape.DebugString());
}

void TensorAttr::SerializeDebugJson(std::ostream& stream) const {
  stream << "{\"dataType\": \"" << DataTypeString(data_type) << "\", \"shape\": "
         << shape.DebugString();
  // A scale of 0 means not quantized, so the zero point is left out as well.
  if (qparams.scale != 0.0) {
    stream << ", \"qparams\": {\"zeroPoint\": " << qparams.zero_point
           << ", \"scale\": " << qparams.scale << "}";
  }
  stream << "}";
}

absl::StatusOr<uint64_t> TensorAttr::CalculateOffset(absl::Span<const int> indices) const {
  // No indices address the whole tensor, which starts at byte 0. Returning before the rank check
  // lets rank 0 accept an empty list.
  if (indices.empty()) return 0;
  if (shape.size() == 0 || static_cast<int>(indices.size()) > shape.size()) {
    return absl::InvalidArgumentError(absl::StrCat("Indices [", absl::StrJoin(indices, ","),
                                                   "] out of bounds of the rank of tensor ",
                                                   DebugStringShort()));
  }
  uint64_t element_offset = 0;
  for (int i = 0; i < static_cast<int>(indices.size()); ++i) {
    // An indexed dimension of -1 turns down every index, since even 0 is not below it.
    if (indices[i] < 0 || indices[i] >= shape[i]) {
      return absl::InvalidArgumentError(absl::StrCat("Indices[", i, "]=", indices[i],
                                                     " out of bounds of tensor ",
                                                     DebugStringShort()));
    }
    // The stride is the product of the dimensions after i. For float32 [2,3,4] and indices {1,2}
    // the strides are 12 and 4, giving 1*12 + 2*4 = 20 elements, or 80 bytes.
    uint64_t stride = 1;
    for (int j = i + 1; j < shape.size(); ++j) stride *= static_cast<uint64_t>(shape[j]);
    element_offset += static_cast<uint64_t>(indices[i]) * stride;
  }
  return element_offset * DataTypeSize(data_type);
}

absl::StatusOr<TensorAttr> TensorAttr::AsBitcast(DataType type,
                                                 QuantizationParams new_qparams) const {
  const size_t old_size = DataTypeSize(data_type);
  const size_t new_size = DataTypeSize(type);
  if (old_size != new_size) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Bitcasting from ", AsAbsl(DataTypeString(data_type)), " to ",
        AsAbsl(DataTypeString(type)), " would change element size (", old_size, "->", new_size,
        ")"));
  }
  return TensorAttr(type, shape, new_qparams);
}

absl::StatusOr<TensorAttr> TensorAttr::AsCast(DataType type,
                                              QuantizationParams new_qparams) const {
  // The element size may differ here, so the described byte size can change and a buffer that fit
  // the old attribute may not fit the new one.
  return TensorAttr(type, shape, new_qparams);
}

absl::StatusOr<TensorAttr> TensorAttr::AsReshape(Shape new_shape) const {
  if (shape.element_count() != new_shape.element_count()) {
    return absl::InvalidArgumentError(absl::StrCat("Reshaping from ", shape.DebugString(),
                                                   " to ", new_shape.DebugString(),
                                                   " changes buffer size"));
  }
  return TensorAttr(data_type, new_shape, qparams);
}

bool TensorAttr::Equal(const TensorAttr& a, const TensorAttr& b) {
  return a.data_type == b.data_type && a.shape == b.shape &&
         QuantizationParams::Equal(a.qparams, b.qparams);
}

std::ostream& operator<<(std::ostream& stream, const TensorAttr& attr) {
  return stream << attr.DebugStringShort();
}

absl::Status CheckTensorCompatibility(const TensorAttr& a, const TensorAttr& b) {
  if (a.data_type != b.data_type) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Tensors differ in data type; ", a.DebugStringShort(), " != ", b.DebugStringShort()));
  }
  // Comparing the modes first means parameters are compared only when both sides are quantized;
  // leftover zero points on unquantized data are ignored.
  if (a.qparams.is_quantized() != b.qparams.is_quantized()) {
    return absl::InvalidArgumentError(absl::StrCat("Tensors differ in quantization mode; ",
                                                   a.DebugStringShort(), " != ",
                                                   b.DebugStringShort()));
  }
  // Both sides have the same mode by now, so testing `a` covers `b`.
  if (a.qparams.is_quantized() && !QuantizationParams::Equal(a.qparams, b.qparams)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Tensors differ in quantization parameters; ", a.DebugStringShort(), " (",
        a.qparams.DebugString(), ") != ", b.DebugStringShort(), " (", b.qparams.DebugString(),
        ")"));
  }
  return absl::OkStatus();
}

}  // namespace quorrel::device::inference
