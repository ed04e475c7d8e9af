// Registers both split compact transducer types with OpenFst at start-up, so that
// fst::Fst<StdArc>::Read finds them by the type name in a transducer header. Linked
// whole-archive: nothing names these objects.
#include <fst/register.h>

#include "speech/portable/fst/compact/split_compactor.h"

namespace nlp_fst {

static FstRegisterer<Float16SplitCompactFst_StdArc> Float16SplitCompactFst_StdArc_registerer;
static FstRegisterer<UnweightedSplitCompactFst_StdArc>
    UnweightedSplitCompactFst_StdArc_registerer;

}  // namespace nlp_fst
