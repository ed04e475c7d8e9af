// Writes TensorFlow Lite model files ("TFL3" flatbuffers) with chosen operators, tensors,
// buffers and signatures. For tests and fixtures: a model is described piece by piece,
// then Finish() serialises it.
//
//   TfliteModelWriter writer;
//   int sg = writer.AddSubgraph("main");
//   int a = writer.AddTensor(sg, {.name = "a", .type = tflite::TensorType::FLOAT32, .shape = {2}});
//   ...
//   writer.AddOperator(sg, tflite::BuiltinOperator::ADD, {a, b}, {c});
//   std::string bytes = writer.Finish();
#ifndef LEXORA_TOOLS_TFLITE_MODEL_WRITER_MODEL_WRITER_H_
#define LEXORA_TOOLS_TFLITE_MODEL_WRITER_MODEL_WRITER_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "tflite/schema/schema_generated.h"

namespace lexora::tools {

class TfliteModelWriter {
 public:
  // Builds an operator's options table; called while Finish() serialises.
  using OptionsFn = std::function<flatbuffers::Offset<void>(flatbuffers::FlatBufferBuilder&)>;

  struct TensorSpec {
    std::string name;
    tflite::TensorType type = tflite::TensorType::FLOAT32;
    std::vector<int32_t> shape;
    uint32_t buffer = 0;  // 0: no data (computed or fed)
    std::vector<float> scales;        // empty: not quantized
    std::vector<int64_t> zero_points;
    int32_t quantized_dimension = 0;
    bool is_variable = false;
    std::vector<int32_t> shape_signature;  // empty: not written
  };

  TfliteModelWriter();

  // Adds a buffer holding the bytes, or finds the one already holding them (of 1 byte or
  // more); returns its index (index 0 is the empty buffer).
  uint32_t AddBuffer(const void* data, size_t size);
  template <typename T>
  uint32_t AddBuffer(const std::vector<T>& values) {
    return AddBuffer(values.data(), values.size() * sizeof(T));
  }

  int AddSubgraph(const std::string& name = "");
  int AddTensor(int subgraph, const TensorSpec& spec);
  // A constant tensor with its own buffer.
  template <typename T>
  int AddConstTensor(int subgraph, const std::string& name, tflite::TensorType type,
                     std::vector<int32_t> shape, const std::vector<T>& values) {
    TensorSpec spec;
    spec.name = name;
    spec.type = type;
    spec.shape = std::move(shape);
    spec.buffer = AddBuffer(values);
    return AddTensor(subgraph, spec);
  }

  // Adds an operator; the operator code is shared by all operators of the same op and
  // version. Returns the operator's index within the subgraph.
  int AddOperator(int subgraph, tflite::BuiltinOperator op, const std::vector<int32_t>& inputs,
                  const std::vector<int32_t>& outputs,
                  tflite::BuiltinOptions options_type = tflite::BuiltinOptions::NONE,
                  OptionsFn options = nullptr, int version = 1);
  int AddCustomOperator(int subgraph, const std::string& custom_code,
                        const std::vector<int32_t>& inputs, const std::vector<int32_t>& outputs,
                        const std::vector<uint8_t>& custom_options = {}, int version = 1);

  void SetInputs(int subgraph, std::vector<int32_t> inputs);
  void SetOutputs(int subgraph, std::vector<int32_t> outputs);

  // Adds a signature over the subgraph: maps from signature names to tensor indices.
  void AddSignature(const std::string& key, int subgraph,
                    const std::map<std::string, int32_t>& inputs,
                    const std::map<std::string, int32_t>& outputs);

  // Serialises the model (schema version 3, identifier "TFL3").
  std::string Finish() const;

 private:
  struct OperatorSpec {
    uint32_t opcode_index;
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
    tflite::BuiltinOptions options_type;
    OptionsFn options;
    std::vector<uint8_t> custom_options;
  };
  struct SubgraphSpec {
    std::string name;
    std::vector<TensorSpec> tensors;
    std::vector<OperatorSpec> operators;
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
  };
  struct OpCodeSpec {
    int32_t builtin;
    std::string custom_code;
    int version;
  };
  struct SignatureSpec {
    std::string key;
    int subgraph;
    std::map<std::string, int32_t> inputs;
    std::map<std::string, int32_t> outputs;
  };

  uint32_t OpCodeIndex(int32_t builtin, const std::string& custom_code, int version);

  std::vector<std::vector<uint8_t>> buffers_;
  // The buffers by the hash of their bytes.
  std::unordered_map<size_t, std::vector<uint32_t>> buffer_index_;
  std::vector<SubgraphSpec> subgraphs_;
  std::vector<OpCodeSpec> opcodes_;
  std::vector<SignatureSpec> signatures_;
};

}  // namespace lexora::tools

#endif  // LEXORA_TOOLS_TFLITE_MODEL_WRITER_MODEL_WRITER_H_
