// Two small token expanders that tests build, write and read back, worked out by hand:
//
//   Direct mapping (INITIAL, any category, any language, unmatched tokens kept):
//     keys {10, 20}, start positions {0, 2}; positions 0..4 hold
//       0: 100, byte 0     1: 101, byte 51     2: secondary, 2 targets from position 3
//       3: 200, byte 255   4: 201, byte 0
//     so 10 -> 100 (0), 11 -> 101 (-4), 20 -> 200 (-20), 201 (0).
//   In memory (INITIAL, category 0, any language, unmatched tokens dropped):
//     100 -> 300 (-1), 301 (-2);  200 -> 300 (-1.5);  201 -> 301 (-0.5).
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TESTING_TOKEN_EXPANDER_FIXTURES_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TESTING_TOKEN_EXPANDER_FIXTURES_H_

#include <string>

#include "i18n/input/engine/hmm/internal/storage/token_expander.h"

namespace z18a_vuvir::engine::hmm::testing {

DirectMappingTokenExpander FixtureDirectMappingExpander();
InMemoryTokenExpander FixtureInMemoryExpander();

// The expander's blob as Persist writes it.
std::string ExpanderImage(const TokenExpanderInterface& expander);
// The blob behind its class name's header, as the generic creator reads expander data.
std::string NameHeadedExpanderImage(const TokenExpanderInterface& expander);

}  // namespace z18a_vuvir::engine::hmm::testing

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TESTING_TOKEN_EXPANDER_FIXTURES_H_
