/*
 * Runs TensorFlow Lite models directly on the caller's buffers. Create builds an interpreter for
 * every variant, aliases shared weights into its constant tensors and allocates its workspace, so
 * a bad model fails at load. Run then picks a variant, checks each edge against its tensor, points
 * the tensors at mapped buffers and invokes the interpreter. Interpreters keep state between runs,
 * so one mutex guards them and dispatches on the same executable take turns. The model and shared
 * weights are read in place from the executable's file, which must therefore outlive the
 * interpreters.
 */
#include "quorrel/device/inference/driver/tflite/tflite_executable.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "base/status.h"
#include "tflite/interpreter_builder.h"

namespace quorrel::device::inference::driver::tflite {
namespace {

// Compared for exact equality, so a longer name that begins the same way is rejected.
constexpr char kTfliteFormat[] = "tflite_flatbuffer";

// Strings in a flatbuffer table may be absent and then read as null; an empty name keeps the error
// messages working.
std::string ExecutableName(const ExecutableDef* definition) {
  return definition->name() == nullptr ? std::string() : definition->name()->str();
}

std::string EdgeName(const ExecutableEdgeDef* edge) {
  return edge->graph_node_name() == nullptr ? std::string() : edge->graph_node_name()->str();
}

// SetTensorParametersReadOnly takes ownership of the quantization it is given, so the
// tensor's own parameters are copied rather than handed over twice.
TfLiteQuantization CopyQuantization(const TfLiteQuantization& source) {
  // Anything but affine quantization with parameters is passed on as no quantization.
  TfLiteQuantization copy{kTfLiteNoQuantization, nullptr};
  if (source.type != kTfLiteAffineQuantization || source.params == nullptr) return copy;
  const auto* affine = static_cast<const TfLiteAffineQuantization*>(source.params);
  // The C allocator is required because TensorFlow Lite releases quantization parameters with
  // free. The zeroed memory leaves scale and zero_point null when the source has none.
  auto* params =
      static_cast<TfLiteAffineQuantization*>(std::calloc(1, sizeof(TfLiteAffineQuantization)));
  if (affine->scale != nullptr) {
    params->scale = TfLiteFloatArrayCreate(affine->scale->size);
    std::memcpy(params->scale->data, affine->scale->data, sizeof(float) * affine->scale->size);
  }
  if (affine->zero_point != nullptr) params->zero_point = TfLiteIntArrayCopy(affine->zero_point);
  params->quantized_dimension = affine->quantized_dimension;
  copy.type = kTfLiteAffineQuantization;
  copy.params = params;
  return copy;
}

// Renders dimensions for error messages, so [1, 2] becomes "1,2".
std::string DimsText(const TfLiteIntArray* dims) {
  if (dims == nullptr) return "";
  return absl::StrJoin(dims->data, dims->data + dims->size, ",");
}

// Compares what the request says about a buffer with what the model's tensor really is. The type
// comes first, so a tensor of an unconvertible type is reported as unsupported whatever its shape.
absl::Status ValidateArray(const std::string& name, const TensorAttr& attr,
                           const TfLiteTensor& tensor) {
  const std::optional<DataType> type = ConvertDataType(tensor.type);
  if (!type.has_value()) {
    return absl::UnimplementedError(absl::StrCat("Unsupported tensor data type: ", name));
  }
  if (*type != attr.data_type) {
    return absl::FailedPreconditionError(absl::StrCat(
        "Data type mismatch between Executable and tflite for ", name, "; executable has data type ",
        std::string(DataTypeString(attr.data_type)), " but tflite reports ",
        std::string(DataTypeString(*type))));
  }
  if (!AreTfLiteShapesEqual(attr.shape, tensor.dims)) {
    return absl::FailedPreconditionError(absl::StrCat(
        "Shape mismatch between Executable and tflite for ", name, "; executable has shape ",
        attr.shape.DebugString(), " but tflite reports ", DimsText(tensor.dims)));
  }
  return absl::OkStatus();
}

// Binds the buffers of one side (inputs or outputs) to the tensors the edges name.
absl::Status BindEdges(::tflite::Interpreter& interpreter, const ::tflite::FlatBufferModel& model,
                       const flatbuffers::Vector<flatbuffers::Offset<ExecutableEdgeDef>>* edges,
                       absl::Span<const BufferBinding> bindings, bool inputs,
                       std::vector<MappedMemory<uint8_t>>* mappings) {
  // A variant without an edge list counts as having no edges and then accepts just an empty
  // binding list.
  const size_t edge_count = edges == nullptr ? 0 : edges->size();
  // Edges and bindings are paired by index, so their counts must agree before any tensor is
  // changed.
  if (inputs) {
    LX_RET_CHECK(edge_count == bindings.size())
        << "input_edges.size() == dispatch_request.input_buffers.size()";
  } else {
    LX_RET_CHECK(edge_count == bindings.size())
        << "output_edges.size() == dispatch_request.output_buffers.size()";
  }
  const ::tflite::SubGraph* subgraph = model->subgraphs()->Get(0);
  const flatbuffers::Vector<int32_t>* list = inputs ? subgraph->inputs() : subgraph->outputs();
  for (size_t i = 0; i < edge_count; ++i) {
    const ExecutableEdgeDef* edge = edges->Get(i);
    const std::string name = EdgeName(edge);
    // Lookup takes two steps: the edge gives a position in the subgraph's input or output list,
    // and the entry there is the tensor index. With an input list of [3, 0], position 1 means
    // tensor 0.
    const int32_t position = edge->subgraph_io_index();
    // The negative test must come before the cast, which would turn -1 into a huge unsigned value.
    if (list == nullptr || position < 0 || static_cast<size_t>(position) >= list->size()) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Edge ", name, " names position ", position, " outside the model's ",
          inputs ? "inputs" : "outputs"));
    }
    TfLiteTensor* tensor = interpreter.tensor(list->Get(position));
    if (tensor == nullptr) {
      return absl::InvalidArgumentError(absl::StrCat("Edge ", name, " names no tensor"));
    }
    LX_RETURN_IF_ERROR(ValidateArray(name, bindings[i].attr, *tensor));
    Buffer* buffer = bindings[i].buffer;
    if (buffer == nullptr) {
      return absl::InvalidArgumentError(absl::StrCat("No buffer bound for ", name));
    }
    // The tensor reads or writes its whole size from the buffer's first byte.
    if (buffer->byte_length() < tensor->bytes) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Buffer of ", buffer->byte_length(), " bytes bound for ", name, " needs ",
          tensor->bytes, " bytes"));
    }
    // Outputs are mapped for discarding writes because the model produces the whole tensor and
    // does not need the old content.
    const MemoryAccess access = inputs ? MemoryAccess::kRead : MemoryAccess::kDiscardWrite;
    LX_ASSIGN_OR_RETURN(MappedMemory<uint8_t> mapping,
                        buffer->MapMemory<uint8_t>(access, 0, buffer->byte_length()));
    // Memory the tensor may own is released before its pointer is replaced. Marking the tensor as
    // custom then tells the interpreter that the data belongs to someone else, so it neither
    // places the tensor in its arena nor frees it.
    TfLiteTensorDataFree(tensor);
    tensor->allocation_type = kTfLiteCustom;
    // A tensor has one mutable data pointer for both directions, hence the cast for inputs, which
    // are mapped for reading only.
    tensor->data.raw = inputs ? const_cast<char*>(reinterpret_cast<const char*>(mapping.data()))
                              : reinterpret_cast<char*>(mapping.mutable_data());
    // The tensor holds just a raw pointer, so the mapping has to survive this loop and last until
    // the interpreter has run.
    mappings->push_back(std::move(mapping));
  }
  return absl::OkStatus();
}

}  // namespace

