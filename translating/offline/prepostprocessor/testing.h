// Small word-piece fixtures for tests of the neural translator's tokenisation.
#ifndef LEXORA_TRANSLATING_OFFLINE_PREPOSTPROCESSOR_TESTING_H_
#define LEXORA_TRANSLATING_OFFLINE_PREPOSTPROCESSOR_TESTING_H_

#include <string>

#include "quorrel/device/mt/embedded/file_handle.h"
#include "quorrel/device/ops/wpm_processor_params.pb.h"

namespace translating::offline::prepostprocessor::testing {

// Ids of the test vocabulary.
inline constexpr int kUnkId = 0;
inline constexpr int kBosId = 1;
inline constexpr int kEosId = 2;
inline constexpr int kHelId = 3;   // "▁hel"
inline constexpr int kLoId = 4;    // "lo"
inline constexpr int kWoId = 5;    // "▁wo"
inline constexpr int kRId = 6;     // "r"
inline constexpr int kLdId = 7;    // "ld"
inline constexpr int kHausId = 8;  // "▁haus"

// A word-piece model over the letters of "hello world haus" whose merges split "hello"
// into "▁hel" "lo" and "world" into "▁wo" "r" "ld", and keep "haus" whole.
std::string WordPieceModelBytes();
// The vocabulary of the ids above, one word per line.
std::string VocabText();

// Both files in a map under "wpm.model" and "wpm.vocab", and parameters naming them.
quorrel::device::mt::embedded::ModelFileMap WordPieceFiles();
quorrel::device::ops::WpmProcessorParams WordPieceParams();

}  // namespace translating::offline::prepostprocessor::testing

#endif  // LEXORA_TRANSLATING_OFFLINE_PREPOSTPROCESSOR_TESTING_H_
