// Whether a decoding state agrees with what the user has selected so far, and which part
// of its word lies beyond the selection. The texts of selected ranges are cached by the
// range's start until Reset: the engine resets the filter with its lattices.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_STATE_COMPATIBLE_FILTER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_STATE_COMPATIBLE_FILTER_H_

#include <cstdint>
#include <map>
#include <string>

#include "i18n/input/engine/hmm/internal/decoder/decoding_state.h"
#include "i18n/input/engine/hmm/internal/decoder/state_selection_manager.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"

namespace z18a_vuvir::engine::hmm {

class StateCompatibleFilterInterface {
 public:
  virtual ~StateCompatibleFilterInterface() = default;
  virtual bool IsStateCompatible(const DecodingState& state, bool exact) const = 0;
  virtual bool IsStateCompatible(const DecodingState& state) const = 0;
  virtual std::string GetStateCompatibleString(const DecodingState& state) const = 0;
  virtual void SetIgnoreOverlappedRangeString(bool ignore) = 0;
  virtual std::string GetSelectedCompatibleStringInRange(
      const lib::lattice::Range& range) const = 0;
};

class StateCompatibleFilter : public StateCompatibleFilterInterface {
 public:
  // Not owned; null answers false and "" throughout.
  explicit StateCompatibleFilter(const StateSelectionManager* selection)
      : selection_(selection) {}

  void Reset() { selected_texts_.clear(); }

  // A state starting before the selection's end must continue its selected text: exactly
  // (the same word, not past the selection) or, when not exact, also by a longer word.
  bool IsStateCompatible(const DecodingState& state, bool exact) const override;
  bool IsStateCompatible(const DecodingState& state) const override {
    return IsStateCompatible(state, false);
  }
  // The state's word after the selected text it overlaps.
  std::string GetStateCompatibleString(const DecodingState& state) const override;
  void SetIgnoreOverlappedRangeString(bool ignore) override { ignore_overlapped_ = ignore; }
  std::string GetSelectedCompatibleStringInRange(
      const lib::lattice::Range& range) const override;

 private:
  const std::string& GetSelectedRangeString(const lib::lattice::Range& range) const;
  int32_t SelectionEnd() const { return selection_->GetSelectedRange().end; }

  const StateSelectionManager* selection_;
  bool ignore_overlapped_ = false;
  // Keyed by the range's start alone.
  mutable std::map<int32_t, std::string> selected_texts_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_STATE_COMPATIBLE_FILTER_H_