// Types outside this list give nullopt, which ValidateArray turns into an unimplemented error;
// int8 is one of them.
std::optional<DataType> ConvertDataType(TfLiteType type) {
  switch (type) {
    case kTfLiteBool:
      return DataType::kBool;
    case kTfLiteUInt8:
      return DataType::kUint8;
    case kTfLiteInt16:
      return DataType::kInt16;
    case kTfLiteInt32:
      return DataType::kInt32;
    case kTfLiteFloat32:
      return DataType::kFloat32;
    default:
      return std::nullopt;
  }
}

// Reverse of the overload above, covering the same five types.
std::optional<TfLiteType> ConvertDataType(DataType type) {
  switch (type) {
    case DataType::kBool:
      return kTfLiteBool;
    case DataType::kUint8:
      return kTfLiteUInt8;
    case DataType::kInt16:
      return kTfLiteInt16;
    case DataType::kInt32:
      return kTfLiteInt32;
    case DataType::kFloat32:
      return kTfLiteFloat32;
    default:
      return std::nullopt;
  }
}

// Null dimensions give an empty shape, and dimensions beyond Shape::kMaxRank are dropped, so the
// result can have a lower rank than the tensor.
Shape ConvertShape(const TfLiteIntArray* dims) {
  Shape shape;
  if (dims == nullptr) return shape;
  for (int i = 0; i < dims->size && i < Shape::kMaxRank; ++i) shape.push_back(dims->data[i]);
  return shape;
}

