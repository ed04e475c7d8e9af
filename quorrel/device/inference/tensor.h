// Tensors: a named tensor attribute over a shared buffer.
#ifndef QUORREL_DEVICE_INFERENCE_TENSOR_H_
#define QUORREL_DEVICE_INFERENCE_TENSOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/inference/buffer.h"
#include "quorrel/device/inference/tensor_attr.h"

namespace quorrel::device::inference {

// The elements (the attribute's element count, 0 while a dimension is unknown) are stored
// densely in row-major order from byte 0 of the buffer. Offsets and counts of the range
// operations are in elements. Not copyable; factories hand out unique ownership.
//
// Thread safety: none; one thread at a time. Tensors on different threads may share a
// buffer as long as its contents are not written concurrently.
class Tensor {
 public:
  Tensor(std::string_view name, TensorAttr attr, std::shared_ptr<Buffer> buffer);
  Tensor(const Tensor&) = delete;
  Tensor& operator=(const Tensor&) = delete;

  // A zeroed host-local buffer (usage kAll) of the attribute's byte size, named "(heap)".
  static absl::StatusOr<std::unique_ptr<Tensor>> Allocate(TensorAttr attr);
  static absl::StatusOr<std::unique_ptr<Tensor>> Allocate(DataType type, Shape shape);
  static absl::StatusOr<std::unique_ptr<Tensor>> Allocate(DataType type, Shape shape,
                                                          QuantizationParams qparams);
  // A fresh buffer like other's (same allocator, memory type, usage and length), named
  // "wrapped"; the contents are not copied.
  static absl::StatusOr<std::unique_ptr<Tensor>> AllocateLike(const Tensor& other);
  // "wrapped" over `buffer`; checks nothing.
  static absl::StatusOr<std::unique_ptr<Tensor>> Wrap(TensorAttr attr,
                                                      std::shared_ptr<Buffer> buffer);
  // Allocate of other's attribute, then a copy of its elements.
  static absl::StatusOr<std::unique_ptr<Tensor>> AllocateCopy(const Tensor& other);

  const std::string& name() const { return name_; }
  // Names the tensor and its buffer.
  void set_name(std::string_view name);
  const TensorAttr& attr() const { return attr_; }
  DataType data_type() const { return attr_.data_type; }
  const Shape& shape() const { return attr_.shape; }
  const QuantizationParams& qparams() const { return attr_.qparams; }
  const std::shared_ptr<Buffer>& buffer() const { return buffer_; }
  // Elements the attribute describes (negative products count as none).
  uint64_t element_count() const;
  uint64_t byte_size() const;

  // count kWholeBuffer runs to the end.
  absl::Status Fill(size_t offset, size_t count, ScalarValue value);
  // The slices at `indices` along `axis` (negative counts from the back), packed into
  // output's buffer. Every index must lie within the axis.
  absl::Status Gather(absl::Span<const int> indices, int axis, Tensor* output) const;
  absl::Status ReadString(std::string* out) const;
  absl::Status ReadBufferUntyped(std::vector<uint8_t>* out) const;
  // Copies `length` elements into target, converting type and quantization.
  absl::Status ReadTensorRange(size_t source_offset, size_t target_offset, size_t length,
                               Tensor* target) const;
  absl::Status WriteTensorRange(const Tensor& source, size_t source_offset,
                                size_t target_offset, size_t length);
  // Real values of out.size() elements from `offset`.
  absl::Status ReadDequantized(absl::Span<float> out, size_t offset) const;
  // Sizes `out` to the whole tensor first, so only offset 0 can succeed.
  absl::Status ReadDequantized(std::vector<float>* out, size_t offset) const;
  // REQUIRES values for every element.
  absl::Status WriteQuantized(absl::Span<const float> values);
  absl::Status WriteQuantized(absl::Span<const float> values, size_t offset);

  // "(heap) float32 [2,3]".
  std::string DebugStringShort() const;
  std::string SummarizeValue(size_t max_elements) const;
  std::string SummarizeDequantizedValue(size_t max_elements) const;

 private:
  std::string name_;
  TensorAttr attr_;
  std::shared_ptr<Buffer> buffer_;
};

// "[1 2 3][4...]": at most max_elements values of data viewed as `type` elements in
// `shape`; "[not yet implemented]" for types without elements.
std::string SummarizeSpan(DataType type, const Shape& shape, absl::Span<const uint8_t> data,
                          size_t max_elements);
// SummarizeSpan of the whole buffer; "(mapping failed)" when it cannot be mapped.
std::string SummarizeBuffer(DataType type, const Shape& shape, Buffer* buffer,
                            size_t max_elements);
// The real values of a quantized buffer; "(unable to dequantize)" when that fails.
std::string SummarizeDequantizedBuffer(const TensorAttr& attr, Buffer* buffer,
                                       size_t max_elements);

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_TENSOR_H_
