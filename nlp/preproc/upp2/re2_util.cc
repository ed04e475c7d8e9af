#include "nlp/preproc/upp2/re2_util.h"

#include "absl/strings/str_cat.h"

namespace nlp::universal_preprocessor::re2_util {

absl::Status Compile(std::string_view pattern, std::unique_ptr<RE2>* out) {
  auto re = std::make_unique<RE2>(Piece(pattern), RE2::Quiet);
  if (!re->ok()) {
    return absl::InternalError(
        absl::StrCat("Could not compile '", re->pattern(), "': ", re->error()));
  }
  *out = std::move(re);
  return absl::OkStatus();
}

}  // namespace nlp::universal_preprocessor::re2_util