// Requires equal rank and known, equal dimensions. A -1 on either side fails the match, since the
// byte size of a tensor with an unknown dimension cannot be relied on.
bool AreTfLiteShapesEqual(const Shape& shape, const TfLiteIntArray* dims) {
  if (dims == nullptr) return false;
  if (shape.size() != dims->size) return false;
  for (int i = 0; i < shape.size(); ++i) {
    if (shape[i] == -1 || dims->data[i] == -1 || shape[i] != dims->data[i]) return false;
  }
  return true;
}

// Stores the file but loads nothing; Create calls LoadModel before it hands the object out.
TfliteExecutable::TfliteExecutable(DeviceDriver* driver,
                                   std::unique_ptr<FlatBufferFile<ExecutableDef>> file)
    : DeviceExecutable(driver, std::move(file)) {}

TfliteExecutable::~TfliteExecutable() {
  // Interpreters are torn down under the lock and before the base class, which received the file
  // whose bytes they read, is destroyed.
  absl::MutexLock lock(&mutex_);
  loaded_variants_.clear();
}

absl::StatusOr<std::unique_ptr<TfliteExecutable>> TfliteExecutable::Create(
    DeviceDriver* driver, std::unique_ptr<FlatBufferFile<ExecutableDef>> file,
    const ::tflite::OpResolver& op_resolver, int kernel_threads) {
  std::unique_ptr<TfliteExecutable> executable(new TfliteExecutable(driver, std::move(file)));
  // On failure the partly loaded executable is destroyed here and the caller gets just the status.
  LX_RETURN_IF_ERROR(executable->LoadModel(op_resolver, kernel_threads));
  return executable;
}

// Loads the variants in order, so an index into loaded_variants_ is also the index into
// variants(). The first variant that fails ends the load for the whole executable.
absl::Status TfliteExecutable::LoadModel(const ::tflite::OpResolver& op_resolver,
                                         int kernel_threads) {
  absl::MutexLock lock(&mutex_);
  const int count = static_cast<int>(variants().size());
  for (int i = 0; i < count; ++i) {
    LX_ASSIGN_OR_RETURN(std::unique_ptr<LoadedVariant> loaded,
                        LoadModelVariant(i, op_resolver, kernel_threads));
    loaded_variants_.push_back(std::move(loaded));
  }
  return absl::OkStatus();
}

// Builds one variant in a fixed order: check the binary, parse the model, create the interpreter,
// alias shared weights, then allocate. A failure at any step drops what was built so far.
absl::StatusOr<std::unique_ptr<TfliteExecutable::LoadedVariant>>
TfliteExecutable::LoadModelVariant(int variant_index, const ::tflite::OpResolver& op_resolver,
                                   int kernel_threads) {
  const std::string name = ExecutableName(definition());
  const ExecutableVariantDef* variant = variants()[variant_index].definition;
  const ExecutableBinaryBlob* binary = variant->binary();
  if (binary == nullptr) {
    return absl::InvalidArgumentError(absl::StrCat("No binary table present for ", name));
  }
  const std::string format = binary->format() == nullptr ? "" : binary->format()->str();
  if (format != kTfliteFormat) {
    return absl::InvalidArgumentError(absl::StrCat("Unsupported executable format '", format,
                                                   "'; only tflite_flatbuffer is supported"));
  }
  if (binary->data() == nullptr) {
    return absl::InvalidArgumentError(absl::StrCat("No binary blob present for ", name));
  }
  auto loaded = std::make_unique<LoadedVariant>();
  // The model refers to these bytes without copying them.
  loaded->model = ::tflite::FlatBufferModel::BuildFromBuffer(
      reinterpret_cast<const char*>(binary->data()->data()), binary->data()->size(),
      ::tflite::DefaultErrorReporter());
  if (loaded->model == nullptr) {
    return absl::InvalidArgumentError(absl::StrCat("Unable to load model flatbuffer for ", name));
  }
  ::tflite::InterpreterBuilder builder(*loaded->model, op_resolver);
  if (builder(&loaded->interpreter) != kTfLiteOk || loaded->interpreter == nullptr) {
    return absl::InvalidArgumentError(
        absl::StrCat("Failed to initialize interpreter for ", name));
  }
  ::tflite::Interpreter& interpreter = *loaded->interpreter;
  // Each reference replaces the data of one model tensor with a shared buffer, so several tensors,
  // in one variant or across variants, can use a single copy of the weights.
  if (const auto* refs = variant->buffer_refs()) {
    const auto* buffers = definition()->buffers();
    for (const ExecutableVariantBufferRefDef* ref : *refs) {
      const int32_t buffer_index = ref->buffer_index();
      const int32_t tensor_index = ref->tensor_index();
      if (buffers == nullptr || buffer_index < 0 ||
          static_cast<size_t>(buffer_index) >= buffers->size()) {
        return absl::InvalidArgumentError(
            absl::StrCat("Buffer reference to missing shared buffer ", buffer_index, " in ", name));
      }
      const auto* data = buffers->Get(buffer_index)->data();
      if (data == nullptr) {
        return absl::InvalidArgumentError(
            absl::StrCat("Shared buffer ", buffer_index, " of ", name, " has no bytes"));
      }
      const TfLiteTensor* tensor = interpreter.tensor(tensor_index);
      if (tensor_index < 0 || tensor == nullptr) {
        return absl::InvalidArgumentError(absl::StrCat(
            "Buffer reference to missing tensor ", tensor_index, " in ", name));
      }
      // Type, name, shape and quantization are handed back unchanged; the data pointer and its
      // read-only status are what this call is meant to alter.
      const std::vector<int> dims(tensor->dims->data, tensor->dims->data + tensor->dims->size);
      // The interpreter checks the byte count against type and shape: a float [1, 2] tensor takes
      // 8 bytes, so a 12-byte buffer fails. On success it keeps the pointer and copies nothing.
      if (interpreter.SetTensorParametersReadOnly(
              tensor_index, tensor->type, tensor->name, dims, CopyQuantization(tensor->quantization),
              reinterpret_cast<const char*>(data->data()), data->size()) != kTfLiteOk) {
        return absl::InternalError("Failed to alias internal tensor buffer to shared data");
      }
    }
  }
  // Allocation prepares the kernels, and some of them read constant tensors at that point, so the
  // shared weights have to be in place already.
  if (interpreter.AllocateTensors() != kTfLiteOk) {
    return absl::ResourceExhaustedError(
        absl::StrCat("Interpreter failed to allocate workspace memory for ", name));
  }
  LX_VLOG(1) << "Using " << kernel_threads << " inference kernel threads";
  interpreter.SetNumThreads(kernel_threads);
  return loaded;
}

