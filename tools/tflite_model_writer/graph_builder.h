// Adds operators to one subgraph of a TfliteModelWriter by their inputs, giving back each
// result tensor, so that a model reads as the computation it performs. Shared by the model
// tools and the back ends' synthetic test models.
#ifndef LEXORA_TOOLS_TFLITE_MODEL_WRITER_GRAPH_BUILDER_H_
#define LEXORA_TOOLS_TFLITE_MODEL_WRITER_GRAPH_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tflite/schema/schema_generated.h"
#include "tools/tflite_model_writer/model_writer.h"

namespace lexora::tools {

// Every new tensor's shape is left to the kernels' Prepare; unnamed results get fresh names.
class GraphBuilder {
 public:
  GraphBuilder(TfliteModelWriter* writer, int subgraph) : writer_(writer), sg_(subgraph) {}

  int subgraph() const { return sg_; }
  int Tensor(const std::string& name, tflite::TensorType type, std::vector<int32_t> shape = {1});
  int ConstFloat(const std::vector<int32_t>& shape, const std::vector<float>& values);
  int ConstInt(const std::vector<int32_t>& shape, const std::vector<int32_t>& values);
  // Symmetric int8 weights with one scale, or one scale per row (`scales` of the first
  // dimension's size).
  int ConstInt8(const std::vector<int32_t>& shape, const std::vector<int8_t>& values, float scale);
  int ConstInt8(const std::vector<int32_t>& shape, const std::vector<int8_t>& values,
                const std::vector<float>& scales);

  int Cast(int x, tflite::TensorType to);
  int ExpandDims(int x, int axis);
  int Reshape(int x, const std::vector<int32_t>& shape,
              tflite::TensorType type = tflite::TensorType::FLOAT32);
  int Pack(const std::vector<int32_t>& inputs);
  int Concatenation(const std::vector<int32_t>& inputs, int axis,
                    tflite::TensorType type = tflite::TensorType::FLOAT32);
  // `begin` and `size` are int32 tensors.
  int Slice(int x, int begin, int size, tflite::TensorType type = tflite::TensorType::FLOAT32);
  // x[begin::stride] along each axis, to the end of the axes whose bit `end_mask` sets.
  int StridedSlice(int x, const std::vector<int32_t>& begin, const std::vector<int32_t>& end,
                   const std::vector<int32_t>& strides, int end_mask);
  int DynamicUpdateSlice(int operand, int update, int start, const std::string& name = "");
  int Sum(int x, const std::vector<int32_t>& axes);
  int Mean(int x, const std::vector<int32_t>& axes, bool keep_dims);
  int Gather(int params, int indices, tflite::TensorType type = tflite::TensorType::FLOAT32);
  int Add(int a, int b, const std::string& name = "");
  int Sub(int a, int b);
  int Mul(int a, int b);
  int SquaredDifference(int a, int b);
  int Rsqrt(int x);
  int Relu(int x);
  int Softmax(int x);
  int LogSoftmax(int x, const std::string& name = "");
  int FullyConnected(int x, int weights, bool relu = false, bool keep_num_dims = false,
                     const std::string& name = "");
  int BatchMatMul(int a, int b, bool adj_y = false);
  int Transpose(int x, const std::vector<int32_t>& permutation, const std::string& name = "");

 private:
  int Fresh(const std::string& name, tflite::TensorType type = tflite::TensorType::FLOAT32);
  int Unary(tflite::BuiltinOperator op, int x);
  int Binary(tflite::BuiltinOperator op, int a, int b, const std::string& name = "");

  TfliteModelWriter* writer_;
  int sg_;
  int counter_ = 0;
};

}  // namespace lexora::tools

#endif  // LEXORA_TOOLS_TFLITE_MODEL_WRITER_GRAPH_BUILDER_H_
