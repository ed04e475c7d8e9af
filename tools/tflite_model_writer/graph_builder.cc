/*
 * Builds a computation graph from calls that pass plain tensor indices: an operation makes its
 * result tensor, has writer_ append an operator that reads the given indices and writes the new
 * one, and returns that index for later calls. Axes, shapes and the like become small int32
 * constant tensors on the way. Operators land in subgraph sg_ in call order, so a tensor's
 * producer has to be added before its readers. Options are handed over as lambdas that run when
 * the writer serialises, long after the call has returned, so they must capture their values by
 * copy.
 */
#include "tools/tflite_model_writer/graph_builder.h"

#include "absl/strings/str_cat.h"

namespace lexora::tools {

using ::tflite::BuiltinOperator;
using ::tflite::BuiltinOptions;
using ::tflite::TensorType;

// The tensor holds no data: spec.buffer keeps its default 0, the empty buffer, so its values are
// fed or computed. The index returned counts within sg_ and means nothing in another subgraph.
int GraphBuilder::Tensor(const std::string& name, TensorType type, std::vector<int32_t> shape) {
  TfliteModelWriter::TensorSpec spec;
  spec.name = name;
  spec.type = type;
  spec.shape = std::move(shape);
  return writer_->AddTensor(sg_, spec);
}

// The shape {1} is a placeholder until the real one is worked out. counter_ moves on only when a
// name has to be made up, and the constants draw on it too, so generated names run like t0, c1, t2
// and do not repeat within one builder.
int GraphBuilder::Fresh(const std::string& name, TensorType type) {
  return Tensor(name.empty() ? absl::StrCat("t", counter_++) : name, type, {1});
}

// values must hold as many elements as shape multiplies out to, 6 for {2, 3}. They are copied into
// the writer, so the vector may go away after the call.
int GraphBuilder::ConstFloat(const std::vector<int32_t>& shape, const std::vector<float>& values) {
  return writer_->AddConstTensor(sg_, absl::StrCat("c", counter_++), TensorType::FLOAT32, shape,
                                 values);
}

// An empty shape makes a scalar of one value, as ExpandDims needs for its axis; a list such as a
// permutation takes a one-dimensional shape holding its length.
int GraphBuilder::ConstInt(const std::vector<int32_t>& shape, const std::vector<int32_t>& values) {
  return writer_->AddConstTensor(sg_, absl::StrCat("c", counter_++), TensorType::INT32, shape,
                                 values);
}

int GraphBuilder::ConstInt8(const std::vector<int32_t>& shape, const std::vector<int8_t>& values,
                            float scale) {
  // The vector type is spelt out because a bare {scale} would match the float overload better and
  // call this method again without end.
  return ConstInt8(shape, values, std::vector<float>{scale});
}

// Fills in the spec by hand because AddConstTensor has no way to pass scales. A stored value q
// stands for scale * q: with scale 0.5, 6 means 3.0.
int GraphBuilder::ConstInt8(const std::vector<int32_t>& shape, const std::vector<int8_t>& values,
                            const std::vector<float>& scales) {
  TfliteModelWriter::TensorSpec spec;
  spec.name = absl::StrCat("c", counter_++);
  spec.type = TensorType::INT8;
  spec.shape = shape;
  spec.buffer = writer_->AddBuffer(values);
  spec.scales = scales;
  // Symmetric weights have zero point 0, and there must be one for each scale. Dimension 0 is the
  // one the scales run along, so row r uses scales[r] when there are several.
  spec.zero_points.assign(scales.size(), 0);
  spec.quantized_dimension = 0;
  return writer_->AddTensor(sg_, spec);
}

int GraphBuilder::Unary(BuiltinOperator op, int x) {
  const int out = Fresh("");
  writer_->AddOperator(sg_, op, {x}, {out});
  return out;
}

// The operator is written without an options table, and the result is declared FLOAT32, Fresh's
// default type.
int GraphBuilder::Binary(BuiltinOperator op, int a, int b, const std::string& name) {
  const int out = Fresh(name);
  writer_->AddOperator(sg_, op, {a, b}, {out});
  return out;
}

// No options are needed: the source and destination types are read from the two tensors, so the
// type given to Fresh is what selects the conversion.
int GraphBuilder::Cast(int x, TensorType to) {
  const int out = Fresh("", to);
  writer_->AddOperator(sg_, BuiltinOperator::CAST, {x}, {out});
  return out;
}

int GraphBuilder::ExpandDims(int x, int axis) {
  const int out = Fresh("");
  writer_->AddOperator(sg_, BuiltinOperator::EXPAND_DIMS, {x, ConstInt({}, {axis})}, {out});
  return out;
}

// The new shape travels as a constant operand, not as options: {2, -1} becomes an int32 tensor of
// shape {2}, where -1 leaves that dimension to be inferred. type has to be x's own type, since
// reshaping converts nothing.
int GraphBuilder::Reshape(int x, const std::vector<int32_t>& shape, TensorType type) {
  const int out = Fresh("", type);
  writer_->AddOperator(sg_, BuiltinOperator::RESHAPE,
                       {x, ConstInt({static_cast<int32_t>(shape.size())}, shape)}, {out});
  return out;
}

// Stacks int32 tensors along a new first axis: three scalars give a tensor of shape {3}, which can
// serve as the begin or size of Slice. The operator's options must repeat the number of inputs,
// hence count.
int GraphBuilder::Pack(const std::vector<int32_t>& inputs) {
  const int out = Fresh("", TensorType::INT32);
  const int count = static_cast<int>(inputs.size());
  writer_->AddOperator(sg_, BuiltinOperator::PACK, inputs, {out}, BuiltinOptions::PackOptions,
                       [count](auto& fbb) { return tflite::CreatePackOptions(fbb, count, 0).Union(); });
  return out;
}

int GraphBuilder::Concatenation(const std::vector<int32_t>& inputs, int axis, TensorType type) {
  const int out = Fresh("", type);
  writer_->AddOperator(sg_, BuiltinOperator::CONCATENATION, inputs, {out},
                       BuiltinOptions::ConcatenationOptions, [axis](auto& fbb) {
                         return tflite::CreateConcatenationOptions(fbb, axis).Union();
                       });
  return out;
}

// begin and size are tensor indices, not positions, so the window can be computed while the model
// runs.
int GraphBuilder::Slice(int x, int begin, int size, TensorType type) {
  const int out = Fresh("", type);
  writer_->AddOperator(sg_, BuiltinOperator::SLICE, {x, begin, size}, {out},
                       BuiltinOptions::SliceOptions,
                       [](auto& fbb) { return tflite::CreateSliceOptions(fbb).Union(); });
  return out;
}

// begin, end and strides need one entry per sliced axis, as rank is taken from begin alone for all
// three. Bit i of end_mask makes end[i] ignored: with end_mask 2, axis 1 runs to its end while
// axis 0 stops before end[0]. The 0 is the begin mask, so begin always counts.
int GraphBuilder::StridedSlice(int x, const std::vector<int32_t>& begin,
                               const std::vector<int32_t>& end,
                               const std::vector<int32_t>& strides, int end_mask) {
  const int out = Fresh("");
  const int rank = static_cast<int32_t>(begin.size());
  writer_->AddOperator(sg_, BuiltinOperator::STRIDED_SLICE,
                       {x, ConstInt({rank}, begin), ConstInt({rank}, end), ConstInt({rank}, strides)},
                       {out}, BuiltinOptions::StridedSliceOptions, [end_mask](auto& fbb) {
                         return tflite::CreateStridedSliceOptions(fbb, 0, end_mask).Union();
                       });
  return out;
}

int GraphBuilder::DynamicUpdateSlice(int operand, int update, int start, const std::string& name) {
  const int out = Fresh(name);
  writer_->AddOperator(sg_, BuiltinOperator::DYNAMIC_UPDATE_SLICE, {operand, update, start}, {out});
  return out;
}

// The false drops the summed axes: {2, 3, 4} over axis 1 gives {2, 4}. Mean with keep_dims would
// give {2, 1, 4}, which still broadcasts against its input.
int GraphBuilder::Sum(int x, const std::vector<int32_t>& axes) {
  const int out = Fresh("");
  writer_->AddOperator(sg_, BuiltinOperator::SUM,
                       {x, ConstInt({static_cast<int32_t>(axes.size())}, axes)}, {out},
                       BuiltinOptions::ReducerOptions,
                       [](auto& fbb) { return tflite::CreateReducerOptions(fbb, false).Union(); });
  return out;
}

int GraphBuilder::Mean(int x, const std::vector<int32_t>& axes, bool keep_dims) {
  const int out = Fresh("");
  writer_->AddOperator(sg_, BuiltinOperator::MEAN,
                       {x, ConstInt({static_cast<int32_t>(axes.size())}, axes)}, {out},
                       BuiltinOptions::ReducerOptions, [keep_dims](auto& fbb) {
                         return tflite::CreateReducerOptions(fbb, keep_dims).Union();
                       });
  return out;
}

// Default options gather along axis 0, so params {5, 8} with indices {3} gives {3, 8}, one row per
// index. type should be that of params, not of the indices.
int GraphBuilder::Gather(int params, int indices, TensorType type) {
  const int out = Fresh("", type);
  writer_->AddOperator(sg_, BuiltinOperator::GATHER, {params, indices}, {out},
                       BuiltinOptions::GatherOptions,
                       [](auto& fbb) { return tflite::CreateGatherOptions(fbb).Union(); });
  return out;
}

int GraphBuilder::Add(int a, int b, const std::string& name) {
  return Binary(BuiltinOperator::ADD, a, b, name);
}

int GraphBuilder::Sub(int a, int b) { return Binary(BuiltinOperator::SUB, a, b); }

int GraphBuilder::Mul(int a, int b) { return Binary(BuiltinOperator::MUL, a, b); }

int GraphBuilder::SquaredDifference(int a, int b) {
  return Binary(BuiltinOperator::SQUARED_DIFFERENCE, a, b);
}

int GraphBuilder::Rsqrt(int x) { return Unary(BuiltinOperator::RSQRT, x); }

int GraphBuilder::Relu(int x) { return Unary(BuiltinOperator::RELU, x); }

int GraphBuilder::Softmax(int x) {
  const int out = Fresh("");
  writer_->AddOperator(sg_, BuiltinOperator::SOFTMAX, {x}, {out}, BuiltinOptions::SoftmaxOptions,
                       [](auto& fbb) { return tflite::CreateSoftmaxOptions(fbb, 1.0f).Union(); });
  return out;
}

int GraphBuilder::LogSoftmax(int x, const std::string& name) {
  const int out = Fresh(name);
  writer_->AddOperator(sg_, BuiltinOperator::LOG_SOFTMAX, {x}, {out});
  return out;
}

int GraphBuilder::FullyConnected(int x, int weights, bool relu, bool keep_num_dims,
                                 const std::string& name) {
  const int out = Fresh(name);
  const auto act = relu ? tflite::ActivationFunctionType::RELU : tflite::ActivationFunctionType::NONE;
  // The -1 marks an optional input as absent: the layer has no bias. With weights {4, 8}, an input
  // of {2, 3, 8} gives {2, 3, 4} if keep_num_dims is set and is flattened to {6, 4} if not.
  writer_->AddOperator(sg_, BuiltinOperator::FULLY_CONNECTED, {x, weights, -1}, {out},
                       BuiltinOptions::FullyConnectedOptions, [act, keep_num_dims](auto& fbb) {
                         return tflite::CreateFullyConnectedOptions(
                                    fbb, act, tflite::FullyConnectedOptionsWeightsFormat::DEFAULT,
                                    keep_num_dims, false)
                             .Union();
                       });
  return out;
}

// adj_y swaps the last two axes of b first, sparing a Transpose: {2, 3, 4} by {2, 5, 4} then gives
// {2, 3, 5}.
int GraphBuilder::BatchMatMul(int a, int b, bool adj_y) {
  const int out = Fresh("");
  writer_->AddOperator(sg_, BuiltinOperator::BATCH_MATMUL, {a, b}, {out},
                       BuiltinOptions::BatchMatMulOptions, [adj_y](auto& fbb) {
                         return tflite::CreateBatchMatMulOptions(fbb, false, adj_y).Union();
                       });
  return out;
}

// Output axis i is input axis permutation[i]: {0, 2, 1, 3} turns {1, 6, 8, 64} into {1, 8, 6, 64}.
int GraphBuilder::Transpose(int x, const std::vector<int32_t>& permutation, const std::string& name) {
  const int out = Fresh(name);
  writer_->AddOperator(sg_, BuiltinOperator::TRANSPOSE,
                       {x, ConstInt({static_cast<int32_t>(permutation.size())}, permutation)}, {out});
  return out;
}

}  // namespace lexora::tools
