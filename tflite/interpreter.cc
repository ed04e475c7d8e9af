/*
 * Holds a graph as tensors and nodes, prepares the nodes and runs them in the order they were
 * added. Tensors must exist before the nodes that name them; AllocateTensors then provides memory
 * and prepares nodes, and Invoke refuses to run until that has succeeded. Kernels act on the graph
 * through the callbacks in context_, whose impl_ pointer leads back to the Subgraph. The vectors
 * capacities_, custom_bytes_, resized_while_invoking_ and last_use_ are indexed like tensors_, and
 * deferred_ like nodes_. The Interpreter owns the subgraphs, passes tensor and run calls to the
 * primary one and keeps signatures, thread count and external contexts.
 */
#include "tflite/interpreter.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "tflite/schema/schema_generated.h"
#include "tflite/signature_runner.h"

namespace tflite {
namespace {

// Element count of dims times the element size, false on overflow or negative dims.
bool BytesRequired(TfLiteType type, const int* dims, int rank, size_t* bytes) {
  size_t count = 1;
  for (int i = 0; i < rank; ++i) {
    if (dims[i] < 0) return false;
    const size_t d = static_cast<size_t>(dims[i]);
    // Dividing first detects the overflow before the product can wrap; d is tested for 0 because
    // it is the divisor. A rank of 0 leaves count at 1, which is a scalar.
    if (d != 0 && count > std::numeric_limits<size_t>::max() / d) return false;
    count *= d;
  }
  if (type == kTfLiteString) {
    *bytes = 0;
    return true;
  }
  // Two elements share a byte and an odd count rounds up: 5 elements take (5 + 1) / 2 = 3 bytes.
  // This comes before the size lookup, which returns 0 for the type and would lead to a rejection.
  if (type == kTfLiteInt4) {
    *bytes = (count + 1) / 2;
    return true;
  }
  const size_t element = TfLiteTypeGetSize(type);
  if (element == 0) return false;
  if (count > std::numeric_limits<size_t>::max() / element) return false;
  *bytes = count * element;
  return true;
}

TfLiteIntArray* ToIntArray(const std::vector<int>& dims) {
  TfLiteIntArray* array = TfLiteIntArrayCreate(static_cast<int>(dims.size()));
  for (size_t i = 0; i < dims.size(); ++i) array->data[i] = dims[i];
  return array;
}

// Must name the same allocation types that TfLiteTensorDataFree releases: a type listed only here
// would leak its block, and one listed only there could have foreign memory freed.
bool IsOwned(TfLiteAllocationType type) {
  return type == kTfLiteArenaRw || type == kTfLiteArenaRwPersistent || type == kTfLiteDynamic ||
         type == kTfLitePersistentRo;
}

// A custom name wins over the builtin code, and a code the schema has no name for gives "UNKNOWN",
// so the result is never null and can go straight into a %s.
const char* OpName(const TfLiteRegistration& registration) {
  if (registration.custom_name != nullptr) return registration.custom_name;
  const auto op = static_cast<BuiltinOperator>(registration.builtin_code);
  const char* name = EnumNameBuiltinOperator(op);
  return (name != nullptr && name[0] != '\0') ? name : "UNKNOWN";
}

// Signature lookups return references, so an unknown key needs a map that outlives the call; it is
// allocated once and never destroyed.
const std::map<std::string, uint32_t>& EmptyTensorMap() {
  static const auto* const empty = new std::map<std::string, uint32_t>();
  return *empty;
}

}  // namespace

// ----- Subgraph -----

Subgraph::Subgraph(impl::Interpreter* owner, int index, ErrorReporter* error_reporter)
    : owner_(owner), index_(index), error_reporter_(error_reporter) {
  // The callbacks receive only the context, so this pointer is their way back to the object; a
  // Subgraph must therefore keep its address, which the Interpreter ensures by holding each
  // through a unique_ptr.
  context_.impl_ = this;
  context_.ResizeTensor = &Subgraph::ResizeTensorCallback;
  context_.ReportError = &Subgraph::ReportErrorCallback;
  context_.GetExternalContext = &Subgraph::GetExternalContextCallback;
  context_.SetExternalContext = &Subgraph::SetExternalContextCallback;
  context_.recommended_num_threads = owner->num_threads();
}

Subgraph::~Subgraph() {
  // Kernels free their state first, while the tensors they can reach through context_ still exist;
  // the tensors go last. The builtin_data block is freed in one piece, so it must be a malloc
  // allocation with no owned pointers inside.
  for (NodeAndRegistration& entry : nodes_) {
    if (entry.registration.free != nullptr && entry.node.user_data != nullptr) {
      entry.registration.free(&context_, entry.node.user_data);
    }
    TfLiteIntArrayFree(entry.node.inputs);
    TfLiteIntArrayFree(entry.node.outputs);
    TfLiteIntArrayFree(entry.node.intermediates);
    TfLiteIntArrayFree(entry.node.temporaries);
    std::free(entry.node.builtin_data);
  }
  for (size_t i = 0; i < tensors_.size(); ++i) ResetTensor(static_cast<int>(i));
}

void Subgraph::ReportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  error_reporter_->Report(format, args);
  va_end(args);
}

void Subgraph::ReportErrorCallback(TfLiteContext* context, const char* format, ...) {
  auto* self = static_cast<Subgraph*>(context->impl_);
  va_list args;
  va_start(args, format);
  self->error_reporter_->Report(format, args);
  va_end(args);
}

TfLiteExternalContext* Subgraph::GetExternalContextCallback(TfLiteContext* context,
                                                            TfLiteExternalContextType type) {
  auto* self = static_cast<Subgraph*>(context->impl_);
  return self->owner_->GetExternalContext(type);
}

