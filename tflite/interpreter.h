// The interpreter: tensors, operator nodes and their execution, for every subgraph of a
// model, with the model's signatures.
#ifndef LEXORA_TFLITE_INTERPRETER_H_
#define LEXORA_TFLITE_INTERPRETER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tflite/common.h"
#include "tflite/error_reporter.h"
#include "tflite/interpreter_options.h"
#include "tflite/profiler.h"

namespace tflite {

namespace impl {
class Interpreter;
class InterpreterBuilder;
class SignatureRunner;
}  // namespace impl

// One graph: its tensors and its nodes in execution order.
//
// Memory: every tensor the subgraph owns (arena, persistent and dynamic tensors) has its
// own heap block, sized by AllocateTensors or, for dynamic tensors, by its kernel while
// invoking. Constant tensors point into the model bytes; custom tensors point into
// caller memory that the subgraph never frees or moves. TfLiteTensor addresses are stable
// for the subgraph's life.
class Subgraph {
 public:
  Subgraph(impl::Interpreter* owner, int index, ErrorReporter* error_reporter);
  ~Subgraph();
  Subgraph(const Subgraph&) = delete;
  Subgraph& operator=(const Subgraph&) = delete;

  // Building (used by the interpreter builder).
  void AddTensors(int count);
  TfLiteStatus SetTensorParametersReadOnly(int tensor_index, TfLiteType type, const char* name,
                                           const std::vector<int>& dims,
                                           TfLiteQuantization quantization, const char* buffer,
                                           size_t bytes);
  TfLiteStatus SetTensorParametersReadWrite(int tensor_index, TfLiteType type, const char* name,
                                            const std::vector<int>& dims,
                                            TfLiteQuantization quantization, bool is_variable,
                                            const std::vector<int>* dims_signature = nullptr);
  // Adds a node; takes ownership of builtin_data (malloc'd) and copies the registration.
  TfLiteStatus AddNodeWithParameters(const std::vector<int>& inputs,
                                     const std::vector<int>& outputs, const char* init_data,
                                     size_t init_data_size, void* builtin_data,
                                     const TfLiteRegistration& registration);
  TfLiteStatus SetInputs(std::vector<int> inputs);
  TfLiteStatus SetOutputs(std::vector<int> outputs);
  void SetName(std::string name) { name_ = std::move(name); }

  // The output `output` takes the memory of `input`, which only the node writing `output`
  // reads and no node writes: that node, a DYNAMIC_UPDATE_SLICE of `input`, then writes
  // only its update, and after each Invoke `input` holds what `output` holds (a cache that
  // grows by one position a step, with no copy of the rest). Takes effect at the next
  // AllocateTensors; an error, and nothing shared, for any other pair.
  TfLiteStatus ShareInputWithOutput(int input, int output);

  // Running.
  TfLiteStatus ResizeInputTensor(int tensor_index, const std::vector<int>& dims);
  TfLiteStatus AllocateTensors();
  TfLiteStatus Invoke();

  const std::string& name() const { return name_; }
  const std::vector<int>& inputs() const { return inputs_; }
  const std::vector<int>& outputs() const { return outputs_; }
  const std::vector<int>& variables() const { return variables_; }
  size_t tensors_size() const { return tensors_.size(); }
  size_t nodes_size() const { return nodes_.size(); }
  TfLiteTensor* tensor(int index);
  const TfLiteTensor* tensor(int index) const;
  const TfLiteNode& node(int index) const { return nodes_[index].node; }
  const TfLiteRegistration& registration(int index) const { return nodes_[index].registration; }
  TfLiteContext* context() { return &context_; }
  ErrorReporter* error_reporter() const { return error_reporter_; }

  // Reports through the error reporter (printf style).
  void ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  friend class impl::Interpreter;
  struct NodeAndRegistration {
    TfLiteNode node{};
    TfLiteRegistration registration{};
  };

