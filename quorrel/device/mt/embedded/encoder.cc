/*
 * Turns a batch of token ids into one [S, B, E] tensor of encodings, through an embedding session
 * and a stack of layer sessions with a forward and an optional backward direction. Run checks the
 * batch, then under the mutex has EmbedIds embed it position by position and EncodeSequences pass
 * the result through layers 0 to L, each reading the output of the one before. Model runs and
 * copies are recorded first and take effect at Execute, once for the embedding and once per layer.
 * Only positions up to the batch's longest sentence are computed.
 */
#include "quorrel/device/mt/embedded/encoder.h"

#include <algorithm>
#include <string>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/status.h"

namespace quorrel::device::mt::embedded {
namespace {

using inference::CommandEncoder;
using inference::InferenceSessionEncoder;
using inference::Shape;
using inference::Tensor;
using inference::TensorAttr;

constexpr char kEmbedPipeline[] = "encoder_embed_ids_0";
constexpr char kLayerPrefix[] = "encoder_swizzled_birnn_";

// Position cuts B consecutive values out of the batch arrays. They are one position of all
// sentences only when the batch is time-major and its capacity equals the model's.
absl::Status CheckBatch(const Batch& batch, int32_t max_batch_size) {
  if (batch.batch_size_ub() != max_batch_size) {
    return absl::InvalidArgumentError(absl::StrCat("Max batch size does not match: ",
                                                   batch.batch_size_ub(), " in batch but ",
                                                   max_batch_size, " in model."));
  }
  if (!batch.time_major()) {
    return absl::InvalidArgumentError("The embedded model takes position-major batches");
  }
  return absl::OkStatus();
}

// Elements t * B ... t * B + B - 1, cut at the end of the array.
template <typename T>
absl::Span<const T> Position(const std::vector<T>& values, int t, int batch) {
  // With 15 values and batch 3, position 4 gives elements 12 to 14, and position 5 an empty span
  // instead of a read past the end.
  const size_t begin = std::min(values.size(), static_cast<size_t>(t) * batch);
  const size_t end = std::min(values.size(), begin + batch);
  return absl::Span<const T>(values.data() + begin, end - begin);
}

absl::StatusOr<std::vector<std::unique_ptr<Tensor>>> AllocatePerPosition(
    const InferenceSessionEncoder& session, const TensorAttr& attr, int count) {
  std::vector<std::unique_ptr<Tensor>> tensors;
  for (int i = 0; i < count; ++i) {
    LX_ASSIGN_OR_RETURN(std::unique_ptr<Tensor> tensor, session.AllocateTensor(attr));
    tensors.push_back(std::move(tensor));
  }
  return tensors;
}

// Writes the padding values of one position into a per-position tensor at once.
absl::Status WritePadding(absl::Span<const float> values, Tensor* tensor) {
  if (values.size() != tensor->element_count()) {
    return absl::InvalidArgumentError(absl::StrCat("Padding of ", values.size(),
                                                   " values does not fit ",
                                                   tensor->DebugStringShort()));
  }
  return tensor->WriteQuantized(values);
}

}  // namespace

Encoder::Encoder(std::shared_ptr<inference::Scheduler> scheduler, const TranslationModelSpec& spec,
                 std::string model_dir, const ModelFileMap& files)
    : PipelineComponent(std::move(scheduler), spec, std::move(model_dir), files, "encoder_") {}

Encoder::~Encoder() {
  layer_sessions_.clear();
  embed_session_.reset();
}

absl::StatusOr<std::unique_ptr<Encoder>> Encoder::Create(
    std::shared_ptr<inference::Scheduler> scheduler, const TranslationModelSpec& spec,
    std::string_view model_dir) {
  // A failed Load destroys the encoder on return, so callers get a loaded one or a status.
  std::unique_ptr<Encoder> encoder(
      new Encoder(std::move(scheduler), spec, std::string(model_dir), ModelFileMap()));
  LX_RETURN_IF_ERROR(encoder->Load());
  return encoder;
}

absl::StatusOr<std::unique_ptr<Encoder>> Encoder::Create(
    std::shared_ptr<inference::Scheduler> scheduler, const TranslationModelSpec& spec,
    const ModelFileMap& files) {
  std::unique_ptr<Encoder> encoder(new Encoder(std::move(scheduler), spec, std::string(), files));
  LX_RETURN_IF_ERROR(encoder->Load());
  return encoder;
}

absl::Status Encoder::Load() {
  absl::MutexLock lock(&mutex_);
  std::vector<std::string> layer_names;
  for (const inference::PipelineRef& ref : spec_.pipeline_refs()) {
    if (ref.name().size() >= 23 && absl::StartsWith(ref.name(), kLayerPrefix)) {
      layer_names.push_back(ref.name());
    }
  }
  // Layer k is the k-th distinct name in string order, so sorting decides which session runs when.
  // A repeated name is dropped; otherwise it would take an index of its own and shift the layers
  // after it.
  std::sort(layer_names.begin(), layer_names.end());
  layer_names.erase(std::unique(layer_names.begin(), layer_names.end()), layer_names.end());
  // Sized before the addresses of its elements are taken below; a later resize could move the
  // elements and leave the requests with dangling pointers.
  layer_sessions_.resize(layer_names.size());
  std::vector<inference::SessionRequest> requests = {{kEmbedPipeline, &embed_session_}};
  for (size_t i = 0; i < layer_names.size(); ++i) {
    requests.emplace_back(layer_names[i], &layer_sessions_[i]);
  }
  return LoadSessions(requests, /*log_decoder=*/false);
}

absl::Status Encoder::Run(const Batch& batch, std::unique_ptr<Tensor>* encoded) {
  // A batch with nothing to encode succeeds and leaves `encoded` as it was, so OK alone does not
  // prove that there is a tensor. A refused batch leaves it too; a later failure leaves it null.
  if (batch.batch_size() == 0 || batch.max_sequence_length() == 0) return absl::OkStatus();
  LX_RETURN_IF_ERROR(CheckBatch(batch, params().max_batch_size()));
  encoded->reset();
  absl::MutexLock lock(&mutex_);
  LX_ASSIGN_OR_RETURN(std::unique_ptr<Tensor> embeddings, EmbedIds(batch));
  LX_ASSIGN_OR_RETURN(*encoded, EncodeSequences(batch, *embeddings));
  return absl::OkStatus();
}

// REQUIRES: mutex_ held, here and in EncodeSequences, since all positions pass through the
// sessions' own feed and fetch tensors.
absl::StatusOr<std::unique_ptr<Tensor>> Encoder::EmbedIds(const Batch& batch) {
  const int B = params().max_batch_size();
  const int S = batch.sequence_length_ub();
  const int P = batch.max_sequence_length();
  auto encoder = std::make_unique<CommandEncoder>();
  LX_ASSIGN_OR_RETURN(Tensor * output, embed_session_->LookupFetch("output"));
  if (output->shape().empty()) {
    return absl::InvalidArgumentError(
        absl::StrCat("Embedding output of rank 0: ", output->DebugStringShort()));
  }
  const int E = output->shape()[output->shape().size() - 1];
  // There is room for S positions, but only the first P are written; EncodeSequences reads no
  // further.
  LX_ASSIGN_OR_RETURN(std::unique_ptr<Tensor> embeddings,
                      embed_session_->AllocateTensor(
                          TensorAttr(output->data_type(), Shape{S, B, E}, output->qparams())));
  for (int t = 0; t < P; ++t) {
    const absl::Span<const int32_t> ids = Position(batch.ids(), t, B);
    LX_RETURN_IF_ERROR(embed_session_->EncodeWriteFeedTensor(
        encoder.get(), "input", Shape{1, static_cast<int>(ids.size())}, ids));
    LX_RETURN_IF_ERROR(embed_session_->EncodeRun(encoder.get()));
    const int index[] = {t};
    // The next run overwrites `output`, so the copy to position t has to be recorded before that
    // run is.
    LX_RETURN_IF_ERROR(encoder->Copy(*output, {}, *embeddings, index));
  }
  LX_RETURN_IF_ERROR(scheduler_->Execute(std::move(encoder)));
  return embeddings;
}

absl::StatusOr<std::unique_ptr<Tensor>> Encoder::EncodeSequences(const Batch& batch,
                                                                 const Tensor& embeddings) {
  const int B = params().max_batch_size();
  const int S = batch.sequence_length_ub();
  const int P = batch.max_sequence_length();
  const int L = params().encoder_params().last_layer_index();
  // L counts from 0, so L = 5 needs six layer sessions; surplus ones are loaded but not run.
  if (L < 0 || static_cast<size_t>(L) >= layer_sessions_.size()) {
    return absl::InvalidArgumentError(absl::StrCat("The encoder runs layers 0 to ", L, " but has ",
                                                   layer_sessions_.size(), " layer pipelines"));
  }
  if (embeddings.shape().size() != 3) {
    return absl::InvalidArgumentError(
        absl::StrCat("Embeddings must be [S, B, E]: ", embeddings.DebugStringShort()));
  }
  const int E = embeddings.shape()[2];
  const TensorAttr& attr = embeddings.attr();

  std::vector<std::unique_ptr<Tensor>> layer_outputs;
  // Each row has 2 * E values: the forward output starts at element 0, the backward output at
  // element E.
  for (int k = 0; k <= L; ++k) {
    LX_ASSIGN_OR_RETURN(std::unique_ptr<Tensor> output,
                        layer_sessions_[k]->AllocateTensor(
                            TensorAttr(attr.data_type, Shape{S, B, 2 * E}, attr.qparams)));
    layer_outputs.push_back(std::move(output));
  }
  LX_ASSIGN_OR_RETURN(std::unique_ptr<Tensor> projected,
                      layer_sessions_[L]->AllocateTensor(
                          TensorAttr(attr.data_type, Shape{S, B, E}, attr.qparams)));
  InferenceSessionEncoder& first = *layer_sessions_[0];
  std::vector<std::unique_ptr<Tensor>> residual_fwd, residual_bak, padding_fwd, padding_bak;
  // One residual tensor per position and direction serves all layers, and each layer that provides
  // a residual overwrites the last one. The attributes come from the first layer that takes a
  // residual; when none does, the vectors stay empty, which the loop below reads as a sign to skip
  // the fetch.
  for (int k = 0; k <= L; ++k) {
    if (!layer_sessions_[k]->HasFeed("input_residual_fwd")) continue;
    LX_ASSIGN_OR_RETURN(const Tensor* feed, layer_sessions_[k]->LookupFeed("input_residual_fwd"));
    LX_ASSIGN_OR_RETURN(residual_fwd, AllocatePerPosition(first, feed->attr(), P));
    LX_ASSIGN_OR_RETURN(residual_bak, AllocatePerPosition(first, feed->attr(), P));
    break;
  }
  // P is at least 1 here because Run turns empty batches away, so an empty padding_fwd can only
  // mean that layer 0 lacks the feed. The check in the layer loop relies on that.
  if (first.HasFeed("padding_fwd")) {
    LX_ASSIGN_OR_RETURN(const Tensor* feed, first.LookupFeed("padding_fwd"));
    LX_ASSIGN_OR_RETURN(padding_fwd, AllocatePerPosition(first, feed->attr(), P));
    LX_ASSIGN_OR_RETURN(padding_bak, AllocatePerPosition(first, feed->attr(), P));
  }

  for (int k = 0; k <= L; ++k) {
    auto encoder = std::make_unique<CommandEncoder>();
    const Tensor& x = k == 0 ? embeddings : *layer_outputs[k - 1];
    InferenceSessionEncoder& g = *layer_sessions_[k];
    const bool fetches_residual = g.HasFetch("output_residual_fwd");
    const bool fetches_bak = g.HasFetch("output_bak");
    const bool next_takes_residual =
        k < L - 1 && layer_sessions_[k + 1]->HasFeed("input_residual_fwd");
    const bool takes_residual_fwd = g.HasFeed("input_residual_fwd");
    const bool takes_residual_bak = g.HasFeed("input_residual_bak");
    const bool takes_padding_fwd = g.HasFeed("padding_fwd");
    const bool takes_padding_bak = g.HasFeed("padding_bak");
    if ((takes_padding_fwd || takes_padding_bak) && padding_fwd.empty()) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Encoder layer ", k, " takes padding but layer 0 has no feed padding_fwd"));
    }
    // The copy at the end of the position loop reads layer_outputs[k - 1], which does not exist
    // for k = 0.
    if (next_takes_residual && !fetches_residual && k == 0) {
      // A layer's own input becomes the next one's residual only from layer 1 on.
      return absl::InvalidArgumentError(
          "Encoder layer 1 takes a residual that layer 0 does not provide");
    }
    LX_ASSIGN_OR_RETURN(Tensor * input_fwd, g.LookupFeed("input_fwd"));
    LX_ASSIGN_OR_RETURN(Tensor * output_fwd, g.LookupFetch("output_fwd"));
    if (k == L) {
      // The copies below fill only positions 0 to P - 1, so the tail is zeroed first to give it
      // defined values. With S = 8 and P = 3, positions 3 to 7 stay zero.
      LX_RETURN_IF_ERROR(encoder->StoreZeros(*projected));
    }
    LX_RETURN_IF_ERROR(g.EncodeBegin(encoder.get()));
    for (int t = 0; t < P; ++t) {
      // The backward direction starts at the end of the longest sentence: with P = 3, u runs 2, 1,
      // 0. A sentence of length 2 therefore meets its padding first, at u = 2, where the mask
      // holds 1.0.
      const int u = P - 1 - t;
      const int at_t[] = {t}, at_u[] = {u};
      LX_RETURN_IF_ERROR(encoder->Copy(x, at_t, *input_fwd, {}));
      if (Tensor* input_bak = InferenceSessionEncoder::FindTensor(g.feeds(), "input_bak")) {
        LX_RETURN_IF_ERROR(encoder->Copy(x, at_u, *input_bak, {}));
      }
      if (takes_residual_fwd) {
        LX_ASSIGN_OR_RETURN(Tensor * feed, g.LookupFeed("input_residual_fwd"));
        LX_RETURN_IF_ERROR(encoder->Copy(*residual_fwd[t], {}, *feed, {}));
      }
      if (takes_residual_bak) {
        LX_ASSIGN_OR_RETURN(Tensor * feed, g.LookupFeed("input_residual_bak"));
        // Backward residuals are filed under source position u, not step t, so a later layer finds
        // the value of the position it is reading.
        LX_RETURN_IF_ERROR(encoder->Copy(*residual_bak[u], {}, *feed, {}));
      }
      if (takes_padding_fwd) {
        // WritePadding takes effect now, but the recorded copy only at Execute. With one shared
        // tensor all steps would see the values written last; a tensor per position keeps them
        // apart.
        LX_RETURN_IF_ERROR(WritePadding(Position(batch.padding(), t, B), padding_fwd[t].get()));
        LX_ASSIGN_OR_RETURN(Tensor * feed, g.LookupFeed("padding_fwd"));
        LX_RETURN_IF_ERROR(encoder->Copy(*padding_fwd[t], {}, *feed, {}));
      }
      if (takes_padding_bak) {
        LX_RETURN_IF_ERROR(WritePadding(Position(batch.padding(), u, B), padding_bak[u].get()));
        LX_ASSIGN_OR_RETURN(Tensor * feed, g.LookupFeed("padding_bak"));
        LX_RETURN_IF_ERROR(encoder->Copy(*padding_bak[u], {}, *feed, {}));
      }
      LX_RETURN_IF_ERROR(g.EncodeStep(encoder.get()));
      for (int b = 0; b < B; ++b) {
        const int row[] = {0, b}, out_t[] = {t, b};
        LX_RETURN_IF_ERROR(encoder->Copy(*output_fwd, row, *layer_outputs[k], out_t));
        if (k == L) {
          LX_RETURN_IF_ERROR(encoder->Copy(*output_fwd, row, *projected, out_t));
        }
      }
      if (fetches_bak) {
        LX_ASSIGN_OR_RETURN(Tensor * output_bak, g.LookupFetch("output_bak"));
        for (int b = 0; b < B; ++b) {
          // The backward result of step t belongs to source position u. The third index places it
          // behind the forward half: with E = 4 it starts at element 4.
          const int row[] = {0, b}, out_u[] = {u, b, E};
          LX_RETURN_IF_ERROR(encoder->Copy(*output_bak, row, *layer_outputs[k], out_u));
        }
      }
      if (fetches_residual) {
        if (residual_fwd.empty()) continue;  // no later layer takes it
        LX_RETURN_IF_ERROR(
            g.EncodeReadFetchTensor(encoder.get(), "output_residual_fwd", *residual_fwd[t]));
        if (g.HasFetch("output_residual_bak")) {
          LX_RETURN_IF_ERROR(
              g.EncodeReadFetchTensor(encoder.get(), "output_residual_bak", *residual_bak[u]));
        }
      } else if (next_takes_residual) {
        // This step's residual feeds were copied before EncodeStep, so the same tensors can now be
        // overwritten with this layer's own input, ready for the next layer.
        LX_RETURN_IF_ERROR(encoder->Copy(*layer_outputs[k - 1], at_t, *residual_fwd[t], {}));
        LX_RETURN_IF_ERROR(encoder->Copy(*layer_outputs[k - 1], at_u, *residual_bak[u], {}));
      }
    }
    LX_RETURN_IF_ERROR(g.EncodeEnd(encoder.get()));
    LX_RETURN_IF_ERROR(scheduler_->Execute(std::move(encoder)));
  }
  return projected;
}

}  // namespace quorrel::device::mt::embedded
