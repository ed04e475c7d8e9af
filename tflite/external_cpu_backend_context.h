// CPU back-end context that several interpreters can share (set with
// Interpreter::SetExternalContext(kTfLiteCpuBackendContext, ...)).
#ifndef LEXORA_TFLITE_EXTERNAL_CPU_BACKEND_CONTEXT_H_
#define LEXORA_TFLITE_EXTERNAL_CPU_BACKEND_CONTEXT_H_

#include <memory>

#include "tflite/common.h"

namespace tflite {

// Back-end state behind the external context (thread limits, caches).
class TfLiteInternalBackendContext {
 public:
  virtual ~TfLiteInternalBackendContext() = default;
  virtual void ClearCaches() = 0;
  virtual void SetMaxNumThreads(int max_num_threads) = 0;
};

// The shared context. Not thread-safe: interpreters sharing one must not run at the same
// time (the engine serialises them under one model lock). It must outlive the
// interpreters it is attached to.
class ExternalCpuBackendContext : public TfLiteExternalContext {
 public:
  ExternalCpuBackendContext();
  ExternalCpuBackendContext(const ExternalCpuBackendContext&) = delete;
  ExternalCpuBackendContext& operator=(const ExternalCpuBackendContext&) = delete;

  void set_internal_backend_context(std::unique_ptr<TfLiteInternalBackendContext> context) {
    internal_backend_context_ = std::move(context);
  }
  TfLiteInternalBackendContext* internal_backend_context() const {
    return internal_backend_context_.get();
  }

  // Thread limit last set through an attached interpreter (-1: not set).
  int max_num_threads() const { return max_num_threads_; }

 private:
  static TfLiteStatus RefreshFromContext(TfLiteContext* context);

  std::unique_ptr<TfLiteInternalBackendContext> internal_backend_context_;
  int max_num_threads_ = -1;
};

}  // namespace tflite

#endif  // LEXORA_TFLITE_EXTERNAL_CPU_BACKEND_CONTEXT_H_