  static TfLiteStatus ResizeTensorCallback(TfLiteContext* context, TfLiteTensor* tensor,
                                           TfLiteIntArray* new_size);
  static void ReportErrorCallback(TfLiteContext* context, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  static TfLiteExternalContext* GetExternalContextCallback(TfLiteContext* context,
                                                           TfLiteExternalContextType type);
  static void SetExternalContextCallback(TfLiteContext* context, TfLiteExternalContextType type,
                                         TfLiteExternalContext* external);

  TfLiteStatus ResizeTensorImpl(TfLiteTensor* tensor, TfLiteIntArray* new_size);
  // (Re)allocates an owned tensor's block to hold tensor->bytes; variables are zeroed.
  TfLiteStatus EnsureOwnedAllocation(int tensor_index);
  // The checks both ways of setting tensor parameters share; reports the failure.
  TfLiteStatus CheckTensorParameters(int tensor_index, TfLiteType type, const std::vector<int>& dims,
                                     size_t* required);
  // Frees what the tensor held and takes the new type, name, shape and quantization.
  TfLiteTensor& ResetTensorParameters(int tensor_index, TfLiteType type, const char* name,
                                      const std::vector<int>& dims,
                                      TfLiteQuantization quantization);
  bool IsValidTensorIndex(int index) const {
    return index >= 0 && static_cast<size_t>(index) < tensors_.size();
  }
  void ResetTensor(int tensor_index);
  void ComputeLastUses();
  // Whether node n reads a tensor whose shape changed while invoking.
  bool ReadsResizedTensor(size_t n) const;

  impl::Interpreter* owner_;
  int index_;
  ErrorReporter* error_reporter_;
  std::string name_;
  TfLiteContext context_{};
  std::vector<TfLiteTensor> tensors_;
  std::vector<size_t> capacities_;  // bytes of each owned tensor's block
  std::deque<std::string> owned_names_;
  std::vector<int> inputs_;
  std::vector<int> outputs_;
  std::vector<int> variables_;
  std::vector<NodeAndRegistration> nodes_;
  std::vector<int> last_use_;  // per tensor: last node reading it, -1 for none
  // Inputs sharing their block with an output, and the node writing that output.
  struct Shared {
    int input, output, writer;
  };
  std::vector<Shared> shared_;
  // Whether every output sharing a block that node n writes is the size of its input.
  bool SharedSizesAgree(size_t n);
  // Per node: its shapes are known only while invoking, and it is prepared when it next runs.
  std::vector<bool> deferred_;
  // Per tensor, during one Invoke: its shape changed after its readers were prepared.
  std::vector<bool> resized_while_invoking_;
  bool any_resized_while_invoking_ = false;
  // Per tensor in caller memory, during one Invoke: the bytes that memory holds (what the
  // tensor had when the run began, or for an output sharing an input's block, the input's).
  std::vector<size_t> custom_bytes_;
  bool invokable_ = false;
  bool invoking_ = false;
};

namespace impl {

// Runs a model. Build one with InterpreterBuilder. Not thread-safe: one thread at a time
// may call it. Invoke runs synchronously on the calling thread. The model (and the
// buffer it reads) must outlive the interpreter.
class Interpreter {
 public:
  explicit Interpreter(ErrorReporter* error_reporter = DefaultErrorReporter());
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // The primary subgraph (index 0).
  const std::vector<int>& inputs() const { return primary().inputs(); }
  const std::vector<int>& outputs() const { return primary().outputs(); }
  const std::vector<int>& variables() const { return primary().variables(); }
  size_t tensors_size() const { return primary().tensors_size(); }
  size_t nodes_size() const { return primary().nodes_size(); }
  // Null for an index past the inputs (outputs).
  const char* GetInputName(int index) const;
  const char* GetOutputName(int index) const;

  // Null when the index is out of range.
  TfLiteTensor* tensor(int tensor_index) { return primary_subgraph().tensor(tensor_index); }
  const TfLiteTensor* tensor(int tensor_index) const { return primary().tensor(tensor_index); }
  TfLiteTensor* input_tensor(size_t index);
  TfLiteTensor* output_tensor(size_t index);
  template <class T>
  T* typed_tensor(int tensor_index) {
    TfLiteTensor* t = tensor(tensor_index);
    return t == nullptr ? nullptr : reinterpret_cast<T*>(t->data.raw);
  }
  template <class T>
  T* typed_input_tensor(int index) {
    TfLiteTensor* t = input_tensor(index);
    return t == nullptr ? nullptr : reinterpret_cast<T*>(t->data.raw);
  }
  template <class T>
  T* typed_output_tensor(int index) {
    TfLiteTensor* t = output_tensor(index);
    return t == nullptr ? nullptr : reinterpret_cast<T*>(t->data.raw);
  }

