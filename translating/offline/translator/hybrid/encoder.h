// The recurrent model's encoder: one interpreter with the signature "encoder_0", run once
// per batch.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_ENCODER_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_ENCODER_H_

#include <memory>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "quorrel/device/mt/embedded/batch.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "tflite/external_cpu_backend_context.h"
#include "tflite/interpreter.h"
#include "tflite/model_builder.h"
#include "tflite/signature_runner.h"
#include "translating/offline/translator/hybrid/hybrid_model_params.pb.h"

namespace translating::offline::translator::hybrid {

inline constexpr char kEncMethodName[] = "encoder_0";
inline constexpr char kInputIds[] = "feeds:src_ids:00";
inline constexpr char kInputPaddings[] = "feeds:src_paddings:00";
inline constexpr char kOutputEncodings[] = "fetches:src_encs:00";
inline constexpr char kOutputPaddings[] = "fetches:src_enc_paddings:00";

// Tensors of the encoder interpreter, valid until its next run; no paddings with
// batch-major encodings.
struct EncoderOutput {
  const TfLiteTensor* encodings = nullptr;
  const TfLiteTensor* paddings = nullptr;
};

class Encoder {
 public:
  static absl::StatusOr<std::unique_ptr<Encoder>> Create(
      const quorrel::device::mt::embedded::ModelFileMap& files, const HybridModelParams& params,
      tflite::ExternalCpuBackendContext* context);
  static absl::StatusOr<std::unique_ptr<Encoder>> Create(std::string_view directory,
                                                         const HybridModelParams& params,
                                                         tflite::ExternalCpuBackendContext* context);
  ~Encoder();

  void TakeOwnership(std::string_view file_name,
                     std::shared_ptr<const quorrel::device::mt::embedded::FileHandle> handle);
  absl::Status MaybeResizeAndAllocateTensors(int batch_size, int sequence_length);
  absl::StatusOr<EncoderOutput> Run(const quorrel::device::mt::embedded::Batch& batch);

  tflite::SignatureRunner* runner() const { return runner_; }

 private:
  Encoder(bool batch_major_encodings, std::unique_ptr<tflite::FlatBufferModel> model,
          std::unique_ptr<tflite::Interpreter> interpreter, tflite::SignatureRunner* runner);
  static absl::StatusOr<std::unique_ptr<Encoder>> Build(
      std::unique_ptr<tflite::FlatBufferModel> model, const HybridModelParams& params,
      tflite::ExternalCpuBackendContext* context);

  const bool batch_major_encodings_;
  absl::Mutex mutex_;
  absl::flat_hash_map<std::string, std::shared_ptr<const quorrel::device::mt::embedded::FileHandle>>
      files_;
  std::unique_ptr<tflite::FlatBufferModel> model_;
  std::unique_ptr<tflite::Interpreter> interpreter_;
  tflite::SignatureRunner* runner_;
};

}  // namespace translating::offline::translator::hybrid

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_ENCODER_H_
