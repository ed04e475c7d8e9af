// The lattice library's index range; the type is shared with the storage layer, which
// hands ranges back from its breadth-first searches.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_RANGE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_RANGE_H_

#include "i18n/input/engine/hmm/internal/storage/lattice_range.h"

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_RANGE_H_
