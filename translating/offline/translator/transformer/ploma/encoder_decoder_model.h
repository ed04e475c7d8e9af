// What the models of both back ends share: the supported batch sizes and sequence lengths
// (sorted), one CPU back-end context for both interpreters, an encoder and a decoder made
// from the same model files and parameters, and Run serialised by the model's lock, which
// refuses a batch of a shape the model does not support. A back end says how a batch goes
// through its encoder and decoder (Translate).
//
// Thread safety: Run holds the model's lock for the whole run (then the encoder's, then
// the decoder's, never two inner locks at once).
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_ENCODER_DECODER_MODEL_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_ENCODER_DECODER_MODEL_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "base/status.h"
#include "quorrel/device/mt/embedded/batch.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "tflite/external_cpu_backend_context.h"
#include "translating/offline/translator/base/mt_model.h"
#include "translating/offline/translator/hybrid/hybrid_model_params.pb.h"
#include "translating/offline/translator/transformer/ploma/interpreter_util.h"

namespace translating::offline::translator::transformer {

template <typename EncoderT, typename DecoderT>
class EncoderDecoderModel : public base::MTModel {
 public:
  ~EncoderDecoderModel() override {
    decoder_.reset();
    encoder_.reset();
    context_.reset();
  }

  bool IsSupportedBatchAndSeqLen(int batch_size, int sequence_length) const {
    return IsSupportedShape(supported_batch_sizes_, supported_sequence_lengths_, batch_size,
                            sequence_length);
  }

  absl::Status Run(
      const quorrel::device::mt::embedded::Batch& batch,
      std::vector<std::vector<quorrel::device::mt::embedded::DecodedSequence>>* out) final {
    absl::MutexLock lock(&mutex_);
    const int batch_size = batch.batch_size_ub();
    const int sequence_length = batch.sequence_length_ub();
    LX_RET_CHECK(IsSupportedBatchAndSeqLen(batch_size, sequence_length))
        << "Batch size of " << batch_size << " and sequence length of " << sequence_length
        << "is not supported by this model.";
    return Translate(batch, out);
  }

  EncoderT* encoder() const { return encoder_.get(); }
  DecoderT* decoder() const { return decoder_.get(); }

 protected:
  explicit EncoderDecoderModel(const hybrid::HybridModelParams& params)
      : supported_batch_sizes_(Sorted(params.inference_params().supported_batch_sizes())),
        supported_sequence_lengths_(
            Sorted(params.inference_params().supported_sequence_lengths())),
        context_(std::make_unique<tflite::ExternalCpuBackendContext>()) {}

  // A model of the derived class ModelT (which lets this class call its constructor from
  // the parameters) with its encoder and decoder.
  template <typename ModelT>
  static absl::StatusOr<std::unique_ptr<ModelT>> CreateModel(
      const quorrel::device::mt::embedded::ModelFileMap& files,
      const hybrid::HybridModelParams& params) {
    std::unique_ptr<ModelT> model(new ModelT(params));
    LX_ASSIGN_OR_RETURN(model->encoder_, EncoderT::Create(files, params, model->context_.get()));
    LX_ASSIGN_OR_RETURN(model->decoder_, DecoderT::Create(files, params, model->context_.get()));
    return model;
  }
  // The same over the files of `model_files` under `directory`; names that would leave the
  // directory are refused.
  template <typename ModelT>
  static absl::StatusOr<std::unique_ptr<ModelT>> CreateModel(
      std::string_view directory, const hybrid::HybridModelParams& params) {
    LX_ASSIGN_OR_RETURN(const auto files, OpenModelFiles(directory, params));
    return CreateModel<ModelT>(files, params);
  }

  // Encodes and decodes one batch. REQUIRES: the model's lock held; a supported shape.
  virtual absl::Status Translate(
      const quorrel::device::mt::embedded::Batch& batch,
      std::vector<std::vector<quorrel::device::mt::embedded::DecodedSequence>>* out) = 0;

 private:
  template <typename Values>
  static std::vector<int32_t> Sorted(const Values& values) {
    std::vector<int32_t> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  const std::vector<int32_t> supported_batch_sizes_;
  const std::vector<int32_t> supported_sequence_lengths_;
  std::unique_ptr<tflite::ExternalCpuBackendContext> context_;
  std::unique_ptr<EncoderT> encoder_;
  std::unique_ptr<DecoderT> decoder_;
  absl::Mutex mutex_;
};

}  // namespace translating::offline::translator::transformer

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_ENCODER_DECODER_MODEL_H_