void Subgraph::SetExternalContextCallback(TfLiteContext* context, TfLiteExternalContextType type,
                                          TfLiteExternalContext* external) {
  auto* self = static_cast<Subgraph*>(context->impl_);
  self->owner_->SetExternalContext(type, external);
}

TfLiteStatus Subgraph::ResizeTensorCallback(TfLiteContext* context, TfLiteTensor* tensor,
                                            TfLiteIntArray* new_size) {
  return static_cast<Subgraph*>(context->impl_)->ResizeTensorImpl(tensor, new_size);
}

void Subgraph::ResetTensor(int tensor_index) {
  TfLiteTensor& t = tensors_[tensor_index];
  TfLiteTensorDataFree(&t);
  capacities_[tensor_index] = 0;
  TfLiteIntArrayFree(t.dims);
  t.dims = nullptr;
  TfLiteIntArrayFree(const_cast<TfLiteIntArray*>(t.dims_signature));
  t.dims_signature = nullptr;
  TfLiteQuantizationFree(&t.quantization);
}

void Subgraph::AddTensors(int count) {
  const size_t base = tensors_.size();
  tensors_.resize(base + static_cast<size_t>(count));
  capacities_.resize(tensors_.size(), 0);
  for (size_t i = base; i < tensors_.size(); ++i) {
    TfLiteTensor& t = tensors_[i];
    // Zeroed fields make a new tensor kTfLiteNoType with kTfLiteMemNone, so it owns no data until
    // its parameters are set. The buffer handle needs its own assignment because its null value is
    // -1, and dims becomes an empty array rather than null.
    std::memset(&t, 0, sizeof(t));
    t.buffer_handle = kTfLiteNullBufferHandle;
    t.dims = TfLiteIntArrayCreate(0);
  }
  // Growing the vector may move the tensors, so the context is pointed at the new storage;
  // TfLiteTensor pointers taken before the call may no longer be valid.
  context_.tensors = tensors_.data();
  context_.tensors_size = tensors_.size();
}

TfLiteTensor* Subgraph::tensor(int index) {
  return IsValidTensorIndex(index) ? &tensors_[index] : nullptr;
}

const TfLiteTensor* Subgraph::tensor(int index) const {
  return IsValidTensorIndex(index) ? &tensors_[index] : nullptr;
}

// Checks without changing the tensor, so a rejected call leaves its old parameters in place. On
// success required holds the byte size that the dimensions and type imply, or 0 for strings.
TfLiteStatus Subgraph::CheckTensorParameters(int tensor_index, TfLiteType type,
                                             const std::vector<int>& dims, size_t* required) {
  if (!IsValidTensorIndex(tensor_index)) {
    ReportError("Tensor index %d out of range (%zu tensors).", tensor_index, tensors_.size());
    return kTfLiteError;
  }
  if (invoking_) {
    ReportError("Tensor parameters cannot change while invoking.");
    return kTfLiteError;
  }
  if (!BytesRequired(type, dims.data(), static_cast<int>(dims.size()), required)) {
    ReportError("Tensor %d has an invalid shape or type.", tensor_index);
    return kTfLiteError;
  }
  return kTfLiteOk;
}

TfLiteTensor& Subgraph::ResetTensorParameters(int tensor_index, TfLiteType type,
                                              const char* name, const std::vector<int>& dims,
                                              TfLiteQuantization quantization) {
  TfLiteTensor& t = tensors_[tensor_index];
  // Must run while allocation_type still describes the old data: it decides between freeing an
  // owned block and merely dropping a pointer. The callers assign the new allocation type
  // afterwards.
  TfLiteTensorDataFree(&t);
  capacities_[tensor_index] = 0;
  TfLiteQuantizationFree(&t.quantization);
  TfLiteIntArrayFree(t.dims);
  t.dims = ToIntArray(dims);
  t.type = type;
  // Only the pointer is kept, so the name must outlive the tensor's use of it.
  t.name = name;
  t.quantization = quantization;
  // A single affine scale also fills the legacy per-tensor parameters.
  t.params = TfLiteQuantizationParams{0.0f, 0};
  if (quantization.type == kTfLiteAffineQuantization && quantization.params != nullptr) {
    auto* affine = static_cast<TfLiteAffineQuantization*>(quantization.params);
    // Several scales mean per-channel parameters, which one pair cannot express, so params stays
    // {0, 0}. With a single scale 0.5 and zero point 3 it becomes {0.5, 3}.
    if (affine->scale != nullptr && affine->scale->size == 1) {
      t.params.scale = affine->scale->data[0];
      if (affine->zero_point != nullptr && affine->zero_point->size >= 1) {
        t.params.zero_point = affine->zero_point->data[0];
      }
    }
  }
  return t;
}

// Takes ownership of the quantization on success and failure alike, which is why each early return
// frees it. The data is referenced rather than copied, so buffer must stay valid as long as the
// tensor points to it.
TfLiteStatus Subgraph::SetTensorParametersReadOnly(int tensor_index, TfLiteType type,
                                                   const char* name,
                                                   const std::vector<int>& dims,
                                                   TfLiteQuantization quantization,
                                                   const char* buffer, size_t bytes) {
  size_t required = 0;
  if (CheckTensorParameters(tensor_index, type, dims, &required) != kTfLiteOk) {
    TfLiteQuantizationFree(&quantization);
    return kTfLiteError;
  }
  // For a fixed-size type the match must be exact: a float tensor of shape {2, 3} needs 6 * 4 = 24
  // bytes, and both a shorter and a longer buffer are refused.
  if (type != kTfLiteString && required != bytes) {
    ReportError("Tensor %d needs %zu bytes but the buffer holds %zu.", tensor_index, required,
                bytes);
    TfLiteQuantizationFree(&quantization);
    return kTfLiteError;
  }
  if (bytes > 0 && buffer == nullptr) {
    ReportError("Tensor %d has no data.", tensor_index);
    TfLiteQuantizationFree(&quantization);
    return kTfLiteError;
  }
  TfLiteTensor& t = ResetTensorParameters(tensor_index, type, name, dims, quantization);
  t.data.raw_const = buffer;
  t.bytes = bytes;
  t.allocation_type = kTfLiteMmapRo;
  t.is_variable = false;
  invokable_ = false;
  return kTfLiteOk;
}

