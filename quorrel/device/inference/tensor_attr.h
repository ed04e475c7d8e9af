// What a tensor holds, without its storage: element type, shape and quantization.
#ifndef QUORREL_DEVICE_INFERENCE_TENSOR_ATTR_H_
#define QUORREL_DEVICE_INFERENCE_TENSOR_ATTR_H_

#include <cstdint>
#include <ostream>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/inference/data_type.h"
#include "quorrel/device/inference/quantization_params.h"
#include "quorrel/device/inference/shape.h"

namespace quorrel::device::inference {

struct TensorAttrDef;

// Elements are stored densely in row-major order (last dimension fastest); the byte size
// is element_count * DataTypeSize(data_type).
struct TensorAttr {
  TensorAttr() = default;
  TensorAttr(DataType data_type, Shape shape, QuantizationParams qparams = {})
      : data_type(data_type), shape(shape), qparams(qparams) {}
  // Absent fields read as data type 0, rank 0 and not quantized.
  // REQUIRES: at most Shape::kMaxRank dimensions.
  explicit TensorAttr(const TensorAttrDef& def);

  // No dimension is -1 (rank 0 is complete).
  bool is_shape_complete() const;

  // "float32 [1,512]".
  std::string DebugStringShort() const;
  // {"dataType": "uint8", "shape": [4], "qparams": {"zeroPoint": 128, "scale": 0.5}};
  // "qparams" only when quantized.
  void SerializeDebugJson(std::ostream& stream) const;

  // Byte offset of the sub-block addressed by leading `indices`.
  absl::StatusOr<uint64_t> CalculateOffset(absl::Span<const int> indices) const;

  // Same shape with another type of the same element size.
  absl::StatusOr<TensorAttr> AsBitcast(DataType type, QuantizationParams qparams) const;
  // Same shape with another type; never fails.
  absl::StatusOr<TensorAttr> AsCast(DataType type, QuantizationParams qparams) const;
  // Same type with another shape of the same element count.
  absl::StatusOr<TensorAttr> AsReshape(Shape new_shape) const;

  // Same type, same dims exactly, and QuantizationParams::Equal.
  static bool Equal(const TensorAttr& a, const TensorAttr& b);

  DataType data_type = DataType::kInvalid;
  Shape shape;
  QuantizationParams qparams;
};

// Status messages write attributes as their DebugStringShort.
std::ostream& operator<<(std::ostream& stream, const TensorAttr& attr);

// Whether data of `a` can stand for data of `b`: same data type and quantization.
// Shapes are not compared.
absl::Status CheckTensorCompatibility(const TensorAttr& a, const TensorAttr& b);

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_TENSOR_ATTR_H_
