#include "nlp/ostrel/mt/feature_function.h"

#include "base/logging.h"

namespace ostrel_mt {

FFScores PhraseFeatureFunction::GetFFScores(const uint64_t* /*old_states*/, const void* edge,
                                            FFSpec_Mode /*mode*/,
                                            uint64_t* /*new_states*/) const {
  return FFScores{PhraseValue(TargetFeatureValues(edge), value_offset_)};
}

float PhraseFeatureFunction::PhraseValue(const ostrel_base::HybridVector& ffs, int32_t offset) {
  LX_CHECK(offset >= 0 && static_cast<size_t>(offset) < ffs.dense().size())
      << "value offset " << offset << " of " << ffs.dense().size() << " dense values";
  return static_cast<float>(ffs.dense()[offset]);
}

}  // namespace ostrel_mt
