/*
 * Turns the plain spec structs into the bytes of a pipeline flatbuffer, and supplies ready-made
 * specs for the built-in executables. BuildPipeline walks the spec from executables to variants to
 * edges, and one FlatBufferBuilder is passed down through the Write helpers. FlatBuffers does not
 * allow nested construction, so strings, vectors and child tables are finished before the table
 * that refers to them is opened. Specs are written as given, without validation, which lets tests
 * describe malformed pipelines too.
 */
#include "quorrel/device/inference/testing/pipeline_builder.h"

#include "quorrel/device/inference/pipeline_generated.h"

namespace quorrel::device::inference::testing {
namespace {

// Must run while no table is open, since it creates a vector and tables of its own.
flatbuffers::Offset<TensorAttrDef> WriteAttr(flatbuffers::FlatBufferBuilder& builder,
                                             const EdgeSpec& edge) {
  const TensorAttr& attr = edge.attr;
  // raw_shape wins over attr.shape whenever it is set, even if it is an empty list.
  auto shape = builder.CreateVector(
      edge.raw_shape ? *edge.raw_shape : std::vector<int32_t>(attr.shape.begin(), attr.shape.end()));
  // A null offset leaves the field out of the table, so an attribute with scale 0 and zero point 0
  // reads back as having no quantization parameters. Either value being nonzero is enough to write
  // them.
  flatbuffers::Offset<QuantizationParamsDef> qparams;
  if (attr.qparams.scale != 0.0 || attr.qparams.zero_point != 0) {
    qparams = CreateQuantizationParamsDef(builder, attr.qparams.zero_point, attr.qparams.scale);
  }
  return CreateTensorAttrDef(builder, static_cast<uint8_t>(attr.data_type), 0, shape, qparams);
}

flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<ExecutableEdgeDef>>> WriteEdges(
    flatbuffers::FlatBufferBuilder& builder, const std::vector<EdgeSpec>& edges) {
  std::vector<flatbuffers::Offset<ExecutableEdgeDef>> offsets;
  for (const EdgeSpec& edge : edges) {
    // Both strings and the attribute have to exist before edge_builder opens its table; creating
    // them after that would nest objects, which the builder asserts against.
    auto name = builder.CreateString(edge.name);
    auto graph_node_name = builder.CreateString(edge.graph_node_name);
    flatbuffers::Offset<TensorAttrDef> attr;
    if (edge.has_attr) attr = WriteAttr(builder, edge);
    ExecutableEdgeDefBuilder edge_builder(builder);
    edge_builder.add_name(name);
    if (edge.has_attr) edge_builder.add_attr(attr);
    // The generated add_ method for a scalar drops a value equal to the schema default. AddElement
    // without a default argument stores it regardless, so a reader can tell an axis set explicitly
    // from one that is absent. The call goes to `builder` directly and works because the edge's
    // table is open at this point.
    if (edge.dispatch_stride_axis) {
      builder.AddElement<int32_t>(ExecutableEdgeDef::VT_DISPATCH_STRIDE_AXIS,
                                  *edge.dispatch_stride_axis);
    }
    edge_builder.add_graph_node_name(graph_node_name);
    if (edge.subgraph_io_index) {
      builder.AddElement<int32_t>(ExecutableEdgeDef::VT_SUBGRAPH_IO_INDEX, *edge.subgraph_io_index);
    }
    offsets.push_back(edge_builder.Finish());
  }
  return builder.CreateVector(offsets);
}

flatbuffers::Offset<ExecutableVariantDef> WriteVariant(flatbuffers::FlatBufferBuilder& builder,
                                                       const VariantSpec& variant) {
  auto inputs = WriteEdges(builder, variant.inputs);
  auto outputs = WriteEdges(builder, variant.outputs);
  std::vector<flatbuffers::Offset<ExecutableStateEdgeDef>> state_edges;
  for (const auto& [input, output] : variant.state_edges) {
    state_edges.push_back(
        CreateExecutableStateEdgeDefDirect(builder, input.c_str(), output.c_str()));
  }
  // With no state edges this still writes a vector, of length zero, so the field is present but
  // empty. The same holds for inputs, outputs and buffer_refs.
  auto state_vector = builder.CreateVector(state_edges);
  flatbuffers::Offset<ExecutableBinaryBlob> binary;
  if (variant.has_binary) {
    auto format = builder.CreateString(variant.binary_format);
    // Models and weights are read in place, so they start on a 16-byte boundary as a
    // compiler of pipelines lays them out.
    builder.ForceVectorAlignment(variant.binary_data.size(), sizeof(uint8_t), 16);
    auto data = builder.CreateVector(
        reinterpret_cast<const uint8_t*>(variant.binary_data.data()), variant.binary_data.size());
    binary = CreateExecutableBinaryBlob(builder, format, data);
  }
  std::vector<flatbuffers::Offset<ExecutableVariantBufferRefDef>> refs;
  for (const auto& [buffer_index, tensor_index] : variant.buffer_refs) {
    refs.push_back(CreateExecutableVariantBufferRefDef(builder, buffer_index, tensor_index));
  }
  auto ref_vector = builder.CreateVector(refs);
  ExecutableVariantDefBuilder variant_builder(builder);
  // Written with AddElement so that a stride equal to the default is stored too; only an unset
  // optional leaves the field out.
  if (variant.dispatch_stride) {
    builder.AddElement<int32_t>(ExecutableVariantDef::VT_DISPATCH_STRIDE, *variant.dispatch_stride);
  }
  variant_builder.add_inputs(inputs);
  variant_builder.add_outputs(outputs);
  variant_builder.add_state_edges(state_vector);
  if (variant.has_binary) variant_builder.add_binary(binary);
  variant_builder.add_buffer_refs(ref_vector);
  return variant_builder.Finish();
}

// Takes the step by value and returns the changed copy, so the caller's step serves every stride.
// A {1, 2} step at stride 4 gives {4, 2}, and a {3} step at stride 2 gives {6}.
TensorAttr Strided(TensorAttr step, int32_t stride) {
  if (step.shape.empty()) {
    step.shape.push_back(stride);
  } else {
    step.shape[0] *= stride;
  }
  return step;
}

// Makes one variant per entry of kBuiltinStrides, in that order, so variant index k has stride
// kBuiltinStrides[k]. All edges of a variant share one strided attribute and stride axis 0.
ExecutableSpec BuiltinExecutable(std::string name, std::string device_type, TensorAttr step,
                                 const char* binary, std::vector<std::string> inputs,
                                 std::vector<std::string> outputs,
                                 std::vector<std::pair<std::string, std::string>> state_edges) {
  std::vector<VariantSpec> variants;
  for (int32_t stride : kBuiltinStrides) {
    VariantSpec variant;
    variant.dispatch_stride = stride;
    const TensorAttr attr = Strided(step, stride);
    for (const std::string& input : inputs) variant.inputs.emplace_back(input, attr, 0);
    for (const std::string& output : outputs) variant.outputs.emplace_back(output, attr, 0);
    variant.state_edges = state_edges;
    // Only the data changes; binary_format keeps the default from VariantSpec.
    variant.binary_data = binary;
    variants.push_back(std::move(variant));
  }
  return ExecutableSpec(std::move(name), TargetSpec{std::move(device_type), "", 0},
                        std::move(variants));
}

}  // namespace

ExecutableSpec Add1Executable(std::string device_type, TensorAttr step, std::string name) {
  return BuiltinExecutable(std::move(name), std::move(device_type), step, kAdd1Binary, {"x"},
                           {"y"}, {});
}

ExecutableSpec AccumulatorExecutable(std::string device_type, TensorAttr step,
                                     std::string name) {
  return BuiltinExecutable(std::move(name), std::move(device_type), step, kAccumulateBinary,
                           {"x", "state_in"}, {"state_out"}, {{"state_in", "state_out"}});
}

std::string BuildPipeline(const PipelineSpec& spec) {
  flatbuffers::FlatBufferBuilder builder;
  std::vector<flatbuffers::Offset<ExecutableDef>> executables;
  for (const ExecutableSpec& executable : spec.executables) {
    auto name = builder.CreateString(executable.name);
    // Stays null when the spec has no target, and the field is then not added.
    flatbuffers::Offset<TargetDef> target;
    if (executable.target) {
      target = CreateTargetDefDirect(builder, executable.target->device_type.c_str(),
                                     executable.target->device_arch.c_str(),
                                     executable.target->inference_type);
    }
    std::vector<flatbuffers::Offset<ExecutableVariantDef>> variants;
    for (const VariantSpec& variant : executable.variants) {
      variants.push_back(WriteVariant(builder, variant));
    }
    auto variant_vector = builder.CreateVector(variants);
    std::vector<flatbuffers::Offset<ExecutableBufferDataDef>> buffers;
    for (const std::string& data : executable.buffers) {
      // As in WriteVariant, this must directly precede the vector it aligns.
      builder.ForceVectorAlignment(data.size(), sizeof(uint8_t), 16);
      buffers.push_back(CreateExecutableBufferDataDef(
          builder,
          builder.CreateVector(reinterpret_cast<const uint8_t*>(data.data()), data.size())));
    }
    auto buffer_vector = builder.CreateVector(buffers);
    ExecutableDefBuilder executable_builder(builder);
    executable_builder.add_name(name);
    if (executable.target) executable_builder.add_target(target);
    executable_builder.add_variants(variant_vector);
    executable_builder.add_buffers(buffer_vector);
    executables.push_back(executable_builder.Finish());
  }
  auto name = builder.CreateString(spec.name);
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<ExecutableDef>>> executable_vector;
  // Unset, the field is absent altogether, which differs from an empty list. Executables already
  // serialized above would then remain in the bytes with nothing referring to them.
  if (spec.has_executables) executable_vector = builder.CreateVector(executables);
  builder.Finish(CreatePipelineDef(builder, name, executable_vector), PipelineDefIdentifier());
  // The builder frees its memory on return, so the bytes are copied out, with an explicit size
  // because they contain zeros.
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

}  // namespace quorrel::device::inference::testing