TfLiteStatus Subgraph::SetTensorParametersReadWrite(int tensor_index, TfLiteType type,
                                                    const char* name,
                                                    const std::vector<int>& dims,
                                                    TfLiteQuantization quantization,
                                                    bool is_variable,
                                                    const std::vector<int>* dims_signature) {
  size_t required = 0;
  if (CheckTensorParameters(tensor_index, type, dims, &required) != kTfLiteOk) {
    TfLiteQuantizationFree(&quantization);
    return kTfLiteError;
  }
  TfLiteTensor& t = ResetTensorParameters(tensor_index, type, name, dims, quantization);
  if (dims_signature != nullptr) {
    TfLiteIntArrayFree(const_cast<TfLiteIntArray*>(t.dims_signature));
    t.dims_signature = ToIntArray(*dims_signature);
  }
  t.bytes = required;
  t.is_variable = is_variable;
  t.allocation_type = is_variable ? kTfLiteArenaRwPersistent : kTfLiteArenaRw;
  // Overrides both arena types, variables included, so the closing pass of AllocateTensors gives a
  // string tensor no block of its own accord.
  if (type == kTfLiteString) t.allocation_type = kTfLiteDynamic;
  invokable_ = false;
  if (is_variable) variables_.push_back(tensor_index);
  return kTfLiteOk;
}

// Owns builtin_data from the moment of the call: it is freed if an index is rejected and otherwise
// by the destructor. All indices are checked before anything is stored, so a refused call leaves
// the node list as it was. Nodes run in the order of these calls, so a producer must be added
// before its readers.
TfLiteStatus Subgraph::AddNodeWithParameters(const std::vector<int>& inputs,
                                             const std::vector<int>& outputs,
                                             const char* init_data, size_t init_data_size,
                                             void* builtin_data,
                                             const TfLiteRegistration& registration) {
  for (int index : inputs) {
    // kTfLiteOptionalTensor (-1) marks an input left out and is accepted here; the loops that
    // index tensors by a node's inputs skip negative values for that reason. Outputs have no such
    // exception.
    if (index != kTfLiteOptionalTensor && !IsValidTensorIndex(index)) {
      ReportError("Input tensor index %d of node %zu out of range.", index, nodes_.size());
      std::free(builtin_data);
      return kTfLiteError;
    }
  }
  for (int index : outputs) {
    if (!IsValidTensorIndex(index)) {
      ReportError("Output tensor index %d of node %zu out of range.", index, nodes_.size());
      std::free(builtin_data);
      return kTfLiteError;
    }
  }
  NodeAndRegistration entry;
  entry.registration = registration;
  entry.node.inputs = ToIntArray(inputs);
  entry.node.outputs = ToIntArray(outputs);
  entry.node.intermediates = TfLiteIntArrayCreate(0);
  entry.node.temporaries = TfLiteIntArrayCreate(0);
  entry.node.builtin_data = builtin_data;
  if (builtin_data == nullptr) {
    // A custom operator's option bytes are referenced, not copied, so they must outlive the node.
    entry.node.custom_initial_data = init_data;
    entry.node.custom_initial_data_size = static_cast<int>(init_data_size);
  }
  nodes_.push_back(entry);
  // The result of init goes into the stored entry, since the local one has already been copied. A
  // builtin operator gets its parsed options through the buffer argument with length 0, a custom
  // one its raw bytes with their real length.
  NodeAndRegistration& added = nodes_.back();
  if (registration.init != nullptr) {
    if (builtin_data != nullptr) {
      added.node.user_data =
          registration.init(&context_, static_cast<const char*>(builtin_data), 0);
    } else {
      added.node.user_data = registration.init(&context_, init_data, init_data_size);
    }
  }
  invokable_ = false;
  return kTfLiteOk;
}

TfLiteStatus Subgraph::SetInputs(std::vector<int> inputs) {
  for (int index : inputs) {
    if (!IsValidTensorIndex(index)) {
      ReportError("Input tensor index %d out of range.", index);
      return kTfLiteError;
    }
  }
  // Assigned only after each index has passed, so a refused list leaves the previous inputs in
  // force.
  inputs_ = std::move(inputs);
  return kTfLiteOk;
}

TfLiteStatus Subgraph::SetOutputs(std::vector<int> outputs) {
  for (int index : outputs) {
    if (!IsValidTensorIndex(index)) {
      ReportError("Output tensor index %d out of range.", index);
      return kTfLiteError;
    }
  }
  outputs_ = std::move(outputs);
  return kTfLiteOk;
}

