/*
 * Finds how far the decoder may jump in a sentence before the number of phrase pairs passes the
 * limit. A sliding sum over the backbone settles the easy sentences; otherwise the options are
 * grouped by start and end word and their pairs counted by growing jump distance.
 */
#include "nlp/ostrel/mt/leap.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/logging.h"
#include "nlp/ostrel/mt/chart.h"
#include "nlp/ostrel/mt/restcost.h"

namespace ostrel_mt {
namespace {

// Spans are half-open: [0, 2) and [2, 4) touch without overlapping.
bool Overlap(const Span& a, const Span& b) { return !(a.end <= b.start || b.end <= a.start); }

}  // namespace

int Leap::Reset(const Chart& chart, const DecoderSpec_Config& config,
                const std::function<bool(int, int)>& valid_jump) {
  const int w = config.max_jump_width();
  const std::vector<const Chart::Node*>& backbone = chart.Backbone();
  if (backbone.empty()) return w;
  const int n = static_cast<int>(backbone.size()) - 1;
  const uint64_t limit = config.max_phrase_bigrams();

  // Estimate: options leaving each node times the options arriving within the window.
  uint64_t estimate = 0;
  uint64_t window = 0;
  for (int j = 0; j <= n; ++j) {
    window += static_cast<uint64_t>(backbone[j]->Indegree());
    // Keeps arrivals at nodes j - w to j: with w = 2, node 0 drops out at j = 3.
    if (j - w - 1 >= 0) window -= static_cast<uint64_t>(backbone[j - w - 1]->Indegree());
    estimate += static_cast<uint64_t>(backbone[j]->Outdegree()) * window;
  }
  // The window looks back from j, while the exact count below takes jumps in both directions, so
  // the estimate has to stay within half the limit.
  if (estimate <= limit / 2) return w;

  std::vector<std::vector<Span>> starts(n);
  std::vector<std::vector<Span>> ends(n);
  for (const Chart::Edge* edge : chart.edges()) {
    const Span span{edge->payload().start, edge->payload().end};
    if (0 <= span.start && span.start < n) starts[span.start].push_back(span);
    if (0 <= span.end && span.end < n) ends[span.end].push_back(span);
  }
  uint64_t count = 0;
  // The count carries over from one distance to the next, so after distance k it covers the whole
  // width k.
  for (int k = 0; k <= w; ++k) {
    for (int f = 0; f < n; ++f) {
      int hs[2];
      int num = 0;
      // At k = 0 both formulas give f, and k >= 1 keeps that word from being counted twice.
      if (k >= 1 && f - k >= 0) hs[num++] = f - k;
      if (f + k < n) hs[num++] = f + k;
      for (int x = 0; x < num; ++x) {
        const int h = hs[x];
        if (!valid_jump(h, f)) continue;
        for (const Span& next : starts[f]) {
          for (const Span& prev : ends[h]) {
            // Can happen just for h > f, as with prev [1, 4) and next [2, 3).
            if (Overlap(next, prev)) continue;
            if (++count > limit) {
              // Distance k did not fit, so k - 1 is the answer; an overflow at distance 0 still
              // gives 0.
              const int width = std::max(k - 1, 0);
              LX_LOG(INFO) << "### actual jump width: " << width;
              return width;
            }
          }
        }
      }
    }
    LX_VLOG(1) << "### jmp: " << k << " phrase_bigrams: " << count;
  }
  LX_LOG(INFO) << "### actual jump width: " << w;
  return w;
}

}  // namespace ostrel_mt
