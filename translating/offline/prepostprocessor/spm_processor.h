// Sentence-piece tokenisation of one side of a neural model: text to piece ids with the
// source text each piece covers, and ids back to the pieces' surfaces.
//
// The model's bytes stay in their file handle, which the processor keeps for its lifetime.
//
// Thread safety: after Load, Encode, Decode and EosId only read the processor and may run
// on several threads at once.
#ifndef LEXORA_TRANSLATING_OFFLINE_PREPOSTPROCESSOR_SPM_PROCESSOR_H_
#define LEXORA_TRANSLATING_OFFLINE_PREPOSTPROCESSOR_SPM_PROCESSOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "translating/offline/prepostprocessor/sentence_piece_model_params.pb.h"

namespace lexora::spm {
class Processor;
}  // namespace lexora::spm

namespace translating::offline::prepostprocessor {

class SpmProcessor {
 public:
  // One entry per piece, the end-of-sentence piece last.
  struct EncodeOutput {
    // The part of the encoded text each piece covers ("" for the end-of-sentence piece).
    std::vector<std::string> surfaces;
    std::vector<int32_t> ids;
  };

  // A processor loaded from the handle's bytes; a load failure is returned.
  static absl::StatusOr<std::unique_ptr<SpmProcessor>> Create(
      const SentencePieceModelParams& params,
      std::shared_ptr<const quorrel::device::mt::embedded::FileHandle> model_file_handle);
  // The refusals of Create that need no load (the model's character maps), as Create
  // words them.
  static absl::Status Check(
      const SentencePieceModelParams& params,
      const std::shared_ptr<const quorrel::device::mt::embedded::FileHandle>& model_file_handle);
  // The same from `model_file` inside `model_dir`; a name that would reach outside the
  // directory is INVALID_ARGUMENT, a file that cannot be mapped its mapping status.
  static absl::StatusOr<std::unique_ptr<SpmProcessor>> Create(
      const SentencePieceModelParams& params, std::string_view model_dir);

  ~SpmProcessor();
  SpmProcessor(const SpmProcessor&) = delete;
  SpmProcessor& operator=(const SpmProcessor&) = delete;

  // (Re)builds the processor from the handle's bytes. Until it has succeeded the other
  // operations fail (EosId gives -1).
  absl::Status Load();

  // Every encoding ends with the end-of-sentence piece; an empty text gives only that.
  absl::StatusOr<EncodeOutput> Encode(std::string_view text) const;
  // One surface per id, "<unk>" for the unknown id whatever its surface. The surfaces carry
  // the spaces of the decoded text: joined without separator they give the text.
  absl::StatusOr<std::vector<std::string>> Decode(absl::Span<const int32_t> ids) const;
  // The model's end-of-sentence id.
  int32_t EosId() const;

 private:
  SpmProcessor(const SentencePieceModelParams& params,
               std::shared_ptr<const quorrel::device::mt::embedded::FileHandle> handle);

  std::unique_ptr<lexora::spm::Processor> processor_;
  SentencePieceModelParams params_;
  std::shared_ptr<const quorrel::device::mt::embedded::FileHandle> model_file_handle_;
};

}  // namespace translating::offline::prepostprocessor

#endif  // LEXORA_TRANSLATING_OFFLINE_PREPOSTPROCESSOR_SPM_PROCESSOR_H_