// Owns new_size on each path: it is freed on rejection and for an unchanged constant, and
// otherwise becomes tensor->dims, so a caller must not touch it afterwards. Reached both from
// kernels through the callback and from ResizeInputTensor.
TfLiteStatus Subgraph::ResizeTensorImpl(TfLiteTensor* tensor, TfLiteIntArray* new_size) {
  if (new_size == nullptr) return kTfLiteError;
  const ptrdiff_t offset = tensor - tensors_.data();
  if (offset < 0 || static_cast<size_t>(offset) >= tensors_.size()) {
    TfLiteIntArrayFree(new_size);
    ReportError("ResizeTensor on a tensor of another subgraph.");
    return kTfLiteError;
  }
  size_t bytes = 0;
  if (!BytesRequired(tensor->type, new_size->data, new_size->size, &bytes)) {
    ReportError("Tensor %s cannot take the requested shape or type.",
                tensor->name != nullptr ? tensor->name : "");
    TfLiteIntArrayFree(new_size);
    return kTfLiteError;
  }
  if (tensor->allocation_type == kTfLiteMmapRo) {
    const bool same = TfLiteIntArrayEqual(tensor->dims, new_size);
    TfLiteIntArrayFree(new_size);
    if (same) return kTfLiteOk;
    ReportError("Constant tensor %s cannot be resized.",
                tensor->name != nullptr ? tensor->name : "");
    return kTfLiteError;
  }
  const size_t index = static_cast<size_t>(offset);
  if (invoking_ && tensor->allocation_type == kTfLiteCustom && bytes > custom_bytes_[index]) {
    // All the caller vouched for is the size the tensor had when the run began.
    ReportError("Tensor %s is in the caller's memory of %zu bytes and cannot take %zu while "
                "invoking.",
                tensor->name != nullptr ? tensor->name : "", custom_bytes_[index], bytes);
    TfLiteIntArrayFree(new_size);
    return kTfLiteError;
  }
  // The comparison has to come before the old dims are freed below. Outside Invoke no mark is
  // needed, because AllocateTensors prepares the nodes again in order.
  if (invoking_ && !TfLiteIntArrayEqual(tensor->dims, new_size)) {
    // The nodes reading it were prepared for the old shape.
    resized_while_invoking_[index] = true;
    any_resized_while_invoking_ = true;
  }
  TfLiteIntArrayFree(tensor->dims);
  tensor->dims = new_size;
  tensor->bytes = bytes;
  if (tensor->allocation_type == kTfLiteCustom) return kTfLiteOk;
  // Owned blocks grow at once, so that a kernel resizing while invoking has its memory.
  return EnsureOwnedAllocation(static_cast<int>(offset));
}

// Gives an owned tensor at least t.bytes of memory, keeping the old contents when the block grows.
// It does not shrink a block: a tensor resized down and up again within its capacity keeps its
// address. Tensors in the caller's or the model's memory are left alone.
TfLiteStatus Subgraph::EnsureOwnedAllocation(int tensor_index) {
  TfLiteTensor& t = tensors_[tensor_index];
  if (!IsOwned(t.allocation_type)) return kTfLiteOk;
  size_t& capacity = capacities_[tensor_index];
  if (t.data.raw != nullptr && capacity >= t.bytes) return kTfLiteOk;
  // Blocks start at a cache line: the vector kernels then split every row at the same
  // places whatever the addresses, and a run's results do not depend on where its memory
  // happens to lie.
  constexpr size_t kAlignment = 64;
  if (t.bytes > std::numeric_limits<size_t>::max() - kAlignment) {
    ReportError("Failed to allocate %zu bytes for tensor %d.", t.bytes, tensor_index);
    return kTfLiteError;
  }
  // aligned_alloc expects a size that is a multiple of the alignment: 100 bytes become (100 + 63)
  // / 64 * 64 = 128. An empty tensor still gets 64 bytes, so its pointer is non-null.
  const size_t size =
      t.bytes == 0 ? kAlignment : (t.bytes + kAlignment - 1) / kAlignment * kAlignment;
  char* block = static_cast<char*>(std::aligned_alloc(kAlignment, size));
  if (block == nullptr) {
    ReportError("Failed to allocate %zu bytes for tensor %d.", t.bytes, tensor_index);
    return kTfLiteError;
  }
  // The early return above means that an existing block is smaller than t.bytes here, so copying
  // the whole old capacity fits in the new block.
  const size_t kept = t.data.raw == nullptr ? 0 : capacity;
  if (kept > 0) std::memcpy(block, t.data.raw, kept);
  // A variable starts as zeros and, when it grows, gets zeros only past what it already held;
  // other tensors are left uninitialised there.
  if (t.is_variable) std::memset(block + kept, 0, size - kept);
  std::free(t.data.raw);
  t.data.raw = block;
  capacity = size;
  return kTfLiteOk;
}

TfLiteStatus Subgraph::ResizeInputTensor(int tensor_index, const std::vector<int>& dims) {
  if (!IsValidTensorIndex(tensor_index)) {
    ReportError("Tensor index %d out of range (%zu tensors).", tensor_index, tensors_.size());
    return kTfLiteError;
  }
  if (invoking_) {
    ReportError("ResizeInputTensor called while invoking.");
    return kTfLiteError;
  }
  TfLiteTensor& t = tensors_[tensor_index];
  // An unchanged shape returns before invokable_ is cleared, so asking for the same size again
  // costs no new AllocateTensors.
  if (TfLiteIntArrayEqualsArray(t.dims, static_cast<int>(dims.size()), dims.data())) {
    return kTfLiteOk;
  }
  for (int d : dims) {
    if (d < 0) {
      ReportError("Negative dimension %d for tensor %d.", d, tensor_index);
      return kTfLiteError;
    }
  }
  invokable_ = false;
  // An output sharing the old block holds nothing until the next allocation.
  for (const Shared& pair : shared_) {
    // Growing the input frees its block, which would leave this pointer dangling; AllocateTensors
    // links the pair again.
    if (pair.input == tensor_index) tensors_[pair.output].data.raw = nullptr;
  }
  return ResizeTensorImpl(&t, ToIntArray(dims));
}

