/*
 * Splits the semicolon-separated feature specifications, space names and dimensions found in the
 * task context into three lists, from which the derived extractor's Setup builds one extractor per
 * specification.
 */
#include "nlp/pelk/components/common/mobile/embedding_feature_extractor.h"

#include "nlp/pelk/components/common/mobile/lite_logging.h"
#include "nlp/pelk/components/common/mobile/lite_strings.h"

namespace nlp_pelk::mobile {

std::string GenericEmbeddingFeatureExtractor::GetParamName(const std::string& name) const {
  return arg_prefix_ + "_" + name;
}

absl::Status GenericEmbeddingFeatureExtractor::Setup(TaskContext* context) {
  const std::string features = context->Get(GetParamName("features"), "");
  const std::string names = context->Get(GetParamName("embedding_names"), "");
  const std::string dims = context->Get(GetParamName("embedding_dims"), "");
  // Emptied first, so that a second Setup replaces the earlier lists instead of adding to them.
  embedding_fml_.clear();
  embedding_names_.clear();
  embedding_dims_.clear();
  for (StringPiece piece : LiteStrSplit(features, ';')) embedding_fml_.emplace_back(piece);
  for (StringPiece piece : LiteStrSplit(names, ';')) embedding_names_.emplace_back(piece);
  for (StringPiece piece : LiteStrSplit(dims, ';')) {
    int dim = 0;
    if (!LiteAtoi(std::string(piece), &dim)) {
      const std::string message = absl::StrCat("Unable to parse ", std::string(piece));
      PELKM_LOG(ERROR) << message;
      // On failure the specifications, names and dimensions read before the bad piece stay in
      // place, so only a successful Setup leaves complete lists.
      return absl::InvalidArgumentError(message);
    }
    embedding_dims_.push_back(dim);
  }
  return absl::OkStatus();
}

}  // namespace nlp_pelk::mobile
