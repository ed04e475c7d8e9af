/*
 * Builds the debug line of a token edge, printing only the low 32 bits of both ids, so ids that
 * differ higher up look equal although expanded shows T.
 */
#include "i18n/input/engine/hmm/internal/decoder/token_edge.h"

#include "absl/strings/str_format.h"

namespace z18a_vuvir::engine::hmm {

std::string TokenEdge::DebugString() const {
  constexpr uint64_t kNotJoinableBit = uint64_t{1} << 26;
  return absl::StrFormat(
      "id:%u oid:%u rs:%8.2f confident:%s expanded:%s category:%d language:%d joinable:%s ",
      static_cast<uint32_t>(value.token_code), static_cast<uint32_t>(original_value.token_code),
      ranking_score, confident ? "T" : "F", expanded() ? "T" : "F", value.category(),
      value.language, (value.token_code & kNotJoinableBit) == 0 ? "T" : "F");
}

}  // namespace z18a_vuvir::engine::hmm