// Lets a DYNAMIC_UPDATE_SLICE node write in place: input and output end up with one block, which
// the input owns. It must be called after the nodes are added, since the checks look at the
// writers and readers present at that moment. A tensor may belong to one pair only.
TfLiteStatus Subgraph::ShareInputWithOutput(int input, int output) {
  if (invoking_) {
    ReportError("ShareInputWithOutput called while invoking.");
    return kTfLiteError;
  }
  if (!IsValidTensorIndex(input) || !IsValidTensorIndex(output) || input == output) {
    ReportError("Tensors %d and %d cannot share memory.", input, output);
    return kTfLiteError;
  }
  for (const Shared& pair : shared_) {
    if (pair.input == input || pair.output == output || pair.input == output ||
        pair.output == input) {
      ReportError("Tensor %d or %d already shares memory.", input, output);
      return kTfLiteError;
    }
  }
  const TfLiteTensor& in = tensors_[input];
  const TfLiteTensor& out = tensors_[output];
  if (in.type != out.type || in.type == kTfLiteString || in.allocation_type != kTfLiteArenaRw ||
      out.allocation_type != kTfLiteArenaRw) {
    ReportError("Tensors %d and %d are not both plain tensors of one type.", input, output);
    return kTfLiteError;
  }
  // The one writer of the output must update the input and be its last reader; any other
  // reader after it would see the update.
  int writer = -1;
  for (size_t n = 0; n < nodes_.size(); ++n) {
    const TfLiteIntArray* outs = nodes_[n].node.outputs;
    for (int i = 0; i < outs->size; ++i) {
      if (outs->data[i] == input) {
        ReportError("Tensor %d is written by node %zu.", input, n);
        return kTfLiteError;
      }
      if (outs->data[i] != output) continue;
      if (writer >= 0) {
        ReportError("Tensor %d has more than one writer.", output);
        return kTfLiteError;
      }
      writer = static_cast<int>(n);
    }
  }
  if (writer < 0 ||
      nodes_[writer].registration.builtin_code !=
          static_cast<int32_t>(BuiltinOperator::DYNAMIC_UPDATE_SLICE) ||
      nodes_[writer].node.inputs->size < 1 || nodes_[writer].node.inputs->data[0] != input) {
    ReportError("Tensor %d is not a dynamic update of tensor %d.", output, input);
    return kTfLiteError;
  }
  // Starts at the writer, because earlier nodes read the input before it changes. In the writer
  // itself the search begins at operand 1: operand 0 is the tensor being updated, but a second
  // use, say as the update values, is refused.
  for (size_t n = static_cast<size_t>(writer); n < nodes_.size(); ++n) {
    const TfLiteIntArray* ins = nodes_[n].node.inputs;
    for (int i = n == static_cast<size_t>(writer) ? 1 : 0; i < ins->size; ++i) {
      if (ins->data[i] == input) {
        ReportError("Tensor %d is read after node %d updates it.", input, writer);
        return kTfLiteError;
      }
    }
  }
  TfLiteTensor& shared = tensors_[output];
  // The output's own block is released before the type changes, as kTfLiteCustom data is not
  // freed. Being marked as custom afterwards keeps the shared block from being freed twice, once
  // through each tensor.
  TfLiteTensorDataFree(&shared);
  capacities_[output] = 0;
  shared.allocation_type = kTfLiteCustom;
  shared_.push_back({input, output, writer});
  invokable_ = false;
  return kTfLiteOk;
}

// Checks the pairs written by node n once its shapes are settled. Unequal sizes would mean that
// the output overruns the input's block or covers only part of it.
bool Subgraph::SharedSizesAgree(size_t n) {
  for (const Shared& pair : shared_) {
    if (static_cast<size_t>(pair.writer) == n &&
        tensors_[pair.input].bytes != tensors_[pair.output].bytes) {
      ReportError("Tensors %d and %d share memory but differ in size.", pair.input, pair.output);
      return false;
    }
  }
  return true;
}

void Subgraph::ComputeLastUses() {
  // A tensor no node reads keeps -1, and a later reader overwrites an earlier one, so a tensor
  // read by nodes 2 and 5 ends with 5. Graph outputs get the largest int, which matches no node
  // index, and so survive the release in Invoke.
  last_use_.assign(tensors_.size(), -1);
  for (size_t n = 0; n < nodes_.size(); ++n) {
    const TfLiteIntArray* in = nodes_[n].node.inputs;
    for (int i = 0; i < in->size; ++i) {
      if (in->data[i] >= 0) last_use_[in->data[i]] = static_cast<int>(n);
    }
  }
  for (int output : outputs_) last_use_[output] = std::numeric_limits<int>::max();
}

bool Subgraph::ReadsResizedTensor(size_t n) const {
  const TfLiteIntArray* in = nodes_[n].node.inputs;
  for (int i = 0; i < in->size; ++i) {
    if (in->data[i] >= 0 && resized_while_invoking_[static_cast<size_t>(in->data[i])]) return true;
  }
  return false;
}

