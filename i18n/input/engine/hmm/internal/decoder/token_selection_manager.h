// The tokens the user has chosen for ranges of the token lattice (from the token candidate
// list or by text), and whether a token edge is selected or still compatible with them.
// A selection is stored under the end vertex of its range; selections never overlap.
//
// Thread safety: none; the engine calls it from one thread at a time.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_SELECTION_MANAGER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_SELECTION_MANAGER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/token_edge.h"
#include "i18n/input/engine/hmm/internal/storage/token_value.h"
#include "i18n/input/engine/hmm/lib/lattice/lattice.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"

namespace z18a_vuvir::engine::hmm {

using TokenLattice = lib::lattice::Lattice<TokenEdge, RankingScoreFirstComparator, true>;

// The text shown for a token edge.
class TokenStringProviderInterface {
 public:
  virtual ~TokenStringProviderInterface() = default;
  virtual std::string GetTokenEdgeString(const TokenEdge& edge) const = 0;
};

// Values are equal here when their code, language and flag are.
struct SelectedTokenInfo {
  // A value with a non-zero code, or a text.
  bool IsValid() const;
  // Values of code 0 are not stored.
  void AddTokenValueIfNoExist(const TokenValue& value);
  bool ContainsTokenValue(const TokenValue& value) const;

  lib::lattice::Range range;
  std::vector<TokenValue> values;
  std::string text;
};

class TokenSelectionManager {
 public:
  // The lattice is not owned and must outlive the manager.
  explicit TokenSelectionManager(const TokenLattice* token_lattice)
      : token_lattice_(token_lattice) {}

  // Not owned; null for none.
  void SetTokenStringProvider(const TokenStringProviderInterface* provider) {
    token_string_provider_ = provider;
  }

  // Refused (false, earlier selections kept) for an empty or reversed range, one outside
  // the token lattice, or one that overlaps another selection.
  bool SelectToken(const lib::lattice::Range& range, const TokenValue& value);
  bool SelectTokenByString(const lib::lattice::Range& range, std::string_view text);
  bool IsRangeSelected(const lib::lattice::Range& range) const;
  // Whether any range is selected; without one every range is compatible.
  bool HasSelectedRange() const;
  // Selected, or overlapping no selection.
  bool IsRangeCompatible(const lib::lattice::Range& range) const;
  // Forgets the selections that overlap the range; `rerun_from` (optional) receives the
  // first forgotten selection's start + 1.
  bool UnselectRange(const lib::lattice::Range& range, int* rerun_from);
  // Forgets the selections that end at v or later.
  void ResetFrom(int16_t v);

  bool IsTokenEdgeSelected(const TokenEdge& edge) const;
  bool IsTokenEdgeCompatible(const TokenEdge& edge) const;
  // Whether the selection ending where the edge ends holds the edge's original value, or
  // a text equal to the edge's; a text match remembers the value.
  bool ContainsTokenEdge(const TokenEdge& edge) const;

 private:
  // The entry at vertex v, or null when there is none.
  const SelectedTokenInfo* EntryAt(int32_t v) const;
  // The valid entry at v, or null.
  const SelectedTokenInfo* ValidEntryAt(int32_t v) const;
  // The number of vertices both the table and the lattice have.
  int32_t VisibleEntryCount() const;
  // Steps 1 and 2 of a selection: the range's entry, or null when refused.
  SelectedTokenInfo* PrepareEntry(const lib::lattice::Range& range);

  // ContainsTokenEdge caches values matched by text.
  mutable std::vector<SelectedTokenInfo> selected_;
  const TokenLattice* token_lattice_;
  const TokenStringProviderInterface* token_string_provider_ = nullptr;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_SELECTION_MANAGER_H_