::tflite::Interpreter* TfliteExecutable::interpreter(int variant_index) {
  absl::MutexLock lock(&mutex_);
  // An index outside the loaded variants gives null. Otherwise the pointer remains owned by this
  // executable.
  if (variant_index < 0 || static_cast<size_t>(variant_index) >= loaded_variants_.size()) {
    return nullptr;
  }
  return loaded_variants_[variant_index]->interpreter.get();
}

absl::Status TfliteExecutable::BindInputs(LoadedVariant& variant,
                                          const DeviceQueue::DispatchRequest& request,
                                          Mappings* mappings) {
  // The true selects the model's input list and read mappings.
  return BindEdges(*variant.interpreter, *variant.model,
                   variants()[request.variant_index].definition->inputs(), request.inputs, true,
                   mappings);
}

absl::Status TfliteExecutable::BindOutputs(LoadedVariant& variant,
                                           const DeviceQueue::DispatchRequest& request,
                                           Mappings* mappings) {
  // The false selects the model's output list and write mappings.
  return BindEdges(*variant.interpreter, *variant.model,
                   variants()[request.variant_index].definition->outputs(), request.outputs,
                   false, mappings);
}

// Runs one request from start to finish under the lock. The bindings are written into the
// interpreter's own tensors, so a second dispatch running at the same time would redirect this one
// to other buffers.
absl::Status TfliteExecutable::Run(const DeviceQueue::DispatchRequest& request,
                                   ::tflite::Profiler* profiler) {
  absl::MutexLock lock(&mutex_);
  // After a successful load there is one entry per variant, so this check also covers the
  // variants() lookups in BindInputs and BindOutputs.
  if (request.variant_index < 0 ||
      static_cast<size_t>(request.variant_index) >= loaded_variants_.size()) {
    return absl::InvalidArgumentError(
        absl::StrCat("No variant ", request.variant_index, " in this executable"));
  }
  LoadedVariant& variant = *loaded_variants_[request.variant_index];
  // Being local, the mappings are released on the early returns too.
  Mappings mappings;
  mappings.reserve(request.inputs.size() + request.outputs.size());
  // Binding is repeated on every run because the tensors still hold the pointers of the previous
  // request.
  LX_RETURN_IF_ERROR(BindInputs(variant, request, &mappings));
  LX_RETURN_IF_ERROR(BindOutputs(variant, request, &mappings));
  variant.interpreter->SetProfiler(profiler);
  const TfLiteStatus status = variant.interpreter->Invoke();
  // The profiler is detached before the status is examined, so a failed run does not leave the
  // interpreter pointing at the caller's object.
  variant.interpreter->SetProfiler(nullptr);
  if (status != kTfLiteOk) return absl::InternalError("Inference failed");
  // Operator events would be forwarded to tracing here; tracing is compiled out.
  mappings.clear();
  return absl::OkStatus();
}

}  // namespace quorrel::device::inference::driver::tflite