// Makes one pass over the nodes in order, so that each Prepare sees the shapes its predecessors
// produced, then allocates what is left and checks shared pairs. invokable_ turns true only at the
// very end, so an early failure leaves Invoke blocked.
TfLiteStatus Subgraph::AllocateTensors() {
  if (invoking_) {
    ReportError("AllocateTensors called while invoking.");
    return kTfLiteError;
  }
  invokable_ = false;
  context_.recommended_num_threads = owner_->num_threads();
  for (const Shared& pair : shared_) {
    // The block must exist before its address is copied to the output. This precedes the node pass
    // so that kernels find both pointers set in Prepare.
    TF_LITE_ENSURE_STATUS(EnsureOwnedAllocation(pair.input));
    tensors_[pair.output].data.raw = tensors_[pair.input].data.raw;
  }
  // Tensors whose shape is known only while invoking: dynamic outputs of prepared nodes,
  // and every output of a node that reads one. Such a node is prepared when it runs, with
  // the shapes of that invocation, not with whatever an earlier one left.
  std::vector<bool> unknown_shape(tensors_.size(), false);
  deferred_.assign(nodes_.size(), false);
  for (size_t n = 0; n < nodes_.size(); ++n) {
    NodeAndRegistration& entry = nodes_[n];
    // A node writing a constant would write into the model's (caller's, possibly
    // read-only) bytes.
    for (int i = 0; i < entry.node.outputs->size; ++i) {
      const int output = entry.node.outputs->data[i];
      if (tensors_[output].allocation_type == kTfLiteMmapRo) {
        ReportError("Node number %zu (%s) writes constant tensor %d.", n,
                    OpName(entry.registration), output);
        return kTfLiteError;
      }
      // Kernels size and write their outputs apart from their inputs: one that reads what
      // it writes would resize its own input in Prepare and read past it.
      for (int j = 0; j < entry.node.inputs->size; ++j) {
        if (entry.node.inputs->data[j] == output) {
          ReportError("Node number %zu (%s) reads its own output tensor %d.", n,
                      OpName(entry.registration), output);
          return kTfLiteError;
        }
      }
    }
    // Inputs a kernel reads in Prepare must already exist; giving every owned tensor its
    // block up front keeps shape-only kernels honest without a planning pass.
    for (int i = 0; i < entry.node.inputs->size; ++i) {
      const int index = entry.node.inputs->data[i];
      if (index >= 0) TF_LITE_ENSURE_STATUS(EnsureOwnedAllocation(index));
    }
    const TfLiteIntArray* outputs = entry.node.outputs;
    // One unknown input is enough. If node 0 has a dynamic output t1 and node 1 turns t1 into t2,
    // node 1 is deferred, t2 is marked unknown, and a node 2 reading t2 is deferred in turn.
    for (int i = 0; i < entry.node.inputs->size && !deferred_[n]; ++i) {
      const int index = entry.node.inputs->data[i];
      deferred_[n] = index >= 0 && unknown_shape[static_cast<size_t>(index)];
    }
    if (deferred_[n]) {
      for (int i = 0; i < outputs->size; ++i) unknown_shape[outputs->data[i]] = true;
      continue;
    }
    if (entry.registration.prepare != nullptr &&
        entry.registration.prepare(&context_, &entry.node) != kTfLiteOk) {
      ReportError("Node number %zu (%s) failed to prepare.", n, OpName(entry.registration));
      return kTfLiteError;
    }
    for (int i = 0; i < outputs->size; ++i) {
      if (tensors_[outputs->data[i]].allocation_type == kTfLiteDynamic) {
        unknown_shape[outputs->data[i]] = true;
      }
    }
  }
  for (size_t i = 0; i < tensors_.size(); ++i) {
    TfLiteTensor& t = tensors_[i];
    // Covers graph outputs and other tensors no node reads, which the pass above did not allocate.
    // Dynamic tensors are skipped: their kernels size them through ResizeTensor while invoking.
    if (t.allocation_type == kTfLiteArenaRw || t.allocation_type == kTfLiteArenaRwPersistent) {
      TF_LITE_ENSURE_STATUS(EnsureOwnedAllocation(static_cast<int>(i)));
    }
  }
  for (size_t n = 0; n < nodes_.size(); ++n) {
    if (!deferred_[n] && !SharedSizesAgree(n)) return kTfLiteError;
  }
  ComputeLastUses();
  invokable_ = true;
  return kTfLiteOk;
}

// Runs the nodes in order and stops at the first failure. invoking_ is set for the whole run to
// make AllocateTensors, ResizeInputTensor and a nested Invoke refuse calls from kernels; the node
// loop leaves by break, not return, so that the code after it can clear the flag.
TfLiteStatus Subgraph::Invoke() {
  if (!invokable_) {
    ReportError("Invoke called on model that is not ready.");
    return kTfLiteError;
  }
  if (invoking_) {
    ReportError("Invoke called recursively.");
    return kTfLiteError;
  }
  invoking_ = true;
  resized_while_invoking_.assign(tensors_.size(), false);
  any_resized_while_invoking_ = false;
  custom_bytes_.resize(tensors_.size());
  for (size_t i = 0; i < tensors_.size(); ++i) {
    // The size at the start is the limit ResizeTensorImpl enforces for memory the interpreter
    // cannot enlarge; a kernel may go below it and come back up to it.
    if (tensors_[i].allocation_type == kTfLiteCustom) custom_bytes_[i] = tensors_[i].bytes;
  }
  // An output sharing an input's block (its writer perhaps not yet prepared) has that block.
  for (const Shared& pair : shared_) custom_bytes_[pair.output] = tensors_[pair.input].bytes;
  Profiler* profiler = owner_->GetProfiler();
  const bool release_dynamic = owner_->options().GetEnsureDynamicTensorsAreReleased() &&
                               !owner_->options().GetPreserveAllTensors();
  TfLiteStatus status = kTfLiteOk;
  size_t n = 0;
  for (; n < nodes_.size(); ++n) {
    NodeAndRegistration& entry = nodes_[n];
    for (int i = 0; i < entry.node.inputs->size; ++i) {
      const int index = entry.node.inputs->data[i];
      if (index < 0) continue;
      const TfLiteTensor& t = tensors_[index];
      // A null pointer is fine for an empty tensor, so only a tensor with a size above 0 counts as
      // lacking data.
      if (t.data.raw == nullptr && t.bytes > 0) {
        ReportError("Input tensor %d lacks data", index);
        status = kTfLiteError;
        break;
      }
    }
    if (status != kTfLiteOk) break;
    // A node prepared for shapes that changed since would size its work by the new input
    // and write into outputs of the old size: it is prepared again, and its outputs that
    // change shape pass the need on to their readers. A node whose shapes were unknown at
    // allocation is prepared on its first run. One that fails to prepare (its shapes may
    // come from this run's values) is prepared again by the next run.
    if (deferred_[n] || (any_resized_while_invoking_ && ReadsResizedTensor(n))) {
      // Set before trying, so that each of the failing exits below leaves the node marked for the
      // next run; only a full success clears it.
      deferred_[n] = true;
      if (entry.registration.prepare != nullptr &&
          entry.registration.prepare(&context_, &entry.node) != kTfLiteOk) {
        ReportError("Node number %zu (%s) failed to prepare.", n, OpName(entry.registration));
        status = kTfLiteError;
        break;
      }
      if (!SharedSizesAgree(n)) {
        status = kTfLiteError;
        break;
      }
      deferred_[n] = false;
    }
    uint32_t handle = 0;
    if (profiler != nullptr) {
      handle = profiler->BeginEvent(OpName(entry.registration),
                                    Profiler::EventType::OPERATOR_INVOKE_EVENT,
                                    static_cast<int64_t>(n), index_);
    }
    if (entry.registration.invoke == nullptr ||
        entry.registration.invoke(&context_, &entry.node) != kTfLiteOk) {
      ReportError("Node number %zu (%s) failed to invoke.", n, OpName(entry.registration));
      status = kTfLiteError;
    }
    // Ends the event before the status check, so a failed node's event is closed too.
    if (profiler != nullptr) profiler->EndEvent(handle);
    if (status != kTfLiteOk) break;
    if (release_dynamic) {
      for (int i = 0; i < entry.node.inputs->size; ++i) {
        const int index = entry.node.inputs->data[i];
        // Frees a dynamic tensor as soon as its last reader has run. Its capacity goes to 0 with
        // it, so the next ResizeTensor by its producer allocates a new block.
        if (index < 0 || last_use_[index] != static_cast<int>(n)) continue;
        TfLiteTensor& t = tensors_[index];
        if (t.allocation_type == kTfLiteDynamic) {
          TfLiteTensorDataFree(&t);
          capacities_[index] = 0;
        }
      }
    }
  }
  // A run that stops early (a preparation may have failed half done) may have resized
  // tensors whose readers it never reached: the next run may give them that same shape,
  // which is no change then, and would find those readers still prepared for the old one.
  if (status != kTfLiteOk && any_resized_while_invoking_) {
    // Begins at the node that failed, since the earlier ones ran and were prepared again where
    // needed.
    for (; n < nodes_.size(); ++n) {
      if (ReadsResizedTensor(n)) deferred_[n] = true;
    }
  }
  invoking_ = false;
  return status;
}

