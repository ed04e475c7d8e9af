#include "text/normalize/normalize_utf8.h"

#include <climits>

#include "base/logging.h"
#include "unicode/bytestream.h"
#include "unicode/normalizer2.h"
#include "unicode/utypes.h"

namespace {

// The process-wide match normaliser, or null when ICU could not provide it.
const icu::Normalizer2* MatchNormalizer() {
  static const icu::Normalizer2* const normalizer = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCCasefoldInstance(status);
    if (U_FAILURE(status)) {
      LX_LOG(ERROR) << "Match normaliser unavailable: " << u_errorName(status);
      return static_cast<const icu::Normalizer2*>(nullptr);
    }
    return n;
  }();
  return normalizer;
}

}  // namespace

std::string NormalizeUTF8::NormalizeForMatch(std::string_view text) {
  const icu::Normalizer2* normalizer = MatchNormalizer();
  if (normalizer == nullptr || text.size() > static_cast<size_t>(INT32_MAX)) {
    return std::string(text);
  }
  std::string output;
  output.reserve(text.size());
  icu::StringByteSink<std::string> sink(&output);
  UErrorCode status = U_ZERO_ERROR;
  normalizer->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) {
    LX_LOG(ERROR) << "Match normalisation failed: " << u_errorName(status);
  }
  return output;
}
