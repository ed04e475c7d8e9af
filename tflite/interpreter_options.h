// Runtime switches an interpreter takes through Interpreter::ApplyOptions.
#ifndef LEXORA_TFLITE_INTERPRETER_OPTIONS_H_
#define LEXORA_TFLITE_INTERPRETER_OPTIONS_H_

namespace tflite {

class InterpreterOptions {
 public:
  // Keep every intermediate tensor's memory after Invoke (for debugging).
  void SetPreserveAllTensors(bool value = true) { preserve_all_tensors_ = value; }
  bool GetPreserveAllTensors() const { return preserve_all_tensors_; }

  // Free a dynamic tensor's memory as soon as no later operator reads it.
  void SetEnsureDynamicTensorsAreReleased(bool value = true) {
    ensure_dynamic_tensors_are_released_ = value;
  }
  bool GetEnsureDynamicTensorsAreReleased() const { return ensure_dynamic_tensors_are_released_; }

  // Accepted for compatibility; this interpreter allocates each tensor on its own.
  void OptimizeMemoryForLargeTensors(int value) { dynamic_allocation_for_large_tensors_ = value; }
  int GetDynamicAllocationForLargeTensors() const { return dynamic_allocation_for_large_tensors_; }

  void SetDisableDelegateClustering(bool value = true) { disable_delegate_clustering_ = value; }
  bool GetDisableDelegateClustering() const { return disable_delegate_clustering_; }

 private:
  bool preserve_all_tensors_ = false;
  bool ensure_dynamic_tensors_are_released_ = false;
  int dynamic_allocation_for_large_tensors_ = 0;
  bool disable_delegate_clustering_ = false;
};

}  // namespace tflite

#endif  // LEXORA_TFLITE_INTERPRETER_OPTIONS_H_
