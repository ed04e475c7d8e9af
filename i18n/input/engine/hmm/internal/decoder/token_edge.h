// One edge of the token lattice: a token of a token dictionary that covers a path of
// input edges, with its value before expansion, its scores and the place of its input
// path in the path store of its end vertex.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_EDGE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_EDGE_H_

#include <cstdint>
#include <string>
#include <utility>

#include "i18n/input/engine/hmm/internal/storage/token_value.h"

namespace z18a_vuvir::engine::hmm {

struct TokenEdge {
  static constexpr uint32_t kPathOffsetMask = 0xFFFFFF;
  static constexpr int kPathLengthShift = 24;

  TokenEdge() = default;
  // The offset keeps its low 24 bits and the length its low 8; no correction. The values
  // are copied straight into the edge: every caller keeps its own.
  TokenEdge(const TokenValue& value, const TokenValue& original_value, bool confident,
            float score, float ranking_score, uint32_t path_offset, uint32_t path_length,
            int16_t start, int16_t end)
      : start(start),
        end(end),
        score(score),
        value(value),
        original_value(original_value),
        path((path_offset & kPathOffsetMask) | ((path_length & 0xFF) << kPathLengthShift)),
        ranking_score(ranking_score),
        confident(confident) {}

  uint32_t path_offset() const { return path & kPathOffsetMask; }
  // The number of input edges on the path.
  uint32_t path_length() const { return path >> kPathLengthShift; }
  bool expanded() const { return value.token_code != original_value.token_code; }
  // "id:%u oid:%u rs:%8.2f confident:%s expanded:%s category:%d language:%d joinable:%s "
  std::string DebugString() const;

  int16_t start = 0;
  int16_t end = 0;
  float score = 0;
  TokenValue value;
  TokenValue original_value;
  uint32_t path = 0;
  float ranking_score = 0;
  uint16_t correction_info = 0;
  bool confident : 1 = false;
  bool corrected : 1 = false;
};

// Higher ranking score first, then higher score.
struct RankingScoreFirstComparator {
  bool operator()(const TokenEdge& a, const TokenEdge& b) const {
    if (a.ranking_score != b.ranking_score) return a.ranking_score > b.ranking_score;
    return a.score > b.score;
  }
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_EDGE_H_
