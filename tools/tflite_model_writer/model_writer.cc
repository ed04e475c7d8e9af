/*
 * Collects the parts of a model in plain vectors and turns them into one flatbuffer at the end.
 * The indices handed out are positions in those vectors, and the parts refer to each other by
 * them, so entries are appended and never moved or removed. Tensor and operator indices count
 * within their subgraph, while buffers and operator codes serve the whole model. A subgraph has to
 * exist before tensors or operators are added to it. Finish only reads the collected state, so it
 * can be called again after further additions.
 */
#include "tools/tflite_model_writer/model_writer.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace lexora::tools {

// Takes index 0 for the empty buffer before any data can, since a TensorSpec's default buffer 0
// means no data.
TfliteModelWriter::TfliteModelWriter() { buffers_.emplace_back(); }

// Copies the bytes, so the caller's memory may go away afterwards. The element type plays no part:
// a float 0 and an int32 0 are the same four zero bytes and share a buffer, their types being kept
// in the tensors.
uint32_t TfliteModelWriter::AddBuffer(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Equal bytes are written once: constants that two subgraphs of a file, or two nodes,
  // both hold (a shared table, a repeated scalar) take one buffer.
  const size_t hash =
      std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes), size));
  std::vector<uint32_t>& same_hash = buffer_index_[hash];
  // Different bytes can have the same hash, so a candidate counts only after a full comparison.
  // Empty data skips the search and gets a new index on each call.
  if (size > 0) {
    for (const uint32_t index : same_hash) {
      const std::vector<uint8_t>& buffer = buffers_[index];
      if (buffer.size() == size && std::equal(buffer.begin(), buffer.end(), bytes)) return index;
    }
  }
  buffers_.emplace_back(bytes, bytes + size);
  const auto index = static_cast<uint32_t>(buffers_.size() - 1);
  same_hash.push_back(index);
  return index;
}

int TfliteModelWriter::AddSubgraph(const std::string& name) {
  subgraphs_.push_back(SubgraphSpec{name, {}, {}, {}, {}});
  return static_cast<int>(subgraphs_.size() - 1);
}

// at() throws std::out_of_range for a subgraph that was not added, negative numbers included, as
// they turn into huge unsigned ones.
int TfliteModelWriter::AddTensor(int subgraph, const TensorSpec& spec) {
  auto& tensors = subgraphs_.at(subgraph).tensors;
  tensors.push_back(spec);
  return static_cast<int>(tensors.size() - 1);
}

// A linear search over the few distinct codes; adding ADD, MUL and ADD again, all of version 1,
// gives 0, 1, 0. Custom operators have the same builtin value, so custom_code is what keeps them
// apart.
uint32_t TfliteModelWriter::OpCodeIndex(int32_t builtin, const std::string& custom_code,
                                        int version) {
  for (size_t i = 0; i < opcodes_.size(); ++i) {
    if (opcodes_[i].builtin == builtin && opcodes_[i].custom_code == custom_code &&
        opcodes_[i].version == version) {
      return static_cast<uint32_t>(i);
    }
  }
  opcodes_.push_back(OpCodeSpec{builtin, custom_code, version});
  return static_cast<uint32_t>(opcodes_.size() - 1);
}

int TfliteModelWriter::AddOperator(int subgraph, tflite::BuiltinOperator op,
                                   const std::vector<int32_t>& inputs,
                                   const std::vector<int32_t>& outputs,
                                   tflite::BuiltinOptions options_type, OptionsFn options,
                                   int version) {
  auto& ops = subgraphs_.at(subgraph).operators;
  // The options callback is only stored here and runs in Finish, so whatever it refers to must
  // live until then. The order of these entries is the order in which the operators run.
  ops.push_back(OperatorSpec{OpCodeIndex(static_cast<int32_t>(op), "", version), inputs, outputs,
                             options_type, std::move(options), {}});
  return static_cast<int>(ops.size() - 1);
}

int TfliteModelWriter::AddCustomOperator(int subgraph, const std::string& custom_code,
                                         const std::vector<int32_t>& inputs,
                                         const std::vector<int32_t>& outputs,
                                         const std::vector<uint8_t>& custom_options, int version) {
  auto& ops = subgraphs_.at(subgraph).operators;
  // The null callback makes Finish write no builtin options; the operator's settings are the raw
  // custom_options bytes, which its own kernel has to interpret.
  ops.push_back(OperatorSpec{
      OpCodeIndex(static_cast<int32_t>(tflite::BuiltinOperator::CUSTOM), custom_code, version),
      inputs, outputs, tflite::BuiltinOptions::NONE, nullptr, custom_options});
  return static_cast<int>(ops.size() - 1);
}

// Replaces any earlier list. The order matters, as callers of the model address its inputs by
// position in it.
void TfliteModelWriter::SetInputs(int subgraph, std::vector<int32_t> inputs) {
  subgraphs_.at(subgraph).inputs = std::move(inputs);
}

void TfliteModelWriter::SetOutputs(int subgraph, std::vector<int32_t> outputs) {
  subgraphs_.at(subgraph).outputs = std::move(outputs);
}

void TfliteModelWriter::AddSignature(const std::string& key, int subgraph,
                                     const std::map<std::string, int32_t>& inputs,
                                     const std::map<std::string, int32_t>& outputs) {
  signatures_.push_back(SignatureSpec{key, subgraph, inputs, outputs});
}

