/*
 * Formats one decoding state as a single line of text for debugging, where s is the sum of the
 * generation and word scores.
 */
#include "i18n/input/engine/hmm/internal/decoder/decoding_state.h"

#include <cstdio>

namespace z18a_vuvir::engine::hmm {

std::string DecodingState::DebugString() const {
  char text[192];
  // snprintf cuts the text at 191 characters and terminates it, so a long line cannot overrun the
  // buffer.
  std::snprintf(text, sizeof(text),
                "(%p) sid:%d nid:%6d range:[%3d-%-3d] s:%8.4f gs:%8.4f ws:%8.4f ns: %8.4f",
                static_cast<const void*>(this), static_cast<int>(state_id),
                static_cast<int>(word_id), start_vertex, end_vertex,
                static_cast<double>(generation_score + word_score),
                static_cast<double>(generation_score), static_cast<double>(word_score),
                static_cast<double>(ranking_score));
  return text;
}

}  // namespace z18a_vuvir::engine::hmm
