/*
 * Keeps a shared CPU back end's thread limit in step with the interpreter that refreshes it.
 */
#include "tflite/external_cpu_backend_context.h"

namespace tflite {

ExternalCpuBackendContext::ExternalCpuBackendContext() {
  type = kTfLiteCpuBackendContext;
  Refresh = &ExternalCpuBackendContext::RefreshFromContext;
}

TfLiteStatus ExternalCpuBackendContext::RefreshFromContext(TfLiteContext* context) {
  // Refresh receives no object, so the instance is found through the context's slot, which must be
  // filled first.
  auto* self = static_cast<ExternalCpuBackendContext*>(
      context->GetExternalContext(context, kTfLiteCpuBackendContext));
  if (self == nullptr) return kTfLiteError;
  self->max_num_threads_ = context->recommended_num_threads;
  if (self->internal_backend_context_ != nullptr) {
    self->internal_backend_context_->SetMaxNumThreads(context->recommended_num_threads);
  }
  return kTfLiteOk;
}

}  // namespace tflite
