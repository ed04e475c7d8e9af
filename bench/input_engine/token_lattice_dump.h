// A text dump of everything a token decoder leaves behind after a decode: every kept
// token edge of every vertex in list order with all its fields, the input paths stored
// under each vertex and the best scores of the recorder it fed. Two builds that decode
// the same input alike print the same bytes, which is how the benchmarks' `--dump`
// option checks that a speed change left the output alone.
#ifndef LEXORA_BENCH_INPUT_ENGINE_TOKEN_LATTICE_DUMP_H_
#define LEXORA_BENCH_INPUT_ENGINE_TOKEN_LATTICE_DUMP_H_

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "i18n/input/engine/hmm/internal/decoder/token_decoder_base.h"

namespace lexora::bench {

// Floats by their bits, so that no rounding in the printing hides a change.
inline uint32_t FloatBits(float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

inline void DumpTokenLattice(const z18a_vuvir::engine::hmm::TokenDecoderBase& decoder,
                             const z18a_vuvir::engine::hmm::LatticeBestPathToEndRecorder& to_end,
                             std::ostream& out) {
  namespace hmm = z18a_vuvir::engine::hmm;
  const hmm::TokenLattice& lattice = decoder.token_lattice();
  out << "vertices " << lattice.vertex_count() << "\n";
  char line[512];
  for (int v = 0; v < lattice.vertex_count(); ++v) {
    const auto* edges = lattice.in_edges(static_cast<int16_t>(v));
    out << " v" << v << (edges == nullptr ? " none" : "") << " min_start "
        << lattice.bitmaps().min_start_vertex(static_cast<int16_t>(v)) << " reach";
    for (int s = 0; s < v; ++s) {
      out << (lattice.bitmaps().IsReachable(static_cast<int16_t>(s), static_cast<int16_t>(v))
                  ? '1'
                  : '0');
    }
    out << " to_end " << FloatBits(to_end.GetBestScoreToEnd(v)) << " pool";
    for (const int16_t index : decoder.path_store().pool(static_cast<size_t>(v))) {
      out << ' ' << index;
    }
    out << "\n";
    if (edges == nullptr) continue;
    for (const hmm::TokenEdge& e : *edges) {
      std::snprintf(line, sizeof line,
                    "  %d-%d code %llx lang %d flag %d oc %llx ol %d of %d s %08x rs %08x "
                    "path %08x ci %u conf %d corr %d",
                    e.start, e.end, static_cast<unsigned long long>(e.value.token_code),
                    e.value.language, e.value.flag ? 1 : 0,
                    static_cast<unsigned long long>(e.original_value.token_code),
                    e.original_value.language, e.original_value.flag ? 1 : 0,
                    FloatBits(e.score), FloatBits(e.ranking_score), e.path,
                    static_cast<unsigned>(e.correction_info), e.confident ? 1 : 0,
                    e.corrected ? 1 : 0);
      out << line << " text [" << e.value.text << "] otext [" << e.original_value.text
          << "]\n";
    }
  }
}

}  // namespace lexora::bench

#endif  // LEXORA_BENCH_INPUT_ENGINE_TOKEN_LATTICE_DUMP_H_
