// Seeds for the model fuzzer: small models from the project's model writer whose operators
// run on constant and fed tensors of several types, and a chain of two operators.
#include <cstdint>
#include <string>
#include <vector>

#include "base/testing/seed_corpus.h"
#include "tools/tflite_model_writer/graph_builder.h"
#include "tools/tflite_model_writer/model_writer.h"

namespace {

using lexora::tools::GraphBuilder;
using lexora::tools::TfliteModelWriter;
using tflite::BuiltinOperator;
using tflite::TensorType;

TfliteModelWriter::TensorSpec Spec(const std::string& name, TensorType type,
                                   std::vector<int32_t> shape) {
  TfliteModelWriter::TensorSpec spec;
  spec.name = name;
  spec.type = type;
  spec.shape = std::move(shape);
  return spec;
}

template <typename T>
std::string Binary(BuiltinOperator op, TensorType type, const std::vector<T>& constant) {
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph("main");
  const int shape = static_cast<int>(constant.size());
  const int x = writer.AddTensor(sg, Spec("x", type, {shape}));
  const int c = writer.AddConstTensor(sg, "c", type, {shape}, constant);
  const int y = writer.AddTensor(sg, Spec("y", type, {shape}));
  writer.AddOperator(sg, op, {x, c}, {y});
  writer.SetInputs(sg, {x});
  writer.SetOutputs(sg, {y});
  writer.AddSignature("serving_default", sg, {{"x", x}}, {{"y", y}});
  return writer.Finish();
}

std::string Chain() {
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph("main");
  const int x = writer.AddTensor(sg, Spec("x", TensorType::FLOAT32, {2, 3}));
  const int c = writer.AddConstTensor(sg, "c", TensorType::FLOAT32, {2, 3},
                                      std::vector<float>{1, 2, 3, 4, 5, 6});
  const int sum = writer.AddTensor(sg, Spec("sum", TensorType::FLOAT32, {2, 3}));
  const int shape = writer.AddConstTensor(sg, "shape", TensorType::INT32, {1},
                                          std::vector<int32_t>{6});
  const int y = writer.AddTensor(sg, Spec("y", TensorType::FLOAT32, {6}));
  writer.AddOperator(sg, BuiltinOperator::ADD, {x, c}, {sum});
  writer.AddOperator(sg, BuiltinOperator::RESHAPE, {sum, shape}, {y});
  writer.SetInputs(sg, {x});
  writer.SetOutputs(sg, {y});
  return writer.Finish();
}

// x + the first n elements of a table, n computed from a constant, so that the slice's
// shape is known only while invoking: the nodes past it are prepared when they run.
std::string DataDependentShape() {
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph("main");
  GraphBuilder g(&writer, sg);
  const int x = g.Tensor("x", TensorType::FLOAT32, {3});
  const int n = g.Cast(g.ConstFloat({1}, {3.0f}), TensorType::INT32);
  const int rows = g.Slice(g.ConstFloat({4}, {1, 2, 3, 4}), g.ConstInt({1}, {0}), n);
  const int y = g.Reshape(g.Add(x, rows), {-1});
  writer.SetInputs(sg, {x});
  writer.SetOutputs(sg, {y});
  return writer.Finish();
}

}  // namespace

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  for (const BuiltinOperator op : {BuiltinOperator::ADD, BuiltinOperator::MUL,
                                   BuiltinOperator::SUB, BuiltinOperator::MAXIMUM}) {
    corpus.Add(Binary(op, TensorType::FLOAT32, std::vector<float>{1.5f, -2, 0}));
    corpus.Add(Binary(op, TensorType::INT32, std::vector<int32_t>{1, -2, 1 << 30}));
    corpus.Add(Binary(op, TensorType::INT64, std::vector<int64_t>{INT64_MAX, -1, 3}));
  }
  corpus.Add(Chain());
  corpus.Add(DataDependentShape());
}