  // Changes a tensor's shape; AllocateTensors must run before the next Invoke (unless the
  // shape did not change).
  TfLiteStatus ResizeInputTensor(int tensor_index, const std::vector<int>& dims);
  // Runs the nodes' Prepare in order (re-sizing downstream tensors) and allocates. A node
  // reading a tensor whose shape is known only while invoking (a dynamic tensor, or what a
  // node reading one writes) is prepared when it runs instead, with that run's shapes; a
  // run in which a node fails to prepare is an error, and the next run prepares it again.
  TfLiteStatus AllocateTensors();
  TfLiteStatus Invoke();

  // Re-declares a tensor as constant over the caller's bytes (not copied; they must
  // outlive the interpreter). Takes ownership of quantization. bytes must equal the
  // tensor's size.
  TfLiteStatus SetTensorParametersReadOnly(int tensor_index, TfLiteType type, const char* name,
                                           const std::vector<int>& dims,
                                           TfLiteQuantization quantization, const char* buffer,
                                           size_t bytes, const void* allocation = nullptr);
  TfLiteStatus SetTensorParametersReadOnly(int tensor_index, TfLiteType type, const char* name,
                                           const std::vector<int>& dims,
                                           TfLiteQuantizationParams quantization,
                                           const char* buffer, size_t bytes,
                                           const void* allocation = nullptr);
  TfLiteStatus SetTensorParametersReadWrite(int tensor_index, TfLiteType type, const char* name,
                                            const std::vector<int>& dims,
                                            TfLiteQuantization quantization,
                                            bool is_variable = false);

  // -1 lets the library choose; values below -1 are refused.
  TfLiteStatus SetNumThreads(int num_threads);
  int num_threads() const { return num_threads_; }
  void SetExternalContext(TfLiteExternalContextType type, TfLiteExternalContext* context);
  TfLiteExternalContext* GetExternalContext(TfLiteExternalContextType type) const;
  TfLiteStatus ApplyOptions(InterpreterOptions* options);
  const InterpreterOptions& options() const { return options_; }

  // The profiler sees every operator invocation; nullptr detaches. Not owned.
  void SetProfiler(Profiler* profiler) { profiler_ = profiler; }
  Profiler* GetProfiler() const { return profiler_; }

  // Signatures, in the model's order. The maps are ordered by tensor name.
  std::vector<const std::string*> signature_keys() const;
  const std::map<std::string, uint32_t>& signature_inputs(const char* signature_key) const;
  const std::map<std::string, uint32_t>& signature_outputs(const char* signature_key) const;
  // Subgraph index of a signature, -1 when unknown.
  int GetSubgraphIndexFromSignature(const char* signature_key) const;
  // The tensor of the signature's subgraph, or null when key or name is unknown.
  TfLiteTensor* input_tensor_by_signature(const char* signature_input_name,
                                          const char* signature_key);
  const TfLiteTensor* output_tensor_by_signature(const char* signature_output_name,
                                                 const char* signature_key) const;

  // The runner of a signature, created on first use and owned by the interpreter; null
  // for an unknown key.
  SignatureRunner* GetSignatureRunner(const char* signature_key);

  size_t subgraphs_size() const { return subgraphs_.size(); }
  Subgraph* subgraph(int index);
  Subgraph& primary_subgraph() { return *subgraphs_.front(); }

  ErrorReporter* error_reporter() const { return error_reporter_; }

 private:
  friend class InterpreterBuilder;
  friend class ::tflite::Subgraph;
  struct SignatureDef {
    std::string signature_key;
    int subgraph_index = 0;
    std::map<std::string, uint32_t> inputs;
    std::map<std::string, uint32_t> outputs;
  };

  const Subgraph& primary() const { return *subgraphs_.front(); }
  const SignatureDef* FindSignature(const char* signature_key) const;
  void AddSubgraphs(int count);

  ErrorReporter* error_reporter_;
  std::vector<std::unique_ptr<Subgraph>> subgraphs_;
  std::vector<SignatureDef> signature_defs_;
  std::map<std::string, std::unique_ptr<SignatureRunner>> signature_runners_;
  TfLiteExternalContext* external_contexts_[kTfLiteMaxExternalContexts] = {};
  int num_threads_ = -1;
  InterpreterOptions options_;
  Profiler* profiler_ = nullptr;
};

}  // namespace impl

using Interpreter = impl::Interpreter;

}  // namespace tflite

#endif  // LEXORA_TFLITE_INTERPRETER_H_
