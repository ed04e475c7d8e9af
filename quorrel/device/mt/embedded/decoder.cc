/*
 * Turns projected encodings into ranked target sequences by driving three model sessions in step
 * with a beam search on the host. Create loads the sessions; Run computes the initial state once,
 * then loops: embed the last chosen ids, step the model, read the probabilities back and let the
 * search choose again. `step_ids` and `parents` carry that choice into the next step. The sessions
 * are shared between calls, so Run keeps the mutex until it returns.
 */
#include "quorrel/device/mt/embedded/decoder.h"

#include <algorithm>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/ops/beam_search.h"

namespace quorrel::device::mt::embedded {
namespace {

using inference::CommandEncoder;
using inference::ExecutableStateEdge;
using inference::Shape;
using inference::Tensor;
using inference::TensorAttr;
using inference::TensorRef;

}  // namespace

Decoder::Decoder(std::shared_ptr<inference::Scheduler> scheduler, const TranslationModelSpec& spec,
                 std::string model_dir, const ModelFileMap& files)
    : PipelineComponent(std::move(scheduler), spec, std::move(model_dir), files, "decoder_") {}

Decoder::~Decoder() {
  step_session_.reset();
  embed_session_.reset();
  init_session_.reset();
}

absl::StatusOr<std::unique_ptr<Decoder>> Decoder::Create(
    std::shared_ptr<inference::Scheduler> scheduler, const TranslationModelSpec& spec,
    std::string_view model_dir) {
  // The constructor is private, so make_unique cannot reach it. If Load fails, the decoder is
  // destroyed on return and the caller gets only the status.
  std::unique_ptr<Decoder> decoder(
      new Decoder(std::move(scheduler), spec, std::string(model_dir), ModelFileMap()));
  LX_RETURN_IF_ERROR(decoder->Load());
  return decoder;
}

absl::StatusOr<std::unique_ptr<Decoder>> Decoder::Create(
    std::shared_ptr<inference::Scheduler> scheduler, const TranslationModelSpec& spec,
    const ModelFileMap& files) {
  std::unique_ptr<Decoder> decoder(new Decoder(std::move(scheduler), spec, std::string(), files));
  LX_RETURN_IF_ERROR(decoder->Load());
  return decoder;
}

absl::Status Decoder::Load() {
  absl::MutexLock lock(&mutex_);
  const inference::SessionRequest requests[] = {{"decoder_init_0", &init_session_},
                                                {"decoder_step_embed_ids_0", &embed_session_},
                                                {"decoder_step_0", &step_session_}};
  return LoadSessions(requests, /*log_decoder=*/true);
}

absl::StatusOr<TensorAttr> Decoder::DescribeProjectedEncodingsTensor() {
  absl::MutexLock lock(&mutex_);
  LX_ASSIGN_OR_RETURN(const Tensor* feed, init_session_->LookupFeed("src_enc"));
  return feed->attr();
}

absl::StatusOr<std::unique_ptr<Tensor>> Decoder::CreateProjectedEncodingsTensor(
    absl::Span<const float> values) {
  // Must come before the lock below: the call takes mutex_ itself, and absl::Mutex is not
  // reentrant, so holding it here would deadlock.
  LX_ASSIGN_OR_RETURN(const TensorAttr attr, DescribeProjectedEncodingsTensor());
  std::unique_ptr<Tensor> tensor;
  {
    absl::MutexLock lock(&mutex_);
    LX_ASSIGN_OR_RETURN(tensor, init_session_->AllocateTensor(attr));
  }
  if (values.size() != tensor->element_count()) {
    return absl::InvalidArgumentError(absl::StrCat(values.size(), " values for projected encodings ",
                                                   tensor->DebugStringShort()));
  }
  LX_RETURN_IF_ERROR(tensor->WriteQuantized(values));
  return tensor;
}

absl::Status Decoder::Run(const Batch& batch, const Tensor& projected_encodings,
                          std::vector<std::vector<DecodedSequence>>* out) {
  if (batch.batch_size() == 0 || batch.max_sequence_length() == 0) return absl::OkStatus();
  const TranslationModelParams& model = params();
  if (batch.batch_size_ub() != model.max_batch_size()) {
    return absl::InvalidArgumentError(absl::StrCat("Max batch size does not match: ",
                                                   batch.batch_size_ub(), " in batch but ",
                                                   model.max_batch_size(), " in model."));
  }
  // From here on an error leaves `out` empty, since the results are assigned only at the end.
  out->clear();
  absl::MutexLock lock(&mutex_);

  const ops::BeamSearchParams& search_params = model.beam_search_params();
  // The search's batch size sets the row count and the stride of `parents`, while the model's sets
  // the capacity accepted above, so the two must agree before rows are laid out.
  if (search_params.batch_size() != model.max_batch_size()) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Beam search batch size ", search_params.batch_size(), " differs from the model's ",
        model.max_batch_size()));
  }
  // The limit follows the longest sentence of the batch and holds for the shorter ones too: length
  // 7 and ratio 2 allow 14 steps.
  const int32_t max_steps =
      batch.max_sequence_length() * model.decoder_params().max_decode_length_ratio();
  ops::BeamSearch search;
  LX_RETURN_IF_ERROR(search.Initialize(model.max_sequence_length(), max_steps, search_params));
  const int32_t batch_size = search_params.batch_size();
  // Row r belongs to sentence r % batch_size. With 2 sentences and beam size 3, sentence 0 owns
  // rows 0, 2 and 4, and the first parents are 0 1 0 1 0 1.
  const int32_t rows = batch_size * search_params.beam_size();

  std::vector<int32_t> step_ids(rows, search_params.bos_id());
  std::vector<int32_t> parents(rows);
  auto encoder = std::make_unique<CommandEncoder>();

  // Both feeds are written directly instead of being recorded, so they must be filled before the
  // first Execute runs the recorded init.
  LX_RETURN_IF_ERROR(init_session_->WriteFeedTensor("src_enc", projected_encodings));
  LX_ASSIGN_OR_RETURN(Tensor * padding, init_session_->LookupFeed("src_enc_padding"));
  if (batch.padding().size() != padding->element_count()) {
    return absl::InvalidArgumentError(absl::StrCat("Source padding of ", batch.padding().size(),
                                                   " values does not fit ",
                                                   padding->DebugStringShort()));
  }
  LX_RETURN_IF_ERROR(padding->WriteQuantized(batch.padding()));
  LX_RETURN_IF_ERROR(init_session_->EncodeRun(encoder.get()));
  // The first gather copies each sentence's initial state to all of its rows.
  for (int32_t r = 0; r < rows; ++r) parents[r] = r % batch_size;
  // Recorded after the init run, whose state it copies, and into the same encoder, so the first
  // Execute covers init, state copy and step 0.
  LX_RETURN_IF_ERROR(step_session_->EncodeBeginWithStateCopy(encoder.get(), *init_session_));

  LX_ASSIGN_OR_RETURN(const Tensor* embs, embed_session_->LookupFetch("embs"));
  LX_ASSIGN_OR_RETURN(const Tensor* log_probs_fetch, step_session_->LookupFetch("log_probs"));
  LX_ASSIGN_OR_RETURN(const Tensor* atten_probs_fetch, step_session_->LookupFetch("atten_probs"));
  const std::vector<bool> terminate_mask(rows, false);
  std::vector<float> log_probs, atten_probs;
  // Each pass records embed, feed and step, executes them, then reads back. The host needs the
  // probabilities to choose the next ids, so two steps cannot share one execution.
  for (int32_t t = 0; t < max_steps; ++t) {
    LX_RETURN_IF_ERROR(
        embed_session_->EncodeWriteFeedTensor(encoder.get(), "step_ids", Shape{rows, 1}, step_ids));
    LX_RETURN_IF_ERROR(embed_session_->EncodeRun(encoder.get()));
    LX_RETURN_IF_ERROR(step_session_->EncodeWriteFeedTensor(encoder.get(), "embs", *embs));
    // The parents as they stand now, when the step is recorded.
    const std::vector<int> gather_rows(parents.begin(), parents.end());
    // Row i of the state feed becomes row gather_rows[i] of the state fetch, so a hypothesis that
    // continues another row takes over that row's state. Parents 0 1 0 3 hand row 2 the state of
    // row 0.
    LX_RETURN_IF_ERROR(step_session_->EncodeStep(
        encoder.get(), [&gather_rows](CommandEncoder* e, const ExecutableStateEdge&,
                                      const Tensor& fetch, const Tensor& feed) -> absl::Status {
          LX_ASSIGN_OR_RETURN(TensorRef value, e->Load(fetch));
          LX_ASSIGN_OR_RETURN(TensorRef gathered, e->Gather(value, gather_rows, 0));
          return e->Store(gathered, feed);
        }));
    LX_RETURN_IF_ERROR(scheduler_->Execute(std::move(encoder)));
    // Execute took the encoder, so a fresh one is needed for the next step or, after the loop, for
    // EncodeEnd.
    encoder = std::make_unique<CommandEncoder>();
    LX_RETURN_IF_ERROR(log_probs_fetch->ReadDequantized(&log_probs, 0));
    LX_RETURN_IF_ERROR(atten_probs_fetch->ReadDequantized(&atten_probs, 0));
    LX_ASSIGN_OR_RETURN(const bool done,
                        search.Step(t, batch.sequence_lengths(), terminate_mask, log_probs,
                                    atten_probs, &step_ids, &parents));
    if (done) break;
  }
  LX_RETURN_IF_ERROR(step_session_->EncodeEnd(encoder.get()));
  LX_RETURN_IF_ERROR(scheduler_->Execute(std::move(encoder)));

  std::vector<std::vector<ops::Hypothesis>> hypotheses = search.GetTopHypotheses();
  const bool keep_source_order = model.keep_source_order();
  std::vector<std::vector<DecodedSequence>> results;
  // The search covers the full capacity; lists of unused slots are left out.
  for (int32_t b = 0; b < batch.batch_size() && b < static_cast<int32_t>(hypotheses.size()); ++b) {
    std::vector<DecodedSequence> list;
    for (ops::Hypothesis& hypothesis : hypotheses[b]) {
      if (!keep_source_order) {
        // The batch holds the source reversed except its last id; undo it here.
        for (std::vector<float>& vector : hypothesis.atten_probs) {
          // Weights 0.1 0.2 0.3 0.4 become 0.3 0.2 0.1 0.4. The size test keeps end() - 1 valid
          // for an empty vector.
          if (vector.size() > 1) std::reverse(vector.begin(), vector.end() - 1);
        }
      }
      DecodedSequence sequence;
      sequence.score = hypothesis.normalized_score;
      sequence.ids = std::move(hypothesis.seq_ids);
      sequence.atten_probs = std::move(hypothesis.atten_probs);
      list.push_back(std::move(sequence));
    }
    results.push_back(std::move(list));
  }
  *out = std::move(results);
  return absl::OkStatus();
}

}  // namespace quorrel::device::mt::embedded