// ----- Interpreter -----

namespace impl {

Interpreter::Interpreter(ErrorReporter* error_reporter)
    : error_reporter_(error_reporter != nullptr ? error_reporter : DefaultErrorReporter()) {
  // One subgraph exists from the start, so the calls that go to the primary subgraph have a target
  // before a model is loaded.
  AddSubgraphs(1);
}

Interpreter::~Interpreter() {
  // Runners were built on pointers into subgraphs_ and signature_defs_, so they go first.
  signature_runners_.clear();
  // Kernels may release external-context state in free(); the contexts are not ours.
  subgraphs_.clear();
}

SignatureRunner* Interpreter::GetSignatureRunner(const char* signature_key) {
  const SignatureDef* def = FindSignature(signature_key);
  if (def == nullptr) return nullptr;
  // The lookup inserts a null entry on first use, which is then filled; later calls with the same
  // key return the same runner. It stays owned by the interpreter.
  auto& runner = signature_runners_[def->signature_key];
  if (runner == nullptr) {
    runner = std::make_unique<SignatureRunner>(subgraphs_[def->subgraph_index].get(),
                                               &def->signature_key, &def->inputs,
                                               &def->outputs);
  }
  return runner.get();
}

void Interpreter::AddSubgraphs(int count) {
  for (int i = 0; i < count; ++i) {
    subgraphs_.push_back(std::make_unique<Subgraph>(this, static_cast<int>(subgraphs_.size()),
                                                    error_reporter_));
  }
}

Subgraph* Interpreter::subgraph(int index) {
  if (index < 0 || static_cast<size_t>(index) >= subgraphs_.size()) return nullptr;
  return subgraphs_[index].get();
}

const char* Interpreter::GetInputName(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= inputs().size()) return nullptr;
  const TfLiteTensor* t = primary().tensor(inputs()[index]);
  return t == nullptr ? nullptr : t->name;
}

const char* Interpreter::GetOutputName(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= outputs().size()) return nullptr;
  const TfLiteTensor* t = primary().tensor(outputs()[index]);
  return t == nullptr ? nullptr : t->name;
}

TfLiteTensor* Interpreter::input_tensor(size_t index) {
  if (index >= inputs().size()) return nullptr;
  return tensor(inputs()[index]);
}

TfLiteTensor* Interpreter::output_tensor(size_t index) {
  if (index >= outputs().size()) return nullptr;
  return tensor(outputs()[index]);
}

TfLiteStatus Interpreter::ResizeInputTensor(int tensor_index, const std::vector<int>& dims) {
  return primary_subgraph().ResizeInputTensor(tensor_index, dims);
}

TfLiteStatus Interpreter::AllocateTensors() { return primary_subgraph().AllocateTensors(); }

TfLiteStatus Interpreter::Invoke() { return primary_subgraph().Invoke(); }

TfLiteStatus Interpreter::SetTensorParametersReadOnly(int tensor_index, TfLiteType type,
                                                      const char* name,
                                                      const std::vector<int>& dims,
                                                      TfLiteQuantization quantization,
                                                      const char* buffer, size_t bytes,
                                                      const void* allocation) {
  const TfLiteStatus status = primary_subgraph().SetTensorParametersReadOnly(
      tensor_index, type, name, dims, quantization, buffer, bytes);
  if (status == kTfLiteOk) tensor(tensor_index)->allocation = allocation;
  return status;
}

