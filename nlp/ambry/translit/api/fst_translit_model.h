// The transducer engine (method METHOD_FST, registered as "FSTTranslitModel"): a cascade
// of weighted transducers run by FstDecoder, read from a model directory, a single file
// or the in-memory file "model.fst".
//
// Model path layouts, in order of preference:
//   an existing file               that file
//   a directory holding "fst_model_options.pb"
//                                  the files its options name, inside the directory
//   a path ending in "model.fst"   the path itself
//   anything else                  the path joined with "model.fst"
// Without a model path the resource "model.fst" of the file map is read.
//
// Thread safety: loaded once, then every operation is const.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_FST_TRANSLIT_MODEL_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_FST_TRANSLIT_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "nlp/ambry/translit/api/fst_decoder.h"
#include "nlp/ambry/translit/api/translit_model.h"
#include "quorrel/device/mt/embedded/file_handle.h"

namespace translit::api {

inline constexpr char kFstModelOptionsFile[] = "fst_model_options.pb";
inline constexpr char kFstModelFile[] = "model.fst";

class FSTTranslitModel : public TranslitModelInterface {
 public:
  FSTTranslitModel(std::string_view language, const TranslitModelConfig& config,
                   std::string_view rapid_response, int32_t top_k, std::string_view service);

  absl::Status Load() override;
  // The decoder's Transduce; the text unchanged before a successful Load.
  std::string ApplyModel(std::string_view text) const override;
  // At most top_k results, best first.
  std::vector<std::pair<std::string, float>> GetTopKTransliterations(
      std::string_view text) const override;

  // For tests: the loaded decoder, or null.
  const FstDecoder* decoder() const { return decoder_.get(); }

 private:
  absl::Status InitFromModelDir(std::string_view model_path);
  absl::Status InitFromFileHandle(const quorrel::device::mt::embedded::ModelFileMap& files);

  std::unique_ptr<FstDecoder> decoder_;  // null until loaded
  // The handle whose bytes were loaded, kept as long as the model.
  quorrel::device::mt::embedded::ModelFileMap kept_file_handles_;
};

}  // namespace translit::api

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_FST_TRANSLIT_MODEL_H_
