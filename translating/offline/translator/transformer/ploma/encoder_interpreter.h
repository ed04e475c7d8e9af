// What the encoders of both back ends share: one interpreter over one signature whose
// inputs are int32 ids and float paddings, both [batch, length]. It is read from the model
// files (keeping the file's handle) or from a directory, checked, given the CPU back-end
// context, and reshaped only when a batch's bounds change. The back ends add their own
// output checks and read their own outputs.
//
// Thread safety: a derived encoder's Run holds mutex_ for the whole run.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_ENCODER_INTERPRETER_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_ENCODER_INTERPRETER_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "quorrel/device/mt/embedded/batch.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "tflite/external_cpu_backend_context.h"
#include "tflite/interpreter.h"
#include "tflite/model_builder.h"
#include "tflite/signature_runner.h"
#include "translating/offline/translator/hybrid/hybrid_model_params.pb.h"
#include "translating/offline/translator/transformer/ploma/interpreter_util.h"

namespace translating::offline::translator::transformer {

class EncoderInterpreter {
 public:
  // The names of the signature and of its two inputs.
  struct Signature {
    const char* method;
    const char* ids;
    const char* paddings;
  };

  virtual ~EncoderInterpreter();

  void TakeOwnership(std::string_view file_name,
                     std::shared_ptr<const quorrel::device::mt::embedded::FileHandle> handle);
  // Reshapes only when the bounds changed.
  absl::Status MaybeResizeAndAllocateTensors(int batch_size, int sequence_length);

  // Times the interpreter was reshaped (tests).
  int resize_count() const { return resize_count_; }
  // The encoder's signature (tests and benchmarks).
  tflite::SignatureRunner* runner() const { return runner_; }

 protected:
  // A model with its interpreter, checked up to the outputs and allocated; the file's name
  // and handle when it came from the model files.
  struct Loaded {
    std::unique_ptr<tflite::FlatBufferModel> model;
    std::unique_ptr<tflite::Interpreter> interpreter;
    tflite::SignatureRunner* runner = nullptr;
    std::string file_name;
    std::shared_ptr<const quorrel::device::mt::embedded::FileHandle> handle;
  };
  // The back end's checks of the signature's outputs, run after those of the inputs.
  using OutputCheck = std::function<absl::Status(const SignatureMap& outputs)>;
  static absl::StatusOr<Loaded> Load(const quorrel::device::mt::embedded::ModelFileMap& files,
                                     const hybrid::HybridModelParams& params,
                                     tflite::ExternalCpuBackendContext* context,
                                     const Signature& signature, const OutputCheck& check);
  // Reads the model from `directory` joined with its file name; keeps no file handle.
  static absl::StatusOr<Loaded> Load(std::string_view directory,
                                     const hybrid::HybridModelParams& params,
                                     tflite::ExternalCpuBackendContext* context,
                                     const Signature& signature, const OutputCheck& check);

  EncoderInterpreter(const Signature& signature, Loaded loaded);

  // Reshapes for the batch, copies its ids and paddings in and runs the interpreter.
  // REQUIRES: mutex_ held; the batch is batch major.
  absl::Status CopyInputsAndInvoke(const quorrel::device::mt::embedded::Batch& batch);

  tflite::Interpreter* interpreter() const { return interpreter_.get(); }

  absl::Mutex mutex_;

 private:
  // Prepare, with a failure naming the model file.
  static absl::StatusOr<Loaded> Build(std::string_view file_name, BuiltInterpreter built,
                                      const hybrid::HybridModelParams& params,
                                      tflite::ExternalCpuBackendContext* context,
                                      const Signature& signature, const OutputCheck& check);
  static absl::StatusOr<Loaded> Prepare(BuiltInterpreter built,
                                        const hybrid::HybridModelParams& params,
                                        tflite::ExternalCpuBackendContext* context,
                                        const Signature& signature, const OutputCheck& check);

  const Signature signature_;
  absl::flat_hash_map<std::string, std::shared_ptr<const quorrel::device::mt::embedded::FileHandle>>
      files_;
  std::unique_ptr<tflite::FlatBufferModel> model_;
  std::unique_ptr<tflite::Interpreter> interpreter_;
  tflite::SignatureRunner* runner_;
  int resize_count_ = 0;
};

}  // namespace translating::offline::translator::transformer

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_ENCODER_INTERPRETER_H_