TfLiteStatus Interpreter::SetTensorParametersReadOnly(int tensor_index, TfLiteType type,
                                                      const char* name,
                                                      const std::vector<int>& dims,
                                                      TfLiteQuantizationParams quantization,
                                                      const char* buffer, size_t bytes,
                                                      const void* allocation) {
  TfLiteQuantization q{kTfLiteNoQuantization, nullptr};
  // A scale and zero point of 0 mean no quantization. Other values are wrapped into an affine
  // block with one scale, made on the C heap because TfLiteQuantizationFree releases it with free;
  // ResetTensorParameters copies the pair back into the tensor's params.
  if (quantization.scale != 0.0f || quantization.zero_point != 0) {
    auto* affine = static_cast<TfLiteAffineQuantization*>(
        std::calloc(1, sizeof(TfLiteAffineQuantization)));
    affine->scale = TfLiteFloatArrayCreate(1);
    affine->scale->data[0] = quantization.scale;
    affine->zero_point = TfLiteIntArrayCreate(1);
    affine->zero_point->data[0] = quantization.zero_point;
    q.type = kTfLiteAffineQuantization;
    q.params = affine;
  }
  return SetTensorParametersReadOnly(tensor_index, type, name, dims, q, buffer, bytes,
                                     allocation);
}

TfLiteStatus Interpreter::SetTensorParametersReadWrite(int tensor_index, TfLiteType type,
                                                       const char* name,
                                                       const std::vector<int>& dims,
                                                       TfLiteQuantization quantization,
                                                       bool is_variable) {
  return primary_subgraph().SetTensorParametersReadWrite(tensor_index, type, name, dims,
                                                         quantization, is_variable);
}

TfLiteStatus Interpreter::SetNumThreads(int num_threads) {
  if (num_threads < -1) {
    error_reporter_->Report(
        "num_threads should be >=0 or just -1 to let TFLite runtime set the value.");
    return kTfLiteError;
  }
  num_threads_ = num_threads;
  // Has to precede the refreshes, since ExternalCpuBackendContext reads its limit from
  // recommended_num_threads.
  for (auto& subgraph : subgraphs_) subgraph->context()->recommended_num_threads = num_threads;
  for (TfLiteExternalContext* external : external_contexts_) {
    if (external != nullptr && external->Refresh != nullptr) {
      external->Refresh(primary_subgraph().context());
    }
  }
  return kTfLiteOk;
}

void Interpreter::SetExternalContext(TfLiteExternalContextType type,
                                     TfLiteExternalContext* context) {
  if (type < 0 || type >= kTfLiteMaxExternalContexts) return;
  // Stored before Refresh runs, because the CPU back-end context finds itself by asking for this
  // slot and returns an error while it is empty. Null detaches the current context without
  // deleting it.
  external_contexts_[type] = context;
  if (context != nullptr && context->Refresh != nullptr) {
    context->Refresh(primary_subgraph().context());
  }
}

TfLiteExternalContext* Interpreter::GetExternalContext(TfLiteExternalContextType type) const {
  if (type < 0 || type >= kTfLiteMaxExternalContexts) return nullptr;
  return external_contexts_[type];
}

TfLiteStatus Interpreter::ApplyOptions(InterpreterOptions* options) {
  if (options == nullptr) return kTfLiteError;
  options_ = *options;
  return kTfLiteOk;
}

std::vector<const std::string*> Interpreter::signature_keys() const {
  std::vector<const std::string*> keys;
  keys.reserve(signature_defs_.size());
  // Points into signature_defs_, so the keys are valid only while the definitions stay unchanged.
  for (const SignatureDef& def : signature_defs_) keys.push_back(&def.signature_key);
  return keys;
}

const Interpreter::SignatureDef* Interpreter::FindSignature(const char* signature_key) const {
  if (signature_key == nullptr) return nullptr;
  // Compares text, not pointers, and returns the first match; null and an unknown key both give
  // nullptr, which callers turn into an empty map, -1 or null.
  for (const SignatureDef& def : signature_defs_) {
    if (def.signature_key == signature_key) return &def;
  }
  return nullptr;
}

const std::map<std::string, uint32_t>& Interpreter::signature_inputs(
    const char* signature_key) const {
  const SignatureDef* def = FindSignature(signature_key);
  return def == nullptr ? EmptyTensorMap() : def->inputs;
}

const std::map<std::string, uint32_t>& Interpreter::signature_outputs(
    const char* signature_key) const {
  const SignatureDef* def = FindSignature(signature_key);
  return def == nullptr ? EmptyTensorMap() : def->outputs;
}

int Interpreter::GetSubgraphIndexFromSignature(const char* signature_key) const {
  const SignatureDef* def = FindSignature(signature_key);
  return def == nullptr ? -1 : def->subgraph_index;
}

TfLiteTensor* Interpreter::input_tensor_by_signature(const char* signature_input_name,
                                                     const char* signature_key) {
  const SignatureDef* def = FindSignature(signature_key);
  if (def == nullptr || signature_input_name == nullptr) return nullptr;
  auto it = def->inputs.find(signature_input_name);
  if (it == def->inputs.end()) return nullptr;
  // The index counts within the signature's own subgraph, which need not be the primary one.
  return subgraphs_[def->subgraph_index]->tensor(static_cast<int>(it->second));
}

const TfLiteTensor* Interpreter::output_tensor_by_signature(const char* signature_output_name,
                                                            const char* signature_key) const {
  const SignatureDef* def = FindSignature(signature_key);
  if (def == nullptr || signature_output_name == nullptr) return nullptr;
  auto it = def->outputs.find(signature_output_name);
  if (it == def->outputs.end()) return nullptr;
  return subgraphs_[def->subgraph_index]->tensor(static_cast<int>(it->second));
}

}  // namespace impl
}  // namespace tflite
