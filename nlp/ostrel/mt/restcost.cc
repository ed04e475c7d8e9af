/*
 * Turns the chart's phrase options into per-word increments and sums them for the uncovered words
 * of a hypothesis. Reset collects the best score per span, lets adjacent spans combine, and then
 * works backwards from the sentence end. Estimate only reads the resulting table, so Reset must
 * have run for the same sentence.
 */
#include "nlp/ostrel/mt/restcost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>

#include "base/logging.h"
#include "nlp/ostrel/base/matrix.h"
#include "nlp/ostrel/mt/chart.h"

namespace ostrel_mt {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

}  // namespace

void RestCost::Reset(const DecoderSpec_Config& config, const Chart& chart,
                     const std::map<const ChartEdge*, float>& proxy) {
  if (!config.use_rest_cost()) {
    // With zero increments and no jump weight, Estimate returns 0 for each coverage.
    increments.assign(chart.Backbone().size(), 0.0f);
    distortion_weight = 0;
    return;
  }
  LX_CHECK(!chart.Backbone().empty());
  const int64_t rows = static_cast<int64_t>(chart.Backbone().size());
  const int n = static_cast<int>(rows) - 1;
  const int64_t longest = std::max<int64_t>(config.max_jump_width(), chart.max_phrase_length());
  const int64_t cols = std::min(longest, rows) + 1;
  ostrel_base::Matrix<float> m(rows, cols, kNegInf);

  const auto take = [&](const ChartEdge& edge) {
    const auto it = proxy.find(&edge);
    const float v = (it == proxy.end() ? 0.0f : it->second) + edge.score;
    // The row is the start and the column the length minus one: an edge over [2, 5) lands in row
    // 2, column 2.
    float& cell = m(edge.start, edge.end - edge.start - 1);
    cell = std::max(cell, v);
  };
  for (const Chart::Edge* edge : chart.edges()) take(edge->payload());
  take(chart.final_edge());

  if (cols >= 3) {
    // Later starts are finished first and shorter spans before longer ones, so both halves of each
    // split are final when read.
    for (int64_t i = rows - 2; i >= 0; --i) {
      for (int64_t c = 1; c <= cols - 2 && i + c + 1 <= rows; ++c) {
        float best = m(i, c);
        for (int64_t k = 1; k <= c; ++k) best = std::max(best, m(i, k - 1) + m(i + k, c - k));
        m(i, c) = best;
      }
    }
  }

  std::vector<float> future(n + 1);
  future[n] = m(n, 0);
  for (int i = n - 1; i >= 0; --i) {
    float f = kNegInf;
    for (int64_t j = 1; j < cols && i + j <= n; ++j) f = std::max(f, future[i + j] + m(i, j - 1));
    // No chain of options leads from here to the end (the word is only covered by phrases
    // starting earlier, or not at all). Left at -inf, the increments around it would be
    // +inf and -inf and every estimate spanning them NaN, which no comparison orders.
    if (f == kNegInf) f = future[i + 1];
    future[i] = f;
  }
  increments.resize(n + 1);
  // Totals of -6, -4, -1 for two words give increments -2, -3 and a last entry of -1.
  for (int i = 0; i < n; ++i) increments[i] = future[i] - future[i + 1];
  increments[n] = future[n];

  std::map<std::string, const FF*> s2f;
  for (const FF& ff : config.ffs()) LX_CHECK(s2f.emplace(ff.name(), &ff).second);
  distortion_weight = 0;
  const auto it = s2f.find(kMonotonicity);
  // A positive weight would reward jumps, so it is ignored.
  if (it != s2f.end() && it->second->weights_size() > 0 && it->second->weights(0) <= 0) {
    distortion_weight = static_cast<float>(it->second->weights(0));
  }
}

float RestCost::Estimate(const Coverage& coverage, int end) const {
  const int n = coverage.size();
  float f = increments[n];
  int e = end;
  // With four words, only word 1 covered and end 2, the jumps are |0 - 2| and |2 - 1|, three
  // weights in all.
  for (int s = coverage.NextUncovered(0); s < n; s = coverage.NextUncovered(e)) {
    f = std::fma(distortion_weight, static_cast<float>(std::abs(s - e)), f);
    const int t = coverage.NextCovered(s);
    for (int k = s; k < t; ++k) f += increments[k];
    e = t;
  }
  return f;
}

}  // namespace ostrel_mt