std::string TfliteModelWriter::Finish() const {
  // A flatbuffer is built from the leaves up: strings, vectors and child tables must be complete
  // before the table that points to them is started. Each section below therefore gathers the
  // offsets of finished children first.
  flatbuffers::FlatBufferBuilder fbb;
  using flatbuffers::Offset;

  std::vector<Offset<tflite::OperatorCode>> codes;
  for (const OpCodeSpec& code : opcodes_) {
    // The byte-wide legacy field holds codes up to 127; larger ones put the placeholder.
    const int8_t deprecated = static_cast<int8_t>(std::min<int32_t>(code.builtin, 127));
    // Readers take the larger of the two code fields. Code 151 is written as 127 and 151, while a
    // code up to 127 stands in both, so older readers still understand it.
    codes.push_back(tflite::CreateOperatorCode(
        fbb, deprecated, code.custom_code.empty() ? 0 : fbb.CreateString(code.custom_code),
        code.version, static_cast<tflite::BuiltinOperator>(code.builtin)));
  }

  std::vector<Offset<tflite::SubGraph>> subgraphs;
  for (const SubgraphSpec& sg : subgraphs_) {
    std::vector<Offset<tflite::Tensor>> tensors;
    for (const TensorSpec& t : sg.tensors) {
      Offset<tflite::QuantizationParameters> quant = 0;
      // Unquantized tensors get no quantization table. Left-out zero points are filled with one 0
      // per scale, so three scales give {0, 0, 0}.
      if (!t.scales.empty()) {
        quant = tflite::CreateQuantizationParameters(
            fbb, 0, 0, fbb.CreateVector(t.scales),
            fbb.CreateVector(t.zero_points.empty() ? std::vector<int64_t>(t.scales.size(), 0)
                                                   : t.zero_points),
            tflite::QuantizationDetails::NONE, 0, t.quantized_dimension);
      }
      tensors.push_back(tflite::CreateTensor(
          fbb, fbb.CreateVector(t.shape), t.type, t.buffer, fbb.CreateString(t.name), quant,
          t.is_variable, 0, t.shape_signature.empty() ? 0 : fbb.CreateVector(t.shape_signature)));
    }
    std::vector<Offset<tflite::Operator>> ops;
    for (const OperatorSpec& op : sg.operators) {
      // The callback writes into the same builder, so it has to run before CreateOperator starts
      // its own table. Without a callback the type is written as NONE, whatever options_type says,
      // because a union's type and value must agree.
      Offset<void> options = op.options ? op.options(fbb) : Offset<void>(0);
      ops.push_back(tflite::CreateOperator(
          fbb, op.opcode_index, fbb.CreateVector(op.inputs), fbb.CreateVector(op.outputs),
          op.options ? op.options_type : tflite::BuiltinOptions::NONE, options,
          op.custom_options.empty() ? 0 : fbb.CreateVector(op.custom_options)));
    }
    subgraphs.push_back(tflite::CreateSubGraph(
        fbb, fbb.CreateVector(tensors), fbb.CreateVector(sg.inputs), fbb.CreateVector(sg.outputs),
        fbb.CreateVector(ops), fbb.CreateString(sg.name)));
  }

  std::vector<Offset<tflite::Buffer>> buffers;
  // Written in index order, empty ones included, because tensors name a buffer by its position;
  // skipping one would shift those after it.
  for (const auto& data : buffers_) {
    if (data.empty()) {
      buffers.push_back(tflite::CreateBuffer(fbb));
    } else {
      // Aligns the start of the next vector's bytes to 16, since tensor data is used in place from
      // the loaded file. It affects only the vector created next, so nothing may be built between
      // it and CreateVector.
      fbb.ForceVectorAlignment(data.size(), 1, 16);
      buffers.push_back(tflite::CreateBuffer(fbb, fbb.CreateVector(data)));
    }
  }

  std::vector<Offset<tflite::SignatureDef>> signatures;
  for (const SignatureSpec& s : signatures_) {
    // Turns names and tensor indices into a vector of TensorMap tables. std::map iterates in key
    // order, so entries are sorted by name, not in the order given.
    auto maps = [&fbb](const std::map<std::string, int32_t>& m) {
      std::vector<Offset<tflite::TensorMap>> v;
      for (const auto& [name, index] : m) {
        v.push_back(tflite::CreateTensorMap(fbb, fbb.CreateString(name),
                                            static_cast<uint32_t>(index)));
      }
      return fbb.CreateVector(v);
    };
    auto inputs = maps(s.inputs);
    auto outputs = maps(s.outputs);
    signatures.push_back(tflite::CreateSignatureDef(fbb, inputs, outputs, fbb.CreateString(s.key),
                                                    static_cast<uint32_t>(s.subgraph)));
  }

  // The two zeros leave out the metadata fields. The vectors keep the order of the collected
  // lists, which is what makes the stored indices valid in the file.
  auto model = tflite::CreateModel(fbb, 3, fbb.CreateVector(codes), fbb.CreateVector(subgraphs),
                                   fbb.CreateString("lexora test model"), fbb.CreateVector(buffers),
                                   0, 0, fbb.CreateVector(signatures));
  tflite::FinishModelBuffer(fbb, model);
  // Copies the bytes out because the builder frees its memory on return. The size is passed
  // explicitly, as the data contains zero bytes.
  return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
}

}  // namespace lexora::tools
