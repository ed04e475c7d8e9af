/*
 * Loads a cascade of transducers from a model path or from the in-memory file map and answers
 * transliteration requests with it. Both routes fill a local FstDecoder and move it into the model
 * after it has loaded, so a failed load never leaves a half-filled decoder in use. Until a load
 * succeeds, requests return their text unchanged. A static initializer at the end registers the
 * engine by name.
 */
#include "nlp/ambry/translit/api/fst_translit_model.h"

#include <sstream>

#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "base/file.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "nlp/ambry/translit/api/fst_model_options.pb.h"
#include "nlp/ambry/translit/api/uniform_model.h"
#include "quorrel/device/inference/pipeline_file.h"

namespace translit::api {
namespace {

// False for a missing path as well as for a directory, so both go on to the later layouts.
bool IsRegularFile(std::string_view path) {
  return lexora::file::Exists(path) && !lexora::file::IsDirectory(path);
}

}  // namespace

FSTTranslitModel::FSTTranslitModel(std::string_view language, const TranslitModelConfig& config,
                                   std::string_view rapid_response, int32_t top_k,
                                   std::string_view service)
    : TranslitModelInterface(language, config, rapid_response, top_k, service,
                             /*accepts_whole_text=*/true) {}

// The file map is consulted just for an empty model path; a path that fails to load is not retried
// from the map.
absl::Status FSTTranslitModel::Load() {
  LX_RETURN_IF_ERROR(TranslitModelInterface::Load());
  if (!model_path().empty()) return InitFromModelDir(model_path());
  return InitFromFileHandle(resource_to_file_handle_map());
}

absl::Status FSTTranslitModel::InitFromModelDir(std::string_view model_path) {
  std::vector<std::string> files;
  bool space_after_digit = false;
  const std::string options_path = lexora::file::JoinPath(model_path, kFstModelOptionsFile);
  if (IsRegularFile(model_path)) {
    files.emplace_back(model_path);
  } else if (IsRegularFile(options_path)) {
    FstTranslitModelOptions options;
    LX_RETURN_IF_ERROR(lexora::file::GetBinaryProto(options_path, &options));
    // An options file without names is an error, even if a "model.fst" lies beside it.
    if (options.model_filenames().empty()) {
      return absl::UnavailableError("No FST models found in options!");
    }
    // The order of the names matters: it is the stored order of the cascade, which the inverting
    // Load reverses. Files a, b run as b-inverse, then a-inverse.
    for (const std::string& name : options.model_filenames()) {
      // The names come from a package: they must stay inside the model directory.
      LX_ASSIGN_OR_RETURN(std::string path,
                          quorrel::device::inference::ModelFilePath(model_path, name));
      files.push_back(std::move(path));
    }
    space_after_digit = options.space_after_digit();
  } else if (absl::EndsWith(lexora::AsAbsl(model_path), kFstModelFile)) {
    // Reached when no such file exists; keeping the path as it is makes the load error name it,
    // not "model.fst/model.fst".
    files.emplace_back(model_path);
  } else {
    files.push_back(lexora::file::JoinPath(model_path, kFstModelFile));
  }
  LX_LOG(INFO) << "Loading decoder from: " << absl::StrJoin(files, ", ");
  auto decoder = std::make_unique<FstDecoder>();
  // Model files hold the opposite direction to the one served, hence the inversion.
  if (absl::Status status = decoder->Load(files, /*invert=*/true); !status.ok()) {
    return LX_STATUS_BUILDER(status) << "Failed to load FST decoder";
  }
  decoder->set_space_after_digit(space_after_digit);
  decoder_ = std::move(decoder);
  return absl::OkStatus();
}

absl::Status FSTTranslitModel::InitFromFileHandle(
    const quorrel::device::mt::embedded::ModelFileMap& files) {
  // A missing entry and an entry with a null handle end in the same error.
  const auto it = files.find(kFstModelFile);
  const quorrel::device::mt::embedded::FileHandle* file_handle_ptr =
      it == files.end() ? nullptr : it->second.get();
  LX_RET_CHECK(file_handle_ptr != nullptr) << "Failed to find resource: " << kFstModelFile;
  // The stream reads from its own copy of the bytes.
  std::istringstream stream(std::string(file_handle_ptr->contents()));
  auto decoder = std::make_unique<FstDecoder>();
  if (absl::Status status = decoder->Load(stream, /*invert=*/true); !status.ok()) {
    return LX_STATUS_BUILDER(status) << "Failed to load FST decoder from the given input stream";
  }
  decoder_ = std::move(decoder);
  kept_file_handles_[kFstModelFile] = it->second;
  return absl::OkStatus();
}

std::string FSTTranslitModel::ApplyModel(std::string_view text) const {
  if (decoder_ == nullptr) return std::string(text);
  return decoder_->Transduce(text);
}

std::vector<std::pair<std::string, float>> FSTTranslitModel::GetTopKTransliterations(
    std::string_view text) const {
  // Same fallback as in ApplyModel, given as one result at cost 0.
  if (decoder_ == nullptr) return {{std::string(text), 0.0f}};
  return decoder_->TransduceTopK(text, top_k());
}

namespace {

// The variable exists for its initializer, which runs at program start; a binary that does not
// link this object file will not find the name in the registry.
const bool kFstEngineRegistered = TranslitModelRegistry::Global().Register(
    "FSTTranslitModel",
    [](std::string_view language, const TranslitModelConfig& config,
       std::string_view rapid_response, int32_t top_k, std::string_view service)
        -> std::unique_ptr<TranslitModelInterface> {
      return std::make_unique<FSTTranslitModel>(language, config, rapid_response, top_k,
                                                service);
    },
    __FILE__, __LINE__);

}  // namespace
}  // namespace translit::api
