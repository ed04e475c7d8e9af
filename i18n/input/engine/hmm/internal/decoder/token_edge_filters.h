// Filters over the token edges that end at one vertex, run before the edges enter the
// token lattice: an edge is added when every filter keeps it. The two filters here prune
// tokens built on special tokens (pinyin initials, unknown characters): they keep the
// edges whose best path from vertex 0 covers the fewest input edges with such tokens.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_EDGE_FILTERS_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_EDGE_FILTERS_H_

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/token_edge.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

namespace token_utils {
inline bool IsInitial(uint64_t id) { return (id & token_id::kInitialBit) != 0; }
inline bool IsUnknown(uint64_t id) { return (id & token_id::kUnknownBit) != 0; }
}  // namespace token_utils

class TokenEdgeFilter {
 public:
  virtual ~TokenEdgeFilter() = default;
  // One bit per edge, true to keep. All edges end at the same vertex.
  virtual void Filter(const std::vector<TokenEdge>& edges, std::vector<bool>* keep) = 0;
  // Forgets what was learned at the vertex and later.
  virtual void ResetFrom(int vertex) = 0;
};

class TokenizeAdvisor {
 public:
  virtual ~TokenizeAdvisor() = default;
  // How much the token would improve the count at `end`: positive better, 0 equal,
  // negative worse.
  virtual int AdviceAddToken(uint64_t id, int16_t start, int16_t end, int length) const = 0;
  virtual bool AddToken(uint64_t id, int16_t start, int16_t end, int length) = 0;
  virtual void ResetFrom(int16_t vertex) = 0;
};

// Per vertex, the fewest input edges covered by special tokens on any path from vertex 0.
class LeastSpecialTypeTokenizeAdvisor : public TokenizeAdvisor {
 public:
  static constexpr int kMaxNum = 32767;  // a vertex without a count

  // The predicate sees the low 32 bits of a token id.
  explicit LeastSpecialTypeTokenizeAdvisor(std::function<bool(uint32_t)> is_special)
      : is_special_(std::move(is_special)) {}

  int AdviceAddToken(uint64_t id, int16_t start, int16_t end, int length) const override;
  bool AddToken(uint64_t id, int16_t start, int16_t end, int length) override;
  void ResetFrom(int16_t vertex) override;
  // vertex + 1 for a vertex without a count.
  int GetSpecialTokenCount(int vertex) const;

 private:
  int SpecialLength(uint64_t id, int length) const {
    return is_special_(static_cast<uint32_t>(id)) ? length : 0;
  }

  std::function<bool(uint32_t)> is_special_;
  std::vector<int> counts_ = {0};
};

// Among the edges of one language, keeps those whose path covers the fewest initials;
// confident edges are weighed first. Edges of other languages are always kept.
class LeastInitialFilter : public TokenEdgeFilter {
 public:
  enum ACTION : uint8_t { kPending = 0, kKeep = 2 };

  explicit LeastInitialFilter(int language);

  void Filter(const std::vector<TokenEdge>& edges, std::vector<bool>* keep) override;
  void ResetFrom(int vertex) override;

 private:
  static constexpr int kDigitLanguage = 300;

  void HandleNonPruningTokens(const std::vector<TokenEdge>& edges,
                              std::vector<ACTION>* actions) const;
  void HandleConfidentPendingTokens(const std::vector<TokenEdge>& edges,
                                    std::vector<ACTION>* actions);
  void HandleNonConfidentPendingTokens(const std::vector<TokenEdge>& edges,
                                       std::vector<ACTION>* actions);
  void HandleDigitTokens(const std::vector<TokenEdge>& edges);
  // Sets the picks among the pending edges (all of them, or the confident ones) to keep.
  static void HandlePendingTokensByAdvisor(const std::vector<TokenEdge>& edges,
                                           std::vector<ACTION>* actions,
                                           LeastSpecialTypeTokenizeAdvisor* advisor,
                                           std::vector<int>* picks, bool all_pending);

  int language_;
  LeastSpecialTypeTokenizeAdvisor confident_advisor_;
  LeastSpecialTypeTokenizeAdvisor advisor_;
};

// Keeps the edges whose path covers the fewest unknown tokens.
class LeastUnknownFilter : public TokenEdgeFilter {
 public:
  LeastUnknownFilter();

  void Filter(const std::vector<TokenEdge>& edges, std::vector<bool>* keep) override;
  void ResetFrom(int vertex) override { advisor_.ResetFrom(static_cast<int16_t>(vertex)); }

 private:
  LeastSpecialTypeTokenizeAdvisor advisor_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_EDGE_FILTERS_H_
